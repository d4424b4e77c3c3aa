#pragma once

#include "recorder/recorder_error.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <expected>
#include <memory>

namespace nuvra {

// What the encoder module offers the recorder. The module is loaded only when a compressed recording
// starts, so that the host never loads FFmpeg and the libraries it pulls in; both sides are built from
// this header, and the module says which version of it it was built from.
inline constexpr int kAudioEncoderModuleVersion = 1;
inline constexpr auto kAudioEncoderModuleVersionSymbol = "nuvra_audio_encoder_module_version";
inline constexpr auto kAudioEncoderModuleSymbol = "nuvra_audio_encoder_module";

// One open compressed file.
class EncodedAudioFile {
public:
    virtual ~EncodedAudioFile() = default;
    // Takes any number of whole or partial frames of interleaved 16-bit PCM.
    virtual std::expected<void, QString> write(QByteArrayView pcm16) = 0;
    // Encodes what is left, writes the trailer and closes the file. Called once.
    virtual std::expected<void, QString> finish() = 0;
    virtual qint64 framesWritten() const = 0;
};

struct AudioEncoderSettings {
    QString encoder;
    int sampleRate = 0;
    int channels = 0;
    // Bits per second; 0 leaves the encoder's default. Lossless FLAC has none.
    int bitRate = 0;
};

class AudioEncoderModule {
public:
    virtual bool canEncode(const QString& encoder) const = 0;
    virtual QList<int> sampleRates(const QString& encoder) const = 0;
    // Creates or replaces the file at `path` (owner-only) and writes its header.
    virtual std::expected<std::unique_ptr<EncodedAudioFile>, RecorderError> open(const AudioEncoderSettings& settings,
                                                                                 const QString& path) const = 0;

protected:
    ~AudioEncoderModule() = default;
};

using AudioEncoderModuleVersionFunction = int (*)();
using AudioEncoderModuleFunction = const AudioEncoderModule* (*)();

}  // namespace nuvra
