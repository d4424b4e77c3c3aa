/*
 * Loads the report categories of the signed-in user and keeps them in memory together with the id
 * of the user they belong to. The user's own rows win; without any, the templates of the user's
 * specialty are taken, and if that has none, those of the default specialty. Both public loaders
 * run through one routine and share its cache, which enabledKeys reads without any network access.
 * The remaining queries ask the server each time and fall back to a plain answer when signed out
 * or on failure.
 */
#include "settings/category_configuration_service.h"

#include "platform/error_reporter.h"
#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace nuvra {
namespace {

const QString kPrefix = QStringLiteral("[CategoryConfigurationService] ");
// Stands in when no specialty is known and is the last resort when one has no templates. load
// compares against it to avoid asking for the same templates twice.
const QString kDefaultSpecialty = QStringLiteral("hno_praxis");

// Missing, null and non-text values all become unset, whereas an empty text remains a value.
std::optional<QString> optionalText(const QJsonObject& row, const char* key)
{
    const QJsonValue value = row.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// Walks the frames from the end and stops after 12 lines. Frames without a package are passed over
// and do not count towards the 12; a frame without a function name is given by its address.
QString stackText()
{
    // Our own frames only, innermost first; the event loop's frames say nothing here.
    QStringList lines;
    const QList<ErrorFrame> frames = captureStackFrames(1);
    for (auto it = frames.rbegin(); it != frames.rend() && lines.size() < 12; ++it) {
        if (!it->package.isEmpty()) {
            lines << (it->function.isEmpty() ? it->instructionAddr : it->function);
        }
    }
    return lines.join(QStringLiteral(" <- "));
}

// Keeps the order of the rows and drops none: an entry that is not an object reads as an empty one
// and yields a category with an empty key and default values.
QList<CategoryConfiguration> fromRows(const QJsonArray& rows)
{
    QList<CategoryConfiguration> list;
    for (const QJsonValue& row : rows) {
        list << CategoryConfiguration::fromJson(row.toObject());
    }
    return list;
}

}  // namespace

// Never fails; each unusable column gets a default. The defaults matter because the queries here
// select only some columns: template rows come without "enabled" and so count as enabled, and the
// prompts, criteria and model stay unset. A null display_order becomes 999.
CategoryConfiguration CategoryConfiguration::fromJson(const QJsonObject& row)
{
    CategoryConfiguration c;
    c.key = row.value(QLatin1String("category_key")).toString();
    c.displayName = row.value(QLatin1String("display_name")).toString();
    const QJsonValue enabled = row.value(QLatin1String("enabled"));
    c.enabled = enabled.isBool() ? enabled.toBool() : true;
    const QJsonValue order = row.value(QLatin1String("display_order"));
    c.order = order.isDouble() ? order.toInt() : 999;
    const QJsonValue isJson = row.value(QLatin1String("is_json"));
    c.isJson = isJson.isBool() ? isJson.toBool() : false;
    c.systemPrompt = optionalText(row, "system_prompt");
    c.userPrompt = optionalText(row, "user_prompt");
    c.includeCriteria = optionalText(row, "include_criteria");
    c.excludeCriteria = optionalText(row, "exclude_criteria");
    c.model = optionalText(row, "model");
    return c;
}

// Unset texts are written as an explicit null instead of being left out. fromJson reads null as
// unset again, so a category survives the round trip.
QJsonObject CategoryConfiguration::toJson() const
{
    QJsonObject row{{QStringLiteral("category_key"), key},       {QStringLiteral("display_name"), displayName},
                    {QStringLiteral("enabled"), enabled},        {QStringLiteral("display_order"), order},
                    {QStringLiteral("is_json"), isJson}};
    const auto put = [&row](const char* name, const std::optional<QString>& value) {
        row.insert(QLatin1String(name), value ? QJsonValue(*value) : QJsonValue());
    };
    put("system_prompt", systemPrompt);
    put("user_prompt", userPrompt);
    put("include_criteria", includeCriteria);
    put("exclude_criteria", excludeCriteria);
    put("model", model);
    return row;
}

QString CategoryConfiguration::toString() const
{
    return QStringLiteral("CategoryConfiguration(key: %1, displayName: %2, enabled: %3, order: %4, isJson: %5)")
        .arg(key, displayName, enabled ? QStringLiteral("true") : QStringLiteral("false"), QString::number(order),
             isJson ? QStringLiteral("true") : QStringLiteral("false"));
}

CategoryConfigurationService::CategoryConfigurationService(SupabaseClient* client) : client_(client) {}

// Created at the first call and then shared, so its callers see one cache, and clearing it affects
// them all.
CategoryConfigurationService& CategoryConfigurationService::instance()
{
    static CategoryConfigurationService service;
    return service;
}

// Looked up at each use, not stored, so a hosted client that appears or changes later is picked
// up. A client given to the constructor takes precedence.
SupabaseClient* CategoryConfigurationService::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

// Answers from the cache alone and never starts a load. No value means not known: nothing loaded,
// an empty list, nobody signed in, or a cache that belongs to another user. An empty list means
// that categories are loaded but all are disabled. With a enabled, b disabled and a enabled again,
// the result is just a.
std::optional<QStringList> CategoryConfigurationService::enabledKeys() const
{
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!cache_ || cache_->isEmpty() || !user || cacheUser_ != user->id) {
        return std::nullopt;
    }
    QStringList keys;
    for (const CategoryConfiguration& category : *cache_) {
        if (category.enabled && !keys.contains(category.key)) {
            keys << category.key;
        }
    }
    return keys;
}

// The three fields describe one load and must be reset together. lastError_ is left alone; the
// next load that goes to the server resets it.
void CategoryConfigurationService::clearCache()
{
    cache_.reset();
    cacheUser_.reset();
    cacheFromTemplates_ = false;
}

// An unknown specialty gives an empty list, not an error, and load relies on that difference to
// choose the fallback. The specialty is taken by value so that it stays valid across the wait.
QCoro::Task<SupabaseResult<QList<CategoryConfiguration>>> CategoryConfigurationService::templatesFor(QString specialty)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(AppError::programming(QStringLiteral("no hosted client")));
    }
    const TableQuery rowsQuery = hosted->from(QStringLiteral("report_category_templates"))
                          .select(QStringLiteral("category_key, display_name, display_order, is_json"))
                          .eq(QStringLiteral("specialty"), specialty)
                          .order(QStringLiteral("display_order"), false, NullsOrder::last);
    const auto rows = co_await rowsQuery.execute();
    if (!rows) {
        co_return std::unexpected(rows.error());
    }
    co_return fromRows(*rows);
}

QCoro::Task<QList<CategoryConfiguration>> CategoryConfigurationService::loadCategories(bool forceReload)
{
    co_return co_await load(forceReload, false);
}

// Never forces a reload, so it may return what the general loader cached, and the other way round.
QCoro::Task<QList<CategoryConfiguration>> CategoryConfigurationService::loadCategoriesForProfile()
{
    co_return co_await load(false, true);
}

// Gives an empty list when signed out, on failure and when there really are no categories;
// lastError_ is set only for a failure. A failed reload leaves the earlier cache in place, so
// enabledKeys keeps answering from it.
QCoro::Task<QList<CategoryConfiguration>> CategoryConfigurationService::load(bool forceReload, bool forProfile)
{
    // The profile's loader says so in its lines and, unlike the general one, keeps going with the
    // default specialty when the profile row cannot be read.
    const auto said = [forProfile](const char* general, const char* profile) {
        return kPrefix + QString::fromLatin1(forProfile ? profile : general);
    };
    // The client may be destroyed during a wait, which turns this pointer null. That is why it is
    // checked again before each later query made through it.
    QPointer<SupabaseClient> hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        log(kPrefix + QStringLiteral("No user logged in"));
        co_return QList<CategoryConfiguration>{};
    }
    // Remembers for whom the load began. If another user signs in during a wait, the result is
    // still stored under this id and the comparison with the current user rejects it.
    const QString userId = user->id;
    // An empty list that was cached counts as a hit here, although enabledKeys treats it as not
    // loaded. Only forceReload or clearCache leads to a new query for the same user.
    if (!forceReload && cache_ && cacheUser_ == userId) {
        log(said("Returning cached categories (templates: %1) for user: %2",
                 "Returning cached categories for profile (templates: %1) for user: %2")
                .arg(cacheFromTemplates_ ? QStringLiteral("true") : QStringLiteral("false"), userId));
        co_return QList<CategoryConfiguration>(*cache_);
    }
    lastError_.reset();
    const auto failed = [this, &said](const QString& error) {
        lastError_ = error;
        log(said("Error loading categories: ", "Error loading categories for profile: ") + error);
        log(kPrefix + QStringLiteral("Stack trace: ") + stackText());
        return QList<CategoryConfiguration>{};
    };
    log(said("Loading categories for user: ", "Loading categories for profile for user: ") + userId);
    const TableQuery ownQuery = hosted->from(QStringLiteral("user_report_categories"))
                         .select(QStringLiteral("category_key, display_name, enabled, display_order, is_json"))
                         .eq(QStringLiteral("user_id"), userId)
                         .order(QStringLiteral("display_order"), false, NullsOrder::last);
    const auto own = co_await ownQuery.execute();
    if (!own) {
        co_return failed(own.error().toString());
    }
    // One own row is enough to leave the templates out entirely; the two sources are never merged,
    // even if all own categories are disabled.
    if (!own->isEmpty()) {
        log(said("Found %1 user-specific categories", "Found %1 user-specific categories for profile").arg(own->size()));
        QList<CategoryConfiguration> list = fromRows(*own);
        cache_ = list;
        cacheUser_ = userId;
        cacheFromTemplates_ = false;
        co_return list;
    }
    if (!hosted) {
        co_return failed(QStringLiteral("the hosted client is gone"));
    }
    log(said("No user-specific categories, loading templates", "No user-specific categories, loading templates for profile"));
    if (!forProfile) {
        log(kPrefix + QStringLiteral("loadCategories - Querying users table with user_id: ") + userId);
    }
    const TableQuery profileQuery = hosted->from(QStringLiteral("users"))
                             .select(QStringLiteral("specialty"))
                             .eq(QStringLiteral("user_id"), userId);
    const auto profile = co_await profileQuery.single();
    // Remains in force when the row holds no text for the specialty and, for the profile's loader,
    // when the row cannot be read.
    QString specialty = kDefaultSpecialty;
    if (!profile) {
        if (!forProfile) {
            log(kPrefix + QStringLiteral("loadCategories - ERROR querying users table: ") + profile.error().toString());
            log(kPrefix + QStringLiteral("loadCategories - Stack trace: ") + stackText());
            co_return failed(profile.error().toString());
        }
        log(kPrefix + QStringLiteral("ERROR querying users table for profile: ") + profile.error().toString());
    } else {
        log(said("loadCategories - Users query successful: ", "Users query successful for profile: ")
            + QString::fromUtf8(QJsonDocument(*profile).toJson(QJsonDocument::Compact)));
        const QJsonValue stored = profile->value(QLatin1String("specialty"));
        if (stored.isString()) {
            specialty = stored.toString();
        }
    }
    if (!hosted) {
        co_return failed(QStringLiteral("the hosted client is gone"));
    }
    log(said("Using specialty: ", "Using specialty for profile: ") + specialty);
    auto templates = co_await templatesFor(specialty);
    if (!templates) {
        co_return failed(templates.error().toString());
    }
    QList<CategoryConfiguration> list = *templates;
    if (!list.isEmpty()) {
        log(said("Found %1 template categories", "Found %1 template categories for profile").arg(list.size()));
    } else {
        log(said("WARNING: No templates found for specialty: ", "WARNING: No templates found for specialty in profile: ")
            + specialty);
        // For a specialty "derma" without templates, a second query asks for hno_praxis. If
        // hno_praxis was already the specialty, the query would only repeat itself, so the empty
        // list stands.
        if (specialty != kDefaultSpecialty) {
            log(said("Falling back to hno_praxis templates", "Falling back to hno_praxis templates for profile"));
            auto fallback = co_await templatesFor(kDefaultSpecialty);
            if (!fallback) {
                co_return failed(fallback.error().toString());
            }
            list = *fallback;
        }
    }
    // Set only after all queries have succeeded and without a wait in between, so list, user and
    // origin always belong to the same load.
    cache_ = list;
    cacheUser_ = userId;
    cacheFromTemplates_ = true;
    QStringList keys;
    for (const CategoryConfiguration& category : list) {
        keys << category.key;
    }
    log(said("Loaded template categories: ", "Loaded template categories for profile: ") + keys.join(QStringLiteral(", ")));
    co_return list;
}

// Asks only whether one row exists and bypasses the cache. False also covers signed out and a
// failed query, so it does not prove that the user has no categories.
QCoro::Task<bool> CategoryConfigurationService::hasUserCategories()
{
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return false;
    }
    const TableQuery query = hosted->from(QStringLiteral("user_report_categories"))
                                 .select(QStringLiteral("id"))
                                 .eq(QStringLiteral("user_id"), user->id)
                                 .limit(1);
    const auto rows = co_await query.execute();
    if (!rows) {
        log(kPrefix + QStringLiteral("Error checking user categories: ") + rows.error().toString());
        co_return false;
    }
    co_return !rows->isEmpty();
}

// Always gives a usable specialty: the default replaces a missing user, a failed query and a
// stored value that is not text. The caller cannot tell these cases from a real hno_praxis.
QCoro::Task<QString> CategoryConfigurationService::getUserSpecialty()
{
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return kDefaultSpecialty;
    }
    const TableQuery rowQuery = hosted->from(QStringLiteral("users"))
                                    .select(QStringLiteral("specialty"))
                                    .eq(QStringLiteral("user_id"), user->id);
    const auto row = co_await rowQuery.single();
    if (!row) {
        log(QStringLiteral("[CategoryConfigurationService] Error getting user specialty: ") + row.error().toString());
        co_return kDefaultSpecialty;
    }
    const QJsonValue stored = row->value(QLatin1String("specialty"));
    co_return stored.isString() ? stored.toString() : kDefaultSpecialty;
}

QCoro::Task<bool> CategoryConfigurationService::hasCompletedProfile()
{
    SupabaseClient* hosted = client();
    const std::optional<SupabaseUser> user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return false;
    }
    const TableQuery rowQuery = hosted->from(QStringLiteral("users"))
                         .select(QStringLiteral("specialty"))
                         .eq(QStringLiteral("user_id"), user->id);
    // Unlike single(), this treats a missing row as a valid, empty answer, so a user without a
    // profile row is not logged as an error.
    const auto row = co_await rowQuery.maybeSingle();
    if (!row) {
        log(kPrefix + QStringLiteral("Error checking profile setup: ") + row.error().toString());
        co_return false;
    }
    // Two layers are unwrapped here: the result of the query, then the row that may be absent.
    // has_value() has to come first, because the later terms read the row. A row whose specialty
    // is null counts as not completed.
    co_return row->has_value() && !(**row).value(QLatin1String("specialty")).isNull()
        && !(**row).value(QLatin1String("specialty")).isUndefined();
}

}  // namespace nuvra
