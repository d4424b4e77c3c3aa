/*
 * Reads, writes and arranges a user's quick templates, which are rows of one database table. Rows
 * coming in are checked field by field: a wrong type in id, name or data rejects the row, while an
 * unreadable document map is merely dropped. Loading skips rejected rows with a log line and turns
 * a failed query into an empty list, whereas the store's create, update and remove return their
 * errors. These three first require a signed-in user. Arranging is separate from the database and
 * only splits a loaded list into featured templates and the rest.
 */
#include "content/quick_template.h"

#include "platform/log.h"
#include "platform/supabase/supabase_client.h"
#include "record/code_section.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace nuvra {

namespace {

const QString kTable = QStringLiteral("user_schnellvorlagen");
const QString kPrefix = QStringLiteral("[TEMPLATE] ");

// Column name to record key of every text the data object may hold.
struct TextKey {
    const char* column;
    QString PatientFormData::*field;
};
// formDataFromJson reads only the text columns listed here; a text under any other key is ignored
// without an error, so a new section needs its line in this table.
const TextKey kTextKeys[] = {
    {"transcript", &PatientFormData::transcript},
    {"history", &PatientFormData::history},
    {"findings", &PatientFormData::findings},
    {"procedures", &PatientFormData::procedures},
    {"recommendation", &PatientFormData::recommendation},
    {"diagnosis", &PatientFormData::diagnosis},
    {"rezept", &PatientFormData::rezept},
    {"icd", &PatientFormData::icd},
    {"ebmleistung", &PatientFormData::ebmleistung},
    {"privatleistung", &PatientFormData::privatleistung},
    {"therapy", &PatientFormData::therapy},
    {"ultrasound", &PatientFormData::ultrasound},
    {"op_indikation", &PatientFormData::opIndikation},
    {"roentgen", &PatientFormData::roentgen},
    {"allergies", &PatientFormData::allergies},
    {"vorderabschnitt", &PatientFormData::vorderabschnitt},
    {"augenhintergrund", &PatientFormData::augenhintergrund},
};

bool isInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // toInteger gives 0 for a number that is not whole, so 2.5 compares 0 with 2.5 and fails,
    // while 3.0 gives 3 and passes. A real 0 passes as well.
    return double(value.toInteger()) == d;
}

bool isTextList(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    // An empty list passes, since all_of is true over nothing; the same holds for an empty object
    // in isTextMap.
    return std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isString(); });
}

bool isTextMap(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject map = value.toObject();
    return std::all_of(map.begin(), map.end(), [](const QJsonValue& v) { return v.isString(); });
}

// All five fields are required: a missing one reads as undefined and fails its type test. Further
// fields are not looked at.
bool isGap(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject gap = value.toObject();
    return gap.value(QLatin1String("category")).isString() && isInteger(gap.value(QLatin1String("gap_ordinal")))
           && isInteger(gap.value(QLatin1String("word_ordinal")))
           && gap.value(QLatin1String("original_text")).isString() && gap.value(QLatin1String("kind")).isString();
}

QString rowIdText(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    if (id.isUndefined())
        return QStringLiteral("(none)");
    // QJsonDocument takes only arrays and objects, so the id is wrapped in an array and the
    // brackets are cut off again: 7 becomes "[7]", then "7]", then "7". A null id comes out as
    // "null".
    return QString::fromUtf8(QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

AppError notSignedIn()
{
    return AppError::authentication(QStringLiteral("Not signed in"), QStringLiteral("401"),
                                    QStringLiteral("not_authenticated"));
}

}  // namespace

// Checks types, not meaning: any whole number passes as the version. One bad gap makes the whole
// map unreadable.
bool isReadableDocumentMap(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject map = value.toObject();
    if (!isInteger(map.value(QLatin1String("doc_map_version")))
        || !map.value(QLatin1String("source_template_fingerprint")).isString()
        || !map.value(QLatin1String("gaps")).isArray())
        return false;
    const QJsonArray gaps = map.value(QLatin1String("gaps")).toArray();
    if (!std::all_of(gaps.begin(), gaps.end(), isGap))
        return false;
    // The optional parts may be absent, but an explicit null is refused, because only undefined
    // skips the type test.
    const QJsonValue stretches = map.value(QLatin1String("source_stretches"));
    if (!stretches.isUndefined() && !isTextList(stretches))
        return false;
    for (const char* key : {"sections", "section_bodies"}) {
        const QJsonValue part = map.value(QLatin1String(key));
        if (!part.isUndefined() && !isTextMap(part))
            return false;
    }
    // An unreadable signature counts as absent and leaves the map readable.
    return true;
}

// Returns the first problem found. The message names the column and not its content, since
// loadUserQuickTemplates writes it to the log.
std::expected<PatientFormData, QString> QuickTemplate::formDataFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::unexpected(QStringLiteral("data is not an object"));
    const QJsonObject data = value.toObject();
    PatientFormData form;
    for (const TextKey& key : kTextKeys) {
        const QJsonValue v = data.value(QLatin1String(key.column));
        // An absent or null section keeps the form's default, so a template need not store every
        // column.
        if (v.isUndefined() || v.isNull())
            continue;
        if (!v.isString())
            return std::unexpected(QStringLiteral("section %1 is not text").arg(QLatin1String(key.column)));
        form.*(key.field) = v.toString();
    }
    // The three code sections are normalized on reading, so stored rows in another notation reach
    // the app in the form that normalizeCodeSectionText gives. This must follow the loop that
    // fills them.
    for (QString PatientFormData::*code :
         {&PatientFormData::icd, &PatientFormData::ebmleistung, &PatientFormData::privatleistung}) {
        form.*code = normalizeCodeSectionText(form.*code);
    }
    const QJsonValue custom = data.value(QLatin1String("custom_fields"));
    if (!custom.isUndefined() && !custom.isNull()) {
        if (!custom.isObject())
            return std::unexpected(QStringLiteral("custom_fields is not an object"));
        form.customFields = custom.toObject();
    }
    return form;
}

std::expected<QuickTemplate, QString> QuickTemplate::fromJson(const QJsonObject& row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    const QJsonValue name = row.value(QLatin1String("name"));
    if (!id.isString())
        return std::unexpected(QStringLiteral("id is not text"));
    if (!name.isString())
        return std::unexpected(QStringLiteral("name is not text"));
    auto data = formDataFromJson(row.value(QLatin1String("data")));
    if (!data)
        return std::unexpected(data.error());
    QuickTemplate result;
    result.id = id.toString();
    result.name = name.toString();
    result.data = std::move(*data);
    // An absent, null or unreadable map leaves docMap unset and the template stays usable, unlike
    // a bad data object, which rejects the row above.
    const QJsonValue map = row.value(QLatin1String("doc_map"));
    if (isReadableDocumentMap(map))
        result.docMap = map.toObject();
    return result;
}

QJsonObject QuickTemplate::dataToJson(const PatientFormData& form)
{
    json::Object row = form.toDatabaseRow();
    // create and update both write through here, so a transcript in the form is never stored with
    // the template. toJson does not remove it.
    row.remove(QStringLiteral("transcript"));
    return row.toQt();
}

QJsonObject QuickTemplate::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("data"), data.toDatabaseRow().toQt()},
                       {QStringLiteral("doc_map"), docMap ? QJsonValue(*docMap) : QJsonValue()}};
}

QString QuickTemplate::toString() const
{
    // The sections are documentation texts: only their presence is named.
    return QStringLiteral("QuickTemplate(id: %1, name: %2, hasContent: %3, hasDocMap: %4)")
        .arg(id, name, data.hasAnyContent() ? QStringLiteral("true") : QStringLiteral("false"),
             docMap ? QStringLiteral("true") : QStringLiteral("false"));
}

QString normalizeCodeInput(const QString& text)
{
    return text.trimmed().toLower();
}

// Fills up to four featured places in two passes: first the pinned names in their fixed order,
// then templates without a document map in list order. For "Foo" without a map, " allgemein " and
// "Bar" with a map, the featured list is " allgemein ", "Foo" and the rest is "Bar". A pinned
// template may have a map.
ArrangedQuickTemplates arrangeQuickTemplates(const QList<QuickTemplate>& templates)
{
    static const QStringList kPinned = {QStringLiteral("NNH-OP"), QStringLiteral("Panendoskopie"),
                                        QStringLiteral("Allgemein"), QStringLiteral("Tympanoplastik")};
    constexpr int kMaxFeatured = 4;
    ArrangedQuickTemplates arranged;
    arranged.rest = templates;
    for (const QString& pinned : kPinned) {
        if (arranged.featured.size() >= kMaxFeatured)
            break;
        const QString wanted = normalizeCodeInput(pinned);
        for (qsizetype i = 0; i < arranged.rest.size(); ++i) {
            if (normalizeCodeInput(arranged.rest[i].name) == wanted) {
                // Taking the entry out keeps it from being featured twice. The search stops at the
                // first match, so a second template of the same name stays in the rest and can
                // only enter through the second pass.
                arranged.featured.append(arranged.rest.takeAt(i));
                break;
            }
        }
    }
    // The loop walks a copy because it removes entries from arranged.rest on the way.
    const QList<QuickTemplate> snapshot = arranged.rest;
    for (const QuickTemplate& candidate : snapshot) {
        if (arranged.featured.size() >= kMaxFeatured)
            break;
        if (candidate.hasDocMap())
            continue;
        arranged.featured.append(candidate);
        arranged.rest.removeOne(candidate);
    }
    return arranged;
}

// Being signed out, a failed query and having no templates all give an empty list, so callers
// cannot tell them apart.
QCoro::Task<QList<QuickTemplate>> loadUserQuickTemplates(SupabaseClient* client)
{
    QPointer<SupabaseClient> hosted = client != nullptr ? client : SupabaseClient::instance();
    QList<QuickTemplate> templates;
    if (!hosted || !hosted->auth().currentUser())
        co_return templates;
    const TableQuery query =
        hosted->from(kTable).select(QStringLiteral("*")).order(QStringLiteral("created_at"), false, NullsOrder::last);
    const auto rows = co_await query.execute();
    if (!rows)
        co_return templates;
    for (const QJsonValue& value : *rows) {
        // A value that is not an object becomes an empty one, fails on its missing id and is
        // logged as "(none)".
        const QJsonObject row = value.toObject();
        auto parsed = QuickTemplate::fromJson(row);
        if (!parsed) {
            log(kPrefix + QStringLiteral("Skipped unreadable quick template ") + rowIdText(row.value(QLatin1String("id")))
                + QStringLiteral(": ") + parsed.error());
            continue;
        }
        templates.append(std::move(*parsed));
    }
    co_return templates;
}

// Looked up at each call, so a store made without a client uses whichever instance exists at that
// time.
SupabaseClient* QuickTemplateStore::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

QCoro::Task<std::expected<void, AppError>> QuickTemplateStore::create(QString name, PatientFormData form)
{
    SupabaseClient* hosted = client();
    // A missing client and a missing user both end as no user, so one test covers them before
    // hosted is used.
    const auto user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user)
        co_return std::unexpected(notSignedIn());
    const QJsonObject row{{QStringLiteral("user_id"), user->id},
                          {QStringLiteral("name"), name},
                          {QStringLiteral("data"), QuickTemplate::dataToJson(form)}};
    TableQuery query = hosted->from(kTable);
    query.insert(row);
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return std::expected<void, AppError>{};
}

QCoro::Task<std::expected<void, AppError>> QuickTemplateStore::update(QString id, QString name, PatientFormData form)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr || !hosted->auth().currentUser())
        co_return std::unexpected(notSignedIn());
    // The document map is cleared with every update, even if only the name changed. The template
    // then loads without a map and can fill a featured place in arrangeQuickTemplates.
    const QJsonObject values{{QStringLiteral("name"), name},
                             {QStringLiteral("data"), QuickTemplate::dataToJson(form)},
                             {QStringLiteral("doc_map"), QJsonValue()}};
    TableQuery query = hosted->from(kTable);
    // The changed rows come back: a template deleted elsewhere must not pass for saved.
    query.update(values).eq(QStringLiteral("id"), id).select(QStringLiteral("id"));
    const auto changed = co_await query.execute();
    if (!changed)
        co_return std::unexpected(changed.error());
    // A query that matches no row still succeeds, so only the empty list of returned ids tells
    // that nothing was saved.
    if (changed->isEmpty())
        co_return std::unexpected(AppError::database(QStringLiteral("PGRST116"),
                                                     QStringLiteral("The quick template was not found")));
    co_return std::expected<void, AppError>{};
}

// Unlike update, it does not ask for the affected rows: an id that matches nothing counts as
// removed as long as the query succeeds.
QCoro::Task<std::expected<void, AppError>> QuickTemplateStore::remove(QString id)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr || !hosted->auth().currentUser())
        co_return std::unexpected(notSignedIn());
    TableQuery query = hosted->from(kTable);
    query.remove().eq(QStringLiteral("id"), id);
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return std::expected<void, AppError>{};
}

}  // namespace nuvra
