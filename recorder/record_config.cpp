/*
 * Turns the loosely typed arguments of a channel call into a RecordConfig and keeps the event sink
 * of a listening application. Only a missing or non-text encoder makes reading fail; other fields
 * fall back to their defaults when they are absent or of the wrong kind. Stream handlers are tied
 * to their channel by weak pointers, so whoever holds the handler decides how long it lives.
 */
#include "recorder/record_config.h"

#include <limits>

namespace nuvra {
namespace {

// A number with a fraction, or a value of another kind, is not an integer here.
int integerOr(const channels::EncodableValue& value, int fallback)
{
    if (!value.isInt()) {
        return fallback;
    }
    const qint64 number = value.toInt64();
    // The range is checked before the cast, which would otherwise change the value. 3000000000 is
    // above the limit of 2147483647 and gives the fallback.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        return fallback;
    }
    return static_cast<int>(number);
}

bool boolOr(const channels::EncodableValue& value, bool fallback)
{
    return value.isBool() ? value.toBool() : fallback;
}

}  // namespace

channels::EncodableValue Device::toMap() const
{
    return channels::EncodableMap{{"id", id}, {"label", label}};
}

std::optional<RecordState> recordStateFromNumber(qint64 number)
{
    // The bounds are the first and last number of RecordState and have to follow the enum if it
    // grows.
    if (number < 0 || number > 2) {
        return std::nullopt;
    }
    return static_cast<RecordState>(number);
}

std::expected<RecordConfig, QString> readRecordConfig(const channels::EncodableValue& arguments)
{
    const channels::EncodableValue& encoder = arguments.value("encoder");
    if (!encoder.isString()) {
        return std::unexpected(QStringLiteral("Call missing mandatory parameter encoder."));
    }
    RecordConfig config;
    // Any text is accepted here; whether the encoder is supported is decided when a recording
    // starts.
    config.encoder = encoder.asString();
    const channels::EncodableValue& device = arguments.value("device");
    // The application always sends both texts; a map without them names no device.
    if (device.isMap() && device.value("id").isString()) {
        const channels::EncodableValue& label = device.value("label");
        // The id alone names the device; a missing label becomes an empty text. Without a text id
        // the device stays unset, which later means the default input.
        config.device = Device{device.value("id").asString(), label.isString() ? label.asString() : QString()};
    }
    // The fallback is the value the new config already holds, so a missing sampleRate stays 44100.
    // Zero and negative numbers pass through; the file delegate refuses them at its start.
    config.bitRate = integerOr(arguments.value("bitRate"), config.bitRate);
    config.sampleRate = integerOr(arguments.value("sampleRate"), config.sampleRate);
    config.numChannels = integerOr(arguments.value("numChannels"), config.numChannels);
    config.autoGain = boolOr(arguments.value("autoGain"), config.autoGain);
    config.echoCancel = boolOr(arguments.value("echoCancel"), config.echoCancel);
    config.noiseSuppress = boolOr(arguments.value("noiseSuppress"), config.noiseSuppress);
    return config;
}

std::optional<RecordConfig> getConfig(const channels::EncodableValue& arguments, channels::MethodResultSink& result)
{
    auto config = readRecordConfig(arguments);
    if (!config) {
        // The error is sent here, so a caller that gets no config has nothing left to answer.
        result.error(kRecorderErrorCode, config.error());
        return std::nullopt;
    }
    return *config;
}

bool isEncoderSupported(const QString& encoder)
{
    // Narrower than kAudioEncoders: aacHe, amrNb, amrWb and opus are known names but are refused.
    static const QStringList supported = {"aacLc", "aacEld", "flac", "pcm16bits", "wav"};
    return supported.contains(encoder, Qt::CaseSensitive);
}

std::optional<channels::ChannelError> RecorderStreamHandler::onListen(const channels::EncodableValue&,
                                                                      channels::EventSink eventSink)
{
    // A new listen replaces the sink of an earlier one.
    eventSink_ = std::move(eventSink);
    return std::nullopt;
}

void RecorderStreamHandler::onCancel(const channels::EncodableValue&)
{
    eventSink_.reset();
}

void RecorderStreamHandler::endStream()
{
    if (eventSink_) {
        eventSink_->endOfStream();
        // Dropped after the end is sent, so a second call sends nothing and later events have no
        // sink until the application listens again.
        eventSink_.reset();
    }
}

void RecorderStreamHandler::attach(const std::shared_ptr<RecorderStreamHandler>& handler,
                                   const channels::EventChannel& channel)
{
    // The channel keeps both callbacks; a shared pointer in them would keep the handler alive for
    // as long as the channel holds them.
    std::weak_ptr<RecorderStreamHandler> weak = handler;
    channel.setStreamHandler(
        [weak](const channels::EncodableValue& arguments,
               channels::EventSink sink) -> std::optional<channels::ChannelError> {
            if (auto strong = weak.lock()) {
                return strong->onListen(arguments, std::move(sink));
            }
            return std::nullopt;
        },
        [weak](const channels::EncodableValue& arguments) {
            if (auto strong = weak.lock()) {
                strong->onCancel(arguments);
            }
        });
}

}  // namespace nuvra
