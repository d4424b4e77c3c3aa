#pragma once

#include "export/export_pickup_status.h"
#include "ui/state_holder.h"

#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace nuvra {

class GlobalProviderContainer;
class Preferences;

using ExportPickupStatuses = QMap<QString, ExportPickupStatus>;

// Tells, per patient, whether the practice system has taken the last export file in: `waiting`
// while the file is there, `pickedUp` once it is gone, `timedOut` when it is still there after the
// deadline. Confirmations (30 days) and unfinished watches survive a restart through two preferences.
class ExportPickupNotifier final : public StateHolder<ExportPickupStatuses> {
    Q_OBJECT
public:
    static constexpr auto kContainerKey = "exportPickupProvider";
    static constexpr auto kConfirmationsKey = "export_pickup_confirmations";
    static constexpr auto kPendingKey = "export_pickup_pending";

    struct Options {
        std::shared_ptr<Preferences> preferences;
        std::chrono::milliseconds pollInterval{2000};
        std::chrono::milliseconds deadline{180000};
        std::chrono::milliseconds confirmationLifetime{std::chrono::hours(24 * 30)};
        // Milliseconds since the epoch.
        std::function<qint64()> now;
        std::function<bool(const QString& path)> fileExists;
    };

    // Restores the stored lists before it returns.
    explicit ExportPickupNotifier(Options options, QObject* parent = nullptr);
    ~ExportPickupNotifier() override;

    // The holder of the container; start-up creates it.
    static ExportPickupNotifier* of(GlobalProviderContainer& container);
    // Registers the factory that builds the holder on the given preferences.
    static void registerIn(GlobalProviderContainer& container, std::shared_ptr<Preferences> preferences);

    // Starts, or starts over, the watch of the file (or files: one path a line) of a patient's export.
    void track(const QString& pathText, const QString& patientId);
    // Stops every watch; nothing is published afterwards.
    void dispose();
    bool isDisposed() const { return disposed_; }
    // Whether a watch of the patient is running.
    bool isWatching(const QString& patientId) const;

private:
    void exportPickupRestore();
    void poll(const QString& patientId, const QString& pathText, qint64 deadline);
    bool anyExists(const QString& pathText) const;
    void stopTimer(const QString& patientId);
    void publish(const QString& patientId, ExportPickupStatus status);
    // Applies a change to the stored lists in memory, then stores both.
    void persist(const std::function<void()>& change);
    void exportPickupSave();

    Options options_;
    std::map<QString, QTimer*> timers_;
    std::map<QString, qint64> confirmations_;
    std::map<QString, QString> pending_;
    bool disposed_ = false;
};

}  // namespace nuvra
