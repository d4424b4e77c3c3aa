#pragma once

#include "recorder/encoder/audio_encoder_module.h"
#include "recorder/record_config.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

// Writes interleaved 16-bit PCM into a compressed audio file: "aacLc" as AAC-LC in an M4A file,
// "flac" as a FLAC file. The encoding is done by the encoder module, loaded the first time it is
// asked for; without a usable module no compressed encoder is available.
class AudioFileEncoder {
public:
    using Settings = AudioEncoderSettings;

    // Whether the module can be loaded and has the encoder and the container for the encoder name.
    static bool canEncode(const QString& encoder);
    // The sample rates the encoder takes; empty when it takes any rate.
    static QList<int> sampleRates(const QString& encoder);

    // Creates or replaces the file at `path` (owner-only) and writes its header.
    static std::expected<std::unique_ptr<AudioFileEncoder>, RecorderError> open(const Settings& settings,
                                                                                const QString& path);

    // Where the module is looked for; the default is the program's library folder, then the build's.
    static QStringList moduleCandidates();
    // Tests point the recorder at another module file (or at none); the next use loads it.
    static void setModulePathForTesting(std::optional<QString> path);
    // Why the module is not in use, once a load has been tried and failed.
    static std::optional<QString> moduleError();

    std::expected<void, QString> write(QByteArrayView pcm16) { return file_->write(pcm16); }
    std::expected<void, QString> finish() { return file_->finish(); }
    qint64 framesWritten() const { return file_->framesWritten(); }

private:
    explicit AudioFileEncoder(std::unique_ptr<EncodedAudioFile> file) : file_(std::move(file)) {}

    std::unique_ptr<EncodedAudioFile> file_;
};

}  // namespace nuvra
