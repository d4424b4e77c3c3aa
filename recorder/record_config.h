#pragma once

#include "platform/channels/encodable_value.h"
#include "platform/channels/event_channel.h"
#include "platform/channels/method_channel.h"
#include "recorder/recorder_error.h"

#include <QString>

#include <array>
#include <expected>
#include <memory>
#include <optional>

namespace nuvra {

// One input device as the recorder channel sees it.
struct Device {
    QString id;
    QString label;

    channels::EncodableValue toMap() const;
    bool operator==(const Device&) const = default;
};

// The configuration of one start, read from a call's arguments.
struct RecordConfig {
    QString encoder;
    int bitRate = 128000;
    int sampleRate = 44100;
    int numChannels = 2;
    std::optional<Device> device;
    // Accepted and kept; no recording path of this host acts on them.
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;

    bool operator==(const RecordConfig&) const = default;
};

inline constexpr std::array<const char*, 9> kAudioEncoders = {
    "aacLc", "aacEld", "aacHe", "amrNb", "amrWb", "opus", "flac", "pcm16bits", "wav",
};

enum class RecordState { pause = 0, record = 1, stop = 2 };
std::optional<RecordState> recordStateFromNumber(qint64 number);

// Every failure the channel answers carries this code.
inline constexpr auto kRecorderErrorCode = "record";

// Reads the configuration; without a text "encoder" it answers the error and gives none.
std::optional<RecordConfig> getConfig(const channels::EncodableValue& arguments, channels::MethodResultSink& result);
std::expected<RecordConfig, QString> readRecordConfig(const channels::EncodableValue& arguments);

// Exact and case-sensitive.
bool isEncoderSupported(const QString& encoder);

// The sink of one event channel, present while the application listens.
class RecorderStreamHandler {
public:
    std::optional<channels::ChannelError> onListen(const channels::EncodableValue& arguments,
                                                   channels::EventSink eventSink);
    void onCancel(const channels::EncodableValue& arguments);
    const std::optional<channels::EventSink>& eventSink() const { return eventSink_; }
    // Sends the end of the stream to the listener, who listens again for the next one.
    void endStream();

    // Serves the channel while the handler lives; a listen after that is accepted and hears nothing.
    static void attach(const std::shared_ptr<RecorderStreamHandler>& handler, const channels::EventChannel& channel);

private:
    std::optional<channels::EventSink> eventSink_;
};

class StateStreamHandler : public RecorderStreamHandler {};
class RecordStreamHandler : public RecorderStreamHandler {};

}  // namespace nuvra
