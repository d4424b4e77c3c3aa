#pragma once

#include "pvs_api/duria_client.h"
#include "pvs_api/duria_health_state.h"

#include "platform/shared_task.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

struct DuriaHealthResult {
    DuriaHealthState state = DuriaHealthState::unknown;
    std::optional<int> status;
    std::optional<QDateTime> since;
    bool operator==(const DuriaHealthResult&) const = default;
};

struct DuriaHealthMonitorOptions {
    std::chrono::milliseconds healthyInterval = std::chrono::seconds(300);
    std::chrono::milliseconds outageInterval = std::chrono::seconds(60);
    std::function<QDateTime()> clock;  // UTC; the system clock when empty
    // The client of one check; the saved configuration's when empty.
    std::function<std::optional<DuriaClient>()> clientFactory;
};

// Watches whether the practice's Duria server answers; runs from start-up until the process ends.
class DuriaHealthMonitor : public QObject {
    Q_OBJECT
public:
    explicit DuriaHealthMonitor(DuriaHealthMonitorOptions options = {}, QObject* parent = nullptr);

    // Created on first use.
    static DuriaHealthMonitor& instance();

    // Once; later calls do nothing. Does not wait for the first check.
    void start();
    bool isStarted() const { return started_; }
    // A check now unless one runs; callers during a check share it.
    QCoro::Task<void> initialCheck();

    DuriaHealthResult result() const { return result_; }
    // The delay of the pending check, if one is pending.
    std::optional<std::chrono::milliseconds> pendingCheckDelay() const;
    int checksStarted() const { return checksStarted_; }

    // Ends the running check's wait and the timer; for the end of the process and tests.
    void stop();

    // The state change of one check; exposed for the table of transitions.
    void setState(DuriaHealthState state, std::optional<int> status);

signals:
    void changed(const nuvra::DuriaHealthResult& result);

private:
    QCoro::Task<bool> runCheck();
    void scheduleNext();
    QDateTime now() const { return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc(); }

    DuriaHealthMonitorOptions options_;
    DuriaHealthResult result_;
    bool started_ = false;
    SharedTask<bool> running_;
    QTimer timer_;
    int checksStarted_ = 0;
};

}  // namespace nuvra
