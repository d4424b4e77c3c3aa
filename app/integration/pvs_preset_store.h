#pragma once

#include "platform/ordered_json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>
#include <vector>

namespace nuvra {

class SupabaseClient;

// A ready-made configuration for one PVS, shared by all users.
struct PvsPreset {
    qint64 id = 0;
    QString pvs;
    QString displayName;
    std::optional<QString> description;
    QString configType;
    std::optional<QString> automationMode;
    static std::expected<PvsPreset, QString> fromRow(const json::Object& row);
    bool operator==(const PvsPreset&) const = default;
};

// The PVS presets of the hosted table; every failure, a time-out included, gives an empty list or none.
class PvsPresetStore {
public:
    // Active presets with a name, by sort order, then name.
    static QCoro::Task<std::vector<PvsPreset>> listPresets(SupabaseClient* client = nullptr);
    static QCoro::Task<std::optional<json::Object>> loadPreset(qint64 presetId, SupabaseClient* client = nullptr);
    // The preset document of the practice's own PVS for a configuration type.
    static QCoro::Task<std::optional<json::Object>> presetForPvs(QString configType, SupabaseClient* client = nullptr);
};

}  // namespace nuvra
