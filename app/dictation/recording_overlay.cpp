#include "dictation/recording_overlay.h"

#include "dictation/hotkey_definition.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"

namespace nuvra {

RecordingOverlay::RecordingOverlay(channels::BinaryMessenger* messenger, QObject* parent)
    : RecordingOverlay(messenger, Options{}, parent)
{
}

RecordingOverlay::RecordingOverlay(channels::BinaryMessenger* messenger, Options options, QObject* parent)
    : QObject(parent), messenger_(messenger), options_(options)
{
    autoHide_.setSingleShot(true);
    connect(&autoHide_, &QTimer::timeout, this, &RecordingOverlay::hide);
}

void RecordingOverlay::cancelAutoHide()
{
    autoHide_.stop();
}

void RecordingOverlay::setState(RecordingOverlayState state)
{
    state_ = state;
    emit stateChanged(state);
}

void RecordingOverlay::showConnecting()
{
    cancelAutoHide();
    setState(RecordingOverlayState::connecting);
    show();
}

void RecordingOverlay::showRecording()
{
    cancelAutoHide();
    setState(RecordingOverlayState::recording);
    show();
}

void RecordingOverlay::showRecordingSilent()
{
    cancelAutoHide();
    setState(RecordingOverlayState::recordingSilent);
    show();
}

void RecordingOverlay::showProcessing()
{
    cancelAutoHide();
    setState(RecordingOverlayState::processing);
    show();
}

void RecordingOverlay::showError()
{
    cancelAutoHide();
    setState(RecordingOverlayState::error);
    show();
    autoHide_.start(options_.endStateHide);
}

void RecordingOverlay::showNoSignal(const QString& detail)
{
    cancelAutoHide();
    message_ = QStringLiteral("Kein Mikrofonsignal: ") + detail;
    setState(RecordingOverlayState::noSignal);
    show();
    autoHide_.start(options_.noSignalHide);
}

void RecordingOverlay::showSnippetInserted()
{
    cancelAutoHide();
    setState(RecordingOverlayState::snippetInserted);
    show();
    autoHide_.start(options_.endStateHide);
}

void RecordingOverlay::showServerError(const QJsonObject& message, const QString& detail)
{
    const QJsonValue error = message.value(QStringLiteral("error"));
    const QString code = error.isString() ? error.toString() : QStringLiteral("transcription_failed");
    if (code == u"no_audio")
        showNoSignal(detail);
    else
        showError();
}

void RecordingOverlay::hide()
{
    cancelAutoHide();
    setState(RecordingOverlayState::hidden);
    invoke(QStringLiteral("hideOverlay"),
           QStringLiteral("[RecordingOverlay] ") + runningPlatformName() + QStringLiteral(" hide failed: "),
           false);
}

void RecordingOverlay::dispose()
{
    cancelAutoHide();
    hide();
}

void RecordingOverlay::show()
{
    invoke(QStringLiteral("showOverlay"),
           QStringLiteral("[RecordingOverlay] ") + runningPlatformName() + QStringLiteral(" show failed: "),
           true);
}

void RecordingOverlay::invoke(const QString& method, const QString& failurePrefix, bool withState)
{
    if (messenger_ == nullptr) {
        log(failurePrefix + QStringLiteral("no host"));
        return;
    }
    channels::EncodableValue arguments;
    if (withState) {
        channels::EncodableMap map;
        map.emplace_back(channels::EncodableValue(QStringLiteral("state")),
                    channels::EncodableValue(enumName(state_)));
        if (state_ == RecordingOverlayState::noSignal && !message_.isEmpty())
            map.emplace_back(channels::EncodableValue(QStringLiteral("message")), channels::EncodableValue(message_));
        arguments = channels::EncodableValue(std::move(map));
    }
    channels::MethodChannel(messenger_, QStringLiteral("nuvra/speech_to_cursor"))
        .invokeMethod(method, arguments, [failurePrefix](const channels::MethodResult& result) {
            if (result.isNotImplemented())
                log(failurePrefix + QStringLiteral("not implemented"));
            else if (result.isError())
                log(failurePrefix + result.errorCode());
        });
}

}  // namespace nuvra
