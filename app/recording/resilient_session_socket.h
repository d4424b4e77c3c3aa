#pragma once

#include "recording/connection_state.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace nuvra {

class WebSocketConnection;
class WebSocketConnector;

struct ResilientSessionSocketOptions {
    // Audio kept while the connection is down. The longest outage before the socket gives up (waits of
    // 2 + 4 + 8 s and three 10 s handshakes) is 44 s; 2 MiB holds 65 s of 16 kHz mono PCM16.
    qint64 bufferLimitBytes = 2 * 1024 * 1024;
    qint64 audioBytesPerSecond = 32000;
    int reconnectAttempts = 3;
    // Attempt n waits base * 2^(n-1), counted down in steps so that a dispose ends it quickly.
    std::chrono::milliseconds reconnectBaseWait{2000};
    std::chrono::milliseconds countdownStep{1000};
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds sinkCloseTimeout{2000};
    // The flush sends up to flushBytesPerSlice (400 ms of audio), then pauses: four times real time,
    // so it catches up with live audio that queues behind it.
    std::chrono::milliseconds flushPause{100};
    qint64 flushBytesPerSlice = 12800;
    // A connection that closes sooner than this after it opened is a rapid cycle; this many in a row
    // end the session.
    std::chrono::milliseconds rapidCycleDuration{5000};
    int rapidCycleLimit = 5;
    // Milliseconds on a steady clock; the process's monotonic clock when empty.
    std::function<qint64()> nowMs{};
    // The process-wide connector when empty.
    WebSocketConnector* connector = nullptr;
};

// The WebSocket of one live recording session: sends audio and control frames, keeps audio while the
// connection is down and reopens it with a fresh token, and reports one final failure.
class ResilientSessionSocket : public QObject {
    Q_OBJECT
public:
    using Frame = std::variant<QString, QByteArray>;
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
    using MessageHandler = std::function<void(const Frame& frame)>;
    using StateCallback = std::function<void(ConnectionState state)>;
    // "AUTH_EXPIRED", "POLICY_VIOLATION" or the whole seconds spent reconnecting.
    using FailureCallback = std::function<void(const QString& reason)>;
    // Audio had to be dropped: the bytes dropped so far in this session. Called once per outage.
    using DropCallback = std::function<void(qint64 droppedBytes, double droppedSeconds)>;

    ResilientSessionSocket(QUrl address, TokenSource tokenSource, MessageHandler onMessage, StateCallback onState,
                           FailureCallback onFailure, ResilientSessionSocketOptions options = {},
                           QObject* parent = nullptr);
    ~ResilientSessionSocket() override;

    void setDropCallback(DropCallback callback) { onDrop_ = std::move(callback); }

    // The first connection; fails with the reason and never retries.
    QCoro::Task<std::expected<void, QString>> connect();
    // True when the bytes went out now; otherwise they are kept in order behind anything buffered.
    bool sendAudio(const QByteArray& bytes);
    // A binary control frame that keeps its place among the audio (the stop message). `onDelivered`
    // runs once the frame is on an open connection: now, or when a flush sends it.
    bool sendControlFrame(const QByteArray& bytes, std::function<void()> onDelivered = {});
    // Never buffered: false while the connection is down.
    bool sendText(const QString& text);
    QCoro::Task<void> dispose();
    // Disposes and deletes itself afterwards; for owners that let go at once.
    void disposeLater();

    ConnectionState state() const { return state_; }
    bool isDisposed() const { return disposed_; }
    bool isConnected() const;
    qint64 bufferedBytes() const { return bufferedBytes_; }
    int bufferedChunks() const { return int(buffer_.size()); }
    // Audio (not control frames) that has not reached an open connection.
    qint64 undeliveredAudioBytes() const;
    qint64 droppedBytes() const { return droppedBytes_; }
    const QUrl& address() const { return address_; }

private:
    struct Chunk {
        QByteArray bytes;
        bool audio = true;
        std::function<void()> onDelivered;
    };

    qint64 now() const;
    double seconds(qint64 bytes) const;
    QCoro::Task<bool> openChannel(QString token);
    void listen();
    void onClosed();
    void setConnectionState(ConnectionState next);
    void failPermanently(const QString& reason);
    QCoro::Task<void> reconnect();
    void startReconnect();
    void bufferChunk(Chunk chunk);
    bool send(Chunk chunk);
    bool writeChunk(const Chunk& chunk);
    QCoro::Task<void> disposeThenDelete();
    QCoro::Task<void> flushBuffer(quint64 channelGeneration);
    QCoro::Task<void> closeChannel();

    QUrl address_;
    TokenSource tokenSource_;
    MessageHandler onMessage_;
    StateCallback onState_;
    FailureCallback onFailure_;
    DropCallback onDrop_;
    ResilientSessionSocketOptions options_;

    std::unique_ptr<WebSocketConnection> channel_;
    quint64 channelGeneration_ = 0;
    std::deque<Chunk> buffer_;
    qint64 bufferedBytes_ = 0;
    bool reconnecting_ = false;
    bool flushing_ = false;
    quint64 flushRun_ = 0;
    int reconnectAttempt_ = 0;
    bool disposed_ = false;
    bool failed_ = false;
    ConnectionState state_ = ConnectionState::disconnected;
    std::optional<qint64> reconnectStartedAt_;
    std::optional<qint64> connectedAt_;
    int rapidCycles_ = 0;
    qint64 bytesAtLastBufferLog_ = 0;
    qint64 droppedBytes_ = 0;
    bool dropReportedThisOutage_ = false;
};

}  // namespace nuvra
