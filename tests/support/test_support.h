#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <exception>
#include <optional>
#include <type_traits>

#include <ostream>

// Readable values in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace nuvra::test {

// Runs the event loop until the condition holds or the limit passes; returns the condition.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Cancels every request of the process still waiting for an answer, drops every WebSocket still
// open or closing, ends the services' waits, and lets the work that was
// waiting on them end; the test main runs it after the last test, fixtures may run it earlier.
void endPendingWork();

// Spins the event loop for the given time (for "nothing happens" checks; keep it short).
void spinFor(std::chrono::milliseconds duration);

namespace detail {

template <typename T>
struct AwaitState {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};

template <typename T>
QCoro::Task<void> runToEnd(QCoro::Task<T> task, AwaitState<T>* state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state->result = true;
        } else {
            state->result.emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

}  // namespace detail

// Runs a task to completion on a nested event loop and rethrows what it threw; ctest's time-out
// catches a task that never ends.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    detail::AwaitState<T> state;
    detail::runToEnd<T>(std::move(task), &state);
    if (!state.done) {
        state.loop.exec();
    }
    if (state.error) {
        std::rethrow_exception(state.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state.result);
    }
}

// Points every XDG folder and HOME at a fresh temporary folder for the lifetime of the object.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    QString path() const { return dir_.path(); }
    QString configHome() const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_, oldConfig_, oldData_, oldRuntime_, oldCache_;
};

QString fixturePath(const QString& name);

// Installed for every test by the test main: a lookup in the program's table fails the running
// test on a missing key, on placeholder names that differ from the entry's, and on a translate of
// an entry with placeholders. Production stays silent.
void installStrictTexts();
QByteArray readFixture(const QString& name);

}  // namespace nuvra::test
