#pragma once

#include "recorder/audio_file_encoder.h"
#include "recorder/audio_input.h"
#include "recorder/audio_recording_delegate.h"
#include "recorder/pcm_stream_converter.h"

#include <QFile>
#include <QList>
#include <QMetaObject>

#include <memory>
#include <optional>
#include <vector>

namespace nuvra {

// 16-bit little-endian PCM in a canonical 44-byte WAV header.
QByteArray wavHeader(int sampleRate, int channels, quint32 dataBytes);

// The entry of `values` nearest to `given` (the earlier one on a tie). An empty list, or one that holds
// only 0, leaves `given`. An adjustment is written to standard output, naming `keyWord`.
int nearestValue(const QList<int>& values, int given, const QString& keyWord);

// Records the microphone into a file, always from the same input and conversion as a stream: the PCM
// encoders through our own WAV writer, "aacLc" and "flac" through FFmpeg's encoders.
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

    // Whether this system can write the compressed encoder.
    static bool canEncode(const QString& encoder);
    static std::expected<void, RecorderError> deleteFile(const QString& path);

    AudioInput* input() const { return input_.get(); }
    // The rate and channel count the file is written with, once started.
    int fileSampleRate() const { return rate_; }
    int fileChannels() const { return channels_; }

private:
    std::expected<void, RecorderError> makeConverter(int rate, int channels);
    std::expected<void, RecorderError> startWav(const QString& path);
    std::expected<void, RecorderError> startEncoded(const RecordConfig& config, const QString& path);
    std::expected<void, RecorderError> startInput();
    void writeBlock(const QByteArray& block);
    void writeWav(QByteArray out);
    void closeFile();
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
    std::unique_ptr<AudioFileEncoder> encoder_;
    bool encoderFailed_ = false;
    std::optional<QString> path_;
    std::vector<StopCompletion> stopCbs_;
    bool capturing_ = false;
    float level_ = -160.0f;
};

}  // namespace nuvra
