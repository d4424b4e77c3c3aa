#pragma once

#include "platform/channels/binary_messenger.h"
#include "platform/channels/method_channel.h"
#include "recorder/audio_input.h"
#include "recorder/recorder.h"

#include <QHash>
#include <QString>

#include <memory>

namespace nuvra {

// The recorder channel: recorders by the caller's ids, each with a state channel and a byte channel.
// Every call is answered once; failures are errors with the code "record".
class AudiotapMacOsPlugin {
public:
    static constexpr auto kChannel = "com.vantrel.record/messages";
    static constexpr auto kStateChannelPrefix = "com.vantrel.record/events/";
    static constexpr auto kRecordChannelPrefix = "com.vantrel.record/eventsRecord/";

    // Serves the channel on the messenger until the plugin goes.
    static std::unique_ptr<AudiotapMacOsPlugin> registerWith(channels::BinaryMessenger* messenger,
                                                             AudioInputFactory makeInput,
                                                             RecorderOptions options = {});
    ~AudiotapMacOsPlugin();
    AudiotapMacOsPlugin(const AudiotapMacOsPlugin&) = delete;
    AudiotapMacOsPlugin& operator=(const AudiotapMacOsPlugin&) = delete;

    void handle(const channels::MethodCall& call, channels::MethodResultSink result);
    // Ends every running recording with its path discarded and empties the table.
    void dispose();

    std::shared_ptr<Recorder> recorder(const QString& id) const { return m_recorders.value(id); }

private:
    AudiotapMacOsPlugin(channels::BinaryMessenger* messenger, AudioInputFactory makeInput, RecorderOptions options);
    void createRecorder(const QString& id);
    AudioInput& devices();

    channels::BinaryMessenger* m_binaryMessenger;
    QHash<QString, std::shared_ptr<Recorder>> m_recorders;
    AudioInputFactory makeInput_;
    RecorderOptions options_;
    // Answers the device list and the permission, which need no recording.
    std::unique_ptr<AudioInput> devices_;
    channels::MethodChannel channel_;
};

}  // namespace nuvra
