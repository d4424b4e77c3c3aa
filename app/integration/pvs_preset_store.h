#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>

namespace nuvra {

class SupabaseClient;

// One row of `pvs_automation_presets`: a ready-made integration configuration for one PVS.
struct PvsPreset {
    qint64 id = 0;
    QString pvs;  // lower case
    QString displayName;
    std::optional<QString> description;
    QString configType;
    QString automationMode;
    std::optional<qint64> sortOrder;

    static std::expected<PvsPreset, QString> fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const PvsPreset&) const = default;
};

class PvsPresetStore {
public:
    explicit PvsPresetStore(SupabaseClient* client = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : client_(client), timeout_(timeout)
    {
    }

    // The active presets by sort order, then name; any failure is logged and gives an empty list.
    QCoro::Task<QList<PvsPreset>> listPresets();
    // The preset's configuration document; none when missing, not an object, or on failure.
    QCoro::Task<std::optional<QJsonObject>> loadPreset(qint64 id);

private:
    SupabaseClient* client() const;
    SupabaseClient* client_;
    std::chrono::milliseconds timeout_;
};

}  // namespace nuvra
