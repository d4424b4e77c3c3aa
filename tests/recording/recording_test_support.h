#pragma once

// Shared pieces of the recording suite: time scaled down so that the socket's seconds pass in
// milliseconds, and audio whose bytes show their order.

#include "recording/resilient_session_socket.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <chrono>
#include <memory>

namespace nuvra::test {

// A steady clock that runs `factor` times faster than real time.
class ScaledClock {
public:
    explicit ScaledClock(qint64 factor) : factor_(factor) { timer_.start(); }
    qint64 nowMs() const { return timer_.elapsed() * factor_ + offset_; }
    // Jumps ahead without waiting.
    void advance(std::chrono::milliseconds by) { offset_ += by.count(); }
    std::function<qint64()> function() const
    {
        return [this] { return nowMs(); };
    }

private:
    QElapsedTimer timer_;
    qint64 factor_;
    qint64 offset_ = 0;
};

// The socket's durations divided by `factor` (50: a 2 s wait takes 40 ms).
inline ResilientSessionSocketOptions scaledSocketOptions(const ScaledClock& clock, int factor = 50)
{
    using std::chrono::milliseconds;
    ResilientSessionSocketOptions options;
    options.reconnectBaseWait = milliseconds(2000 / factor);
    options.countdownStep = milliseconds(std::max(1000 / factor, 1));
    options.connectTimeout = milliseconds(10000 / factor);
    options.sinkCloseTimeout = milliseconds(2000 / factor);
    options.flushPause = milliseconds(std::max(100 / factor, 1));
    options.rapidCycleDuration = milliseconds(5000);  // read on the scaled clock
    options.nowMs = clock.function();
    return options;
}

// A chunk whose bytes name its index, so that a reordering or a loss shows in a byte comparison.
inline QByteArray numberedChunk(int index, int size = 640)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((index * 7 + i / 2) & 0xff);
    }
    bytes[0] = char(index & 0xff);
    bytes[1] = char((index >> 8) & 0xff);
    return bytes;
}

}  // namespace nuvra::test
