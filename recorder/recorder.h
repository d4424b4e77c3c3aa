#pragma once

#include "recorder/audio_input.h"
#include "recorder/audio_recording_delegate.h"
#include "recorder/recorder_file_delegate.h"
#include "recorder/recorder_stream_delegate.h"

#include <memory>

namespace nuvra {

struct RecorderOptions {
    StreamDelegateOptions stream;
};

struct AmplitudeReading {
    float current = -160.0f;
    float max = -160.0f;
};

// One recorder of the channel: owns the delegate of its current recording, keeps the state and announces
// each change on its state channel. Lives on the main thread; held by shared pointer so that a stop that
// finishes after the recorder left the table can still report.
class Recorder : public std::enable_shared_from_this<Recorder> {
public:
    Recorder(std::shared_ptr<StateStreamHandler> stateEventHandler,
             std::shared_ptr<RecordStreamHandler> recordEventHandler, AudioInputFactory makeInput,
             RecorderOptions options = {});
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::expected<void, RecorderError> start(const RecordConfig& config, const QString& path);
    std::expected<void, RecorderError> startStream(const RecordConfig& config);
    // The completion runs once: with the file's path, none for a stream, or none at once when nothing
    // records.
    void stop(StopCompletion completion);
    void pause();
    std::expected<void, RecorderError> resume();
    std::expected<void, RecorderError> cancel();
    bool isPaused() const { return m_state == RecordState::pause; }
    bool isRecording() const { return m_state != RecordState::stop; }
    AmplitudeReading getAmplitude();
    static bool isEncoderSupported(const QString& encoder) { return nuvra::isEncoderSupported(encoder); }
    // Ends the recording with its path discarded; returns at once.
    void dispose();

    RecordState state() const { return m_state; }
    const std::shared_ptr<StateStreamHandler>& stateEventHandler() const { return m_stateEventHandler; }
    const std::shared_ptr<RecordStreamHandler>& recordEventHandler() const { return m_recordEventHandler; }
    AudioRecordingDelegate* delegate() const { return delegate_; }

private:
    StopCompletion stopWrapper(StopCompletion completion, bool keepAlive);
    void stopCurrent();
    void setDelegate(AudioRecordingDelegate* delegate);
    void updateState(RecordState state);

    float m_maxAmplitude = -160.0f;
    RecordState m_state = RecordState::stop;
    std::shared_ptr<StateStreamHandler> m_stateEventHandler;
    std::shared_ptr<RecordStreamHandler> m_recordEventHandler;
    AudioInputFactory makeInput_;
    RecorderOptions options_;
    AudioRecordingDelegate* delegate_ = nullptr;
};

}  // namespace nuvra
