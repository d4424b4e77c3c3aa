/*
 * Handles method calls on the recorder channel by routing each one, by its recorderId, to a
 * Recorder in a table, and turns the outcome into a reply. Only "create" accepts an id that is not
 * in the table; every other method needs an entry that "create" made and "dispose" has not
 * removed. Each recorder gets a factory for its own audio inputs, while one separate input, made
 * on first need, serves device lists and permission. The channel handler holds a raw pointer to
 * the plugin, so the destructor detaches it before ending the recorders.
 */
#include "recorder/audiotap_macos_plugin.h"

#include "platform/channels/event_channel.h"
#include "platform/log.h"
#include "recorder/input_devices.h"

namespace nuvra {
namespace {

using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;

// Every error reply passes through here and so carries the same code; absent details are sent as a
// null value.
void fail(channels::MethodResultSink& result, const QString& message,
          const std::optional<QString>& details = std::nullopt)
{
    result.error(QString::fromLatin1(kRecorderErrorCode), message,
                 details ? EncodableValue(*details) : EncodableValue());
}

void fail(channels::MethodResultSink& result, const RecorderError& error)
{
    fail(result, error.message, error.details);
}

// An empty map passes, since all_of is true for no entries; such a call is then refused for its
// missing recorderId.
bool isTextKeyedMap(const EncodableValue& arguments)
{
    if (!arguments.isMap()) {
        return false;
    }
    return std::all_of(arguments.asMap().begin(), arguments.asMap().end(),
                       [](const auto& entry) { return entry.first.isString(); });
}

}  // namespace

std::unique_ptr<AudiotapMacOsPlugin> AudiotapMacOsPlugin::registerWith(channels::BinaryMessenger* messenger,
                                                                       AudioInputFactory makeInput,
                                                                       RecorderOptions options)
{
    std::unique_ptr<AudiotapMacOsPlugin> plugin(new AudiotapMacOsPlugin(messenger, std::move(makeInput), options));
    // The handler captures the bare address, which stays the same when ownership moves to the
    // caller; the destructor clears the handler before that address goes stale.
    AudiotapMacOsPlugin* raw = plugin.get();
    plugin->channel_.setMethodCallHandler(
        [raw](const channels::MethodCall& call, channels::MethodResultSink result) { raw->handle(call, std::move(result)); });
    return plugin;
}

AudiotapMacOsPlugin::AudiotapMacOsPlugin(channels::BinaryMessenger* messenger, AudioInputFactory makeInput,
                                         RecorderOptions options)
    : m_binaryMessenger(messenger), makeInput_(std::move(makeInput)), options_(options),
      channel_(messenger, QString::fromLatin1(kChannel))
{
}

AudiotapMacOsPlugin::~AudiotapMacOsPlugin()
{
    // Detaching comes first, so that no call can reach the plugin while its recorders are being
    // ended.
    channel_.setMethodCallHandler({});
    dispose();
}

AudioInput& AudiotapMacOsPlugin::devices()
{
    // Made on the first device or permission query and kept for later ones, so a plugin that is
    // never asked opens no extra input.
    if (devices_ == nullptr) {
        devices_ = makeInput_();
    }
    return *devices_;
}

void AudiotapMacOsPlugin::createRecorder(const QString& id)
{
    // A recorder made again under its id first ends what the earlier one records, so that no microphone
    // is left open without an owner; the listeners keep their channels and hear that end.
    if (const auto earlier = m_recorders.value(id)) {
        earlier->dispose();
        m_recorders.insert(id, std::make_shared<Recorder>(earlier->stateEventHandler(), earlier->recordEventHandler(),
                                                          makeInput_, options_));
        return;
    }
    // A new id gets fresh handlers, attached to channels whose names end in the id. Remaking a
    // recorder reuses its handlers instead, so nothing is attached twice.
    auto stateHandler = std::make_shared<StateStreamHandler>();
    auto recordHandler = std::make_shared<RecordStreamHandler>();
    RecorderStreamHandler::attach(stateHandler,
                                  channels::EventChannel(m_binaryMessenger, QLatin1String(kStateChannelPrefix) + id));
    RecorderStreamHandler::attach(recordHandler,
                                  channels::EventChannel(m_binaryMessenger, QLatin1String(kRecordChannelPrefix) + id));
    m_recorders.insert(id, std::make_shared<Recorder>(stateHandler, recordHandler, makeInput_, options_));
}

void AudiotapMacOsPlugin::handle(const channels::MethodCall& call, channels::MethodResultSink result)
{
    const QString& method = call.method;
    const EncodableValue& arguments = call.arguments;
    // The checks run from general to specific, and each failure replies and returns, so code
    // further down may rely on a text-keyed map, a text id and, past "create", an existing
    // recorder.
    if (!isTextKeyedMap(arguments)) {
        fail(result, QStringLiteral("The call's arguments could not be parsed: a map with text keys is expected."));
        return;
    }
    const EncodableValue& idValue = arguments.value("recorderId");
    if (!idValue.isString()) {
        fail(result, QStringLiteral("Call missing mandatory parameter recorderId."));
        return;
    }
    const QString id = idValue.asString();
    if (method == QLatin1String("create")) {
        createRecorder(id);
        result.success();
        return;
    }
    // This local shared pointer keeps the recorder alive for the whole call, even when the
    // "dispose" branch takes it out of the table.
    const std::shared_ptr<Recorder> recorder = m_recorders.value(id);
    if (recorder == nullptr) {
        fail(result, QStringLiteral("Recorder has not yet been created or has already been disposed."));
        return;
    }
    if (method == QLatin1String("start")) {
        const EncodableValue& path = arguments.value("path");
        if (!path.isString()) {
            fail(result, QStringLiteral("Call missing mandatory parameter path."));
            return;
        }
        // An empty config ends the call without a reply from here, so getConfig has to have
        // answered through the result it is given.
        const auto config = getConfig(arguments, result);
        if (!config) {
            return;
        }
        if (auto started = recorder->start(*config, path.asString()); !started) {
            fail(result, started.error());
            return;
        }
        result.success();
    } else if (method == QLatin1String("startStream")) {
        const auto config = getConfig(arguments, result);
        if (!config) {
            return;
        }
        if (auto started = recorder->startStream(*config); !started) {
            fail(result, started.error());
            return;
        }
        result.success();
    } else if (method == QLatin1String("stop")) {
        // The reply is sent when the recorder runs the completion, which may be after this
        // function has returned, so the lambda holds its own copy of the result. A recording
        // without a file path answers null.
        recorder->stop([result](const std::optional<QString>& path) mutable {
            result.success(path ? EncodableValue(*path) : EncodableValue());
        });
    } else if (method == QLatin1String("cancel")) {
        if (auto cancelled = recorder->cancel(); !cancelled) {
            // Unlike a failed start, which sends message and details separately, a failed cancel
            // or resume sends one text: the details if there are any, otherwise the message.
            fail(result, cancelled.error().details.value_or(cancelled.error().message));
            return;
        }
        result.success();
    } else if (method == QLatin1String("pause")) {
        recorder->pause();
        result.success();
    } else if (method == QLatin1String("resume")) {
        if (auto resumed = recorder->resume(); !resumed) {
            fail(result, resumed.error().details.value_or(resumed.error().message));
            return;
        }
        result.success();
    } else if (method == QLatin1String("isPaused")) {
        result.success(recorder->isPaused());
    } else if (method == QLatin1String("isRecording")) {
        result.success(recorder->isRecording());
    } else if (method == QLatin1String("hasPermission")) {
        // The result is handed over for good, because asking the user for permission is answered
        // on a later turn of the event loop.
        hasPermission(devices(), std::move(result));
    } else if (method == QLatin1String("getAmplitude")) {
        const AmplitudeReading reading = recorder->getAmplitude();
        result.success(EncodableMap{{"current", static_cast<double>(reading.current)},
                                    {"max", static_cast<double>(reading.max)}});
    } else if (method == QLatin1String("isEncoderSupported")) {
        const EncodableValue& encoder = arguments.value("encoder");
        if (!encoder.isString()) {
            fail(result, QStringLiteral("Call missing mandatory parameter encoder."));
            return;
        }
        result.success(Recorder::isEncoderSupported(encoder.asString()));
    } else if (method == QLatin1String("listInputDevices")) {
        const auto devices = listInputs(this->devices());
        if (!devices) {
            fail(result, devices.error());
            return;
        }
        EncodableList list;
        for (const Device& device : *devices) {
            list.push_back(device.toMap());
        }
        result.success(EncodableValue(std::move(list)));
    } else if (method == QLatin1String("dispose")) {
        // The entry goes before the recorder is ended, so later calls with this id are refused
        // until "create" is called again.
        m_recorders.remove(id);
        recorder->dispose();
        result.success();
    } else {
        result.notImplemented();
    }
}

void AudiotapMacOsPlugin::dispose()
{
    for (const auto& recorder : std::as_const(m_recorders)) {
        // Recorders already in the stop state are merely dropped; clearing the table releases the
        // plugin's share of each one, though a caller that got one from recorder() may still hold
        // it.
        if (recorder->state() != RecordState::stop) {
            recorder->dispose();
        }
    }
    m_recorders.clear();
}

}  // namespace nuvra
