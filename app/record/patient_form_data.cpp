#include "record/patient_form_data.h"

#include "platform/log.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace nuvra {
namespace {

// Field pointers in declaration order of the 18 known keys.
struct KnownField {
    const char* key;
    QString PatientFormData::*field;
    std::optional<QString> PatientFormDataChanges::*change;
};

constexpr KnownField kKnownFields[] = {
    {"transcript", &PatientFormData::transcript, &PatientFormDataChanges::transcript},
    {"temporaryTranscript", &PatientFormData::temporaryTranscript, &PatientFormDataChanges::temporaryTranscript},
    {"history", &PatientFormData::history, &PatientFormDataChanges::history},
    {"findings", &PatientFormData::findings, &PatientFormDataChanges::findings},
    {"procedures", &PatientFormData::procedures, &PatientFormDataChanges::procedures},
    {"recommendation", &PatientFormData::recommendation, &PatientFormDataChanges::recommendation},
    {"diagnosis", &PatientFormData::diagnosis, &PatientFormDataChanges::diagnosis},
    {"rezept", &PatientFormData::rezept, &PatientFormDataChanges::rezept},
    {"icd", &PatientFormData::icd, &PatientFormDataChanges::icd},
    {"ebmleistung", &PatientFormData::ebmleistung, &PatientFormDataChanges::ebmleistung},
    {"privatleistung", &PatientFormData::privatleistung, &PatientFormDataChanges::privatleistung},
    {"therapy", &PatientFormData::therapy, &PatientFormDataChanges::therapy},
    {"ultrasound", &PatientFormData::ultrasound, &PatientFormDataChanges::ultrasound},
    {"opIndikation", &PatientFormData::opIndikation, &PatientFormDataChanges::opIndikation},
    {"roentgen", &PatientFormData::roentgen, &PatientFormDataChanges::roentgen},
    {"allergies", &PatientFormData::allergies, &PatientFormDataChanges::allergies},
    {"vorderabschnitt", &PatientFormData::vorderabschnitt, &PatientFormDataChanges::vorderabschnitt},
    {"augenhintergrund", &PatientFormData::augenhintergrund, &PatientFormDataChanges::augenhintergrund},
};

const KnownField* findKnown(const QString& key)
{
    for (const KnownField& f : kKnownFields) {
        if (key == QLatin1StringView(f.key))
            return &f;
    }
    return nullptr;
}

}  // namespace

const QStringList& PatientFormData::knownKeys()
{
    static const QStringList keys = [] {
        QStringList out;
        for (const KnownField& f : kKnownFields)
            out.append(QString::fromLatin1(f.key));
        return out;
    }();
    return keys;
}

const QStringList& PatientFormData::sectionKeys()
{
    static const QStringList keys = knownKeys().mid(2);
    return keys;
}

const QStringList& PatientFormData::nonProtectableKeys()
{
    static const QStringList keys{QStringLiteral("transcript"),         QStringLiteral("temporaryTranscript"),
                                  QStringLiteral("errorMessage"),       QStringLiteral("billing_messages"),
                                  QStringLiteral("ebm_billing_messages"), QStringLiteral("privat_billing_messages")};
    return keys;
}

const QStringList& PatientFormData::codeSectionKeys()
{
    static const QStringList keys{QStringLiteral("icd"), QStringLiteral("ebmleistung"),
                                  QStringLiteral("privatleistung")};
    return keys;
}

bool PatientFormData::isKnownKey(const QString& key)
{
    return findKnown(key) != nullptr;
}

bool PatientFormData::isCodeSection(const QString& key)
{
    return codeSectionKeys().contains(key);
}

QString PatientFormData::columnForKey(const QString& key)
{
    return key == QLatin1StringView("opIndikation") ? QStringLiteral("op_indikation") : key;
}

PatientFormData PatientFormData::copyWith(const PatientFormDataChanges& changes) const
{
    PatientFormData copy = *this;
    for (const KnownField& f : kKnownFields) {
        if (const auto& v = changes.*(f.change))
            copy.*(f.field) = *v;
    }
    if (changes.errorMessage)
        copy.errorMessage = *changes.errorMessage;
    if (changes.customFields)
        copy.customFields = *changes.customFields;
    return copy;
}

bool PatientFormData::setKnownField(const QString& key, const QString& value)
{
    if (key == QLatin1StringView("errorMessage")) {
        errorMessage = value;
        return true;
    }
    if (const KnownField* f = findKnown(key)) {
        this->*(f->field) = value;
        return true;
    }
    return false;
}

QString PatientFormData::sectionByKey(const QString& key) const
{
    if (key == QLatin1StringView("errorMessage"))
        return errorMessage;
    if (const KnownField* f = findKnown(key))
        return this->*(f->field);
    const auto it = customFields.constFind(key);
    return it == customFields.constEnd() ? QString() : textOf(it.value());
}

bool PatientFormData::hasAnyContent() const
{
    if (!transcript.isEmpty() || !customFields.isEmpty())
        return true;
    for (const KnownField& f : kKnownFields) {
        if (QLatin1StringView(f.key) != QLatin1StringView("temporaryTranscript") && !(this->*(f.field)).isEmpty())
            return true;
    }
    return false;
}

json::Object PatientFormData::toDatabaseRow() const
{
    json::Object row;
    for (const KnownField& f : kKnownFields) {
        const QString key = QString::fromLatin1(f.key);
        if (key == QLatin1StringView("temporaryTranscript"))
            continue;
        row.set(columnForKey(key), this->*(f.field));
    }
    row.set(QStringLiteral("custom_fields"), json::Value::fromQt(customFields));
    return row;
}

QString PatientFormData::textOf(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        const qint64 i = value.toInteger();
        if (double(i) == d)
            return QString::number(i);
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

QJsonObject PatientFormData::customFieldsFrom(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

PatientFormData PatientFormData::fromDatabaseRow(const QJsonObject& row)
{
    PatientFormData data;
    for (const KnownField& f : kKnownFields) {
        const QString key = QString::fromLatin1(f.key);
        if (key == QLatin1StringView("temporaryTranscript"))
            continue;
        data.*(f.field) = textOf(row.value(columnForKey(key)));
    }
    const QJsonValue custom = row.value(QStringLiteral("custom_fields"));
    if (custom.isNull() || custom.isUndefined()) {
        log(QStringLiteral("[PATIENT_FORM_SERVICE] No custom_fields in database data, initializing empty"));
    } else {
        data.customFields = customFieldsFrom(custom);
        log(QStringLiteral("[PATIENT_FORM_SERVICE] Loaded %1 custom fields from database")
                .arg(data.customFields.size()));
    }
    return data;
}

PatientFormData PatientFormData::fromDatabaseRow(const QVariantMap& row)
{
    return fromDatabaseRow(QJsonObject::fromVariantMap(row));
}

QJsonObject PatientFormData::toJson() const
{
    QJsonObject out;
    for (const KnownField& f : kKnownFields)
        out.insert(QString::fromLatin1(f.key), this->*(f.field));
    out.insert(QStringLiteral("errorMessage"), errorMessage);
    out.insert(QStringLiteral("customFields"), customFields);
    return out;
}

PatientFormData PatientFormData::fromJson(const QJsonObject& object)
{
    PatientFormData data;
    for (const KnownField& f : kKnownFields)
        data.*(f.field) = textOf(object.value(QString::fromLatin1(f.key)));
    data.errorMessage = textOf(object.value(QStringLiteral("errorMessage")));
    data.customFields = customFieldsFrom(object.value(QStringLiteral("customFields")));
    return data;
}

QString PatientFormData::toString() const
{
    // Lengths only: the texts are patient data and this form reaches logs.
    QStringList parts;
    for (const KnownField& f : kKnownFields)
        parts.append(QStringLiteral("%1: %2 chars").arg(QLatin1StringView(f.key)).arg((this->*(f.field)).size()));
    parts.append(QStringLiteral("errorMessage: %1 chars").arg(errorMessage.size()));
    parts.append(QStringLiteral("customFields: %1 keys").arg(customFields.size()));
    return QStringLiteral("PatientFormData(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString PatientFormData::displayNameForKey(const QString& key,
                                          const std::function<std::optional<QString>(const QString&)>& categoryName)
{
    if (key == QLatin1String("transcript")) {
        return QStringLiteral("Transcript");
    }
    if (key == QLatin1String("temporaryTranscript")) {
        return QStringLiteral("Temporary Transcript");
    }
    if (categoryName) {
        if (const std::optional<QString> name = categoryName(key)) {
            return *name;
        }
    }
    static const QHash<QString, QString> labels = {
        {QStringLiteral("history"), QStringLiteral("History (Anamnese)")},
        {QStringLiteral("findings"), QStringLiteral("Findings (Befund)")},
        {QStringLiteral("recommendation"), QStringLiteral("Recommendation (Empfehlung)")},
        {QStringLiteral("rezept"), QStringLiteral("Prescription (Rezept)")},
        {QStringLiteral("icd"), QStringLiteral("ICD Codes")},
        {QStringLiteral("ebmleistung"), QStringLiteral("EBM Billing Codes")},
        {QStringLiteral("privatleistung"), QStringLiteral("Private Billing Codes")},
        {QStringLiteral("therapy"), QStringLiteral("Therapy")},
        {QStringLiteral("ultrasound"), QStringLiteral("Ultrasound")},
        {QStringLiteral("op_indikation"), QStringLiteral("OP Indication")},
        {QStringLiteral("opIndikation"), QStringLiteral("OP Indication")},
        {QStringLiteral("roentgen"), QStringLiteral("X-Ray (Röntgen)")},
        {QStringLiteral("allergies"), QStringLiteral("Allergies")},
        {QStringLiteral("vorderabschnitt"), QStringLiteral("Vorderabschnitt")},
        {QStringLiteral("augenhintergrund"), QStringLiteral("Augenhintergrund")},
    };
    return labels.value(key, key);
}

}  // namespace nuvra
