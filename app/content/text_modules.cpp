#include "content/text_modules.h"

#include "platform/supabase/supabase_client.h"

#include <QJsonArray>
#include <QPointer>

namespace nuvra {

namespace {

const QString kTable = QStringLiteral("user_snippets");
const QString kUsers = QStringLiteral("users");

AppError notSignedIn()
{
    return AppError::authentication(QStringLiteral("Not signed in"), QStringLiteral("401"),
                                    QStringLiteral("not_authenticated"));
}

std::expected<QString, QString> textColumn(const QJsonObject& row, const char* key)
{
    const QJsonValue value = row.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::unexpected(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
    return value.toString();
}

}  // namespace

std::expected<TextModule, QString> TextModule::fromRow(const QJsonObject& row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    if (!id.isDouble() || double(id.toInteger()) != id.toDouble())
        return std::unexpected(QStringLiteral("id is not an integer"));
    TextModule module;
    module.id = id.toInteger();
    const auto name = textColumn(row, "name");
    const auto body = textColumn(row, "body");
    if (!name)
        return std::unexpected(name.error());
    if (!body)
        return std::unexpected(body.error());
    module.name = *name;
    module.body = *body;
    const QJsonValue synonyms = row.value(QLatin1String("synonyms"));
    if (synonyms.isArray()) {
        for (const QJsonValue& synonym : synonyms.toArray()) {
            if (!synonym.isString())
                return std::unexpected(QStringLiteral("a synonym is not text"));
            module.synonyms << synonym.toString();
        }
    } else if (!synonyms.isUndefined() && !synonyms.isNull()) {
        return std::unexpected(QStringLiteral("synonyms is not a list"));
    }
    const QJsonValue enabled = row.value(QLatin1String("enabled"));
    if (enabled.isBool())
        module.enabled = enabled.toBool();
    else if (!enabled.isUndefined() && !enabled.isNull())
        return std::unexpected(QStringLiteral("enabled is not a flag"));
    return module;
}

QJsonObject TextModule::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("synonyms"), QJsonArray::fromStringList(synonyms)},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("enabled"), enabled}};
}

QString TextModule::toString() const
{
    // The body is the doctor's text: only its length is named.
    return QStringLiteral("TextModule(id: %1, name: %2, synonyms: %3, body: %4 chars, enabled: %5)")
        .arg(id)
        .arg(name)
        .arg(synonyms.size())
        .arg(body.size())
        .arg(enabled ? QStringLiteral("true") : QStringLiteral("false"));
}

TextModuleStore::TextModuleStore(SupabaseClient* client, std::function<QDateTime()> nowUtc)
    : client_(client), nowUtc_(std::move(nowUtc))
{
}

SupabaseClient* TextModuleStore::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

QString TextModuleStore::updatedAt() const
{
    const QDateTime now = nowUtc_ ? nowUtc_() : QDateTime::currentDateTimeUtc();
    return now.toUTC().toString(Qt::ISODateWithMs);
}

QCoro::Task<TextModuleResult<QList<TextModule>>> TextModuleStore::fetchTextModules()
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr)
        co_return std::unexpected(notSignedIn());
    const TableQuery query = hosted->from(kTable).select(QStringLiteral("*")).order(QStringLiteral("name"), false,
                                                                                     NullsOrder::last);
    const auto rows = co_await query.execute();
    if (!rows)
        co_return std::unexpected(rows.error());
    QList<TextModule> modules;
    for (const QJsonValue& value : *rows) {
        auto module = TextModule::fromRow(value.toObject());
        // Never half a list: one unreadable row fails the load.
        if (!module)
            co_return std::unexpected(AppError::exception(QStringLiteral("Unreadable text module: ") + module.error()));
        modules.append(std::move(*module));
    }
    co_return modules;
}

QCoro::Task<TextModuleResult<bool>> TextModuleStore::loadSwitch(QString column)
{
    SupabaseClient* hosted = client();
    const auto user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user)
        co_return true;
    const TableQuery query = hosted->from(kUsers).select(column).eq(QStringLiteral("user_id"), user->id).limit(1);
    const auto row = co_await query.maybeSingle();
    if (!row)
        co_return std::unexpected(row.error());
    if (!*row)
        co_return true;
    const QJsonValue value = (*row)->value(column);
    co_return value.isBool() ? value.toBool() : true;
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::saveSwitch(QString column, bool value)
{
    SupabaseClient* hosted = client();
    const auto user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user)
        co_return TextModuleResult<void>{};
    TableQuery query = hosted->from(kUsers);
    query.update(QJsonObject{{column, value}}).eq(QStringLiteral("user_id"), user->id);
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return TextModuleResult<void>{};
}

QCoro::Task<TextModuleResult<bool>> TextModuleStore::loadNormalFindingsAsTextModules()
{
    return loadSwitch(QStringLiteral("use_normalbefund_textbausteine"));
}

QCoro::Task<TextModuleResult<bool>> TextModuleStore::loadQuickTemplatesAsTextModules()
{
    return loadSwitch(QStringLiteral("use_schnellvorlagen_textbausteine"));
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::saveNormalFindingsAsTextModules(bool value)
{
    return saveSwitch(QStringLiteral("use_normalbefund_textbausteine"), value);
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::saveQuickTemplatesAsTextModules(bool value)
{
    return saveSwitch(QStringLiteral("use_schnellvorlagen_textbausteine"), value);
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::insertTextModule(QString name, QString body, bool enabled)
{
    SupabaseClient* hosted = client();
    const auto user = hosted != nullptr ? hosted->auth().currentUser() : std::nullopt;
    if (!user)
        co_return std::unexpected(notSignedIn());
    TableQuery query = hosted->from(kTable);
    query.insert(QJsonObject{{QStringLiteral("user_id"), user->id},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("synonyms"), QJsonArray{}},
                             {QStringLiteral("body"), body},
                             {QStringLiteral("enabled"), enabled}});
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return TextModuleResult<void>{};
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::updateTextModule(qint64 id, QString name, QStringList synonyms,
                                                                      QString body, bool enabled)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr || !hosted->auth().currentUser())
        co_return std::unexpected(notSignedIn());
    TableQuery query = hosted->from(kTable);
    query
        .update(QJsonObject{{QStringLiteral("name"), name},
                            {QStringLiteral("synonyms"), QJsonArray::fromStringList(synonyms)},
                            {QStringLiteral("body"), body},
                            {QStringLiteral("enabled"), enabled},
                            {QStringLiteral("updated_at"), updatedAt()}})
        .eq(QStringLiteral("id"), id);
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return TextModuleResult<void>{};
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::setTextModuleEnabled(qint64 id, bool enabled)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr || !hosted->auth().currentUser())
        co_return std::unexpected(notSignedIn());
    TableQuery query = hosted->from(kTable);
    query.update(QJsonObject{{QStringLiteral("enabled"), enabled}, {QStringLiteral("updated_at"), updatedAt()}})
        .eq(QStringLiteral("id"), id);
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return TextModuleResult<void>{};
}

QCoro::Task<TextModuleResult<void>> TextModuleStore::deleteTextModule(qint64 id)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr || !hosted->auth().currentUser())
        co_return std::unexpected(notSignedIn());
    TableQuery query = hosted->from(kTable);
    query.remove().eq(QStringLiteral("id"), id);
    const auto result = co_await query.execute();
    if (!result)
        co_return std::unexpected(result.error());
    co_return TextModuleResult<void>{};
}

}  // namespace nuvra
