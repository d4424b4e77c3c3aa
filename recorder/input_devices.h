#pragma once

#include "platform/channels/method_channel.h"
#include "recorder/audio_input.h"

#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace nuvra {

// The microphones in the system's order.
std::expected<QList<Device>, QString> listInputs(const AudioInput& input);

// The device that a configured id names; ids are compared exactly.
std::optional<QString> getAudioDeviceIDFromUID(const AudioInput& input, const QString& uid);

// Answers "hasPermission": at once when the user has decided, else after asking.
void hasPermission(AudioInput& input, channels::MethodResultSink result);

}  // namespace nuvra
