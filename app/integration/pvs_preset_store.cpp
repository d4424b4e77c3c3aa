#include "integration/pvs_preset_store.h"

#include "platform/log.h"
#include "platform/supabase/supabase_client.h"

#include <algorithm>

namespace nuvra {

namespace {

const QString kTable = QStringLiteral("pvs_automation_presets");
const QString kPrefix = QStringLiteral("[PVS_TEMPLATE] ");

}  // namespace

std::expected<PvsPreset, QString> PvsPreset::fromJson(const QJsonObject& row)
{
    const QJsonValue id = row.value(QLatin1String("id"));
    if (!id.isDouble() || double(id.toInteger()) != id.toDouble())
        return std::unexpected(QStringLiteral("id is not an integer"));
    PvsPreset preset;
    preset.id = id.toInteger();
    for (const auto& [key, field] : {std::pair{"pvs", &PvsPreset::pvs}, std::pair{"display_name", &PvsPreset::displayName},
                                     std::pair{"config_type", &PvsPreset::configType},
                                     std::pair{"automation_mode", &PvsPreset::automationMode}}) {
        const QJsonValue value = row.value(QLatin1String(key));
        if (!value.isString())
            return std::unexpected(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
        preset.*field = value.toString();
    }
    preset.pvs = preset.pvs.toLower();
    const QJsonValue description = row.value(QLatin1String("description"));
    if (description.isString())
        preset.description = description.toString();
    else if (!description.isNull() && !description.isUndefined())
        return std::unexpected(QStringLiteral("description is not text"));
    const QJsonValue order = row.value(QLatin1String("sort_order"));
    if (order.isDouble())
        preset.sortOrder = order.toInteger();
    return preset;
}

QJsonObject PvsPreset::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("pvs"), pvs},
                       {QStringLiteral("display_name"), displayName},
                       {QStringLiteral("description"), description ? QJsonValue(*description) : QJsonValue()},
                       {QStringLiteral("config_type"), configType},
                       {QStringLiteral("automation_mode"), automationMode},
                       {QStringLiteral("sort_order"), sortOrder ? QJsonValue(*sortOrder) : QJsonValue()}};
}

QString PvsPreset::toString() const
{
    return QStringLiteral("PvsPreset(id: %1, pvs: %2, displayName: %3, configType: %4, automationMode: %5)")
        .arg(id)
        .arg(pvs, displayName, configType, automationMode);
}

SupabaseClient* PvsPresetStore::client() const
{
    return client_ != nullptr ? client_ : SupabaseClient::instance();
}

QCoro::Task<QList<PvsPreset>> PvsPresetStore::listPresets()
{
    SupabaseClient* hosted = client();
    QList<PvsPreset> presets;
    if (hosted == nullptr) {
        log(kPrefix + QStringLiteral("Error listing templates: no hosted client"));
        co_return presets;
    }
    const TableQuery query = hosted->from(kTable)
                                 .select(QStringLiteral("id,pvs,display_name,description,config_type,automation_mode,sort_order"))
                                 .eq(QStringLiteral("is_active"), true)
                                 .order(QStringLiteral("sort_order"), true)
                                 .order(QStringLiteral("display_name"), true)
                                 .timeout(timeout_);
    const auto rows = co_await query.execute();
    if (!rows) {
        log(kPrefix + QStringLiteral("Error listing templates: ") + rows.error().toString());
        co_return presets;
    }
    for (const QJsonValue& row : *rows) {
        auto preset = PvsPreset::fromJson(row.toObject());
        if (!preset) {
            log(kPrefix + QStringLiteral("Error listing templates: ") + preset.error());
            co_return QList<PvsPreset>{};
        }
        presets.append(*preset);
    }
    co_return presets;
}

QCoro::Task<std::optional<QJsonObject>> PvsPresetStore::loadPreset(qint64 id)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr)
        co_return std::nullopt;
    const TableQuery query = hosted->from(kTable)
                                 .select(QStringLiteral("config_json"))
                                 .eq(QStringLiteral("id"), id)
                                 .limit(1)
                                 .timeout(timeout_);
    const auto row = co_await query.maybeSingle();
    if (!row) {
        log(kPrefix + QStringLiteral("Error loading template %1: ").arg(id) + row.error().toString());
        co_return std::nullopt;
    }
    if (!*row || !(**row).value(QLatin1String("config_json")).isObject())
        co_return std::nullopt;
    co_return (**row).value(QLatin1String("config_json")).toObject();
}

}  // namespace nuvra
