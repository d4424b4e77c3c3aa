#include "recorder/recorder_stream_delegate.h"

#include "platform/log.h"
#include "platform/vector_clones.h"
#include "recorder/input_devices.h"

#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace nuvra {
namespace {

constexpr int kMaxOutputRate = 768000;
constexpr int kMaxOutputChannels = 64;

// The largest magnitude: the lowest and highest samples are kept in 16 bits, sixteen at a time.
NUVRA_VECTOR_CLONES int pcm16Peak(const char* data, qsizetype samples)
{
    qint16 low = 0;
    qint16 high = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        const qint16 sample = qFromLittleEndian<qint16>(data + 2 * i);
        low = std::min(low, sample);
        high = std::max(high, sample);
    }
    return std::max(static_cast<int>(high), -static_cast<int>(low));
}

QString describe(const RecorderError& error)
{
    return error.details ? error.message + QStringLiteral(": ") + *error.details : error.message;
}

}  // namespace

RecorderStreamDelegate::RecorderStreamDelegate(AudioInputFactory makeInput, std::function<void()> onPause,
                                               std::function<void()> onStop, StreamDelegateOptions options,
                                               QObject* parent)
    : AudioRecordingStreamDelegate(parent), makeInput_(std::move(makeInput)), onPause_(std::move(onPause)),
      onStop_(std::move(onStop)), options_(options)
{
}

RecorderStreamDelegate::~RecorderStreamDelegate()
{
    // Nobody is left to take what the tap gathered.
    converter_.reset();
    tapOutput_ = QByteArray();
    tapFrames_ = 0;
    teardown();
}

std::expected<void, RecorderError> RecorderStreamDelegate::start(const RecordConfig& config,
                                                                 std::shared_ptr<RecordStreamHandler> handler)
{
    std::unique_ptr<AudioInput> input = makeInput_ ? makeInput_() : nullptr;
    if (input == nullptr) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("No audio input is available.")));
    }
    if (config.device) {
        // A device that is not there records from the default input.
        if (const auto id = getAudioDeviceIDFromUID(*input, config.device->id)) {
            QString error;
            if (input->selectDevice(*id, &error) == AudioInput::DeviceChoice::failed) {
                return std::unexpected(RecorderError::startFailed(
                    QStringLiteral("Setting input device: ") + config.device->id + QLatin1Char(' ') + error));
            }
        }
    }
    const int attempts = std::max(1, options_.startAttempts);
    for (int attempt = 1;; ++attempt) {
        std::optional<RecorderError> failure;
        if (auto tap = installTap(*input, config); !tap) {
            failure = tap.error();
        } else if (auto started = input->start(); !started) {
            failure = RecorderError{started.error(), std::nullopt};
        }
        if (!failure) {
            break;
        }
        removeTap();
        input->stop();
        nuvra::log(QStringLiteral("audiotap_macos: engine start failed (attempt %1): %2").arg(attempt).arg(describe(*failure)));
        if (attempt >= attempts) {
            return std::unexpected(*failure);
        }
        if (options_.startRetryPause.count() > 0) {
            QThread::msleep(static_cast<unsigned long>(options_.startRetryPause.count()));
        }
    }
    input_ = std::move(input);
    streamConfig_ = config;
    streamEventHandler_ = std::move(handler);
    restartAttempts_ = 0;
    paused_ = false;
    observeConfigurationChanges();
    return {};
}

std::expected<void, RecorderError> RecorderStreamDelegate::installTap(AudioInput& input, const RecordConfig& config)
{
    const PcmFormat format = input.inputFormat();
    if (format.sampleRate <= 0 || format.channels <= 0) {
        QString details = QStringLiteral("Input device reports no usable format (%1.0 Hz, %2 ch).")
                              .arg(std::max(0, format.sampleRate))
                              .arg(std::max(0, format.channels));
        if (const QString problem = input.formatProblem(); !problem.isEmpty()) {
            details += QLatin1Char(' ') + problem;
        }
        return std::unexpected(RecorderError::startFailed(details));
    }
    if (config.sampleRate <= 0 || config.sampleRate > kMaxOutputRate || config.numChannels <= 0 ||
        config.numChannels > kMaxOutputChannels) {
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Format is not supported: %1Hz - %2 channels.")
                                                              .arg(config.sampleRate)
                                                              .arg(config.numChannels)));
    }
    auto converter = PcmStreamConverter::create(format, config.sampleRate, config.numChannels);
    if (!converter) {
        nuvra::log(QStringLiteral("audiotap_macos: no conversion: %1").arg(converter.error()));
        return std::unexpected(RecorderError::startFailed(QStringLiteral("Format conversion is not possible.")));
    }
    converter_ = std::move(*converter);
    removeTap();
    tap_ = connect(&input, &AudioInput::blockReady, this, &RecorderStreamDelegate::stream);
    return {};
}

void RecorderStreamDelegate::removeTap()
{
    disconnect(tap_);
    tap_ = {};
}

void RecorderStreamDelegate::observeConfigurationChanges()
{
    disconnect(configChangeObserver_);
    // Restart work runs on a later turn and only while this delegate lives.
    configChangeObserver_ = connect(input_.get(), &AudioInput::configurationChanged, this, [this] {
        QTimer::singleShot(0, this, [this] {
            restartAttempts_ = 0;
            restartAfterConfigurationChange();
        });
    });
}

void RecorderStreamDelegate::restartAfterConfigurationChange()
{
    if (input_ == nullptr || !streamConfig_ || streamEventHandler_ == nullptr) {
        return;
    }
    removeTap();
    input_->stop();
    // Gathered in the old format: it goes out before the conversion is built anew.
    handOnTap();
    std::optional<RecorderError> failure;
    if (streamConfig_->device) {
        QString error;
        if (input_->selectDevice(streamConfig_->device->id, &error) == AudioInput::DeviceChoice::failed) {
            failure = RecorderError::startFailed(QStringLiteral("Setting input device: ") + streamConfig_->device->id +
                                                 QLatin1Char(' ') + error);
        }
    }
    if (!failure) {
        if (auto tap = installTap(*input_, *streamConfig_); !tap) {
            failure = tap.error();
        } else if (auto started = input_->start(); !started) {
            failure = RecorderError{started.error(), std::nullopt};
        }
    }
    if (!failure) {
        nuvra::log(QStringLiteral("audiotap_macos: restarted audio engine after configuration change (attempt %1)")
                       .arg(restartAttempts_ + 1));
        // A paused recording stays paused: no audio flows while the recorder says pause.
        if (paused_) {
            input_->pause();
        }
        return;
    }
    removeTap();
    input_->stop();
    ++restartAttempts_;
    nuvra::log(QStringLiteral("audiotap_macos: engine restart after configuration change failed (attempt %1): %2")
                   .arg(restartAttempts_)
                   .arg(describe(*failure)));
    if (restartAttempts_ >= options_.restartAttempts) {
        return;
    }
    QTimer::singleShot(options_.restartRetryDelay, this, [this] { restartAfterConfigurationChange(); });
}

void RecorderStreamDelegate::stream(const QByteArray& block)
{
    if (!converter_) {
        return;
    }
    const std::int64_t before = converter_->inputFrames();
    converter_->take(block, tapOutput_);
    tapFrames_ += converter_->inputFrames() - before;
    if (tapFrames_ >= options_.tapBufferFrames) {
        handOnTap();
    }
}

void RecorderStreamDelegate::handOnTap()
{
    tapFrames_ = 0;
    // The filter runs once per tap block, not once per device block.
    if (converter_) {
        converter_->produceInto(tapOutput_);
    }
    if (tapOutput_.isEmpty()) {
        // A block too short to complete an output frame leaves the last level.
        return;
    }
    const qsizetype size = tapOutput_.size();
    const QByteArray out = std::exchange(tapOutput_, QByteArray());
    // The next tap block is about as long: one allocation for all of it.
    tapOutput_.reserve(size + size / 2);
    const int peak = pcm16Peak(out.constData(), out.size() / 2);
    // Silence gives minus infinity, which the recorder reads as -160.
    amplitude_ = static_cast<float>(std::log(static_cast<float>(peak) / 32767.0f) / 2.3025851f * 20.0f);
    if (streamEventHandler_ != nullptr && streamEventHandler_->eventSink()) {
        streamEventHandler_->eventSink()->success(channels::EncodableValue(out));
    }
}

void RecorderStreamDelegate::teardown()
{
    // What the tap has gathered is audio the user recorded: it goes out before the stream ends.
    handOnTap();
    tapOutput_ = QByteArray();
    disconnect(configChangeObserver_);
    configChangeObserver_ = {};
    streamConfig_.reset();
    // Whoever listens learns that this stream is over.
    if (streamEventHandler_ != nullptr) {
        streamEventHandler_->endStream();
        streamEventHandler_.reset();
    }
    removeTap();
    converter_.reset();
    paused_ = false;
    if (input_ != nullptr) {
        input_->stop();
        // Not deleted in place: a teardown can run inside one of the input's own signals.
        input_.release()->deleteLater();
    }
}

void RecorderStreamDelegate::stop(StopCompletion completion)
{
    teardown();
    if (completion) {
        completion(std::nullopt);
    }
    if (onStop_) {
        onStop_();
    }
}

std::expected<void, RecorderError> RecorderStreamDelegate::cancel()
{
    teardown();
    if (onStop_) {
        onStop_();
    }
    return {};
}

void RecorderStreamDelegate::dispose()
{
    cancel();
}

void RecorderStreamDelegate::pause()
{
    handOnTap();
    if (input_ != nullptr) {
        input_->pause();
        paused_ = true;
    }
    if (onPause_) {
        onPause_();
    }
}

std::expected<void, RecorderError> RecorderStreamDelegate::resume()
{
    if (input_ == nullptr) {
        return {};
    }
    if (auto resumed = input_->resume(); !resumed) {
        return std::unexpected(RecorderError{resumed.error(), std::nullopt});
    }
    paused_ = false;
    return {};
}

}  // namespace nuvra
