#include "integration/supabase_config_store.h"

#include "integration/config_privacy_sanitizer.h"
#include "integration/device_identity.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <stdexcept>

namespace nuvra {

namespace {

ConfigStoreLimits& limitsSlot()
{
    static ConfigStoreLimits limits;
    return limits;
}

SupabaseClient* clientOr(SupabaseClient* client)
{
    return client ? client : SupabaseClient::instance();
}

std::optional<QString> currentUserId(SupabaseClient* client)
{
    if (!client)
        return std::nullopt;
    const auto user = client->auth().currentUser();
    if (!user)
        return std::nullopt;
    return user->id;
}

QString errorText(const AppError& error, const QString& timeoutText)
{
    return error.kind == AppErrorKind::timeout ? timeoutText : error.message;
}

std::expected<std::optional<QString>, QString> optionalText(const json::Object& row, const char* key)
{
    const json::Value* value = row.find(QLatin1String(key));
    if (!value || value->isNull())
        return std::optional<QString>();
    if (const QString* text = json::asString(*value))
        return std::optional<QString>(*text);
    return std::unexpected(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
}

std::expected<QString, QString> requiredText(const json::Object& row, const char* key)
{
    auto text = optionalText(row, key);
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return std::unexpected(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
    return **text;
}

// An id may be a number or a text in the table.
std::expected<QString, QString> idText(const json::Object& row)
{
    const json::Value* value = row.find(QStringLiteral("id"));
    if (value) {
        if (const QString* text = json::asString(*value))
            return *text;
        if (const qint64* number = std::get_if<qint64>(&value->storage()))
            return QString::number(*number);
    }
    return std::unexpected(QStringLiteral("\"id\" is missing"));
}

std::expected<QDateTime, QString> readCreatedAt(const json::Object& row)
{
    auto text = requiredText(row, "created_at");
    if (!text)
        return std::unexpected(text.error());
    QDateTime time = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(*text, Qt::ISODate);
    if (!time.isValid())
        return std::unexpected(QStringLiteral("\"created_at\" is not a date-time"));
    return time;
}

std::optional<QString> sectionText(const json::Object& document, const char* section, const char* key)
{
    const json::Value* value = document.find(QLatin1String(section));
    const json::Object* object = value ? json::asObject(*value) : nullptr;
    if (!object)
        return std::nullopt;
    const json::Value* item = object->find(QLatin1String(key));
    if (!item || !json::asString(*item))
        return std::nullopt;
    return *json::asString(*item);
}

QJsonObject backupRow(const QString& userId, const json::Object& document, const QString& lastModified,
                      DeviceIdentity& identity, const QString& hash, const QString& configType)
{
    return QJsonObject{{QStringLiteral("user_id"), userId},
                       {QStringLiteral("config_json"), document.toQt()},
                       {QStringLiteral("last_modified"), lastModified},
                       {QStringLiteral("device_id"), identity.deviceId()},
                       {QStringLiteral("device_name"), identity.deviceName()},
                       {QStringLiteral("config_hash"), hash},
                       {QStringLiteral("config_type"), configType}};
}

// Outside the coroutines: GCC 12 cannot keep an initializer list across a suspension.
QList<TableQuery::Condition> thisDeviceOrAll(const QString& deviceId)
{
    return {{QStringLiteral("device_id"), QStringLiteral("is"), QJsonValue()},
            {QStringLiteral("device_id"), QStringLiteral("eq"), deviceId}};
}

QJsonObject resolveParams(const QString& id, const QString& status, const QString& deviceId)
{
    return QJsonObject{{QStringLiteral("p_id"), id}, {QStringLiteral("p_status"), status},
                       {QStringLiteral("p_device_id"), deviceId}};
}

json::Object rowOf(const QJsonObject& row)
{
    return json::Object::fromQt(row);
}

}  // namespace

std::optional<QString> configSummary(const std::optional<QString>& fileTransferFormat,
                                     const std::optional<QString>& apiProvider,
                                     const std::optional<QString>& nativeProcess, const std::optional<QString>& cdpUrl)
{
    if (fileTransferFormat && !fileTransferFormat->isEmpty()) {
        const QString lower = fileTransferFormat->toLower();
        static const std::pair<const char*, const char*> names[] = {
            {"gdt", "GDT"}, {"tomedo", "tomedo"}, {"medisoftware", "Medisoftware"}, {"pegamed", "PegaMed"}, {"s3", "S3"}};
        for (const auto& [stored, shown] : names) {
            if (lower == QLatin1String(stored))
                return QString::fromLatin1(shown);
        }
        return *fileTransferFormat;
    }
    if (apiProvider && !apiProvider->isEmpty()) {
        if (*apiProvider == QLatin1String("duria"))
            return QStringLiteral("Duria");
        if (*apiProvider == QLatin1String("t2med"))
            return QStringLiteral("T2Med");
        return *apiProvider;
    }
    if (nativeProcess && !nativeProcess->isEmpty())
        return *nativeProcess;
    if (cdpUrl && !cdpUrl->isEmpty()) {
        const QString withScheme = cdpUrl->contains(QLatin1String("://")) ? *cdpUrl : QStringLiteral("http://") + *cdpUrl;
        const QString host = QUrl(withScheme).host();
        return host.isEmpty() ? *cdpUrl : host;
    }
    return std::nullopt;
}

std::expected<ConfigProposal, QString> ConfigProposal::fromRow(const json::Object& row)
{
    ConfigProposal proposal;
    auto id = idText(row);
    auto type = requiredText(row, "config_type");
    auto note = requiredText(row, "note");
    auto created = readCreatedAt(row);
    auto mode = optionalText(row, "automation_mode");
    if (!id)
        return std::unexpected(id.error());
    if (!type)
        return std::unexpected(type.error());
    if (!note)
        return std::unexpected(note.error());
    if (!created)
        return std::unexpected(created.error());
    if (!mode)
        return std::unexpected(mode.error());
    const json::Value* config = row.find(QStringLiteral("config_json"));
    if (!config || !json::asObject(*config))
        return std::unexpected(QStringLiteral("\"config_json\" is not a map"));
    const json::Object& document = *json::asObject(*config);
    // A section the summary reads must be a map where present.
    for (const char* section : {"fileTransferConfig", "apiIntegrationConfig", "emrWindow", "cdpConfig"}) {
        const json::Value* value = document.find(QLatin1String(section));
        if (value && !value->isNull() && !json::asObject(*value))
            return std::unexpected(QStringLiteral("\"%1\" is not a map").arg(QLatin1String(section)));
    }
    proposal.id = *id;
    proposal.configType = *type;
    proposal.configJson = document;
    proposal.note = *note;
    proposal.createdAt = *created;
    proposal.automationMode = *mode;
    proposal.summary = configSummary(sectionText(document, "fileTransferConfig", "format"),
                                     sectionText(document, "apiIntegrationConfig", "activeProvider"),
                                     sectionText(document, "emrWindow", "processName"),
                                     sectionText(document, "cdpConfig", "emrUrl"));
    return proposal;
}

std::expected<ConfigBackupSummary, QString> ConfigBackupSummary::fromRow(const json::Object& row)
{
    ConfigBackupSummary summary;
    auto id = idText(row);
    auto created = readCreatedAt(row);
    auto device = optionalText(row, "device_id");
    auto name = optionalText(row, "device_name");
    if (!id)
        return std::unexpected(id.error());
    if (!created)
        return std::unexpected(created.error());
    if (!device)
        return std::unexpected(device.error());
    if (!name)
        return std::unexpected(name.error());
    std::optional<QString> columns[4];
    const char* keys[] = {"ft_format", "api_provider", "native_process", "cdp_url"};
    for (int i = 0; i < 4; ++i) {
        auto text = optionalText(row, keys[i]);
        if (!text)
            return std::unexpected(text.error());
        columns[i] = *text;
    }
    summary.id = *id;
    summary.deviceId = *device;
    summary.deviceName = *name;
    summary.createdAt = *created;
    summary.summary = configSummary(columns[0], columns[1], columns[2], columns[3]);
    return summary;
}

void SupabaseConfigStore::setLimits(ConfigStoreLimits limits)
{
    limitsSlot() = limits;
}

ConfigStoreLimits SupabaseConfigStore::limits()
{
    return limitsSlot();
}

QCoro::Task<std::expected<QDateTime, QString>> SupabaseConfigStore::insertBackup(json::Object document,
                                                                                 QString configType, QDateTime time,
                                                                                 SupabaseClient* client)
{
    client = clientOr(client);
    const std::optional<QString> userId = currentUserId(client);
    if (!userId)
        co_return std::unexpected(QStringLiteral("Cannot sync config to Supabase: User not authenticated"));
    DeviceIdentity& identity = DeviceIdentity::instance();
    const QString hash = configFingerprint(document);
    const QString lastModified = time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const QJsonObject row = backupRow(*userId, document, lastModified, identity, hash, configType);
    log(QStringLiteral("[SUPABASE_CONFIG] Inserting %1 backup (attempt 1/1)").arg(configType));
    const TableQuery query = client->from(QStringLiteral("automation_config_backups"))
                              .insert(row)
                              .select(QStringLiteral("last_modified"))
                              .timeout(limitsSlot().insert);
    const auto inserted = co_await query.single();
    if (!inserted) {
        const bool timedOut = inserted.error().kind == AppErrorKind::timeout;
        const QString error = errorText(inserted.error(), QStringLiteral("Supabase sync timed out after 10 seconds"));
        log(QStringLiteral("[SUPABASE_CONFIG] Insert attempt 1 %1: %2").arg(timedOut ? u"timed out" : u"failed", error));
        co_return std::unexpected(QStringLiteral("Failed to insert config backup after 1 attempts: ")
                                  + (error.isEmpty() ? QStringLiteral("Unknown error") : error));
    }
    log(QStringLiteral("[SUPABASE_CONFIG] Inserted %1 backup (hash: %2)").arg(configType, hash));
    QDateTime stored = QDateTime::fromString(inserted->value(QStringLiteral("last_modified")).toString(), Qt::ISODateWithMs);
    co_return stored.isValid() ? stored : time;
}

QCoro::Task<std::optional<QString>> SupabaseConfigStore::latestHash(QString configType, QString deviceId,
                                                                    SupabaseClient* client)
{
    client = clientOr(client);
    const std::optional<QString> userId = currentUserId(client);
    if (!userId)
        co_return std::nullopt;
    const TableQuery query = client->from(QStringLiteral("automation_config_backups"))
                         .select(QStringLiteral("config_hash"))
                         .eq(QStringLiteral("user_id"), *userId)
                         .eq(QStringLiteral("device_id"), deviceId)
                         .eq(QStringLiteral("config_type"), configType)
                         .order(QStringLiteral("created_at"), false)
                         .limit(1)
                         .timeout(limitsSlot().latestHash);
    const auto row = co_await query.maybeSingle();
    if (!row) {
        log(QStringLiteral("[SUPABASE_CONFIG] Error getting latest config hash: ")
            + errorText(row.error(), QStringLiteral("Supabase load timed out after 10 seconds")));
        co_return std::nullopt;
    }
    if (!*row)
        co_return std::nullopt;
    const QJsonValue hash = (*row)->value(QStringLiteral("config_hash"));
    if (!hash.isString())
        co_return std::nullopt;
    co_return hash.toString();
}

QCoro::Task<std::expected<std::vector<ConfigBackupSummary>, QString>> SupabaseConfigStore::tryListBackups(
    QString configType, SupabaseClient* client)
{
    client = clientOr(client);
    std::vector<ConfigBackupSummary> out;
    const std::optional<QString> userId = currentUserId(client);
    if (!userId)
        co_return std::unexpected(QStringLiteral("not signed in"));
    const TableQuery query = client->from(QStringLiteral("automation_config_backups"))
                          .select(QStringLiteral(
                              "id, device_id, device_name, config_hash, created_at, "
                              "ft_format:config_json->fileTransferConfig->>format, "
                              "api_provider:config_json->apiIntegrationConfig->>activeProvider, "
                              "native_process:config_json->emrWindow->>processName, "
                              "cdp_url:config_json->cdpConfig->>emrUrl"))
                          .eq(QStringLiteral("user_id"), *userId)
                          .eq(QStringLiteral("config_type"), configType)
                          .order(QStringLiteral("created_at"), false)
                          .limit(30)
                          .timeout(limitsSlot().read);
    const auto rows = co_await query.execute();
    if (!rows) {
        const QString error = errorText(rows.error(), QStringLiteral("Supabase list timed out after 10 seconds"));
        log(QStringLiteral("[SUPABASE_CONFIG] Error listing config backups: ") + error);
        co_return std::unexpected(error);
    }
    for (const QJsonValue& value : *rows) {
        auto summary = value.isObject() ? ConfigBackupSummary::fromRow(rowOf(value.toObject()))
                                        : std::expected<ConfigBackupSummary, QString>(
                                              std::unexpected(QStringLiteral("a row is not a map")));
        if (!summary) {
            log(QStringLiteral("[SUPABASE_CONFIG] Error listing config backups: ") + summary.error());
            co_return std::unexpected(summary.error());
        }
        out.push_back(std::move(*summary));
    }
    co_return out;
}

QCoro::Task<std::vector<ConfigBackupSummary>> SupabaseConfigStore::listBackups(QString configType,
                                                                               SupabaseClient* client)
{
    auto listed = co_await tryListBackups(configType, client);
    if (!listed)
        co_return std::vector<ConfigBackupSummary>{};
    co_return std::move(*listed);
}

QCoro::Task<std::optional<json::Object>> SupabaseConfigStore::loadBackup(QString backupId, SupabaseClient* client)
{
    client = clientOr(client);
    const std::optional<QString> userId = currentUserId(client);
    if (!userId)
        co_return std::nullopt;
    const TableQuery query = client->from(QStringLiteral("automation_config_backups"))
                         .select(QStringLiteral("config_json"))
                         .eq(QStringLiteral("user_id"), *userId)
                         .eq(QStringLiteral("id"), backupId)
                         .limit(1)
                         .timeout(limitsSlot().read);
    const auto row = co_await query.maybeSingle();
    if (!row) {
        log(QStringLiteral("[SUPABASE_CONFIG] Error loading config backup %1: %2")
                .arg(backupId, errorText(row.error(), QStringLiteral("Supabase load timed out after 10 seconds"))));
        co_return std::nullopt;
    }
    if (!*row || !(*row)->value(QStringLiteral("config_json")).isObject())
        co_return std::nullopt;
    co_return json::Object::fromQt((*row)->value(QStringLiteral("config_json")).toObject());
}

QCoro::Task<std::vector<ConfigProposal>> SupabaseConfigStore::listProposals(QString deviceId, SupabaseClient* client)
{
    client = clientOr(client);
    std::vector<ConfigProposal> out;
    const std::optional<QString> userId = currentUserId(client);
    if (!userId)
        co_return out;
    const TableQuery query = client->from(QStringLiteral("automation_config_proposals"))
                          .select(QStringLiteral("id, config_type, config_json, note, created_at, device_id, automation_mode"))
                          .eq(QStringLiteral("user_id"), *userId)
                          .eq(QStringLiteral("status"), QStringLiteral("pending"))
                          .anyOf(thisDeviceOrAll(deviceId))
                          .order(QStringLiteral("created_at"), true)
                          .timeout(limitsSlot().read);
    const auto rows = co_await query.execute();
    if (!rows) {
        log(QStringLiteral("[SUPABASE_CONFIG] Error listing config proposals: ")
            + errorText(rows.error(), QStringLiteral("Supabase proposal list timed out after 10 seconds")));
        co_return out;
    }
    for (const QJsonValue& value : *rows) {
        auto proposal = value.isObject() ? ConfigProposal::fromRow(rowOf(value.toObject()))
                                         : std::expected<ConfigProposal, QString>(
                                               std::unexpected(QStringLiteral("a row is not a map")));
        if (!proposal) {
            log(QStringLiteral("[SUPABASE_CONFIG] Error listing config proposals: ") + proposal.error());
            co_return std::vector<ConfigProposal>{};
        }
        out.push_back(std::move(*proposal));
    }
    co_return out;
}

QCoro::Task<bool> SupabaseConfigStore::resolveProposal(QString deviceId, QString proposalId, QString status,
                                                       SupabaseClient* client)
{
    if (status != QLatin1String("applied") && status != QLatin1String("dismissed"))
        throw std::invalid_argument(("Invalid proposal status: " + status).toStdString());
    client = clientOr(client);
    if (!client)
        co_return false;
    const QJsonObject params = resolveParams(proposalId, status, deviceId);
    const auto answer = co_await client->rpc(QStringLiteral("resolve_config_proposal"), params);
    if (!answer) {
        log(QStringLiteral("[SUPABASE_CONFIG] Error resolving proposal %1: %2").arg(proposalId, answer.error().message));
        co_return false;
    }
    co_return true;
}

}  // namespace nuvra
