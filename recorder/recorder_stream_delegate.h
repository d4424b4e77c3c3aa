#pragma once

#include "recorder/audio_input.h"
#include "recorder/audio_recording_delegate.h"
#include "recorder/pcm_stream_converter.h"

#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

struct StreamDelegateOptions {
    int startAttempts = 4;
    // Blocks the main thread between failed start attempts, as the device needs a moment.
    std::chrono::milliseconds startRetryPause{150};
    // Attempts after a configuration change: the first at once, each further one after the delay.
    int restartAttempts = 5;
    std::chrono::milliseconds restartRetryDelay{250};
    // The tap gathers device blocks until it holds this many input frames and hands them on as one
    // block, as the platform's tap does; a device block at least this long goes on by itself.
    int tapBufferFrames = 2048;
};

// Streams the microphone as 16-bit little-endian PCM at the asked rate and channel count, one byte event
// per tap block, and keeps the level of the last one. A device that goes away or changes its
// format is set up again a bounded number of times.
class RecorderStreamDelegate : public AudioRecordingStreamDelegate {
    Q_OBJECT

public:
    RecorderStreamDelegate(AudioInputFactory makeInput, std::function<void()> onPause, std::function<void()> onStop,
                           StreamDelegateOptions options = {}, QObject* parent = nullptr);
    ~RecorderStreamDelegate() override;

    std::expected<void, RecorderError> start(const RecordConfig& config,
                                             std::shared_ptr<RecordStreamHandler> handler) override;
    void stop(StopCompletion completion) override;
    std::expected<void, RecorderError> cancel() override;
    float getAmplitude() const override { return amplitude_; }
    void pause() override;
    std::expected<void, RecorderError> resume() override;
    void dispose() override;

    AudioInput* input() const { return input_.get(); }
    int restartAttempts() const { return restartAttempts_; }
    bool isStreaming() const { return input_ != nullptr; }

private:
    std::expected<void, RecorderError> installTap(AudioInput& input, const RecordConfig& config);
    void removeTap();
    void observeConfigurationChanges();
    void restartAfterConfigurationChange();
    void stream(const QByteArray& block);
    void handOnTap();
    void teardown();

    AudioInputFactory makeInput_;
    std::function<void()> onPause_;
    std::function<void()> onStop_;
    StreamDelegateOptions options_;

    std::unique_ptr<AudioInput> input_;
    float amplitude_ = -160.0f;
    std::optional<RecordConfig> streamConfig_;
    std::shared_ptr<RecordStreamHandler> streamEventHandler_;
    std::optional<PcmStreamConverter> converter_;
    // What the tap has gathered since it last handed on, converted, and how many input frames it came from.
    QByteArray tapOutput_;
    std::int64_t tapFrames_ = 0;
    QMetaObject::Connection tap_;
    QMetaObject::Connection configChangeObserver_;
    int restartAttempts_ = 0;
    bool paused_ = false;
};

}  // namespace nuvra
