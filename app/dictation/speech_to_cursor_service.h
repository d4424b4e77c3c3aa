#pragma once

#include "dictation/hotkey_definition.h"
#include "dictation/recording_overlay.h"
#include "dictation/speech_to_cursor_phase.h"
#include "dictation/speech_to_cursor_trigger_mode.h"
#include "platform/global_hotkeys.h"
#include "recording/audio_helper.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class Preferences;
class WebSocketConnection;
class WebSocketConnector;

namespace channels {
class BinaryMessenger;
}

struct SpeechToCursorOptions {
    // The app's messenger: the recorder, the indicator and the host's paste.
    channels::BinaryMessenger* messenger = nullptr;
    Preferences* preferences = nullptr;
    // WebSocketConnector::instance() when null.
    WebSocketConnector* connector = nullptr;
    // The system-wide hotkeys; without them the key is stored but nothing listens.
    GlobalHotkeys* hotkeys = nullptr;
    // getValidToken when empty.
    std::function<QCoro::Task<std::optional<QString>>()> token{};
    // backendWebSocketBaseUrl when empty.
    std::function<QString()> webSocketBaseUrl{};
    // The patient open in the documentation; empty for none.
    std::function<QString()> patientId{};
    // Milliseconds since the epoch.
    std::function<qint64()> nowMs{};
    // Area "SpeechToCursor": event, hotkey event number, message.
    std::function<void(const QString&, std::optional<int>, const QString&)> breadcrumb{};
    // Writes the clipboard; the toolkit's clipboard when empty. Answers false on failure.
    std::function<QCoro::Task<bool>(QString)> writeClipboard{};
    // The desktop's keystroke permission (portal desktops): none when it is neither open nor kept,
    // else whether Control+V went out through it.
    std::function<QCoro::Task<std::optional<bool>>()> portalPaste{};
    AudioHelperOptions audio{};
    RecordingOverlay::Options overlay{};
    std::chrono::milliseconds stopTail{400};
    std::chrono::milliseconds processingTimeout{20000};
    std::chrono::milliseconds toggleDebounce{3000};
    std::chrono::milliseconds hostCallLimit{5000};
    std::chrono::milliseconds connectTimeout{10000};
};

// Dictation into whatever program has the cursor: the hotkey starts a capture that streams to the
// backend's "/speech-to-cursor/" socket, and the answer is pasted at the cursor.
class SpeechToCursorService : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kPreRollLimit = 320000;

    explicit SpeechToCursorService(SpeechToCursorOptions options, QObject* parent = nullptr);
    ~SpeechToCursorService() override;

    static SpeechToCursorService* instance();
    static void setInstance(SpeechToCursorService* service);

    void initialize();
    // Registers the loaded hotkey; a refusal (a combination another program holds) is passed on.
    std::expected<void, QString> reRegisterHotkeyIfLoaded();
    // Stores and registers a new hotkey. A refusal keeps nothing of it: the old key is registered and
    // stored again, and the error returned. Without any facility (Wayland) the key is only stored.
    std::expected<void, QString> updateHotkey(const HotkeyDefinition& hotkey);
    void setTriggerMode(SpeechToCursorTriggerMode mode);
    // Releases the grab while the settings capture a new key; updateHotkey installs one again.
    void suspendHotkey();
    void dispose();

    void onHotkeyDown();
    void onHotkeyUp();

    std::optional<HotkeyDefinition> hotkey() const { return hotkey_; }
    SpeechToCursorTriggerMode triggerMode() const { return triggerMode_; }
    int maxDurationSeconds() const { return maxDurationSeconds_; }
    SpeechToCursorPhase phase() const { return phase_; }
    bool isRecording() const { return isRecording_; }
    bool isAwaitingResult() const { return processingTimer_.isActive(); }
    bool isIdle() const;
    RecordingOverlay& overlay() { return *overlay_; }
    QString stateSummary() const;
    // Helpers created and not yet disposed; each owns a recorder on the host.
    int liveAudioHelpers() const { return liveHelpers_; }

    // In-app paste: true when a field of this program took the clipboard.
    void setInAppPasteHandler(std::function<bool()> handler) { inAppPaste_ = std::move(handler); }
    // Also pastes a text outside a session (the Linux portal path); completes when the paste is done.
    QCoro::Task<bool> pasteViaClipboard(QString text);
    void insertTranscript(const QString& text);
    // The last paste's completion, for tests and shut-down.
    QCoro::Task<void> settlePaste();

signals:
    void pasteFinished(bool pasted);

private:
    QCoro::Task<void> startRecording();
    std::expected<void, QString> registerGlobalHotkey();
    void releaseHotkeyGrab();
    // The stored microphone when the host lists it; none for the system's default.
    QCoro::Task<std::optional<InputDevice>> resolveMicrophone(AudioHelper* helper);
    QCoro::Task<void> stopRecordingAndInsert(QString caller);
    void abortInFlightStart();
    void cleanup(bool hideOverlay = true);
    void handleServerMessage(const QString& text);
    void onSocketClosed(int code, const QString& reason);
    void routeChunk(int helperId, const QByteArray& chunk);
    void setPhase(SpeechToCursorPhase phase) { phase_ = phase; }
    void breadcrumb(const QString& event, const QString& message = {});
    void detachHelperForDisposal();
    QCoro::Task<channels::EncodableValue> callHost(QString method, channels::EncodableValue arguments,
                                                   std::optional<std::chrono::milliseconds> limit, QString* error);
    qint64 nowMs() const;

    SpeechToCursorOptions options_;
    std::unique_ptr<RecordingOverlay> overlay_;
    std::optional<HotkeyDefinition> hotkey_;
    std::optional<GlobalHotkeys::Id> registration_;
    SpeechToCursorTriggerMode triggerMode_ = SpeechToCursorTriggerMode::holdToTalk;
    int maxDurationSeconds_ = 300;
    bool isKeyHeld_ = false;
    bool isRecording_ = false;
    bool startInFlight_ = false;
    bool stopInFlight_ = false;
    bool releasedDuringStart_ = false;
    bool stopWhenCapturing_ = false;
    std::optional<qint64> lastTogglePress_;
    int hotkeyEventCounter_ = 0;
    std::optional<int> hotkeyEventNumber_;
    SpeechToCursorPhase phase_ = SpeechToCursorPhase::idle;
    QTimer maxDurationTimer_;
    QTimer processingTimer_;
    std::unique_ptr<WebSocketConnection> wsChannel_;
    std::unique_ptr<AudioHelper> audioHelper_;
    int audioHelperId_ = 0;
    int nextHelperId_ = 1;
    int liveHelpers_ = 0;
    std::optional<QCoro::Task<void>> pendingAudioCleanup_;
    QString microphoneName_ = QStringLiteral("Systemstandard");
    QList<QByteArray> preRoll_;
    qsizetype preRollBytes_ = 0;
    WebSocketConnection* readySocket_ = nullptr;
    std::optional<qint64> focusWindow_;
    std::function<bool()> inAppPaste_;
    bool accessibilityPromptShown_ = false;
    int pastesRunning_ = 0;
    bool disposed_ = false;
};

}  // namespace nuvra
