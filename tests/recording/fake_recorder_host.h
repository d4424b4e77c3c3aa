/*
 * Plays the host side of the recorder channel in memory, so that tests can drive the app's
 * microphone path without a device. Method calls from the app arrive through the messenger, are
 * logged and then answered from the public fields, which a test may change between calls. Creating
 * a recorder registers two event channels for its id; the sinks the app opens there are kept by id
 * and later carry state numbers and audio bytes. A test pushes bytes or ends a stream itself, and
 * reads the call log to see what the app asked for. An id has to be created before other calls on
 * it are accepted.
 */
#pragma once

#include <utility>

// The host's recorder as the app sees it over the channel: ids created and disposed, permission,
// devices, streams whose bytes the test pushes, and scripted refusals. Every call is recorded.

#include "platform/channels/binary_messenger.h"
#include "platform/channels/encodable_value.h"
#include "platform/channels/event_channel.h"
#include "platform/channels/method_channel.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace nuvra::test {

struct RecordedRecorderCall {
    QString method;
    channels::EncodableValue arguments;
};

// Keeps a reference to the messenger and registers handlers that capture this, so the messenger
// has to outlive the host and the object must stay at one address.
class FakeRecorderHost {
public:
    explicit FakeRecorderHost(channels::BinaryMessenger& hostMessenger) : messenger_(hostMessenger)
    {
        channels::MethodChannel(&messenger_, QStringLiteral("com.vantrel.record/messages"))
            .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResultSink result) {
                handle(call, std::move(result));
            });
    }
    ~FakeRecorderHost()
    {
        // The handler captures this, so it is taken off the channel before the members go; a later
        // call would otherwise run on a destroyed host.
        channels::MethodChannel(&messenger_, QStringLiteral("com.vantrel.record/messages")).setMethodCallHandler({});
    }

    bool permission = true;
    QList<std::pair<QString, QString>> devices{{QStringLiteral("mic-a"), QStringLiteral("USB Mikrofon")},
                                              {QStringLiteral("mic-b"), QStringLiteral("Headset")}};
    // The next startStream calls fail with these (message, details), in order.
    QList<std::pair<QString, QString>> startFailures;
    // Unlike startFailures this is not used up: while it is set, each listInputDevices call fails
    // with it.
    std::optional<QString> listFailure;
    // What the host's tap still holds when a stop arrives: handed on before the stop is answered.
    QByteArray tailOnStop;

    QList<RecordedRecorderCall> calls;
    // Names in order of arrival, repeats included, so a test can count retries.
    QStringList methods() const
    {
        QStringList names;
        for (const auto& call : calls) {
            names.append(call.method);
        }
        return names;
    }
    // Searches from the newest call back. The pointer goes into calls and is good only until the
    // next call is appended; it is null when the method was not called.
    const RecordedRecorderCall* lastCall(const QString& method) const
    {
        for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
            if (it->method == method) {
                return &*it;
            }
        }
        return nullptr;
    }

    QStringList created() const { return recorders_.keys(); }
    // An unknown or disposed id reads as a default Recorder, which gives false.
    bool isRecording(const QString& id) const { return recorders_.value(id).recording; }
    bool hasByteListener(const QString& id) const
    {
        auto it = byteSinks_.find(id);
        return it != byteSinks_.end() && it->second.isActive();
    }
    // The id of the recorder that streams, or the last one created.
    QString streamingId() const
    {
        // The map is walked in key order, so with two streaming recorders the smaller id wins, not
        // the newer one.
        for (auto it = recorders_.cbegin(); it != recorders_.cend(); ++it) {
            if (it->recording) {
                return it.key();
            }
        }
        // This id stays set after a dispose, so it can name a recorder that created() no longer
        // lists.
        return lastCreated_;
    }

    // Pushes one chunk on the id's byte channel; false when nobody listens.
    bool push(const QString& id, const QByteArray& bytes)
    {
        auto it = byteSinks_.find(id);
        if (it == byteSinks_.end() || !it->second.isActive()) {
            return false;
        }
        it->second.success(channels::EncodableValue(bytes));
        return true;
    }
    bool push(const QByteArray& bytes) { return push(streamingId(), bytes); }
    // The capture ends by itself: the recorder stops and the byte stream ends.
    void endStream(const QString& id)
    {
        // The id should be a created one: operator[] adds an entry for an unknown id, and
        // created() would then list it.
        recorders_[id].recording = false;
        sendState(id, 2);
        if (auto it = byteSinks_.find(id); it != byteSinks_.end()) {
            it->second.endOfStream();
        }
    }

private:
    struct Recorder {
        bool recording = false;
    };

    // The numbers in use are 1 after a start and 2 after a stop or an ended capture. Without an
    // active listener the state is dropped, not kept for later.
    void sendState(const QString& id, int state)
    {
        if (auto it = stateSinks_.find(id); it != stateSinks_.end() && it->second.isActive()) {
            it->second.success(channels::EncodableValue(state));
        }
    }

    void handle(const channels::MethodCall& call, channels::MethodResultSink result)
    {
        // Logged before the checks below, so refused and malformed calls show up in the log too.
        calls.append({call.method, call.arguments});
        const channels::EncodableValue* idValue = call.arguments.find(u"recorderId");
        if (!call.arguments.isMap()) {
            result.error(QStringLiteral("record"), QStringLiteral("Failed to parse call arguments."));
            return;
        }
        if (!idValue || !idValue->isString()) {
            result.error(QStringLiteral("record"), QStringLiteral("Call missing mandatory parameter recorderId."));
            return;
        }
        const QString id = idValue->asString();
        if (call.method == QLatin1String("create")) {
            // Creating an id again replaces its entry, which sets recording back to false.
            recorders_[id] = Recorder{};
            lastCreated_ = id;
            channels::EventChannel(&messenger_, QStringLiteral("com.vantrel.record/events/") + id)
                .setStreamHandler([this, id](const channels::EncodableValue&, channels::EventSink sink) {
                    // A second listen on the same id replaces the earlier sink.
                    stateSinks_.insert_or_assign(id, sink);
                    return std::optional<channels::ChannelError>();
                });
            channels::EventChannel(&messenger_, QStringLiteral("com.vantrel.record/eventsRecord/") + id)
                .setStreamHandler([this, id](const channels::EncodableValue&, channels::EventSink sink) {
                    byteSinks_.insert_or_assign(id, sink);
                    return std::optional<channels::ChannelError>();
                });
            result.success();
            return;
        }
        // A dispose removes the entry, so a second dispose of the same id also ends here with the
        // error.
        if (!recorders_.contains(id)) {
            result.error(QStringLiteral("record"),
                         QStringLiteral("Recorder has not yet been created or has already been disposed."));
            return;
        }
        Recorder& recorder = recorders_[id];
        if (call.method == QLatin1String("hasPermission")) {
            result.success(channels::EncodableValue(permission));
        } else if (call.method == QLatin1String("startStream")) {
            // One entry is used up per call: with two entries the first two starts fail and the
            // third succeeds. A refused start leaves the recording flag as it was.
            if (!startFailures.isEmpty()) {
                const auto [message, details] = startFailures.takeFirst();
                result.error(QStringLiteral("record"), message, channels::EncodableValue(details));
                return;
            }
            recorder.recording = true;
            result.success();
            // The call is answered first and the state event follows, so the app sees the start
            // succeed before it sees state 1.
            sendState(id, 1);
        } else if (call.method == QLatin1String("isRecording")) {
            result.success(channels::EncodableValue(recorder.recording));
        } else if (call.method == QLatin1String("stop")) {
            const bool was = recorder.recording;
            // The tail goes out while the byte stream is still open, before the answer and the end
            // of stream. The exchange empties the field, so a second stop does not send it again.
            if (was && !tailOnStop.isEmpty()) {
                push(id, std::exchange(tailOnStop, QByteArray()));
            }
            recorder.recording = false;
            result.success();
            // Stopping a recorder that was not recording still succeeds, but sends neither a state
            // nor an end of stream.
            if (was) {
                sendState(id, 2);
                if (auto it = byteSinks_.find(id); it != byteSinks_.end()) {
                    it->second.endOfStream();
                }
            }
        } else if (call.method == QLatin1String("listInputDevices")) {
            if (listFailure) {
                result.error(QStringLiteral("record"), *listFailure);
                return;
            }
            channels::EncodableList list;
            for (const auto& [deviceId, label] : devices) {
                list.push_back(channels::EncodableValue(channels::EncodableMap{
                    {channels::EncodableValue("id"), channels::EncodableValue(deviceId)},
                    {channels::EncodableValue("label"), channels::EncodableValue(label)}}));
            }
            result.success(channels::EncodableValue(std::move(list)));
        } else if (call.method == QLatin1String("dispose")) {
            recorders_.remove(id);
            result.success();
        } else {
            result.notImplemented();
        }
    }

    channels::BinaryMessenger& messenger_;
    QMap<QString, Recorder> recorders_;
    std::map<QString, channels::EventSink> stateSinks_;
    std::map<QString, channels::EventSink> byteSinks_;
    QString lastCreated_;
};

}  // namespace nuvra::test
