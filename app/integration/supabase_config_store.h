#pragma once

#include "platform/ordered_json.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <optional>
#include <vector>

namespace nuvra {

class SupabaseClient;

// The limits of the hosted configuration reads and writes; tests shorten them.
struct ConfigStoreLimits {
    std::chrono::milliseconds insert{10000};
    std::chrono::milliseconds latestHash{5000};
    std::chrono::milliseconds read{10000};
};

struct ConfigProposal {
    QString id;
    QString configType;
    json::Object configJson;
    QString note;
    QDateTime createdAt;
    std::optional<QString> summary;
    std::optional<QString> automationMode;
    static std::expected<ConfigProposal, QString> fromRow(const json::Object& row);
    bool operator==(const ConfigProposal&) const = default;
};

struct ConfigBackupSummary {
    QString id;
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    QDateTime createdAt;
    std::optional<QString> summary;
    static std::expected<ConfigBackupSummary, QString> fromRow(const json::Object& row);
    bool operator==(const ConfigBackupSummary&) const = default;
};

// The short description of a configuration shown beside a date: the exchange format, the API
// provider, the PVS program or the browser PVS's host.
std::optional<QString> configSummary(const std::optional<QString>& fileTransferFormat,
                                     const std::optional<QString>& apiProvider,
                                     const std::optional<QString>& nativeProcess, const std::optional<QString>& cdpUrl);

// The signed-in user's configuration backups and proposals in the hosted tables. Reads never fail
// outward: every failure is logged and gives an empty list or none.
class SupabaseConfigStore {
public:
    static void setLimits(ConfigStoreLimits limits);
    static ConfigStoreLimits limits();

    // The inserted row's last_modified; fails with the text of the failure.
    static QCoro::Task<std::expected<QDateTime, QString>> insertBackup(json::Object document, QString configType,
                                                                       QDateTime time, SupabaseClient* client = nullptr);
    static QCoro::Task<std::optional<QString>> latestHash(QString configType, QString deviceId,
                                                          SupabaseClient* client = nullptr);
    static QCoro::Task<std::vector<ConfigBackupSummary>> listBackups(QString configType,
                                                                     SupabaseClient* client = nullptr);
    // As listBackups, but a failed read is an error (the dialog says so) rather than an empty list.
    static QCoro::Task<std::expected<std::vector<ConfigBackupSummary>, QString>> tryListBackups(
        QString configType, SupabaseClient* client = nullptr);
    static QCoro::Task<std::optional<json::Object>> loadBackup(QString backupId, SupabaseClient* client = nullptr);
    // Oldest first: this device's and those for all devices.
    static QCoro::Task<std::vector<ConfigProposal>> listProposals(QString deviceId, SupabaseClient* client = nullptr);
    // "applied" or "dismissed"; any other status is a programming error and throws.
    static QCoro::Task<bool> resolveProposal(QString deviceId, QString proposalId, QString status,
                                             SupabaseClient* client = nullptr);
};

}  // namespace nuvra
