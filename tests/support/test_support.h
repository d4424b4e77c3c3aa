#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvra::test {

// Runs the event loop until the condition holds or the limit passes; returns the condition.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Spins the event loop for the given time (for "nothing happens" checks; keep it short).
void spinFor(std::chrono::milliseconds duration);

// Runs a task to completion on a nested event loop; ctest's time-out catches a task that never ends.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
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
QByteArray readFixture(const QString& name);

}  // namespace nuvra::test
