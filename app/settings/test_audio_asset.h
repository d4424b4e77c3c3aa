#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace nuvra {

// Loads a test recording from the bundled resources ("assets/" + name).
std::expected<QByteArray, QString> loadTestAudioAsset(const QString& fileName);

}  // namespace nuvra
