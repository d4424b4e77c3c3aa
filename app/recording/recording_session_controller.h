#pragma once

#include "recording/audio_helper.h"
#include "recording/field_redictation.h"
#include "recording/recording_state_data.h"
#include "recording/resilient_session_socket.h"
#include "settings/test_audio_asset.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace nuvra {

class FieldProtection;
class GlobalProviderContainer;
class PatientFormNotifier;
class Preferences;
class SessionPhaseNotifier;
class TranslationNotifier;
class VoiceModeNotifier;
class WebSocketConnection;

struct RecordingSessionControllerOptions {
    std::chrono::milliseconds finalTranscriptWait{1500};
    std::chrono::milliseconds batchWindow{100};
    std::chrono::milliseconds elapsedTick{1000};
    std::chrono::milliseconds microphoneRetryDelay{750};
    std::chrono::milliseconds testAudioSlicePause{50};
    int testAudioSliceBytes = 1024;
    // Milliseconds on a steady clock; the process's monotonic clock when empty.
    std::function<qint64()> nowMs{};
    // The backend's WebSocket base; the selected backend's when empty.
    std::function<QString()> webSocketBase{};
    // The signed-in session's token; getValidToken when empty.
    ResilientSessionSocket::TokenSource tokenSource{};
    // Asks the hosted auth client to refresh its session; the process-wide auth source when empty.
    std::function<QCoro::Task<void>()> refreshAuthSession{};
    // The stored consultation time of a patient in seconds (none when absent); `patients.dauer` when empty.
    std::function<QCoro::Task<std::expected<std::optional<qint64>, QString>>(QString patientId)> loadElapsedSeconds{};
    // The bytes of a test recording; the bundled resource when empty.
    std::function<std::expected<QByteArray, QString>(QString fileName)> loadTestAudio{};
    ResilientSessionSocketOptions socketOptions{};
    AudioHelperOptions audioOptions{};
    FieldRedictationOptions redictation{};
    // The process-wide store when null (and when it is set).
    Preferences* preferences = nullptr;
};

struct RecordingStartOptions {
    std::optional<QString> outputMode;
    std::optional<QString> outputModeRecommendation;
    std::optional<InputDevice> microphone;
    std::optional<QString> translationLanguage;
};

// Runs the live recording of one consultation: the session socket, the microphone or the test stream,
// the control messages, the batching of server texts, the elapsed time, and one cleanup for it all.
class RecordingSessionController : public QObject {
    Q_OBJECT
public:
    using MessageSink = std::function<void(const QString& text, const SessionStamp& stamp)>;
    using ErrorCallback = std::function<void(const QString& message)>;
    using CompletionCallback = std::function<void()>;

    RecordingSessionController(PatientFormNotifier* form, FieldProtection* protection, VoiceModeNotifier* voiceMode,
                               SessionPhaseNotifier* sessionPhase, TranslationNotifier* translation,
                               RecordingSessionControllerOptions options = {}, QObject* parent = nullptr);
    ~RecordingSessionController() override;

    // The controller of the process-wide container.
    static RecordingSessionController* of(GlobalProviderContainer& container);

    const RecordingStateData& state() const { return state_; }
    quint64 generation() const { return generation_; }
    // The live session the texts now arriving belong to.
    SessionStamp currentStamp() const;
    const std::optional<TemplateBinding>& templateBinding() const { return binding_; }
    ResilientSessionSocket* sessionSocket() const { return socket_; }
    AudioHelper* microphone() const { return microphone_; }
    // Re-dictation of one section, sharing this controller's state, microphone slot and error callback.
    FieldRedictation* redictation() const { return redictation_; }
    LiveRedictationText* liveRedictationText() const { return redictation_->liveText(); }
    // The re-dictation's socket, while one is open.
    WebSocketConnection* fieldChannel() const;
    int pendingBatchSize() const { return int(pendingBatch_.size()); }
    bool isFinalTranscriptTimerActive() const { return finalTranscriptTimer_.isActive(); }

    // The conversation page sets these before it starts a recording.
    void setMessageSink(MessageSink sink) { messageSink_ = std::move(sink); }
    void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
    void setCompletionCallback(CompletionCallback callback) { completionCallback_ = std::move(callback); }

    QCoro::Task<void> startRecording(QString patientId, RecordingStartOptions options = {});
    QCoro::Task<void> stopRecording(bool force = false);
    QCoro::Task<void> stopRecordingAndShowSendDialog();
    // A completion message of the dispatch; one of an older session changes nothing.
    void setIdle(const std::optional<SessionStamp>& stamp = std::nullopt);
    void cleanup(const QString& reason, bool notify, std::optional<quint64> generation = std::nullopt);
    // Binds the controller to the open patient (none: no patient, as a page goes). The same patient
    // only publishes again; another one starts a new generation with nothing of the old one's timing.
    void setPatient(const std::optional<QString>& patientId);
    void onPatientChanged(const QString& patientId) { setPatient(patientId); }
    // A template binding stored with the patient, unless one of this patient is already bound.
    void restoreTemplateBinding(const QStringList& keys, const std::optional<QJsonObject>& documentMap,
                                const QString& templateId, const QString& templateName);
    void setElapsedIfIdle(std::chrono::milliseconds elapsed);
    // Ends a re-dictation unconditionally (a page found it stuck).
    void forceResetFieldRecording();
    void setPendingAction(RecordingAction action);

    void bindTemplate(TemplateBinding binding);
    void clearTemplateBinding();
    QList<std::pair<QString, QString>> buildTemplateData() const;
    bool sendTemplateApplied(const QList<std::pair<QString, QString>>& data);
    // Drops the binding and its exempt keys, then tells the live session; true when it was sent.
    bool sendTemplateCleared();
    bool sendFieldProtectionEvent(bool edited, const QString& key);
    void resetVoiceAndPhase(const QString& reason);
    // The page is left: voice mode and phase reset, and a state with nothing of the last recording.
    void clearState();
    void closeFieldRecording(const QString& reason = QStringLiteral("Field recording complete"));
    void showMicrophoneError(const QString& code);
    QCoro::Task<void> dispose();

    // Session socket callbacks (the test stream uses the same ones with its own log prefix).
    void handleSocketText(const ResilientSessionSocket::Frame& frame);
    void processMessageBatch();
    void handleNoAudioWarning(const QString& state);
    void onSilenceWarning(double amplitude);
    void clearSilentAudio();

signals:
    void changed();

private:
    friend class FieldRedictation;
    struct PendingText {
        QString text;
        SessionStamp stamp;
    };
    using StartFailure = std::variant<MicrophoneStartException, QString>;

    qint64 now() const;
    Preferences* preferences() const;
    void publish(const RecordingStateChanges& changes);
    void giveError(const QString& message);
    QString webSocketBase() const;
    ResilientSessionSocket* createSocket(const QUrl& address, bool testAudio);
    QCoro::Task<std::expected<void, StartFailure>> startLive(QString patientId, RecordingStartOptions options,
                                                             quint64 session);
    QCoro::Task<std::expected<std::optional<InputDevice>, QString>> selectSavedMicrophone();
    QCoro::Task<std::expected<void, MicrophoneStartException>> startMicrophoneWithRetry(
        std::optional<InputDevice> device);
    QCoro::Task<void> startElapsedTimer(QString patientId);
    std::chrono::milliseconds elapsedNow() const;
    void stopStopwatch();
    void onSocketStateChanged(ConnectionState connection, bool testAudio);
    void onSocketFailed(const QString& reason, bool testAudio);
    void onAudioDropped(double seconds);
    void onAudioFormatAnomaly(const QString& detail);
    void sendAudioConfigDefault();
    void replayTemplateApplied();
    void resendFieldLocks();
    void onFieldProtectionChanged();
    void relayChunk(const QByteArray& chunk);
    void onStopDelivered(quint64 session);
    void startFinalTranscriptTimer();
    void releaseMicrophone();
    static QCoro::Task<void> stopAndDisposeMicrophone(QPointer<AudioHelper> microphone);

    // Test stream.
    QCoro::Task<std::expected<void, QString>> startTestAudioRecording(QString patientId, std::optional<QString> translate,
                                                                      quint64 session);
    QCoro::Task<void> streamTestAudio(quint64 streamToken);
    void stopTestAudioStream();

    QPointer<PatientFormNotifier> form_;
    QPointer<FieldProtection> protection_;
    QPointer<VoiceModeNotifier> voiceMode_;
    QPointer<SessionPhaseNotifier> sessionPhase_;
    QPointer<TranslationNotifier> translation_;
    RecordingSessionControllerOptions options_;

    RecordingStateData state_;
    QPointer<ResilientSessionSocket> socket_;
    QPointer<AudioHelper> microphone_;
    bool testAudioSession_ = false;

    FieldRedictation* redictation_ = nullptr;  // child
    // Re-dictation's channel; it is opened by the section's re-dictation and closed by this cleanup.
    QPointer<WebSocketConnection> fieldChannel_;
    std::optional<QString> fieldRequestId_;
    std::optional<QString> fieldName_;
    std::optional<QString> fieldPatient_;

    QTimer finalTranscriptTimer_;
    quint64 finalTimerGeneration_ = 0;
    QTimer batchTimer_;
    QList<PendingText> pendingBatch_;
    std::optional<TemplateBinding> binding_;

    std::optional<qint64> stopwatchStartedAt_;
    std::chrono::milliseconds elapsedBase_{0};
    QTimer elapsedTicker_;
    quint64 tickerGeneration_ = 0;
    quint64 generation_ = 0;
    // Counts recordings; stamps their texts.
    quint64 session_ = 0;
    // The stop has been handed to the socket but is not yet on an open connection.
    bool stopPending_ = false;
    QSet<QString> lockedKeys_;

    MessageSink messageSink_;
    ErrorCallback errorCallback_;
    CompletionCallback completionCallback_;
};

}  // namespace nuvra
