/*
 * Answers the app's method calls for pasting at the cursor, reading the focused window and showing
 * or hiding the recording overlay. One handler picks the action by method name, and a name it does
 * not know gets notImplemented. The paste is the only call answered through a coroutine, which
 * keeps the result sink until the bridge has finished; the others reply before the handler
 * returns.
 */
#include "native/speech_to_cursor_channel.h"

#include "native/recording_overlay_panel.h"
#include "platform/channels/method_channel.h"

#include <QPointer>

namespace nuvra::host {

namespace {

// Everything is taken by value because the coroutine frame must hold it across the co_await, when
// the handler's locals are gone. The caller drops the returned task; a QCoro task starts at once
// and runs on without being awaited.
QCoro::Task<void> answerPaste(QPointer<QObject> owner, SpeechToCursorBridge::PasteOptions options,
                              channels::MethodResultSink result)
{
    const bool pasted = co_await SpeechToCursorBridge::pasteAtCursor(owner.data(), options);
    result.success(channels::EncodableValue(pasted));
}

}  // namespace

void serveSpeechToCursorChannel(const channels::MethodChannel& channel, QObject* owner,
                                SpeechToCursorBridge::PasteOptions options)
{
    QPointer<QObject> weak(owner);
    channel.setMethodCallHandler([weak, options](const channels::MethodCall& call,
                                                 channels::MethodResultSink result) {
        const QString& method = call.method;
        // Both names run the same check, so a request changes nothing and simply reports the
        // present state.
        if (method == u"hasAccessibilityPermission" || method == u"requestAccessibilityPermission") {
            result.success(channels::EncodableValue(SpeechToCursorBridge::hasPastePermission(options.display)));
        } else if (method == u"pasteAtCursor") {
            if (!weak) {
                result.success(channels::EncodableValue(false));
                return;
            }
            // A copy for each call, so that one call's focusWindow does not carry over to the
            // next.
            SpeechToCursorBridge::PasteOptions paste = options;
            if (call.arguments.isMap()) {
                const channels::EncodableValue& window = call.arguments.value(u"focusWindow");
                // Without an integer here, the expectedFocus from the registered options stays in
                // force.
                if (window.isInt())
                    paste.expectedFocus = static_cast<quint32>(window.toInt64());
            }
            answerPaste(weak, paste, result);
        } else if (method == u"focusedWindow") {
            const std::optional<quint32> window = SpeechToCursorBridge::focusedTopLevelWindow(options.display);
            // The 32-bit id is widened to a signed 64-bit integer for the channel and narrowed
            // again in pasteAtCursor. No focused window gives an empty value, not 0.
            result.success(window ? channels::EncodableValue(static_cast<qint64>(*window))
                                  : channels::EncodableValue());
        } else if (method == u"showOverlay") {
            // Used when the state argument is missing or is not a string.
            QString state = QStringLiteral("recording");
            if (call.arguments.isMap()) {
                const channels::EncodableValue& given = call.arguments.value(u"state");
                if (given.isString())
                    state = given.asString();
            }
            RecordingOverlayPanel::show(state);
            result.success(channels::EncodableValue(true));
        } else if (method == u"hideOverlay") {
            RecordingOverlayPanel::hide();
            result.success(channels::EncodableValue(true));
        } else {
            result.notImplemented();
        }
    });
}

}  // namespace nuvra::host
