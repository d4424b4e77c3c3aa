#include "recording/resilient_session_socket.h"

#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/websocket_connector.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>

namespace nuvra {

namespace {

constexpr int kPolicyViolation = 1008;

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

}  // namespace

ResilientSessionSocket::ResilientSessionSocket(QUrl address, TokenSource tokenSource, MessageHandler onMessage,
                                               StateCallback onState, FailureCallback onFailure,
                                               ResilientSessionSocketOptions options, QObject* parent)
    : QObject(parent), address_(std::move(address)), tokenSource_(std::move(tokenSource)),
      onMessage_(std::move(onMessage)), onState_(std::move(onState)), onFailure_(std::move(onFailure)),
      options_(std::move(options))
{
}

ResilientSessionSocket::~ResilientSessionSocket()
{
    if (channel_) {
        channel_->disconnect(this);
        channel_->abort();
    }
}

qint64 ResilientSessionSocket::now() const
{
    return options_.nowMs ? options_.nowMs() : steadyNowMs();
}

double ResilientSessionSocket::seconds(qint64 bytes) const
{
    return options_.audioBytesPerSecond > 0 ? double(bytes) / double(options_.audioBytesPerSecond) : 0.0;
}

bool ResilientSessionSocket::isConnected() const
{
    return state_ == ConnectionState::connected && channel_ && channel_->isOpen();
}

qint64 ResilientSessionSocket::undeliveredAudioBytes() const
{
    qint64 bytes = 0;
    for (const Chunk& chunk : buffer_) {
        bytes += chunk.audio ? chunk.bytes.size() : 0;
    }
    return bytes;
}

QCoro::Task<std::expected<void, QString>> ResilientSessionSocket::connect()
{
    if (disposed_) {
        co_return {};
    }
    QPointer<ResilientSessionSocket> self(this);
    std::optional<QString> token;
    if (tokenSource_) {
        token = co_await tokenSource_();
    }
    if (!self) {
        co_return std::unexpected(QStringLiteral("Session socket disposed"));
    }
    if (!token || token->isEmpty()) {
        const QString error = QStringLiteral("No valid auth token");
        log(QStringLiteral("[RESILIENCE] Initial connection failed: ") + error);
        co_return std::unexpected(error);
    }
    const bool opened = co_await openChannel(*token);
    if (!self) {
        co_return std::unexpected(QStringLiteral("Session socket disposed"));
    }
    if (!opened) {
        const QString error = QStringLiteral("Connection handshake failed");
        log(QStringLiteral("[RESILIENCE] Initial connection failed: ") + error);
        co_return std::unexpected(error);
    }
    setConnectionState(ConnectionState::connected);
    reconnectAttempt_ = 0;
    log(QStringLiteral("[RESILIENCE] Connected successfully"));
    co_return {};
}

QCoro::Task<bool> ResilientSessionSocket::openChannel(QString token)
{
    QPointer<ResilientSessionSocket> self(this);
    WebSocketConnector* connector = options_.connector ? options_.connector : WebSocketConnector::instance();
    WebSocketConnector fallback;
    if (!connector) {
        connector = &fallback;
    }
    WebSocketConnectRequest request;
    request.url = address_;
    request.headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
    request.connectTimeout = options_.connectTimeout;
    WebSocketConnectResult result = co_await connector->connect(std::move(request));
    if (!self) {
        co_return false;
    }
    if (!result) {
        const WebSocketFailure& failure = result.error();
        if (failure.kind == WebSocketFailureKind::upgradeRefused) {
            log(QStringLiteral("[RESILIENCE] Connection handshake failed: ") + failure.message);
        } else {
            log(QStringLiteral("[RESILIENCE] Connection error: ") +
                probeFailureReason(failure, options_.connectTimeout));
        }
        co_return false;
    }
    if (disposed_) {
        (*result)->close();
        co_return false;
    }
    if (channel_) {
        channel_->disconnect(this);
        channel_.release()->deleteLater();
    }
    channel_ = std::move(*result);
    ++channelGeneration_;
    listen();
    co_return true;
}

void ResilientSessionSocket::listen()
{
    WebSocketConnection* channel = channel_.get();
    QObject::connect(channel, &WebSocketConnection::textMessageReceived, this, [this](const QString& text) {
        if (!disposed_ && onMessage_) {
            onMessage_(Frame{text});
        }
    });
    QObject::connect(channel, &WebSocketConnection::binaryMessageReceived, this, [this](const QByteArray& data) {
        if (!disposed_ && onMessage_) {
            onMessage_(Frame{data});
        }
    });
    QObject::connect(channel, &WebSocketConnection::closed, this, [this, channel] {
        if (channel_.get() == channel) {
            onClosed();
        }
    });
}

void ResilientSessionSocket::setConnectionState(ConnectionState next)
{
    if (next == ConnectionState::connected) {
        connectedAt_ = now();
    }
    if (next == state_) {
        return;
    }
    state_ = next;
    if (onState_) {
        onState_(next);
    }
}

void ResilientSessionSocket::onClosed()
{
    const int code = channel_ ? channel_->closeCode() : 0;
    const QString reason = channel_ ? channel_->closeReason() : QString();
    log(QStringLiteral("[RESILIENCE] Connection closed (code: %1)").arg(code));
    if (disposed_ || reconnecting_ || failed_) {
        return;
    }
    if (code == kPolicyViolation) {
        log(QStringLiteral("[RESILIENCE] Server rejected session (1008: ") + reason + QStringLiteral(") - not retrying"));
        const bool authentication = reason == QLatin1StringView("Authentication failed") ||
                                    reason == QLatin1StringView("No token provided");
        failPermanently(authentication ? QStringLiteral("AUTH_EXPIRED") : QStringLiteral("POLICY_VIOLATION"));
        return;
    }
    if (connectedAt_) {
        const qint64 lasted = now() - *connectedAt_;
        rapidCycles_ = lasted >= options_.rapidCycleDuration.count() ? 0 : rapidCycles_ + 1;
    } else {
        rapidCycles_ = 0;
    }
    if (rapidCycles_ >= options_.rapidCycleLimit) {
        log(QStringLiteral("[RESILIENCE] %1 consecutive rapid connect->close cycles - giving up").arg(rapidCycles_));
        failPermanently(QStringLiteral("POLICY_VIOLATION"));
        return;
    }
    startReconnect();
}

void ResilientSessionSocket::failPermanently(const QString& reason)
{
    if (failed_ || disposed_) {
        return;
    }
    failed_ = true;
    reconnecting_ = false;
    setConnectionState(ConnectionState::disconnected);
    if (onFailure_) {
        onFailure_(reason);
    }
}

void ResilientSessionSocket::startReconnect()
{
    if (reconnecting_ || disposed_ || failed_) {
        return;
    }
    reconnect();
}

QCoro::Task<void> ResilientSessionSocket::reconnect()
{
    if (reconnecting_ || disposed_ || failed_) {
        co_return;
    }
    QPointer<ResilientSessionSocket> self(this);
    reconnecting_ = true;
    reconnectAttempt_ = 0;
    reconnectStartedAt_ = now();
    dropReportedThisOutage_ = false;
    setConnectionState(ConnectionState::reconnecting);
    if (!self) {
        co_return;
    }
    co_await closeChannel();
    if (!self) {
        co_return;
    }

    const int attempts = options_.reconnectAttempts;
    while (reconnectAttempt_ < attempts && reconnecting_ && !disposed_) {
        const int attempt = ++reconnectAttempt_;
        const std::chrono::milliseconds wait = options_.reconnectBaseWait * (1 << (attempt - 1));
        log(QStringLiteral("[RESILIENCE] Reconnect attempt %1/%2 in %3s")
                .arg(attempt)
                .arg(attempts)
                .arg(QString::number(double(wait.count()) / 1000.0)));
        std::chrono::milliseconds remaining = wait;
        while (remaining.count() > 0) {
            if (!reconnecting_ || disposed_) {
                log(QStringLiteral("[RESILIENCE] Reconnection cancelled during countdown"));
                co_return;
            }
            const std::chrono::milliseconds step = std::min(options_.countdownStep, remaining);
            const bool slept = co_await PendingWork::sleep(this, step);
            if (!self) {
                co_return;
            }
            if (!slept) {
                log(QStringLiteral("[RESILIENCE] Reconnection cancelled during countdown"));
                co_return;
            }
            remaining -= step;
        }
        if (!reconnecting_ || disposed_) {
            log(QStringLiteral("[RESILIENCE] Reconnection cancelled"));
            co_return;
        }

        std::optional<QString> token;
        if (tokenSource_) {
            token = co_await tokenSource_();
        }
        if (!self || disposed_) {
            co_return;
        }
        if (!token || token->isEmpty()) {
            log(QStringLiteral("[RESILIENCE] Token refresh returned null - auth expired"));
            reconnecting_ = false;
            failPermanently(QStringLiteral("AUTH_EXPIRED"));
            co_return;
        }
        const bool opened = co_await openChannel(*token);
        if (!self || disposed_) {
            co_return;
        }
        if (opened) {
            reconnecting_ = false;
            setConnectionState(ConnectionState::connected);
            if (!self || disposed_) {
                co_return;
            }
            log(QStringLiteral("[RESILIENCE] Reconnected successfully"));
            co_await flushBuffer(channelGeneration_);
            if (self) {
                log(QStringLiteral("[RESILIENCE] Buffer flushed: %1 chunks remaining").arg(buffer_.size()));
            }
            co_return;
        }
    }
    if (!reconnecting_ || disposed_) {
        co_return;
    }
    reconnecting_ = false;
    log(QStringLiteral("[RESILIENCE] Reconnection failed after %1 attempts").arg(attempts));
    const qint64 spent = (now() - reconnectStartedAt_.value_or(now())) / 1000;
    failPermanently(QString::number(spent));
}

bool ResilientSessionSocket::writeChunk(const Chunk& chunk)
{
    if (!channel_ || !channel_->isOpen() || !channel_->sendBinary(chunk.bytes)) {
        return false;
    }
    if (chunk.onDelivered) {
        chunk.onDelivered();
    }
    return true;
}

bool ResilientSessionSocket::sendAudio(const QByteArray& bytes)
{
    return send(Chunk{bytes, true, {}});
}

bool ResilientSessionSocket::sendControlFrame(const QByteArray& bytes, std::function<void()> onDelivered)
{
    return send(Chunk{bytes, false, std::move(onDelivered)});
}

bool ResilientSessionSocket::send(Chunk chunk)
{
    if (disposed_) {
        return false;
    }
    if (reconnecting_) {
        bufferChunk(std::move(chunk));
        return false;
    }
    const bool open = channel_ && channel_->isOpen();
    // Anything still buffered goes first, so live audio queues behind it and order is kept.
    if (!buffer_.empty()) {
        bufferChunk(std::move(chunk));
        if (open && state_ == ConnectionState::connected) {
            if (!flushing_) {
                flushBuffer(channelGeneration_);
            }
        } else {
            startReconnect();
        }
        return false;
    }
    if (open) {
        if (writeChunk(chunk)) {
            return true;
        }
        log(QStringLiteral("[RESILIENCE] Send failed: the connection did not take the frame"));
        bufferChunk(std::move(chunk));
        startReconnect();
        return false;
    }
    bufferChunk(std::move(chunk));
    startReconnect();
    return false;
}

void ResilientSessionSocket::bufferChunk(Chunk chunk)
{
    const qint64 length = chunk.bytes.size();
    // Only audio is dropped, oldest first, and only when the limit leaves no other way.
    int droppedChunks = 0;
    qint64 dropped = 0;
    while (bufferedBytes_ + length > options_.bufferLimitBytes) {
        const auto oldestAudio =
            std::find_if(buffer_.begin(), buffer_.end(), [](const Chunk& kept) { return kept.audio; });
        if (oldestAudio == buffer_.end()) {
            break;
        }
        dropped += oldestAudio->bytes.size();
        bufferedBytes_ -= oldestAudio->bytes.size();
        ++droppedChunks;
        buffer_.erase(oldestAudio);
    }
    if (droppedChunks > 0) {
        droppedBytes_ += dropped;
        log(QStringLiteral("[RESILIENCE] Buffer overflow: dropped %1 oldest chunks (%2 bytes, %3 s of audio; %4 bytes, "
                           "%5 s lost in this session)")
                .arg(droppedChunks)
                .arg(dropped)
                .arg(secondsText(seconds(dropped)))
                .arg(droppedBytes_)
                .arg(secondsText(seconds(droppedBytes_))));
        if (!dropReportedThisOutage_ && onDrop_) {
            dropReportedThisOutage_ = true;
            onDrop_(droppedBytes_, seconds(droppedBytes_));
        }
    }
    const bool wasEmpty = buffer_.empty();
    buffer_.push_back(std::move(chunk));
    bufferedBytes_ += length;
    const qint64 highWater = options_.bufferLimitBytes * 8 / 10;
    if (wasEmpty || buffer_.size() % 100 == 0 ||
        (bufferedBytes_ > highWater && bufferedBytes_ - bytesAtLastBufferLog_ >= 102400)) {
        log(QStringLiteral("[RESILIENCE] Buffer: %1 bytes, %2 chunks").arg(bufferedBytes_).arg(buffer_.size()));
        bytesAtLastBufferLog_ = bufferedBytes_;
    }
}

QCoro::Task<void> ResilientSessionSocket::flushBuffer(quint64 channelGeneration)
{
    QPointer<ResilientSessionSocket> self(this);
    const quint64 run = ++flushRun_;
    flushing_ = true;
    while (!disposed_ && !buffer_.empty() && flushRun_ == run && channelGeneration_ == channelGeneration &&
           channel_ && channel_->isOpen()) {
        // One slice: whole chunks (each its own frame) up to the slice size, at least one.
        qint64 slice = 0;
        while (!buffer_.empty() && (slice == 0 || slice + buffer_.front().bytes.size() <= options_.flushBytesPerSlice)) {
            Chunk chunk = std::move(buffer_.front());
            buffer_.pop_front();
            bufferedBytes_ -= chunk.bytes.size();
            if (!writeChunk(chunk)) {
                bufferedBytes_ += chunk.bytes.size();
                buffer_.push_front(std::move(chunk));
                log(QStringLiteral("[RESILIENCE] Flush failed, re-buffered chunk: the connection did not take the frame"));
                flushing_ = false;
                // The close that caused it starts the reconnect; a send failure on an open socket does here.
                startReconnect();
                co_return;
            }
            slice += chunk.bytes.size();
        }
        if (buffer_.empty()) {
            break;
        }
        const bool slept = co_await PendingWork::sleep(this, options_.flushPause);
        if (!self) {
            co_return;
        }
        if (!slept) {
            break;
        }
    }
    if (flushRun_ == run) {
        flushing_ = false;
    }
}

bool ResilientSessionSocket::sendText(const QString& text)
{
    if (disposed_ || !channel_ || !channel_->isOpen()) {
        return false;
    }
    if (!channel_->sendText(text)) {
        log(QStringLiteral("[RESILIENCE] SendText failed: the connection did not take the frame"));
        return false;
    }
    return true;
}

QCoro::Task<void> ResilientSessionSocket::dispose()
{
    if (disposed_) {
        co_return;
    }
    QPointer<ResilientSessionSocket> self(this);
    disposed_ = true;
    reconnecting_ = false;
    ++flushRun_;
    flushing_ = false;
    if (!buffer_.empty()) {
        const qint64 audio = undeliveredAudioBytes();
        log(QStringLiteral("[RESILIENCE] Discarding %1 buffered bytes in %2 chunks (%3 s of audio)")
                .arg(bufferedBytes_)
                .arg(buffer_.size())
                .arg(secondsText(seconds(audio))));
    }
    buffer_.clear();
    bufferedBytes_ = 0;
    co_await closeChannel();
    if (self) {
        log(QStringLiteral("[RESILIENCE] Disposed"));
    }
}

void ResilientSessionSocket::disposeLater()
{
    disposeThenDelete();
}

QCoro::Task<void> ResilientSessionSocket::disposeThenDelete()
{
    QPointer<ResilientSessionSocket> self(this);
    co_await dispose();
    if (self) {
        deleteLater();
    }
}

QCoro::Task<void> ResilientSessionSocket::closeChannel()
{
    if (!channel_) {
        co_return;
    }
    QPointer<ResilientSessionSocket> self(this);
    std::unique_ptr<WebSocketConnection> channel = std::move(channel_);
    ++channelGeneration_;
    channel->disconnect(this);
    if (channel->isOpen()) {
        channel->close(1000);
    }
    // A transport that was already gone closes at once: its closed() came before anyone waited.
    if (!channel->hasClosed()) {
        const auto closed = co_await qCoro(channel.get(), &WebSocketConnection::closed, options_.sinkCloseTimeout);
        if (!closed) {
            log(QStringLiteral("[RESILIENCE] Sink close timed out, forcing cleanup"));
            channel->abort();
        }
    }
    channel.release()->deleteLater();
}

}  // namespace nuvra
