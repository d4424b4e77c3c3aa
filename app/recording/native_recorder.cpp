#include "recording/native_recorder.h"

#include "platform/channels/application_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"

#include <QUuid>

namespace nuvra {

using channels::EncodableMap;
using channels::EncodableValue;

const QString NativeRecorder::kMethodChannel = QStringLiteral("com.vantrel.record/messages");
const QString NativeRecorder::kStateChannelPrefix = QStringLiteral("com.vantrel.record/events/");
const QString NativeRecorder::kBytesChannelPrefix = QStringLiteral("com.vantrel.record/eventsRecord/");

QString InputDevice::toString() const
{
    return QStringLiteral("InputDevice(id: %1, label: %2)").arg(id, label);
}

EncodableValue InputDevice::toMap() const
{
    return EncodableValue(EncodableMap{{EncodableValue("id"), EncodableValue(id)},
                                       {EncodableValue("label"), EncodableValue(label)}});
}

std::optional<InputDevice> InputDevice::fromMap(const EncodableValue& value)
{
    const EncodableValue* id = value.find(u"id");
    if (!id || !id->isString()) {
        return std::nullopt;
    }
    const EncodableValue* label = value.find(u"label");
    return InputDevice{id->asString(), label && label->isString() ? label->asString() : id->asString()};
}

bool findDeviceById(const InputDevice& device, const QString& id)
{
    return device.id == id;
}

QString RecorderFailure::toString() const
{
    return details && !details->isEmpty() ? message + QStringLiteral(": ") + *details : message;
}

NativeRecorder::NativeRecorder(channels::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), messenger_(messenger ? messenger : channels::applicationMessenger()),
      id_(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

NativeRecorder::~NativeRecorder() = default;

QCoro::Task<NativeRecorder::CallResult> NativeRecorder::call(QString method, EncodableMap arguments)
{
    if (!messenger_) {
        co_return CallResult{
            RecorderFailure{QStringLiteral("The recorder is not available in this program"), QStringLiteral("unavailable"), {}}, {}};
    }
    arguments.insert(arguments.begin(), {EncodableValue("recorderId"), EncodableValue(id_)});
    const channels::MethodChannel channel(messenger_, kMethodChannel);
    const channels::MethodResult result = co_await channel.invokeMethodAsync(method, EncodableValue(std::move(arguments)));
    if (result.isError()) {
        const auto& details = result.errorDetails();
        co_return CallResult{RecorderFailure{result.errorMessage().value_or(result.errorCode()), result.errorCode(),
                                             details.isString() ? std::optional<QString>(details.asString()) : std::nullopt},
                             {}};
    }
    if (result.isNotImplemented()) {
        co_return CallResult{
            RecorderFailure{QStringLiteral("The recorder does not implement ") + method, QStringLiteral("notImplemented"), {}},
            {}};
    }
    co_return CallResult{std::nullopt, result.value()};
}

QCoro::Task<std::expected<void, RecorderFailure>> NativeRecorder::ensureCreated()
{
    if (disposed_) {
        co_return std::unexpected(RecorderFailure{QStringLiteral("The recorder has been disposed"), QStringLiteral("disposed"), {}});
    }
    if (created_) {
        co_return {};
    }
    QPointer<NativeRecorder> self(this);
    auto created = co_await call(QStringLiteral("create"), {});
    if (!self) {
        co_return std::unexpected(RecorderFailure{QStringLiteral("The recorder has been disposed"), QStringLiteral("disposed"), {}});
    }
    if (created.failure) {
        co_return std::unexpected(*created.failure);
    }
    created_ = true;
    const channels::EventChannel states(messenger_, kStateChannelPrefix + id_);
    stateSubscription_ = states.listen({}, [self](const EncodableValue& event) {
        if (self && event.isInt()) {
            self->lastState_ = event.toInt();
            emit self->stateChanged(event.toInt());
        }
    });
    co_return {};
}

QCoro::Task<std::expected<bool, RecorderFailure>> NativeRecorder::hasPermission()
{
    QPointer<NativeRecorder> self(this);
    auto created = co_await ensureCreated();
    if (!created) {
        co_return std::unexpected(created.error());
    }
    if (!self) {
        co_return false;
    }
    auto answer = co_await call(QStringLiteral("hasPermission"), {});
    if (answer.failure) {
        co_return std::unexpected(*answer.failure);
    }
    co_return answer.value.toBool(false);
}

QCoro::Task<std::expected<void, RecorderFailure>> NativeRecorder::startStream(EncodableMap settings)
{
    QPointer<NativeRecorder> self(this);
    auto created = co_await ensureCreated();
    if (!created) {
        co_return std::unexpected(created.error());
    }
    if (!self) {
        co_return std::unexpected(RecorderFailure{QStringLiteral("The recorder has been disposed"), QStringLiteral("disposed"), {}});
    }
    auto answer = co_await call(QStringLiteral("startStream"), std::move(settings));
    if (answer.failure) {
        co_return std::unexpected(*answer.failure);
    }
    co_return {};
}

QCoro::Task<std::expected<bool, RecorderFailure>> NativeRecorder::isRecording()
{
    if (!created_ || disposed_) {
        co_return false;
    }
    auto answer = co_await call(QStringLiteral("isRecording"), {});
    if (answer.failure) {
        co_return std::unexpected(*answer.failure);
    }
    co_return answer.value.toBool(false);
}

QCoro::Task<std::expected<void, RecorderFailure>> NativeRecorder::stop()
{
    if (!created_ || disposed_) {
        co_return {};
    }
    auto answer = co_await call(QStringLiteral("stop"), {});
    if (answer.failure) {
        co_return std::unexpected(*answer.failure);
    }
    co_return {};
}

QCoro::Task<std::expected<QList<InputDevice>, RecorderFailure>> NativeRecorder::listInputDevices()
{
    QPointer<NativeRecorder> self(this);
    auto created = co_await ensureCreated();
    if (!created) {
        co_return std::unexpected(created.error());
    }
    if (!self) {
        co_return QList<InputDevice>{};
    }
    auto answer = co_await call(QStringLiteral("listInputDevices"), {});
    if (answer.failure) {
        co_return std::unexpected(*answer.failure);
    }
    QList<InputDevice> devices;
    for (const EncodableValue& entry : answer.value.asList()) {
        if (auto device = InputDevice::fromMap(entry)) {
            devices.append(*device);
        } else {
            log(QStringLiteral("[AudioHelper] Skipping a malformed input device entry: ") + entry.debugString());
        }
    }
    co_return devices;
}

QCoro::Task<std::expected<void, RecorderFailure>> NativeRecorder::dispose()
{
    if (disposed_) {
        co_return {};
    }
    disposed_ = true;
    stateSubscription_.cancel();
    if (!created_) {
        co_return {};
    }
    auto answer = co_await call(QStringLiteral("dispose"), {});
    if (answer.failure) {
        co_return std::unexpected(*answer.failure);
    }
    co_return {};
}

channels::EventSubscription NativeRecorder::listenBytes(std::function<void(const QByteArray&)> onBytes,
                                                       std::function<void()> onDone)
{
    if (!messenger_) {
        return {};
    }
    const channels::EventChannel bytes(messenger_, kBytesChannelPrefix + id_);
    return bytes.listen(
        {},
        [onBytes](const EncodableValue& event) {
            if (event.isBytes()) {
                onBytes(event.asBytes());
            } else {
                log(QStringLiteral("[AudioHelper] Ignoring a non-byte audio event: ") + event.debugString());
            }
        },
        [](const channels::ChannelError& error) {
            // Errors on the byte stream are not fatal to the recording.
            log(QStringLiteral("[AudioHelper] Audio stream error: ") + error.toString());
        },
        std::move(onDone));
}

}  // namespace nuvra
