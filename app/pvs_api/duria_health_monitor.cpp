/*
 * Checks Duria one request at a time, turns each outcome into a state and signals only when the
 * result differs from the last one. Callers and the timer both enter through initialCheck(), which
 * starts a check or joins the running one. The end of a check sets the single-shot timer for the
 * next, so the interval counts from there and a slow check is not overlapped. After stop() a
 * running check still finishes and reports, but schedules nothing.
 */
#include "pvs_api/duria_health_monitor.h"

#include "platform/log.h"

#include <QPointer>

namespace nuvra {

namespace {

bool isOutage(DuriaHealthState state)
{
    return state == DuriaHealthState::unavailable || state == DuriaHealthState::unreachable;
}

}  // namespace

DuriaHealthMonitor::DuriaHealthMonitor(DuriaHealthMonitorOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { initialCheck(); });
}

DuriaHealthMonitor& DuriaHealthMonitor::instance()
{
    static DuriaHealthMonitor* monitor = new DuriaHealthMonitor;  // lives until the process ends
    return *monitor;
}

void DuriaHealthMonitor::start()
{
    if (started_)
        return;
    started_ = true;
    initialCheck();
}

void DuriaHealthMonitor::stop()
{
    started_ = false;
    timer_.stop();
}

std::optional<std::chrono::milliseconds> DuriaHealthMonitor::pendingCheckDelay() const
{
    if (!timer_.isActive())
        return std::nullopt;
    // This is the full interval the timer was started with, not the time left.
    return std::chrono::milliseconds(timer_.interval());
}

QCoro::Task<void> DuriaHealthMonitor::initialCheck()
{
    // A check that ended at once has cleared itself before the handle was stored: not running.
    if (!running_.isValid() || running_.isFinished()) {
        ++checksStarted_;
        // The monitor can be destroyed while the check is suspended, so the pointer is tested
        // before each use after a resume.
        QPointer<DuriaHealthMonitor> self(this);
        running_ = SharedTask<bool>::start([self]() -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            const bool done = co_await self->runCheck();
            if (self) {
                self->running_ = SharedTask<bool>();
                self->scheduleNext();
            }
            co_return done;
        });
    }
    // The check clears running_ when it ends, so the wait needs its own copy of the handle.
    const SharedTask<bool> running = running_;
    co_await running.wait();
}

QCoro::Task<bool> DuriaHealthMonitor::runCheck()
{
    QPointer<DuriaHealthMonitor> self(this);
    std::optional<DuriaClient> client = options_.clientFactory ? options_.clientFactory() : DuriaClient::fromSavedConfiguration();
    if (!client) {
        const DuriaHealthResult unknown;
        if (result_ != unknown) {
            result_ = unknown;
            emit changed(result_);
        }
        co_return true;
    }
    const DuriaResult<void> checked = co_await client->checkDiagnostic();
    if (!self)
        co_return false;
    // An error carrying a status, such as 503, becomes unavailable with that code; one without a
    // status becomes unreachable.
    if (checked)
        setState(DuriaHealthState::ok, std::nullopt);
    else if (checked.error().status)
        setState(DuriaHealthState::unavailable, checked.error().status);
    else
        setState(DuriaHealthState::unreachable, std::nullopt);
    co_return true;
}

void DuriaHealthMonitor::setState(DuriaHealthState state, std::optional<int> status)
{
    if (state == result_.state && status == result_.status)
        return;
    if (isOutage(result_.state) && state == DuriaHealthState::ok)
        log(QStringLiteral("DuriaHealthMonitor: Duria is reachable again"));
    DuriaHealthResult next{state, status, result_.since};
    // Moving between the two outage states keeps the start: unavailable at 10:00 and unreachable
    // at 10:05 still gives 10:00, then ok at 10:07 gives 10:07.
    if (state != result_.state && (!isOutage(result_.state) || state == DuriaHealthState::ok))
        next.since = now();
    if (state == DuriaHealthState::unknown)
        next.since.reset();
    result_ = next;
    emit changed(result_);
}

void DuriaHealthMonitor::scheduleNext()
{
    // A manual check on a monitor that is not started leaves no timer behind.
    if (!started_)
        return;
    timer_.stop();
    timer_.start(isOutage(result_.state) ? options_.outageInterval : options_.healthyInterval);
}

}  // namespace nuvra
