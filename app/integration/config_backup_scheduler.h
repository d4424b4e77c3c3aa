#pragma once

#include "platform/ordered_json.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace nuvra {

class SupabaseClient;

struct ConfigBackupOptions {
    std::chrono::milliseconds debounce{10000};
    std::chrono::milliseconds startupDelay{10000};
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Null: the process-wide client.
    SupabaseClient* client = nullptr;
};

// The four configuration types that are backed up.
inline constexpr const char* kConfigTypes[] = {"native", "file_transfer", "api_integration", "cdp"};

// The export document of one configuration type, sanitized for the cloud; none when there is no
// local configuration of that type.
QCoro::Task<std::optional<json::Object>> exportAutomationConfigDocument(QString configType,
                                                                        std::function<QDateTime()> now = {});

// Backs each configuration type up 10 seconds after its last change, one run at a time per type,
// and skips a document whose fingerprint equals this device's latest backup of the type.
class ConfigBackupScheduler : public QObject {
    Q_OBJECT
public:
    explicit ConfigBackupScheduler(ConfigBackupOptions options = {}, QObject* parent = nullptr);
    ~ConfigBackupScheduler() override;

    static ConfigBackupScheduler& instance();
    // Also installs the scheduler as the trigger of every configuration save; null removes both.
    static void setInstance(std::unique_ptr<ConfigBackupScheduler> scheduler);
    // Whether start-up (or a test) has installed one.
    static bool hasInstance();

    void schedule(const QString& configType);
    void scheduleNative() { schedule(QStringLiteral("native")); }
    void scheduleFileTransfer() { schedule(QStringLiteral("file_transfer")); }
    void scheduleApiIntegration() { schedule(QStringLiteral("api_integration")); }
    void scheduleCdp() { schedule(QStringLiteral("cdp")); }

    // Completes when this run has finished; runs of one type never overlap.
    QCoro::Task<void> runChained(QString configType);
    QCoro::Task<void> runBackup(QString configType);
    // Once per process.
    QCoro::Task<void> backupAllAtStartup();

    bool isPending(const QString& configType) const;

signals:
    void runFinished(const QString& configType);

private:
    struct Chain {
        quint64 issued = 0;
        quint64 finished = 0;
    };
    SupabaseClient* client() const;

    ConfigBackupOptions options_;
    std::map<QString, QTimer*> timers_;
    std::map<QString, Chain> chains_;
    bool startupStarted_ = false;
};

}  // namespace nuvra
