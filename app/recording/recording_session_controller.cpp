#include "recording/recording_session_controller.h"

#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"
#include "record/patient_row_store.h"
#include "record/session_protocol.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "ui/app_translator.h"
#include "ui/route_table.h"
#include "ui/toast.h"

#include <QFile>
#include <QLocale>
#include <QJsonValue>

#include <qcoro/qcorotimer.h>

#include <exception>

namespace nuvra {

namespace sp = session_protocol;

namespace {

// The test stream's mark is process-wide; each stream holds its own token, so a stream that was
// stopped never takes over the mark of the one started after it.
quint64 g_activeTestStream = 0;
constexpr std::chrono::milliseconds kFieldCloseWait{5000};
quint64 g_testStreamCounter = 0;

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString stateText(RecordingState state)
{
    return toString(state);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

// Seconds as the doctor reads them in the page's language ("1,5" in German).
QString localSeconds(const AppTranslator& translator, double seconds)
{
    return QLocale(translator.language()).toString(seconds, 'f', 1);
}

QCoro::Task<std::optional<QString>> defaultToken()
{
    co_return co_await getValidToken();
}

QCoro::Task<void> defaultRefresh()
{
    AuthSessionSource& source = AuthSessionSource::instance();
    if (!source.currentSession()) {
        co_return;
    }
    const auto refreshed = co_await source.refreshSession();
    if (!refreshed) {
        log(QStringLiteral("[AUTH] Session re-check failed: ") + refreshed.error());
    }
}

QCoro::Task<std::expected<std::optional<qint64>, QString>> defaultElapsedSeconds(QString patientId)
{
    const std::shared_ptr<PatientRowStore> tables = PatientRowStore::current();
    if (!tables) {
        co_return std::unexpected(QStringLiteral("no patient tables"));
    }
    const auto row = co_await tables->selectPatient(patientId, QStringLiteral("dauer"));
    if (!row) {
        // No row is "at most one row" coming back empty.
        if (row.error().code == QLatin1StringView("PGRST116")) {
            co_return std::optional<qint64>();
        }
        co_return std::unexpected(row.error().toString());
    }
    const QJsonValue dauer = row->value(QStringLiteral("dauer"));
    if (!dauer.isDouble()) {
        co_return std::optional<qint64>();
    }
    co_return std::optional<qint64>(qint64(dauer.toDouble()));
}

std::optional<QString> statusOf(const json::Object& message)
{
    const json::Value* status = message.find(QStringLiteral("status"));
    if (!status) {
        return std::nullopt;
    }
    return json::textOf(*status);
}

}  // namespace

RecordingSessionController::RecordingSessionController(PatientFormNotifier* form, FieldProtection* protection,
                                                       VoiceModeNotifier* voiceMode, SessionPhaseNotifier* sessionPhase,
                                                       TranslationNotifier* translation,
                                                       RecordingSessionControllerOptions options, QObject* parent)
    : QObject(parent), form_(form), protection_(protection), voiceMode_(voiceMode), sessionPhase_(sessionPhase),
      translation_(translation), options_(std::move(options))
{
    redictation_ = new FieldRedictation(this, options_.redictation);
    finalTranscriptTimer_.setSingleShot(true);
    connect(&finalTranscriptTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("[RECORDING] Final transcript timeout reached"));
        if (state_.state == RecordingState::waitingForTranscript) {
            cleanup(QStringLiteral("Final transcript timeout"), true, finalTimerGeneration_);
        }
    });
    batchTimer_.setSingleShot(true);
    connect(&batchTimer_, &QTimer::timeout, this, &RecordingSessionController::processMessageBatch);
    elapsedTicker_.setInterval(options_.elapsedTick);
    connect(&elapsedTicker_, &QTimer::timeout, this, [this] {
        if (generation_ != tickerGeneration_) {
            elapsedTicker_.stop();
            return;
        }
        publish({.elapsed = elapsedNow()});
    });
    if (protection_) {
        lockedKeys_ = protection_->state().lockedKeys;
        connect(protection_, &FieldProtection::changed, this, &RecordingSessionController::onFieldProtectionChanged);
    }
}

RecordingSessionController::~RecordingSessionController()
{
    if (state_.state != RecordingState::idle || socket_ || microphone_) {
        log(QStringLiteral("[CLEANUP] Disposing recording state provider"));
        finalTranscriptTimer_.stop();
        batchTimer_.stop();
        pendingBatch_.clear();
        stopTestAudioStream();
        if (socket_) {
            socket_->disposeLater();
            socket_ = nullptr;
        }
        releaseMicrophone();
    }
}

WebSocketConnection* RecordingSessionController::fieldChannel() const
{
    return fieldChannel_.data();
}

qint64 RecordingSessionController::now() const
{
    return options_.nowMs ? options_.nowMs() : steadyNowMs();
}

Preferences* RecordingSessionController::preferences() const
{
    if (options_.preferences) {
        return options_.preferences;
    }
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

SessionStamp RecordingSessionController::currentStamp() const
{
    return SessionStamp{session_, state_.patientId.value_or(QString())};
}

void RecordingSessionController::publish(const RecordingStateChanges& changes)
{
    RecordingStateData next = state_.copyWith(changes);
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    emit changed();
}

void RecordingSessionController::clearState()
{
    resetVoiceAndPhase(QStringLiteral("clearState"));
    if (state_ == RecordingStateData{}) {
        return;
    }
    state_ = RecordingStateData{};
    emit changed();
}

void RecordingSessionController::giveError(const QString& message)
{
    if (errorCallback_) {
        errorCallback_(message);
    } else {
        log(QStringLiteral("[RECORDING] Error without a page to show it: ") + message);
    }
}

QString RecordingSessionController::webSocketBase() const
{
    return options_.webSocketBase ? options_.webSocketBase() : backendWebSocketBaseUrl();
}

ResilientSessionSocket* RecordingSessionController::createSocket(const QUrl& address, bool testAudio)
{
    QPointer<RecordingSessionController> self(this);
    auto tokenSource = options_.tokenSource ? options_.tokenSource : ResilientSessionSocket::TokenSource(defaultToken);
    auto* socket = new ResilientSessionSocket(
        address, std::move(tokenSource),
        [self](const ResilientSessionSocket::Frame& frame) {
            if (self) {
                self->handleSocketText(frame);
            }
        },
        [self, testAudio](ConnectionState state) {
            if (self) {
                self->onSocketStateChanged(state, testAudio);
            }
        },
        [self, testAudio](const QString& reason) {
            if (self) {
                self->onSocketFailed(reason, testAudio);
            }
        },
        options_.socketOptions);
    socket->setDropCallback([self](qint64, double seconds) {
        if (self) {
            self->onAudioDropped(seconds);
        }
    });
    return socket;
}

// --- start ---------------------------------------------------------------------------------------

QCoro::Task<void> RecordingSessionController::startRecording(QString patientId, RecordingStartOptions options)
{
    QPointer<RecordingSessionController> self(this);
    log(QStringLiteral("[RECORDING] State change: ") + stateText(state_.state) + QStringLiteral(" → connecting"));
    if (patientId.isEmpty()) {
        log(QStringLiteral("[RECORDING] Error: Patient ID is empty"));
        giveError(QStringLiteral("Aufnahme nicht möglich: Patienten-ID fehlt."));
        co_return;
    }
    if (state_.state != RecordingState::idle) {
        log(QStringLiteral("[RECORDING] Warning: Already in state ") + stateText(state_.state) +
            QStringLiteral(", ignoring start request"));
        co_return;
    }
    const quint64 session = ++session_;
    stopPending_ = false;
    publish({.state = RecordingState::connecting,
             .patientId = std::optional<QString>(patientId),
             .pendingAction = RecordingAction::none,
             .silentAudioDetected = false});
    resetVoiceAndPhase(QStringLiteral("recording start"));
    try {
        if (translation_) {
            if (!options.translationLanguage) {
                translation_->stopSession();
            } else {
                translation_->startSession(options.translationLanguage);
            }
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[RECORDING] translation reset failed (non-fatal): ") + QString::fromUtf8(error.what()));
    }

    Preferences* prefs = preferences();
    if (prefs && prefs->getBool(QStringLiteral("use_test_audio")).value_or(false)) {
        log(QStringLiteral("[RECORDING] 🎵 Test audio mode activated"));
        const auto started = co_await startTestAudioRecording(patientId, options.translationLanguage, session);
        if (!self || session != session_) {
            co_return;
        }
        if (!started) {
            log(QStringLiteral("[RECORDING] Test audio failed: ") + started.error());
            publish({.state = RecordingState::idle});
            giveError(QStringLiteral("Test audio playback failed: ") + started.error());
            cleanup(QStringLiteral("Error during start."), false);
        }
        co_return;
    }

    const auto started = co_await startLive(patientId, options, session);
    if (!self || session != session_ || state_.state != RecordingState::connecting) {
        // Cancelled while starting: the cancel has cleaned up.
        co_return;
    }
    if (started) {
        co_return;
    }
    if (const auto* microphone = std::get_if<MicrophoneStartException>(&started.error())) {
        log(QStringLiteral("[RECORDING] Error during start: ") + microphone->toString());
        showMicrophoneError(microphone->code);
    } else {
        const QString text = std::get<QString>(started.error());
        log(QStringLiteral("[RECORDING] Error during start: ") + text);
        giveError(QStringLiteral("Failed to start: ") + text);
    }
    publish({.state = RecordingState::idle});
    cleanup(QStringLiteral("Error during start."), false);
}

QCoro::Task<std::expected<void, RecordingSessionController::StartFailure>> RecordingSessionController::startLive(
    QString patientId, RecordingStartOptions options, quint64 session)
{
    QPointer<RecordingSessionController> self(this);
    const auto abandoned = [&] { return !self || session != session_ || state_.state != RecordingState::connecting; };

    const QUrl address = sp::sessionUrl(webSocketBase(), patientId,
                                        {options.outputMode, options.outputModeRecommendation, options.translationLanguage});
    log(QStringLiteral("[WEBSOCKET] Connecting with resilience to: ") + address.toString());
    QPointer<ResilientSessionSocket> socket = createSocket(address, false);
    socket_ = socket;
    testAudioSession_ = false;
    const auto connected = co_await socket->connect();
    if (abandoned()) {
        co_return std::unexpected(StartFailure(QStringLiteral("cancelled")));
    }
    if (!connected) {
        co_return std::unexpected(StartFailure(connected.error()));
    }
    log(QStringLiteral("[WEBSOCKET] Connected successfully with resilience"));

    log(QStringLiteral("[RECORDING] Starting microphone recording..."));
    std::optional<InputDevice> device = options.microphone;
    if (!device) {
        const auto saved = co_await selectSavedMicrophone();
        if (abandoned()) {
            co_return std::unexpected(StartFailure(QStringLiteral("cancelled")));
        }
        if (!saved) {
            co_return std::unexpected(StartFailure(saved.error()));
        }
        device = *saved;
    }

    auto* microphone = new AudioHelper(
        [self](const QByteArray& chunk) {
            if (self) {
                self->relayChunk(chunk);
            }
        },
        [self] {
            if (self) {
                self->clearSilentAudio();
            }
        },
        [self](double amplitude) {
            if (self) {
                self->onSilenceWarning(amplitude);
            }
        },
        {},
        [self](const QString& detail) {
            if (self) {
                self->onAudioFormatAnomaly(detail);
            }
        },
        options_.audioOptions);
    microphone_ = microphone;
    const auto micStarted = co_await startMicrophoneWithRetry(device);
    if (abandoned()) {
        co_return std::unexpected(StartFailure(QStringLiteral("cancelled")));
    }
    if (!micStarted) {
        co_return std::unexpected(StartFailure(micStarted.error()));
    }
    log(QStringLiteral("[RECORDING] Microphone recording started with device: ") +
        (device ? device->label : QStringLiteral("default")));

    const NegotiatedAudioFormat& format = microphone_->format();
    if (format.sampleRate.value_or(0) > 0 && socket_) {
        socket_->sendText(sp::measuredAudioConfig(*format.sampleRate, format.channels, format.bitsPerSample));
        log(QStringLiteral("[WEBSOCKET] Sent negotiated audio config: %1Hz %2ch (from MF)")
                .arg(*format.sampleRate)
                .arg(format.channels.value_or(1)));
    }
    log(QStringLiteral("[RECORDING] State change: connecting → recording"));
    publish({.state = RecordingState::recording});
    startElapsedTimer(patientId);
    co_return {};
}

QCoro::Task<std::expected<std::optional<InputDevice>, QString>> RecordingSessionController::selectSavedMicrophone()
{
    Preferences* prefs = preferences();
    const std::optional<QString> saved = prefs ? prefs->getString(QStringLiteral("selected_mic_id")) : std::nullopt;
    if (!saved) {
        log(QStringLiteral("[RECORDING] No saved microphone preference found"));
        co_return std::optional<InputDevice>();
    }
    // A recorder of its own for the listing, released in every case.
    auto recorder = std::make_unique<NativeRecorder>(options_.audioOptions.messenger);
    const auto devices = co_await recorder->listInputDevices();
    const auto released = co_await recorder->dispose();
    if (!released) {
        log(QStringLiteral("[RECORDING] Releasing the device-listing recorder failed: ") + released.error().toString());
    }
    if (!devices) {
        co_return std::unexpected(devices.error().toString());
    }
    for (const InputDevice& device : *devices) {
        if (findDeviceById(device, *saved)) {
            log(QStringLiteral("[RECORDING] Found saved microphone: ") + device.label);
            co_return std::optional<InputDevice>(device);
        }
    }
    log(QStringLiteral("[RECORDING] Saved microphone ID not found in available devices: ") + *saved);
    co_return std::optional<InputDevice>();
}

QCoro::Task<std::expected<void, MicrophoneStartException>> RecordingSessionController::startMicrophoneWithRetry(
    std::optional<InputDevice> device)
{
    const QString denied = QString::fromLatin1(MicrophoneStartException::kPermissionPermanentlyDenied);
    const QString unavailable = QString::fromLatin1(MicrophoneStartException::kDeviceUnavailable);
    const auto isDenied = [](const RecorderFailure& failure) {
        return failure.code == QLatin1StringView("0x80070005") ||
               failure.message == QLatin1StringView("Microphone permission not granted");
    };
    QPointer<AudioHelper> microphone = microphone_;
    const std::chrono::milliseconds retryDelay = options_.microphoneRetryDelay;
    const MicrophoneStartException gone{unavailable, QStringLiteral("The microphone capture was released")};
    if (!microphone) {
        co_return std::unexpected(gone);
    }
    const auto permission = co_await microphone->hasPermission();
    if (!microphone) {
        co_return std::unexpected(gone);
    }
    if (!permission) {
        co_return std::unexpected(MicrophoneStartException{unavailable, permission.error().toString()});
    }
    if (!*permission) {
        co_return std::unexpected(MicrophoneStartException{denied, std::nullopt});
    }
    const auto first = co_await microphone->startRecording(device);
    if (!microphone) {
        co_return std::unexpected(gone);
    }
    if (first) {
        co_return {};
    }
    if (isDenied(first.error())) {
        co_return std::unexpected(MicrophoneStartException{denied, first.error().toString()});
    }
    log(QStringLiteral("[RECORDING] Microphone activate failed: ") + first.error().toString() +
        QStringLiteral(" - retrying once in %1ms").arg(retryDelay.count()));
    co_await PendingWork::sleep(microphone, retryDelay);
    if (!microphone) {
        co_return std::unexpected(gone);
    }
    const auto second = co_await microphone->startRecording(device);
    if (!microphone) {
        co_return std::unexpected(gone);
    }
    if (second) {
        co_return {};
    }
    co_return std::unexpected(
        MicrophoneStartException{isDenied(second.error()) ? denied : unavailable, second.error().toString()});
}

// --- elapsed time --------------------------------------------------------------------------------

std::chrono::milliseconds RecordingSessionController::elapsedNow() const
{
    const qint64 running = stopwatchStartedAt_ ? now() - *stopwatchStartedAt_ : 0;
    return elapsedBase_ + std::chrono::milliseconds(running);
}

void RecordingSessionController::stopStopwatch()
{
    stopwatchStartedAt_.reset();
}

QCoro::Task<void> RecordingSessionController::startElapsedTimer(QString patientId)
{
    QPointer<RecordingSessionController> self(this);
    const quint64 generation = generation_;
    const quint64 session = session_;
    auto loader = options_.loadElapsedSeconds ? options_.loadElapsedSeconds : defaultElapsedSeconds;
    const auto stored = co_await loader(patientId);
    if (!self || generation != generation_) {
        co_return;
    }
    // The recording may have ended while the time was read; an ended one gets no ticker.
    if (session != session_ || state_.state == RecordingState::idle) {
        co_return;
    }
    qint64 seconds = 0;
    if (stored) {
        seconds = stored->value_or(0);
    } else {
        log(QStringLiteral("[TIMER] Could not fetch dauer: ") + stored.error());
    }
    elapsedBase_ = std::chrono::seconds(seconds);
    stopwatchStartedAt_ = now();
    elapsedTicker_.stop();
    tickerGeneration_ = generation;
    elapsedTicker_.start();
}

// --- stop ----------------------------------------------------------------------------------------

QCoro::Task<void> RecordingSessionController::stopRecording(bool force)
{
    QPointer<RecordingSessionController> self(this);
    const quint64 generation = generation_;
    log(QStringLiteral("[RECORDING] Stop requested. Force: ") + flag(force) + QStringLiteral(", Current state: ") +
        stateText(state_.state));
    if (state_.targetFieldName) {
        // A section is being re-dictated: only its own stop ends the speaking, and a forced stop ends it all,
        // the host's recorder included, before the caller goes on (a patient row may go next).
        if (force) {
            co_await redictation_->completeAndRelease();
        } else {
            log(QStringLiteral("[RECORDING] Stop ignored: a section is being re-dictated"));
        }
        co_return;
    }
    if (state_.state == RecordingState::connecting) {
        log(QStringLiteral("[RECORDING] Cancelling connection attempt"));
        cleanup(QStringLiteral("Connection cancelled by user"), false, generation);
        if (state_.state != RecordingState::idle) {
            publish({.state = RecordingState::idle});
        }
        co_return;
    }
    if (state_.state == RecordingState::recording || state_.state == RecordingState::reconnecting) {
        QPointer<AudioHelper> microphone = microphone_;
        microphone_ = nullptr;
        if (microphone) {
            co_await microphone->stopRecording();
            stopAndDisposeMicrophone(microphone);
            if (!self) {
                co_return;
            }
            log(QStringLiteral("[RECORDING] Microphone recording stopped"));
        }
        stopTestAudioStream();
        log(QStringLiteral("[RECORDING] Test audio streaming stopped"));
        const bool stillRunning =
            state_.state == RecordingState::recording || state_.state == RecordingState::reconnecting;
        if (!force && stillRunning) {
            const RecordingState before = state_.state;
            bool delivered = true;
            if (socket_) {
                stopPending_ = true;
                const quint64 session = session_;
                const bool sentNow = socket_->sendControlFrame(sp::recordingStoppedFrame(), [self, session] {
                    if (self) {
                        self->onStopDelivered(session);
                    }
                });
                delivered = sentNow;
                if (sentNow) {
                    log(QStringLiteral("[WEBSOCKET] Sent recording_stopped via resilience service"));
                } else {
                    // Not on the wire yet: it waits in the socket's buffer behind the audio.
                    log(QStringLiteral("[WEBSOCKET] recording_stopped buffered via resilience service (connection down, "
                                       "%1 bytes of audio ahead of it)")
                            .arg(socket_->undeliveredAudioBytes()));
                }
            } else if (fieldChannel_ && fieldChannel_->isOpen()) {
                if (fieldChannel_->sendText(sp::recordingStoppedText())) {
                    log(QStringLiteral("[WEBSOCKET] Sent recording_stopped control message"));
                } else {
                    log(QStringLiteral("[WEBSOCKET] Error sending recording_stopped: the channel did not take the frame"));
                }
            }
            log(QStringLiteral("[RECORDING] State change: ") + stateText(before) + QStringLiteral(" → waitingForTranscript"));
            publish({.state = RecordingState::waitingForTranscript});
            finalTimerGeneration_ = generation;
            if (delivered) {
                stopPending_ = false;
                startFinalTranscriptTimer();
            }
            log(QStringLiteral("[RECORDING] Waiting for final transcript..."));
            co_return;
        }
        if (!force) {
            co_return;
        }
    }
    if (!force) {
        co_return;
    }
    log(QStringLiteral("[RECORDING] Force closing, cleaning up resources"));
    finalTranscriptTimer_.stop();
    if (!pendingBatch_.isEmpty()) {
        log(QStringLiteral("[RECORDING] Dropping %1 pending messages on force-close").arg(pendingBatch_.size()));
        pendingBatch_.clear();
    }
    batchTimer_.stop();
    cleanup(QStringLiteral("Forced stop"), state_.state != RecordingState::idle, generation);
}

void RecordingSessionController::onStopDelivered(quint64 session)
{
    if (session != session_ || !stopPending_) {
        return;
    }
    stopPending_ = false;
    if (state_.state == RecordingState::waitingForTranscript) {
        log(QStringLiteral("[WEBSOCKET] Buffered recording_stopped reached the server"));
        startFinalTranscriptTimer();
    }
}

void RecordingSessionController::startFinalTranscriptTimer()
{
    finalTranscriptTimer_.start(options_.finalTranscriptWait);
}

QCoro::Task<void> RecordingSessionController::stopRecordingAndShowSendDialog()
{
    QPointer<RecordingSessionController> self(this);
    log(QStringLiteral("[RECORDING] stopRecordingAndShowSendDialog invoked. Current state: ") + stateText(state_.state));
    try {
        if (state_.state == RecordingState::recording) {
            co_await stopRecording(false);
        } else if (state_.state != RecordingState::idle) {
            co_await stopRecording(true);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[RECORDING] Error stopping before showing send dialog: ") + QString::fromUtf8(error.what()));
    }
    if (self) {
        publish({.pendingAction = RecordingAction::shouldShowSendDialog});
    }
}

void RecordingSessionController::setPendingAction(RecordingAction action)
{
    publish({.pendingAction = action});
}

void RecordingSessionController::setIdle(const std::optional<SessionStamp>& stamp)
{
    if (state_.state == RecordingState::idle) {
        return;
    }
    // The consultation's completion, queued behind its end, is not the re-dictation's.
    if (state_.targetFieldName) {
        log(QStringLiteral("[RECORDING] Ignoring a completion while a section is being re-dictated"));
        return;
    }
    // A completion still queued from an earlier recording must not end this one.
    if (stamp && stamp->session != session_) {
        log(QStringLiteral("[RECORDING] Ignoring completion of an earlier recording (session %1, current %2)")
                .arg(stamp->session)
                .arg(session_));
        return;
    }
    log(QStringLiteral("[RECORDING] State change: ") + stateText(state_.state) + QStringLiteral(" → idle (via setIdle)"));
    cleanup(QStringLiteral("setIdle"), true);
}

// --- cleanup -------------------------------------------------------------------------------------

void RecordingSessionController::releaseMicrophone()
{
    QPointer<AudioHelper> microphone = microphone_;
    microphone_ = nullptr;
    if (microphone) {
        stopAndDisposeMicrophone(microphone);
    }
}

QCoro::Task<void> RecordingSessionController::stopAndDisposeMicrophone(QPointer<AudioHelper> microphone)
{
    if (!microphone) {
        co_return;
    }
    // Stopping also releases the recorder id on the host, so no recorder is left behind.
    co_await microphone->dispose();
    if (microphone) {
        microphone->deleteLater();
    }
}

void RecordingSessionController::cleanup(const QString& reason, bool notify, std::optional<quint64> generation)
{
    log(QStringLiteral("[CLEANUP] Starting cleanup: ") + reason);
    if (!pendingBatch_.isEmpty()) {
        batchTimer_.stop();
        processMessageBatch();
    }
    if (socket_) {
        log(QStringLiteral("[CLEANUP] Disposing resilience service"));
        QPointer<ResilientSessionSocket> socket = socket_;
        socket_ = nullptr;
        socket->disposeLater();
    }
    if (fieldChannel_ || fieldRequestId_) {
        log(QStringLiteral("[CLEANUP] Closing WebSocket channel"));
        closeFieldRecording(reason);
    }
    finalTranscriptTimer_.stop();
    batchTimer_.stop();
    const std::chrono::milliseconds elapsed = stopwatchStartedAt_ ? elapsedNow() : state_.elapsed;
    stopStopwatch();
    elapsedTicker_.stop();
    releaseMicrophone();
    stopTestAudioStream();
    log(QStringLiteral("[CLEANUP] Test audio streaming stopped"));
    stopPending_ = false;
    if (generation && *generation != generation_) {
        log(QStringLiteral("[CLEANUP] Generation mismatch (%1 vs %2), skipping state update").arg(*generation).arg(generation_));
        return;
    }
    log(QStringLiteral("[RECORDING] State change: ") + stateText(state_.state) + QStringLiteral(" → idle"));
    publish({.state = RecordingState::idle, .elapsed = elapsed});
    resetVoiceAndPhase(QStringLiteral("cleanup"));
    if (notify && completionCallback_) {
        completionCallback_();
    }
    log(QStringLiteral("[CLEANUP] Cleanup complete"));
}

void RecordingSessionController::closeFieldRecording(const QString& reason)
{
    if (QPointer<WebSocketConnection> channel = fieldChannel_) {
        fieldChannel_ = nullptr;
        // Nothing of the socket reaches the run any more; the socket goes once its close is answered.
        channel->disconnect(redictation_);
        if (channel->hasClosed()) {
            channel->deleteLater();
        } else {
            connect(channel, &WebSocketConnection::closed, channel, [channel] {
                if (channel) {
                    channel->deleteLater();
                }
            });
            // A peer that never answers the close is dropped.
            QTimer::singleShot(kFieldCloseWait, channel, [channel] {
                if (channel) {
                    channel->abort();
                }
            });
            channel->close(1000, reason);
        }
    }
    fieldChannel_ = nullptr;
    fieldRequestId_.reset();
    fieldName_.reset();
    fieldPatient_.reset();
}

void RecordingSessionController::resetVoiceAndPhase(const QString& reason)
{
    try {
        if (voiceMode_) {
            voiceMode_->reset();
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[RECORDING] voice_mode reset failed during ") + reason + QStringLiteral(" (non-fatal): ") +
            QString::fromUtf8(error.what()));
    }
    try {
        if (sessionPhase_) {
            sessionPhase_->reset();
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[RECORDING] session_phase reset failed during ") + reason + QStringLiteral(" (non-fatal): ") +
            QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> RecordingSessionController::dispose()
{
    log(QStringLiteral("[CLEANUP] Disposing recording state provider"));
    co_await stopRecording(true);
}

void RecordingSessionController::setPatient(const std::optional<QString>& patientId)
{
    if (state_.patientId == patientId) {
        emit changed();
        return;
    }
    if (binding_ && binding_->patientId && binding_->patientId != patientId) {
        binding_.reset();
        if (protection_) {
            try {
                protection_->markTemplateKeys({});
            } catch (const std::exception& error) {
                log(QStringLiteral("[TEMPLATE] exempt-key sync failed (non-fatal): ") + QString::fromUtf8(error.what()));
            }
        }
    }
    ++generation_;
    elapsedTicker_.stop();
    stopStopwatch();
    elapsedBase_ = std::chrono::milliseconds(0);
    batchTimer_.stop();
    pendingBatch_.clear();
    resetVoiceAndPhase(QStringLiteral("patient switch"));
    publish({.patientId = patientId, .elapsed = std::chrono::milliseconds(0)});
}

void RecordingSessionController::restoreTemplateBinding(const QStringList& keys,
                                                        const std::optional<QJsonObject>& documentMap,
                                                        const QString& templateId, const QString& templateName)
{
    if (binding_ && binding_->patientId == state_.patientId) {
        return;
    }
    if (keys.isEmpty() && !documentMap) {
        return;
    }
    binding_ = TemplateBinding{.templateId = templateId,
                               .templateName = templateName,
                               .categoryKeys = keys,
                               .patientId = state_.patientId,
                               .documentMap = documentMap,
                               .wordImport = std::nullopt};
    if (protection_) {
        try {
            protection_->markTemplateKeys(QSet<QString>(keys.begin(), keys.end()));
        } catch (const std::exception& error) {
            log(QStringLiteral("[TEMPLATE] exempt-key sync failed (non-fatal): ") + QString::fromUtf8(error.what()));
        }
    }
    log(QStringLiteral("[TEMPLATE] Restored persisted template binding"));
}

void RecordingSessionController::setElapsedIfIdle(std::chrono::milliseconds elapsed)
{
    if (state_.state == RecordingState::idle) {
        publish({.elapsed = elapsed});
    }
}

void RecordingSessionController::forceResetFieldRecording()
{
    log(QStringLiteral("[FIELD_RECORDING] Force resetting field recording state"));
    // The slot is emptied at once; the stop runs on its own, and its failure is only logged.
    releaseMicrophone();
    closeFieldRecording(QStringLiteral("Force reset"));
    redictation_->forget();
    publish({.state = RecordingState::idle,
             .targetFieldName = std::optional<QString>(),
             .fieldCurrentContent = std::optional<QString>(),
             .fieldPatientId = std::optional<QString>()});
    log(QStringLiteral("[FIELD_RECORDING] Field recording state force reset complete"));
}

// --- socket callbacks ----------------------------------------------------------------------------

void RecordingSessionController::onSocketStateChanged(ConnectionState connection, bool testAudio)
{
    const QString prefix = testAudio ? QStringLiteral("[TEST_AUDIO] ") : QStringLiteral("[RECORDING] ");
    if (connection == ConnectionState::reconnecting) {
        // After the stop the state stays waitingForTranscript; the socket keeps the stop in order.
        if (state_.state == RecordingState::recording) {
            log(prefix + QStringLiteral("State change: ") + stateText(state_.state) + QStringLiteral(" → reconnecting"));
            publish({.state = RecordingState::reconnecting});
        } else {
            log(prefix + QStringLiteral("Connection lost in state ") + stateText(state_.state) + QStringLiteral(", reconnecting"));
        }
        return;
    }
    if (connection != ConnectionState::connected) {
        return;
    }
    sendAudioConfigDefault();
    replayTemplateApplied();
    resendFieldLocks();
    if (state_.state == RecordingState::reconnecting) {
        log(prefix + QStringLiteral("State change: reconnecting → recording"));
        if (!testAudio && translation_) {
            translation_->keepTurnsAcrossReconnect();
        }
        publish({.state = RecordingState::recording});
    }
}

void RecordingSessionController::onSocketFailed(const QString& reason, bool testAudio)
{
    const QString prefix = testAudio ? QStringLiteral("[TEST_AUDIO] ") : QStringLiteral("[WEBSOCKET] ");
    const qint64 undelivered = socket_ ? socket_->undeliveredAudioBytes() : 0;
    const bool stopLost = stopPending_;
    QString message;
    if (reason == QLatin1StringView("AUTH_EXPIRED")) {
        log(prefix + QStringLiteral("Reconnection failed: authentication expired"));
        message = reason;
        auto refresh = options_.refreshAuthSession ? options_.refreshAuthSession : std::function<QCoro::Task<void>()>(defaultRefresh);
        refresh();
    } else if (reason == QLatin1StringView("POLICY_VIOLATION")) {
        log(prefix + QStringLiteral("Session rejected by server (policy violation)"));
        message = QStringLiteral("SESSION_REJECTED");
    } else {
        log(prefix + QStringLiteral("Reconnection failed after ") + reason + QStringLiteral(" seconds"));
        message = QStringLiteral("CONNECTION_LOST:") + reason;
    }
    giveError(message);
    if (undelivered > 0 || stopLost) {
        const double seconds = double(undelivered) / double(options_.socketOptions.audioBytesPerSecond);
        log(QStringLiteral("[RECORDING] %1 bytes (%2 s) of audio never reached the server%3")
                .arg(undelivered)
                .arg(secondsText(seconds))
                .arg(stopLost ? QStringLiteral(", nor did recording_stopped") : QString()));
        const AppTranslator translator = AppTranslator::of(this);
        giveError(undelivered > 0 ? translator.translateWith("error.recording.audioNotDelivered",
                                                             {{"seconds", localSeconds(translator, seconds)}})
                                  : translator.translate("error.recording.stopNotDelivered"));
    }
    // The completion saves the record, with what did arrive.
    cleanup(QStringLiteral("Reconnection failed"), true);
}

void RecordingSessionController::onAudioDropped(double seconds)
{
    const AppTranslator translator = AppTranslator::of(this);
    giveError(translator.translateWith("error.recording.audioDropped", {{"seconds", localSeconds(translator, seconds)}}));
}

void RecordingSessionController::sendAudioConfigDefault()
{
    if (!socket_) {
        log(QStringLiteral("[WEBSOCKET] Cannot send audio config - resilience service not available"));
        return;
    }
    if (socket_->sendText(sp::defaultAudioConfig())) {
        log(QStringLiteral("[WEBSOCKET] Sent audio configuration as TEXT: 16kHz, mono, PCM16"));
    } else {
        log(QStringLiteral("[WEBSOCKET] Error sending audio config via resilience: the connection did not take it"));
    }
}

void RecordingSessionController::onAudioFormatAnomaly(const QString& detail)
{
    log(QStringLiteral("[RECORDING] Audio format anomaly: ") + detail);
    if (!microphone_) {
        return;
    }
    const NegotiatedAudioFormat& format = microphone_->format();
    if (!format.sampleRate) {
        return;
    }
    const QString config = sp::measuredAudioConfig(*format.sampleRate, format.channels, format.bitsPerSample);
    bool sent = false;
    if (fieldChannel_ && fieldRequestId_) {
        sent = fieldChannel_->isOpen() && fieldChannel_->sendText(config);
    } else if (socket_) {
        sent = socket_->sendText(config);
    }
    if (sent) {
        log(QStringLiteral("[WEBSOCKET] Sent corrected audio config: %1Hz %2ch (measured)")
                .arg(*format.sampleRate)
                .arg(format.channels.value_or(1)));
    }
}

void RecordingSessionController::relayChunk(const QByteArray& chunk)
{
    if (socket_ &&
        (state_.state == RecordingState::recording || state_.state == RecordingState::reconnecting)) {
        socket_->sendAudio(chunk);
    }
}

void RecordingSessionController::onSilenceWarning(double amplitude)
{
    log(QStringLiteral("[RECORDING] Silent audio detected callback triggered, amplitude: ") + QString::number(amplitude));
    publish({.silentAudioDetected = true});
}

void RecordingSessionController::clearSilentAudio()
{
    if (!state_.silentAudioDetected) {
        return;
    }
    log(QStringLiteral("[RECORDING] Audio resumed - clearing no-audio state"));
    publish({.silentAudioDetected = false});
}

void RecordingSessionController::handleNoAudioWarning(const QString& state)
{
    if (state == QLatin1StringView("resolved")) {
        clearSilentAudio();
    } else if (state == QLatin1StringView("warning") && !state_.silentAudioDetected) {
        log(QStringLiteral("[RECORDING] Backend reports no speech - showing no-audio cue"));
        publish({.silentAudioDetected = true});
    }
}

// --- templates and locks -------------------------------------------------------------------------

void RecordingSessionController::bindTemplate(TemplateBinding binding)
{
    binding_ = std::move(binding);
}

void RecordingSessionController::clearTemplateBinding()
{
    binding_.reset();
}

QList<std::pair<QString, QString>> RecordingSessionController::buildTemplateData() const
{
    QList<std::pair<QString, QString>> data;
    if (!binding_) {
        return data;
    }
    const PatientFormData record = form_ ? form_->state() : PatientFormData();
    const json::Object row = record.toDatabaseRow();
    const json::Value* custom = row.find(QStringLiteral("custom_fields"));
    const json::Object* customFields = custom ? json::asObject(*custom) : nullptr;
    for (const QString& key : binding_->categoryKeys) {
        QString text;
        if (const json::Value* value = row.find(key)) {
            text = json::textOf(*value);
        } else if (const json::Value* value = customFields ? customFields->find(key) : nullptr) {
            text = json::textOf(*value);
        }
        data.append({key, text});
    }
    return data;
}

void RecordingSessionController::replayTemplateApplied()
{
    if (!binding_) {
        return;
    }
    if (binding_->patientId && state_.patientId && *binding_->patientId != *state_.patientId) {
        log(QStringLiteral("[TEMPLATE] replay skipped - template belongs to another patient"));
        return;
    }
    if (!binding_->patientId && state_.patientId) {
        binding_->patientId = state_.patientId;
    }
    sendTemplateApplied(buildTemplateData());
}

bool RecordingSessionController::sendTemplateApplied(const QList<std::pair<QString, QString>>& data)
{
    if (!binding_) {
        return false;
    }
    if (!socket_) {
        log(QStringLiteral("[TEMPLATE] template_applied not sent - no session socket"));
        return false;
    }
    const bool sent = socket_->sendText(sp::templateApplied(binding_->templateId, binding_->templateName, data));
    log(QStringLiteral("[TEMPLATE] template_applied \"%1\" (%2 categories) sent=%3")
            .arg(binding_->templateName)
            .arg(data.size())
            .arg(flag(sent)));
    return sent;
}

bool RecordingSessionController::sendTemplateCleared()
{
    binding_.reset();
    if (protection_) {
        protection_->markTemplateKeys({});
    }
    if (!socket_) {
        log(QStringLiteral("[TEMPLATE] template_cleared not sent - no session socket"));
        return false;
    }
    const bool sent = socket_->sendText(sp::templateCleared());
    log(QStringLiteral("[TEMPLATE] template_cleared sent=") + flag(sent));
    return sent;
}

bool RecordingSessionController::sendFieldProtectionEvent(bool edited, const QString& key)
{
    if (!socket_ || !state_.patientId) {
        return false;
    }
    const QString shown = form_ ? form_->patientId() : QString();
    if (shown.isEmpty() || shown != *state_.patientId) {
        return false;
    }
    const bool sent = socket_->sendText(edited ? sp::fieldEdited(key) : sp::fieldUnlocked(key));
    log(QStringLiteral("[FIELD_PROTECTION] %1 field=%2 sent=%3")
            .arg(edited ? QStringLiteral("field_edited") : QStringLiteral("field_unlocked"), key, flag(sent)));
    return sent;
}

void RecordingSessionController::resendFieldLocks()
{
    if (!protection_) {
        return;
    }
    QStringList keys(protection_->state().lockedKeys.begin(), protection_->state().lockedKeys.end());
    keys.sort();
    for (const QString& key : keys) {
        sendFieldProtectionEvent(true, key);
    }
}

void RecordingSessionController::onFieldProtectionChanged()
{
    const QSet<QString> previous = lockedKeys_;
    const QSet<QString> next = protection_ ? protection_->state().lockedKeys : QSet<QString>();
    lockedKeys_ = next;
    if (previous == next) {
        return;
    }
    QStringList added(next.begin(), next.end());
    added.sort();
    for (const QString& key : added) {
        if (!previous.contains(key)) {
            sendFieldProtectionEvent(true, key);
        }
    }
    QStringList removed(previous.begin(), previous.end());
    removed.sort();
    for (const QString& key : removed) {
        if (!next.contains(key)) {
            sendFieldProtectionEvent(false, key);
        }
    }
}

// --- server texts --------------------------------------------------------------------------------

void RecordingSessionController::handleSocketText(const ResilientSessionSocket::Frame& frame)
{
    if (const auto* bytes = std::get_if<QByteArray>(&frame)) {
        log(QStringLiteral("[WEBSOCKET] Received unexpected binary message: %1 bytes").arg(bytes->size()));
        return;
    }
    const QString& text = std::get<QString>(frame);
    if (text.trimmed().isEmpty()) {
        log(QStringLiteral("[WEBSOCKET] Skipping empty message"));
        return;
    }
    // Stamped now: what came in during this recording belongs to it, however late it is handled.
    pendingBatch_.append({text, currentStamp()});
    batchTimer_.start(options_.batchWindow);
    if (!text.contains(QLatin1StringView("\"status\""))) {
        return;
    }
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed) {
        return;
    }
    const std::optional<QString> status = statusOf(*parsed);
    if (status && (*status == QLatin1StringView("transcription_complete") || *status == QLatin1StringView("error") ||
                   *status == QLatin1StringView("recording_stopped_acknowledged"))) {
        batchTimer_.stop();
        processMessageBatch();
    }
}

void RecordingSessionController::processMessageBatch()
{
    if (pendingBatch_.isEmpty()) {
        return;
    }
    const QList<PendingText> batch = pendingBatch_;
    pendingBatch_.clear();
    QPointer<RecordingSessionController> self(this);
    for (const PendingText& pending : batch) {
        if (!self) {
            return;
        }
        if (pending.text.trimmed().isEmpty()) {
            log(QStringLiteral("[WEBSOCKET] Skipping empty message in batch"));
            continue;
        }
        const auto parsed = json::parseObject(pending.text.toUtf8());
        if (!parsed) {
            if (batch.size() <= 5) {
                log(QStringLiteral("[WEBSOCKET] Error parsing server message: ") + parsed.error().toString());
            }
            continue;
        }
        const std::optional<QString> status = statusOf(*parsed);
        if (status == QLatin1StringView("transcription_complete") || status == QLatin1StringView("recording_complete")) {
            const bool final = status == QLatin1StringView("transcription_complete");
            log(final ? QStringLiteral("[WEBSOCKET] Received final transcript completion signal")
                      : QStringLiteral("[WEBSOCKET] Received recording_complete signal"));
            log(QStringLiteral("[RECORDING] State change: ") + stateText(state_.state) + QStringLiteral(" → idle"));
            publish({.state = RecordingState::idle});
            finalTranscriptTimer_.stop();
            if (messageSink_) {
                messageSink_(pending.text, pending.stamp);
            }
            cleanup(final ? QStringLiteral("Final transcript received") : QStringLiteral("Recording complete received"),
                    true);
            return;
        }
        if (status == QLatin1StringView("no_audio_warning")) {
            const json::Value* state = parsed->find(QStringLiteral("state"));
            handleNoAudioWarning(state ? json::textOf(*state) : QString());
            continue;
        }
        if (status == QLatin1StringView("recording_stopped_acknowledged")) {
            log(QStringLiteral("[WEBSOCKET] Backend acknowledged recording stop"));
            continue;
        }
        if (status == QLatin1StringView("error")) {
            log(QStringLiteral("[WEBSOCKET] Received error from server"));
            const json::Value* message = parsed->find(QStringLiteral("message"));
            giveError(message && !message->isNull() ? json::textOf(*message) : QStringLiteral("Transcription service error"));
            finalTranscriptTimer_.stop();
            cleanup(QStringLiteral("Server error received"), true);
            return;
        }
        if (messageSink_) {
            messageSink_(pending.text, pending.stamp);
        }
    }
}

// --- microphone errors ---------------------------------------------------------------------------

void RecordingSessionController::showMicrophoneError(const QString& code)
{
    log(QStringLiteral("[RECORDING] Microphone error: ") + code);
    if (errorCallback_) {
        errorCallback_(code);
        return;
    }
    Navigator* navigator = appNavigator();
    if (!navigator) {
        log(QStringLiteral("[RECORDING] No callback and no navigator context; microphone error not shown to user"));
        return;
    }
    const AppTranslator translator = AppTranslator::of(navigator);
    const QString description =
        code == QLatin1StringView(MicrophoneStartException::kPermissionPermanentlyDenied)
            ? translator.translate("error.recording.micPermanentlyDenied")
        : code == QLatin1StringView(MicrophoneStartException::kDeviceUnavailable)
            ? translator.translate("error.recording.micUnavailable")
            : translator.translate("error.recording.micDenied");
    Toast toast;
    toast.kind = ToastKind::warning;
    toast.title = translator.translate("microphone.header");
    toast.description = description;
    toast.duration = std::chrono::seconds(5);
    toast.entrance = ToastEntrance::fromTop;
    showToast(navigator, toast);
}

// --- test stream ---------------------------------------------------------------------------------

QCoro::Task<std::expected<void, QString>> RecordingSessionController::startTestAudioRecording(
    QString patientId, std::optional<QString> translate, quint64 session)
{
    QPointer<RecordingSessionController> self(this);
    log(QStringLiteral("[RECORDING] Starting test audio recording for patient: ") + patientId);
    const QString fallback = QStringLiteral("test_audio.pcm");
    Preferences* prefs = preferences();
    const QString requested = prefs ? prefs->getString(QStringLiteral("selected_test_audio")).value_or(fallback) : fallback;
    if (requested != fallback) {
        log(QStringLiteral("[RECORDING] Release mode: falling back to test_audio.pcm (requested: ") + requested +
            QStringLiteral(")"));
    }
    log(QStringLiteral("[RECORDING] Using test audio file: ") + fallback);
    const QUrl address = sp::testAudioSessionUrl(webSocketBase(), patientId, translate);
    log(QStringLiteral("[WEBSOCKET] Connecting with resilience to: ") + address.toString());
    QPointer<ResilientSessionSocket> socket = createSocket(address, true);
    socket_ = socket;
    testAudioSession_ = true;
    const auto connected = co_await socket->connect();
    if (!self || session != session_ || state_.state != RecordingState::connecting) {
        co_return {};
    }
    if (!connected) {
        log(QStringLiteral("[RECORDING] Failed to start test audio recording: ") + connected.error());
        publish({.state = RecordingState::idle});
        co_return std::unexpected(connected.error());
    }
    log(QStringLiteral("[WEBSOCKET] Connected successfully with resilience for test audio mode"));
    log(QStringLiteral("[RECORDING] Starting test audio streaming..."));
    publish({.state = RecordingState::recording});
    startElapsedTimer(patientId);
    if (g_activeTestStream != 0) {
        log(QStringLiteral("[TestAudio] Already streaming, ignoring request"));
    } else {
        const quint64 token = ++g_testStreamCounter;
        g_activeTestStream = token;
        streamTestAudio(token);
    }
    log(QStringLiteral("[RECORDING] Test audio recording started successfully"));
    co_return {};
}

QCoro::Task<void> RecordingSessionController::streamTestAudio(quint64 streamToken)
{
    QPointer<RecordingSessionController> self(this);
    const auto end = [streamToken] {
        if (g_activeTestStream == streamToken) {
            g_activeTestStream = 0;
        }
    };
    const QString name = QStringLiteral("test_audio.pcm");
    log(QStringLiteral("[TestAudio] Loading PCM file: ") + name);
    const auto loaded = options_.loadTestAudio ? options_.loadTestAudio(name) : loadTestAudioAsset(name);
    if (!loaded) {
        const QString text = QStringLiteral("Failed to stream test audio: ") + loaded.error();
        log(QStringLiteral("[TestAudio] Error: ") + text);
        end();
        log(QStringLiteral("[RECORDING] Test audio error: ") + text);
        giveError(QStringLiteral("Test audio playback failed: ") + text);
        cleanup(QStringLiteral("Test audio error."), false);
        co_return;
    }
    const QByteArray bytes = *loaded;
    log(QStringLiteral("[TestAudio] Loaded %1 bytes").arg(bytes.size()));
    log(QStringLiteral("[TestAudio] Duration: %1s").arg(QString::number(double(bytes.size()) / 32000.0, 'f', 1)));
    const int sliceBytes = std::max(options_.testAudioSliceBytes, 1);
    const qsizetype slices = (bytes.size() + sliceBytes - 1) / sliceBytes;
    const qsizetype tenth = slices >= 10 ? slices / 10 : 0;
    for (qsizetype index = 0; index < slices; ++index) {
        if (!self || g_activeTestStream != streamToken) {
            log(QStringLiteral("[TestAudio] Streaming cancelled"));
            co_return;
        }
        self->relayChunk(bytes.mid(index * sliceBytes, sliceBytes));
        if (tenth > 0 && (index + 1) % tenth == 0) {
            log(QStringLiteral("[TestAudio] Progress: %1%").arg(qRound(100.0 * double(index + 1) / double(slices))));
        }
        if (index + 1 < slices) {
            co_await PendingWork::sleep(self, options_.testAudioSlicePause);
        }
    }
    if (!self || g_activeTestStream != streamToken) {
        log(QStringLiteral("[TestAudio] Streaming cancelled"));
        co_return;
    }
    log(QStringLiteral("[TestAudio] Streaming completed successfully"));
    end();
    log(QStringLiteral("[RECORDING] Test audio playback completed"));
    co_await stopRecording(false);
}

void RecordingSessionController::stopTestAudioStream()
{
    if (g_activeTestStream != 0) {
        log(QStringLiteral("[TestAudio] Stopping stream"));
        g_activeTestStream = 0;
    }
}

}  // namespace nuvra
