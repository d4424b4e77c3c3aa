#pragma once

#include "audiotap_macos/audio_input.h"
#include "audiotap_macos/audio_recording_delegate.h"
#include "audiotap_macos/pcm_stream_converter.h"

#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

namespace nuvra {

// 16-bit little-endian PCM in a canonical 44-byte WAV header.
QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes);

// Records the microphone into a file. The PCM encoders go through our own WAV writer on the same input
// and conversion as a stream; the compressed ones through the system's media framework, when it can
// encode them from a system microphone.
class RecorderFileDelegate : public AudioRecordingFileDelegate {
    Q_OBJECT

public:
    explicit RecorderFileDelegate(AudioInputFactory makeInput, QObject* parent = nullptr);
    ~RecorderFileDelegate() override;

    std::expected<void, RecorderError> start(const RecordConfig& config, const QString& path) override;
    void stop(StopCompletion completion) override;
    std::expected<void, RecorderError> cancel() override;
    float getAmplitude() const override;
    void pause() override;
    std::expected<void, RecorderError> resume() override;
    void dispose() override;
    void release() override;

    // Whether the media framework of this system can write the compressed encoder.
    static bool canEncode(const QString& encoder);
    static std::expected<void, RecorderError> deleteFile(const QString& path);

    AudioInput* input() const { return input_.get(); }
    // How long a compressed file may take to finish before its stop is answered anyway.
    static constexpr std::chrono::seconds kFinishLimit{10};

private:
    std::expected<void, RecorderError> startWav(const RecordConfig& config, const QString& path);
    std::expected<void, RecorderError> startEncoded(const RecordConfig& config, const QString& path);
    void writeBlock(const QByteArray& block);
    void closeWav();
    void onMediaStopped();
    void finish();

    AudioInputFactory makeInput_;
    std::unique_ptr<AudioInput> input_;
    std::optional<PcmStreamConverter> converter_;
    QFile file_;
    quint32 dataBytes_ = 0;
    bool full_ = false;
    int rate_ = 0;
    int channels_ = 0;
    QMetaObject::Connection tap_;
    QMediaCaptureSession* session_ = nullptr;
    QAudioInput* mediaInput_ = nullptr;
    QMediaRecorder* mediaRecorder_ = nullptr;
    QTimer finishLimit_;
    std::optional<QString> path_;
    std::vector<StopCompletion> stopCbs_;
    bool capturing_ = false;
    bool stopping_ = false;
    bool releaseWhenDone_ = false;
    float level_ = -160.0f;
};

}  // namespace nuvra
