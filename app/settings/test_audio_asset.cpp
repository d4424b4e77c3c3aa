/*
 * Reads a whole file from the Qt resources under :/assets/ into memory, so "clip.wav" opens
 * ":/assets/clip.wav"; when the open fails, the caller gets the name and Qt's reason in place of
 * the bytes.
 */
#include "settings/test_audio_asset.h"

#include "platform/log.h"

#include <QFile>

namespace nuvra {

std::expected<QByteArray, QString> loadTestAudioAsset(const QString& fileName)
{
    const QString path = QStringLiteral(":/assets/") + fileName;
    log(QStringLiteral("[TestAudio] Attempting to load from assets: ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(QStringLiteral("Failed to load audio file ") + fileName + QStringLiteral(": ") +
                               file.errorString());
    }
    QByteArray bytes = file.readAll();
    log(QStringLiteral("[TestAudio] Successfully loaded from assets"));
    return bytes;
}

}  // namespace nuvra
