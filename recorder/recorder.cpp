/*
 * Runs one recording at a time through a delegate, tracks whether it is recording, paused or
 * stopped, and announces each change on the state sink. A start first stops the current recording,
 * then starts a new delegate, and makes it current only once it runs. Late stop completions and
 * stream hooks compare their delegate with the current one before they touch the state. The object
 * has to be owned by a shared pointer, because those callbacks reach it through weak pointers.
 */
#include "recorder/recorder.h"

#include <QCoreApplication>
#include <QPointer>

namespace nuvra {
namespace {

float clampLevel(float level)
{
    // The negated test also catches NaN, for which each comparison is false. So -200 and NaN give
    // -160, and 3 gives 0.
    if (!(level > -160.0f)) {
        return -160.0f;
    }
    return std::min(level, 0.0f);
}

}  // namespace

Recorder::Recorder(std::shared_ptr<StateStreamHandler> stateEventHandler,
                   std::shared_ptr<RecordStreamHandler> recordEventHandler, AudioInputFactory makeInput,
                   RecorderOptions options)
    : m_stateEventHandler(std::move(stateEventHandler)), m_recordEventHandler(std::move(recordEventHandler)),
      makeInput_(std::move(makeInput)), options_(options)
{
}

Recorder::~Recorder()
{
    if (delegate_ != nullptr) {
        delegate_->release();
    }
}

StopCompletion Recorder::stopWrapper(StopCompletion completion, bool keepAlive)
{
    std::weak_ptr<Recorder> weak = weak_from_this();
    // With keepAlive the returned closure owns the recorder until the delegate drops it, so the
    // stop state is still announced when the last outside owner has let go.
    std::shared_ptr<Recorder> strong = keepAlive ? shared_from_this() : nullptr;
    // A QPointer turns null when the delegate is destroyed, so a new delegate at the same address
    // is not mistaken for the old one.
    QPointer<AudioRecordingDelegate> stopping(delegate_);
    return [weak, strong, stopping, completion = std::move(completion)](const std::optional<QString>& path) {
        if (completion) {
            completion(path);
        }
        // A file that finishes after a newer recording began leaves that recording's state alone.
        if (auto self = weak.lock(); self && stopping && self->delegate_ == stopping.data()) {
            self->updateState(RecordState::stop);
        }
    };
}

void Recorder::stopCurrent()
{
    if (m_state != RecordState::stop && delegate_ != nullptr) {
        delegate_->stop(stopWrapper({}, false));
    }
}

void Recorder::setDelegate(AudioRecordingDelegate* delegate)
{
    if (delegate_ != nullptr) {
        delegate_->release();
    }
    delegate_ = delegate;
}

std::expected<void, RecorderError> Recorder::start(const RecordConfig& config, const QString& path)
{
    // Comes before the checks, so the running recording ends even when the new one is then
    // refused.
    stopCurrent();
    if (!isEncoderSupported(config.encoder)) {
        return std::unexpected(RecorderError::startFailed(config.encoder + QStringLiteral(" not supported.")));
    }
    auto* delegate = new RecorderFileDelegate(makeInput_);
    if (auto started = delegate->start(config, path); !started) {
        // The new delegate was never made current, so it is deleted here and delegate_ still
        // points to the previous one.
        delete delegate;
        return std::unexpected(started.error());
    }
    setDelegate(delegate);
    updateState(RecordState::record);
    return {};
}

std::expected<void, RecorderError> Recorder::startStream(const RecordConfig& config)
{
    stopCurrent();
    if (config.encoder != QLatin1String("pcm16bits")) {
        return std::unexpected(
            RecorderError::startFailed(config.encoder + QStringLiteral(" not supported in streaming mode.")));
    }
    // The hooks act only while their delegate is the current one.
    auto self = std::make_shared<AudioRecordingDelegate*>(nullptr);
    std::weak_ptr<Recorder> weak = weak_from_this();
    // The constructor needs the hooks before the delegate's address exists, so they share a cell
    // that is filled right after it. Until setDelegate() makes this delegate the current one, a
    // hook leaves the recorder's state unchanged.
    auto hook = [weak, self](RecordState state) {
        return [weak, self, state] {
            if (auto recorder = weak.lock(); recorder && recorder->delegate_ == *self) {
                recorder->updateState(state);
            }
        };
    };
    auto* delegate =
        new RecorderStreamDelegate(makeInput_, hook(RecordState::pause), hook(RecordState::stop), options_.stream);
    *self = delegate;
    if (auto started = delegate->start(config, m_recordEventHandler); !started) {
        delete delegate;
        return std::unexpected(started.error());
    }
    setDelegate(delegate);
    updateState(RecordState::record);
    return {};
}

void Recorder::stop(StopCompletion completion)
{
    if (m_state == RecordState::stop || delegate_ == nullptr) {
        // Nothing records: the caller still gets its answer.
        if (completion) {
            completion(std::nullopt);
        }
        return;
    }
    // The state is not changed here but by the wrapper, once the delegate reports that it has
    // finished. A paused recording takes this path too.
    delegate_->stop(stopWrapper(std::move(completion), false));
}

void Recorder::pause()
{
    if (m_state != RecordState::record) {
        return;
    }
    if (delegate_ != nullptr) {
        delegate_->pause();
    }
    updateState(RecordState::pause);
}

std::expected<void, RecorderError> Recorder::resume()
{
    if (m_state != RecordState::pause) {
        return {};
    }
    if (delegate_ != nullptr) {
        if (auto resumed = delegate_->resume(); !resumed) {
            // The state stays at pause, so the caller can try to resume again.
            return resumed;
        }
    }
    updateState(RecordState::record);
    return {};
}

std::expected<void, RecorderError> Recorder::cancel()
{
    if (m_state == RecordState::stop || delegate_ == nullptr) {
        return {};
    }
    if (auto cancelled = delegate_->cancel(); !cancelled) {
        return cancelled;
    }
    // The capture has ended, also for a file, whose delegate has no hook to say so.
    updateState(RecordState::stop);
    return {};
}

AmplitudeReading Recorder::getAmplitude()
{
    AmplitudeReading reading;
    if (delegate_ == nullptr) {
        return reading;
    }
    const float level = delegate_->getAmplitude();
    // The maximum grows only when this method is called; peaks between two calls are not seen. It
    // is kept unclamped and limited only in the reading.
    if (level > m_maxAmplitude) {
        m_maxAmplitude = level;
    }
    reading.current = clampLevel(level);
    reading.max = clampLevel(m_maxAmplitude);
    return reading;
}

void Recorder::dispose()
{
    if (m_state != RecordState::stop && delegate_ != nullptr) {
        // The completion is empty because nobody wants the path. The recorder is kept alive, since
        // its owner may drop it right after this call.
        delegate_->stop(stopWrapper({}, true));
    }
}

void Recorder::updateState(RecordState state)
{
    // A repeated state is not announced, so a cancel whose delegate already reported the stop
    // sends it only once.
    if (state == m_state) {
        return;
    }
    m_state = state;
    if (const auto& sink = m_stateEventHandler->eventSink()) {
        // The new state can be read at once, while the listener hears of it from the event loop.
        // The sink is copied into the call, so the event does not depend on the handler still
        // holding it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [sink = *sink, number = static_cast<int>(state)] { sink.success(channels::EncodableValue(number)); },
            Qt::QueuedConnection);
    }
}

}  // namespace nuvra
