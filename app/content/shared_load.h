#pragma once

#include "platform/app_error.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

// One load that many callers await. A QCoro::Task can be awaited once only, so the outcome is kept
// here and later callers wait for the `finished` signal instead of for the task.
class SharedLoad : public QObject {
    Q_OBJECT
public:
    using Result = std::expected<void, AppError>;
    using Work = std::function<QCoro::Task<Result>()>;

    // The first call starts `work`; every call (during or after it) completes with its outcome.
    // Hold the SharedLoad in a shared_ptr: a waiter keeps it alive while it waits.
    static QCoro::Task<Result> run(std::shared_ptr<SharedLoad> load, Work work);

    bool started() const { return started_; }
    const std::optional<Result>& outcome() const { return outcome_; }

signals:
    void finished();

private:
    bool started_ = false;
    std::optional<Result> outcome_;
};

}  // namespace nuvra
