/*
 * Gives waits real time: the clock counts milliseconds from its own first reading, so only
 * differences matter, and sleeping blocks the calling thread.
 */
#include "native/accessibility.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

namespace nuvra::host {

qint64 SystemWaitClock::nowMs()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

void SystemWaitClock::sleepMs(qint64 ms)
{
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

}  // namespace nuvra::host
