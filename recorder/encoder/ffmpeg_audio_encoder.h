#pragma once

#include "recorder/encoder/audio_encoder_module.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>

#include <expected>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace nuvra {

// Writes interleaved 16-bit PCM into a compressed audio file through FFmpeg's own encoders: "aacLc" as
// AAC-LC in an M4A file, "flac" as a FLAC file. FFmpeg only ever sees an open file of ours, never a
// name it could read as a protocol or a device.
class FfmpegAudioFile final : public EncodedAudioFile {
public:
    using Settings = AudioEncoderSettings;

    // Whether this system's FFmpeg has the encoder and the container for the encoder name.
    static bool canEncode(const QString& encoder);
    // The sample rates the encoder takes; empty when it takes any rate.
    static QList<int> sampleRates(const QString& encoder);

    // Creates or replaces the file at `path` (owner-only) and writes its header.
    static std::expected<std::unique_ptr<FfmpegAudioFile>, RecorderError> open(const Settings& settings,
                                                                                const QString& path);
    ~FfmpegAudioFile() override;

    FfmpegAudioFile(const FfmpegAudioFile&) = delete;
    FfmpegAudioFile& operator=(const FfmpegAudioFile&) = delete;

    // Takes any number of whole or partial frames; they are encoded as soon as an encoder frame is full.
    std::expected<void, QString> write(QByteArrayView pcm16) override;
    // Encodes what is left, writes the trailer and closes the file. Called once.
    std::expected<void, QString> finish() override;

    qint64 framesWritten() const override { return framesIn_; }

private:
    FfmpegAudioFile() = default;
    std::expected<void, QString> encodeFrames(int frames);
    std::expected<void, QString> drain();

    static int writePacket(void* opaque, uint8_t* data, int size);
    static int64_t seekFile(void* opaque, int64_t offset, int whence);

    QFile file_;
    bool planarFloat_ = false;
    int channels_ = 0;
    int frameSize_ = 0;
    qint64 framesIn_ = 0;
    qint64 pts_ = 0;
    QByteArray pending_;
    qsizetype pendingStart_ = 0;
    bool failed_ = false;
    bool finished_ = false;
    AVCodecContext* codec_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

}  // namespace nuvra
