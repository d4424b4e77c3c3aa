#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace nuvra {

struct LimitedWaitOutcome {
    bool timedOut = false;
    std::optional<QString> error;  // the first failure, when every task ended in time
};

using Work = std::function<QCoro::Task<void>()>;

// Runs the tasks side by side and waits for all of them, at most `limit`. The limit stops the
// waiting, not the tasks: they go on, and a failure after the limit reaches `onLateFailure`.
QCoro::Task<LimitedWaitOutcome> waitAllWithLimit(std::vector<Work> tasks, std::chrono::milliseconds limit,
                                                 std::function<void(const QString&)> onLateFailure = {});

}  // namespace nuvra
