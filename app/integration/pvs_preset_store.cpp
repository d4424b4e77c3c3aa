#include "integration/pvs_preset_store.h"

#include "integration/supabase_config_store.h"
#include "integration/user_pvs.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

namespace nuvra {

namespace {

SupabaseClient* clientOr(SupabaseClient* client)
{
    return client ? client : SupabaseClient::instance();
}

std::optional<json::Object> documentOf(const std::optional<QJsonObject>& row)
{
    if (!row || !row->value(QStringLiteral("config_json")).isObject())
        return std::nullopt;
    return json::Object::fromQt(row->value(QStringLiteral("config_json")).toObject());
}

}  // namespace

std::expected<PvsPreset, QString> PvsPreset::fromRow(const json::Object& row)
{
    PvsPreset preset;
    const json::Value* id = row.find(QStringLiteral("id"));
    if (!id)
        return std::unexpected(QStringLiteral("\"id\" is missing"));
    if (const qint64* number = std::get_if<qint64>(&id->storage()))
        preset.id = *number;
    else if (const double* real = std::get_if<double>(&id->storage()))
        preset.id = qint64(*real);
    else
        return std::unexpected(QStringLiteral("\"id\" is not a number"));
    const auto text = [&](const char* key) -> const QString* {
        const json::Value* value = row.find(QLatin1String(key));
        return value ? json::asString(*value) : nullptr;
    };
    if (!text("pvs") || !text("config_type"))
        return std::unexpected(QStringLiteral("\"pvs\" or \"config_type\" is not a text"));
    preset.pvs = *text("pvs");
    preset.configType = *text("config_type");
    preset.displayName = text("display_name") ? *text("display_name") : QString();
    if (text("description"))
        preset.description = *text("description");
    if (text("automation_mode"))
        preset.automationMode = *text("automation_mode");
    return preset;
}

QCoro::Task<std::vector<PvsPreset>> PvsPresetStore::listPresets(SupabaseClient* client)
{
    client = clientOr(client);
    std::vector<PvsPreset> out;
    if (!client)
        co_return out;
    const TableQuery query = client->from(QStringLiteral("pvs_automation_presets"))
                                 .select(QStringLiteral("id, pvs, display_name, description, config_type, automation_mode, sort_order"))
                                 .eq(QStringLiteral("is_active"), true)
                                 .order(QStringLiteral("sort_order"), true)
                                 .order(QStringLiteral("display_name"), true)
                                 .timeout(SupabaseConfigStore::limits().read);
    const auto rows = co_await query.execute();
    if (!rows) {
        log(QStringLiteral("[PVS_TEMPLATE] Error listing templates: ") + rows.error().message);
        co_return out;
    }
    for (const QJsonValue& value : *rows) {
        auto preset = PvsPreset::fromRow(json::Object::fromQt(value.toObject()));
        if (!preset) {
            log(QStringLiteral("[PVS_TEMPLATE] Error listing templates: ") + preset.error());
            co_return std::vector<PvsPreset>{};
        }
        if (!preset->displayName.isEmpty())
            out.push_back(std::move(*preset));
    }
    co_return out;
}

QCoro::Task<std::optional<json::Object>> PvsPresetStore::loadPreset(qint64 presetId, SupabaseClient* client)
{
    client = clientOr(client);
    if (!client)
        co_return std::nullopt;
    const TableQuery query = client->from(QStringLiteral("pvs_automation_presets"))
                                 .select(QStringLiteral("config_json"))
                                 .eq(QStringLiteral("id"), presetId)
                                 .limit(1)
                                 .timeout(SupabaseConfigStore::limits().read);
    const auto row = co_await query.maybeSingle();
    if (!row) {
        log(QStringLiteral("[PVS_TEMPLATE] Error loading template %1: %2").arg(presetId).arg(row.error().message));
        co_return std::nullopt;
    }
    co_return documentOf(*row);
}

QCoro::Task<std::optional<json::Object>> PvsPresetStore::presetForPvs(QString configType, SupabaseClient* client)
{
    client = clientOr(client);
    if (!client)
        co_return std::nullopt;
    const std::optional<QString> pvs = co_await fetchUserPvs(client);
    if (!pvs)
        co_return std::nullopt;
    // A limit of its own: a read that hangs must not keep a page loading for ever.
    const TableQuery query = client->from(QStringLiteral("pvs_automation_presets"))
                                 .select(QStringLiteral("config_json"))
                                 .eq(QStringLiteral("pvs"), *pvs)
                                 .eq(QStringLiteral("config_type"), configType)
                                 .limit(1)
                                 .timeout(SupabaseConfigStore::limits().read);
    const auto row = co_await query.maybeSingle();
    if (!row)
        co_return std::nullopt;
    co_return documentOf(*row);
}

}  // namespace nuvra
