/*
 * Lists an AudioInput's devices, finds a configured id in a fresh listing, and answers a
 * permission query through a result sink.
 */
#include "recorder/input_devices.h"

namespace nuvra {

std::expected<QList<Device>, QString> listInputs(const AudioInput& input)
{
    return input.listInputs();
}

std::optional<QString> getAudioDeviceIDFromUID(const AudioInput& input, const QString& uid)
{
    for (const Device& device : input.listInputs()) {
        if (device.id == uid) {
            return device.id;
        }
    }
    return std::nullopt;
}

void hasPermission(AudioInput& input, channels::MethodResultSink result)
{
    const AudioInput::Permission status = input.permission();
    // Any decided status other than authorized answers false without asking again.
    if (status != AudioInput::Permission::notDetermined) {
        result.success(status == AudioInput::Permission::authorized);
        return;
    }
    // The callback holds its own copy of the sink, so it can still answer after this function has
    // returned.
    input.requestPermission([result](bool granted) mutable { result.success(granted); });
}

}  // namespace nuvra
