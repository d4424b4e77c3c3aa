#pragma once

#include "recorder/audio_input.h"

#include <QString>
#include <QStringList>

#include <expected>

namespace nuvra::host {

// The microphone of this run: the system's, or with "--audio-input-file PATH" a WAV file played in real
// time and then silence, so that the whole recording path runs without a microphone.
std::expected<AudioInputFactory, QString> audioInputFactoryFromArguments(const QStringList& arguments);

}  // namespace nuvra::host
