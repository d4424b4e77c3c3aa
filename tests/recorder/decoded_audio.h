#pragma once

#include <QList>
#include <QString>

#include <expected>

namespace nuvra::test {

// An audio file read back through FFmpeg's decoders, as interleaved 16-bit samples.
struct DecodedAudio {
    QString container;
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    QList<qint16> samples;

    qint64 frames() const { return channels > 0 ? samples.size() / channels : 0; }
    // The samples of one channel.
    QList<qint16> channel(int index) const;
};

std::expected<DecodedAudio, QString> decodeAudioFile(const QString& path);

}  // namespace nuvra::test
