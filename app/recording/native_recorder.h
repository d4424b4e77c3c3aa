#pragma once

#include "platform/channels/encodable_value.h"
#include "platform/channels/event_channel.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}

// One microphone as the recorder lists it.
struct InputDevice {
    QString id;
    QString label;

    bool operator==(const InputDevice&) const = default;
    QString toString() const;
    channels::EncodableValue toMap() const;
    static std::optional<InputDevice> fromMap(const channels::EncodableValue& value);
};

// The shared test that an item's id equals a given id.
bool findDeviceById(const InputDevice& device, const QString& id);

// A call the recorder refused or could not take.
struct RecorderFailure {
    QString message;
    QString code;  // the channel error's code ("record" for the recorder's own refusals)
    std::optional<QString> details;

    bool operator==(const RecorderFailure&) const = default;
    // The message, and the details after ": " when there are any.
    QString toString() const;
};

// The app's handle on one recorder of the host: an id of its own, created on first use, and the
// calls and event channels of that id.
class NativeRecorder : public QObject {
    Q_OBJECT
public:
    static const QString kMethodChannel;
    static const QString kStateChannelPrefix;
    static const QString kBytesChannelPrefix;

    // Without a messenger the application's own; every call fails when there is none.
    explicit NativeRecorder(channels::BinaryMessenger* messenger = nullptr, QObject* parent = nullptr);
    ~NativeRecorder() override;

    const QString& id() const { return id_; }
    bool isCreated() const { return created_; }
    bool isDisposed() const { return disposed_; }
    // The last state the host reported: 0 pause, 1 record, 2 stop; none before the first.
    std::optional<int> lastState() const { return lastState_; }

    QCoro::Task<std::expected<void, RecorderFailure>> ensureCreated();
    QCoro::Task<std::expected<bool, RecorderFailure>> hasPermission();
    QCoro::Task<std::expected<void, RecorderFailure>> startStream(channels::EncodableMap settings);
    QCoro::Task<std::expected<bool, RecorderFailure>> isRecording();
    QCoro::Task<std::expected<void, RecorderFailure>> stop();
    QCoro::Task<std::expected<QList<InputDevice>, RecorderFailure>> listInputDevices();
    // Ends the state subscription and releases the id on the host.
    QCoro::Task<std::expected<void, RecorderFailure>> dispose();

    // The byte channel of this id: each event one chunk. `onDone` runs when the host ends the stream.
    [[nodiscard]] channels::EventSubscription listenBytes(std::function<void(const QByteArray&)> onBytes,
                                                          std::function<void()> onDone);

signals:
    void stateChanged(int state);

private:
    // A plain record rather than std::expected: libstdc++ 12 cannot compare a coroutine handle with
    // an expected of a value that converts from nearly anything.
    struct CallResult {
        std::optional<RecorderFailure> failure;
        channels::EncodableValue value;
    };
    QCoro::Task<CallResult> call(QString method, channels::EncodableMap arguments);

    channels::BinaryMessenger* messenger_;
    QString id_;
    bool created_ = false;
    bool disposed_ = false;
    std::optional<int> lastState_;
    channels::EventSubscription stateSubscription_;
};

}  // namespace nuvra
