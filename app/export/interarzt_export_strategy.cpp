#include "export/interarzt_export_strategy.h"

#include "export/format_settings.h"
#include "export/gdt_line_writer.h"
#include "platform/text_codec.h"
#include "record/icd_components.h"
#include "record/code_section.h"

#include <QSet>

namespace nuvra {
namespace {

namespace fs = format_settings;
using Variant = PvsRecordExportStrategy::Variant;

struct Mapping {
    QString field;
    bool enabled = false;
    QString letter;  // trimmed
};

const char* defaultField(Variant variant, QStringView key)
{
    if (key == u"history") return "3662";
    if (key == u"findings") return "6220";
    if (key == u"recommendation") return "6260";
    if (key == u"ebmleistung" || key == u"privatleistung") return "5001";
    switch (variant) {
    case Variant::interarzt:
        if (key == u"icd") return "6001";
        if (key == u"diagnosetexte") return "6000";
        break;
    case Variant::s3:
        if (key == u"icdCode") return "6001";
        break;
    case Variant::dbi:
        if (key == u"icdCode") return "6001";
        if (key == u"icdSicherheit") return "6003";
        if (key == u"icdSeite") return "6004";
        if (key == u"icdBeschreibung") return "6006";
        break;
    }
    return nullptr;
}

fs::Result<Mapping> resolve(Variant variant, const json::Object* mappings, const QString& key)
{
    const char* fallback = defaultField(variant, key);
    const json::Value* value = mappings ? fs::lookup(*mappings, key) : nullptr;
    if (value == nullptr || value->isNull()) {
        if (fallback == nullptr) return Mapping{};
        return Mapping{QString::fromLatin1(fallback), true, {}};
    }
    const json::Object* object = json::asObject(*value);
    if (object == nullptr) return std::unexpected(fs::typeError(QStringLiteral("fieldMappings.") + key, u"an object"));
    Mapping mapping;
    auto field = fs::text(*object, u"gdtField", fallback ? QString::fromLatin1(fallback) : QString());
    if (!field) return std::unexpected(fs::typeError(QStringLiteral("fieldMappings.%1.gdtField").arg(key), u"a text"));
    auto enabled = fs::flag(*object, u"enabled", true);
    if (!enabled) return std::unexpected(fs::typeError(QStringLiteral("fieldMappings.%1.enabled").arg(key), u"true or false"));
    auto letter = fs::text(*object, u"letter", QString());
    if (!letter) return std::unexpected(fs::typeError(QStringLiteral("fieldMappings.%1.letter").arg(key), u"a text"));
    mapping.field = *field;
    mapping.enabled = *enabled;
    mapping.letter = letter->trimmed();
    return mapping;
}

QString withoutPlus(QString code)
{
    code.remove(QLatin1Char('+'));
    return code;
}

class Writer {
public:
    Writer(Variant variant, const json::Object* mappings, GdtMultilineMode mode, GdtLineWriter& out)
        : variant_(variant), mappings_(mappings), mode_(mode), out_(out)
    {
    }

    fs::Result<Mapping> mapping(const QString& key) const { return resolve(variant_, mappings_, key); }

    std::expected<void, AppError> add(const QString& field, const QString& content)
    {
        if (field.isEmpty()) return {};
        return out_.add(field, content);
    }

    std::expected<void, AppError> text(const QString& field, const QString& text)
    {
        for (const QString& content : gdt_export::multilineContents(text, mode_)) {
            auto added = add(field, content);
            if (!added) return added;
        }
        return {};
    }

    std::expected<void, AppError> diagnoses(const QString& icdText)
    {
        const QString key = variant_ == Variant::interarzt ? QStringLiteral("icd") : QStringLiteral("icdCode");
        auto code = mapping(key);
        if (!code) return std::unexpected(code.error());
        if (!code->enabled || icdText.trimmed().isEmpty()) return {};
        const QList<CodeEntry> entries = parseCodeEntries(icdText);
        if (entries.isEmpty()) {
            if (const auto raw = gdt_export::rawFallback(icdText)) return add(code->field, *raw);
            return {};
        }
        Mapping certainty;
        Mapping side;
        Mapping description;
        if (variant_ == Variant::dbi) {
            auto c = mapping(QStringLiteral("icdSicherheit"));
            auto s = mapping(QStringLiteral("icdSeite"));
            auto d = mapping(QStringLiteral("icdBeschreibung"));
            if (!c) return std::unexpected(c.error());
            if (!s) return std::unexpected(s.error());
            if (!d) return std::unexpected(d.error());
            certainty = *c;
            side = *s;
            description = *d;
        }
        for (const CodeEntry& entry : entries) {
            std::expected<void, AppError> added;
            switch (variant_) {
            case Variant::interarzt: {
                const QString icd = withoutPlus(entry.code);
                if (icd.isEmpty()) break;
                const QString text = gdt_export::normalizedDescription(entry.description);
                added = add(code->field, text.isEmpty() ? QLatin1Char('(') + icd + QLatin1Char(')')
                                                        : text + QStringLiteral(" (") + icd + QLatin1Char(')'));
                break;
            }
            case Variant::s3: {
                const IcdComponents parts = IcdComponents::parse(entry.code);
                if (parts.baseCode.isEmpty()) break;
                added = add(code->field, entry.description + QLatin1Char('{') + parts.baseCode + QLatin1Char('/') +
                                             QString(parts.sicherheit.value_or(QLatin1Char('G'))) + QLatin1Char('}'));
                break;
            }
            case Variant::dbi: {
                const IcdComponents parts = IcdComponents::parse(entry.code);
                if (!parts.baseCode.isEmpty() && !(added = add(code->field, parts.baseCode))) break;
                if (parts.sicherheit && certainty.enabled && !(added = add(certainty.field, QString(*parts.sicherheit)))) break;
                if (parts.seite && side.enabled && !(added = add(side.field, QString(*parts.seite)))) break;
                const QString text = gdt_export::normalizedDescription(entry.description);
                if (!text.isEmpty() && description.enabled) added = add(description.field, text);
                break;
            }
            }
            if (!added) return added;
        }
        return {};
    }

    std::expected<void, AppError> billing(const QString& key, const QString& text)
    {
        auto m = mapping(key);
        if (!m) return std::unexpected(m.error());
        if (!m->enabled || text.trimmed().isEmpty()) return {};
        const QList<CodeEntry> entries = parseCodeEntries(text);
        if (variant_ == Variant::interarzt) {
            if (entries.isEmpty()) return {};
            QStringList codes;
            for (const CodeEntry& entry : entries) codes << entry.code;
            return add(m->field, codes.join(QLatin1Char('-')));
        }
        for (const CodeEntry& entry : entries) {
            const QString code = entry.code.trimmed();
            if (code.isEmpty()) continue;
            auto added = add(m->field, code);
            if (!added) return added;
        }
        return {};
    }

    // Free categories of DBI, in the stored order of "fieldMappings".
    std::expected<void, AppError> freeCategories(const PatientFormData& form)
    {
        if (mappings_ == nullptr) return {};
        static const QSet<QString> fixed{"history",         "findings", "recommendation", "icdCode",     "icdSicherheit",
                                         "icdSeite",        "icdBeschreibung", "icd",     "ebmleistung", "privatleistung"};
        const json::Object row = form.toDatabaseRow();
        QSet<QString> seen;
        for (const auto& [key, unused] : mappings_->fields()) {
            if (seen.contains(key)) continue;
            seen.insert(key);
            auto m = mapping(key);
            if (!m) return std::unexpected(m.error());
            if (fixed.contains(key) && m->letter.isEmpty()) continue;
            const json::Value* stored = fs::lookup(row, key);
            const QString* value = stored ? json::asString(*stored) : nullptr;
            if (value == nullptr || value->trimmed().isEmpty()) continue;
            if (!m->enabled) continue;
            const QString field = m->field.trimmed();
            if (field.size() != 4) continue;
            QString contentField = field;
            if (!m->letter.isEmpty()) {
                bool ok = false;
                const int number = field.toInt(&ok);
                if (!ok || number < 6330 || number > 6398 || number % 2 != 0) continue;
                auto added = add(field, m->letter);
                if (!added) return added;
                contentField = QString::number(number + 1);
            }
            auto added = text(contentField, *value);
            if (!added) return added;
        }
        return {};
    }

private:
    Variant variant_;
    const json::Object* mappings_;
    GdtMultilineMode mode_;
    GdtLineWriter& out_;
};

const char* formatName(Variant variant)
{
    switch (variant) {
    case Variant::interarzt:
        return "Interarzt";
    case Variant::s3:
        return "S3";
    case Variant::dbi:
        return "DBI";
    }
    return "";
}

const char* defaultReceiver(Variant variant)
{
    switch (variant) {
    case Variant::interarzt:
        return "PRAX_EDV";
    case Variant::s3:
        return "S3_EMR";
    case Variant::dbi:
        return "DBI_EMR";
    }
    return "";
}

}  // namespace

std::expected<QString, AppError> PvsRecordExportStrategy::buildContent(const QString& encoding, const json::Object& settings,
                                                                       const PatientFormData& form,
                                                                       const QString& patientId) const
{
    auto sender = fs::text(settings, u"senderGdtId", QStringLiteral("NUVRA007"));
    if (!sender) return std::unexpected(sender.error());
    auto receiver = fs::text(settings, u"receiverGdtId", QString::fromLatin1(defaultReceiver(variant_)));
    if (!receiver) return std::unexpected(receiver.error());
    auto satzart = fs::text(settings, u"satzart", QStringLiteral("6310"));
    if (!satzart) return std::unexpected(satzart.error());
    auto identifier = fs::flag(settings, u"includeNuvraIdentifier", true);
    if (!identifier) return std::unexpected(identifier.error());
    GdtMultilineMode mode = GdtMultilineMode::separateFields;
    if (const json::Value* stored = fs::lookup(settings, u"multilineMode")) mode = gdt_export::multilineModeOf(json::textOf(*stored));
    auto mappings = fs::optionalObject(settings, u"fieldMappings");
    if (!mappings) return std::unexpected(mappings.error());

    if (auto ok = gdt_export::checkEncoding(encoding); !ok) return std::unexpected(ok.error());
    if (patientId.isEmpty()) {
        return std::unexpected(
            AppError::exception(QStringLiteral("Patient ID is required for %1 export").arg(QString::fromLatin1(formatName(variant_)))));
    }
    auto patient = gdt_export::patientHeader(settings);
    if (!patient) return std::unexpected(patient.error());

    GdtLineWriter out(textCodecForEncoding(encoding), true);
    Writer writer(variant_, *mappings, mode, out);
    std::expected<void, AppError> added;
#define NUVRA_TRY(call) \
    if (!(added = (call))) return std::unexpected(added.error());
    NUVRA_TRY(out.add(QStringLiteral("8000"), *satzart))
    NUVRA_TRY(out.add(QStringLiteral("8315"), *receiver))
    NUVRA_TRY(out.add(QStringLiteral("8316"), *sender))
    if (*identifier) NUVRA_TRY(out.add(QStringLiteral("8402"), QStringLiteral("NUVRA")))
    NUVRA_TRY(out.add(QStringLiteral("3000"), patientId))
    if (!patient->lastName.isEmpty()) NUVRA_TRY(out.add(QStringLiteral("3101"), patient->lastName))
    if (!patient->firstName.isEmpty()) NUVRA_TRY(out.add(QStringLiteral("3102"), patient->firstName))
    if (!patient->dateOfBirth.isEmpty()) {
        auto birth = gdt_export::birthDateField(patient->dateOfBirth);
        if (!birth) return std::unexpected(birth.error());
        NUVRA_TRY(out.add(QStringLiteral("3103"), *birth))
    }

    const std::pair<const char*, const QString*> texts[] = {
        {"history", &form.history}, {"findings", &form.findings}, {"recommendation", &form.recommendation}};
    for (const auto& [key, text] : texts) {
        auto m = writer.mapping(QString::fromLatin1(key));
        if (!m) return std::unexpected(m.error());
        if (!m->enabled || text->isEmpty()) continue;
        if (variant_ == Variant::dbi && !m->letter.isEmpty()) continue;
        NUVRA_TRY(writer.text(m->field, *text))
    }
    if (variant_ == Variant::dbi) NUVRA_TRY(writer.freeCategories(form))
    NUVRA_TRY(writer.diagnoses(form.icd))
    NUVRA_TRY(writer.billing(QStringLiteral("ebmleistung"), form.ebmleistung))
    NUVRA_TRY(writer.billing(QStringLiteral("privatleistung"), form.privatleistung))
#undef NUVRA_TRY
    return out.text();
}

}  // namespace nuvra
