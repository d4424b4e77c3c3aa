#include "dictation/speech_to_cursor_service.h"

#include "dictation/hotkey_definition.h"
#include "dictation/hotkey_preferences.h"
#include "dictation/keyboard_service.h"
#include "platform/app_config.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace nuvra {

namespace {

SpeechToCursorService* g_instance = nullptr;
int g_sessionCounter = 0;

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Control messages keep their documented key order; QJsonObject would sort the keys.
QString orderedJson(std::initializer_list<std::pair<const char*, QJsonValue>> fields)
{
    // Each key and value encoded alone, as the one element of an array, and unwrapped.
    auto encode = [](const QJsonValue& value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    QStringList parts;
    for (const auto& [key, value] : fields)
        parts << encode(QString::fromUtf8(key)) + u':' + encode(value);
    return u'{' + parts.join(u',') + u'}';
}

GlobalHotkeyCombination combinationFor(const HotkeyDefinition& hotkey)
{
    GlobalHotkeyCombination combination;
    combination.keycode = hotkey.key.xKeycode();
    combination.control = hotkey.control;
    combination.alt = hotkey.alt;
    combination.shift = hotkey.shift;
    combination.meta = hotkey.meta;
    return combination;
}

QCoro::Task<void> disposeHelper(std::unique_ptr<AudioHelper> helper, QPointer<SpeechToCursorService> owner,
                                int* liveHelpers)
{
    co_await helper->dispose();
    helper.reset();
    if (owner)
        --*liveHelpers;
}

}  // namespace

SpeechToCursorService::SpeechToCursorService(SpeechToCursorOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    overlay_ = std::make_unique<RecordingOverlay>(options_.messenger, options_.overlay);
    maxDurationTimer_.setSingleShot(true);
    processingTimer_.setSingleShot(true);
    connect(&maxDurationTimer_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("[SpeechToCursor] Max duration reached (%1 s)").arg(maxDurationSeconds_));
        stopRecordingAndInsert(QStringLiteral("maxDuration"));
    });
    connect(&processingTimer_, &QTimer::timeout, this, [this] {
        breadcrumb(QStringLiteral("processingTimeout"));
        log(QStringLiteral("[SpeechToCursor] Processing timeout reached after 20 seconds"));
        overlay_->showError();
        cleanup(false);
    });
    if (options_.hotkeys != nullptr) {
        connect(options_.hotkeys, &GlobalHotkeys::pressed, this, [this](GlobalHotkeys::Id id) {
            if (registration_ == id)
                onHotkeyDown();
        });
        connect(options_.hotkeys, &GlobalHotkeys::released, this, [this](GlobalHotkeys::Id id) {
            if (registration_ == id)
                onHotkeyUp();
        });
    }
}

SpeechToCursorService::~SpeechToCursorService()
{
    if (g_instance == this)
        g_instance = nullptr;
    if (!disposed_)
        dispose();
    KeyboardService::instance().forget(this);
}

SpeechToCursorService* SpeechToCursorService::instance()
{
    return g_instance;
}

void SpeechToCursorService::setInstance(SpeechToCursorService* service)
{
    g_instance = service;
}

qint64 SpeechToCursorService::nowMs() const
{
    return options_.nowMs ? options_.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void SpeechToCursorService::breadcrumb(const QString& event, const QString& message)
{
    if (options_.breadcrumb)
        options_.breadcrumb(event, hotkeyEventNumber_, message);
}

bool SpeechToCursorService::isIdle() const
{
    return !isRecording_ && !startInFlight_ && !stopInFlight_ && !processingTimer_.isActive() && !wsChannel_ &&
           !audioHelper_;
}

QString SpeechToCursorService::stateSummary() const
{
    auto set = [](bool value) { return value ? QStringLiteral("set") : QStringLiteral("null"); };
    return QStringLiteral("_isKeyHeld=") + flag(isKeyHeld_) + QStringLiteral(" _isRecording=") + flag(isRecording_) +
           QStringLiteral(" _startAttemptInFlight=") + flag(startInFlight_) + QStringLiteral(" _stopAttemptInFlight=") +
           flag(stopInFlight_) + QStringLiteral(" _audioHelper=") + set(audioHelper_ != nullptr) +
           QStringLiteral(" _wsChannel=") + set(wsChannel_ != nullptr) + QStringLiteral(" _pendingAudioCleanup=") +
           set(pendingAudioCleanup_.has_value()) + QStringLiteral(" phase=") + enumName(phase_);
}

void SpeechToCursorService::initialize()
{
    if (options_.preferences != nullptr) {
        hotkey_ = HotkeyPreferences::loadStcHotkey(*options_.preferences);
        maxDurationSeconds_ = HotkeyPreferences::loadStcMaxDurationSeconds(*options_.preferences);
        triggerMode_ = HotkeyPreferences::loadStcTriggerMode(*options_.preferences);
    } else {
        hotkey_ = HotkeyDefinition::defaultDictation();
    }
    // A refusal at start-up is only logged: the user changes the key in the settings.
    [[maybe_unused]] const auto registered = reRegisterHotkeyIfLoaded();
    log(QStringLiteral("[SpeechToCursor] Initialized with hotkey: ") + formatHotkeyLabel(*hotkey_) +
        QStringLiteral(" triggerMode=") + enumName(triggerMode_));
}

std::expected<void, QString> SpeechToCursorService::reRegisterHotkeyIfLoaded()
{
    if (!hotkey_)
        return {};
    return registerGlobalHotkey();
}

std::expected<void, QString> SpeechToCursorService::registerGlobalHotkey()
{
    if (registration_ && options_.hotkeys != nullptr) {
        options_.hotkeys->unregisterHotkey(*registration_);
        registration_.reset();
    }
    if (options_.hotkeys == nullptr || !options_.hotkeys->isAvailable()) {
        log(QStringLiteral("[SpeechToCursor] Failed to register ") + runningPlatformName() +
            QStringLiteral(" hotkey: ") + toString(GlobalHotkeyError::unavailable));
        return {};
    }
    const auto registered = options_.hotkeys->registerHotkey(combinationFor(*hotkey_));
    if (!registered) {
        log(QStringLiteral("[SpeechToCursor] Failed to register ") + runningPlatformName() +
            QStringLiteral(" hotkey: ") + toString(registered.error()));
        return std::unexpected(toString(registered.error()));
    }
    registration_ = *registered;
    KeyboardService::instance().startMonitoring(this, [this] { releaseHotkeyGrab(); });
    log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() + QStringLiteral(" hotkey registered"));
    return {};
}

std::expected<void, QString> SpeechToCursorService::updateHotkey(const HotkeyDefinition& hotkey)
{
    log(QStringLiteral("[SpeechToCursor] updateHotkey: uninstalling old hook"));
    KeyboardService::instance().stopMonitoring();
    const std::optional<HotkeyDefinition> previous = hotkey_;
    hotkey_ = hotkey;
    log(QStringLiteral("[SpeechToCursor] updateHotkey: installing new hook for ") + formatHotkeyLabel(hotkey));
    const auto registered = reRegisterHotkeyIfLoaded();
    if (!registered) {
        hotkey_ = previous;
        [[maybe_unused]] const auto restored = reRegisterHotkeyIfLoaded();
        return registered;
    }
    if (options_.preferences != nullptr)
        HotkeyPreferences::saveStcHotkey(*options_.preferences, hotkey);
    log(QStringLiteral("[SpeechToCursor] Hotkey updated to: ") + formatHotkeyLabel(hotkey));
    return {};
}

void SpeechToCursorService::releaseHotkeyGrab()
{
    if (registration_ && options_.hotkeys != nullptr)
        options_.hotkeys->unregisterHotkey(*registration_);
    registration_.reset();
    KeyboardService::instance().forget(this);
}

void SpeechToCursorService::suspendHotkey()
{
    KeyboardService::instance().stopMonitoring();
    // Also when another monitor had been installed since.
    releaseHotkeyGrab();
}

void SpeechToCursorService::setTriggerMode(SpeechToCursorTriggerMode mode)
{
    triggerMode_ = mode;
    lastTogglePress_.reset();
    if (options_.preferences != nullptr)
        HotkeyPreferences::saveStcTriggerMode(*options_.preferences, mode);
    log(QStringLiteral("[SpeechToCursor] Trigger mode updated to: ") + enumName(mode));
}

void SpeechToCursorService::dispose()
{
    if (disposed_)
        return;
    disposed_ = true;
    log(QStringLiteral("[SpeechToCursor] Disposing service..."));
    if (startInFlight_)
        abortInFlightStart();
    cleanup(true);
    overlay_->dispose();
    inAppPaste_ = {};
}

void SpeechToCursorService::onHotkeyDown()
{
    if (disposed_)
        return;
    hotkeyEventNumber_ = hotkeyEventCounter_++;
    setPhase(SpeechToCursorPhase::hotkeyDownObserved);
    log(QStringLiteral("[SpeechToCursor] _onHotkeyDown: mode=") + enumName(triggerMode_) +
        QStringLiteral(" _isKeyHeld=") + flag(isKeyHeld_) + QStringLiteral(", _isRecording=") + flag(isRecording_) +
        QStringLiteral(", session=") + QString::number(g_sessionCounter));
    if (isKeyHeld_)
        return;
    if (triggerMode_ == SpeechToCursorTriggerMode::pressToToggle) {
        isKeyHeld_ = true;
        const qint64 now = nowMs();
        if (lastTogglePress_ && now - *lastTogglePress_ < options_.toggleDebounce.count()) {
            const qint64 interval = now - *lastTogglePress_;
            breadcrumb(QStringLiteral("toggle_debounced"), QString::number(interval) + QStringLiteral("ms since last press"));
            log(QStringLiteral("[SpeechToCursor] Toggle press debounced (%1ms since last)").arg(interval));
            return;
        }
        lastTogglePress_ = now;
        if (processingTimer_.isActive()) {
            breadcrumb(QStringLiteral("toggle_ignored_processing"), stateSummary());
            log(QStringLiteral("[SpeechToCursor] Toggle press ignored (processing)"));
        } else if (startInFlight_) {
            // Stopping now would stop before the socket exists; the start stops once it captures.
            log(QStringLiteral("[SpeechToCursor] Toggle press - stopping once the start is capturing"));
            stopWhenCapturing_ = true;
        } else if (isRecording_) {
            log(QStringLiteral("[SpeechToCursor] Toggle press - stopping recording"));
            stopRecordingAndInsert(QStringLiteral("togglePress"));
        } else if (!stopInFlight_) {
            log(QStringLiteral("[SpeechToCursor] Toggle press - starting recording"));
            startRecording();
        }
        return;
    }
    // A press while the result is awaited would start a session that the result's cleanup ends.
    if (startInFlight_ || stopInFlight_ || processingTimer_.isActive()) {
        breadcrumb(QStringLiteral("startRequested_dropped"),
                   QStringLiteral("previous start/stop still in flight; ") + stateSummary());
        log(QStringLiteral("[SpeechToCursor] Drop hotkey DOWN: previous start/stop still in flight"));
        return;
    }
    isKeyHeld_ = true;
    log(QStringLiteral("[SpeechToCursor] Key DOWN - starting recording"));
    startRecording();
}

void SpeechToCursorService::onHotkeyUp()
{
    if (disposed_)
        return;
    setPhase(SpeechToCursorPhase::hotkeyUpObserved);
    isKeyHeld_ = false;
    log(QStringLiteral("[SpeechToCursor] _onHotkeyUp: mode=") + enumName(triggerMode_) +
        QStringLiteral(" _isRecording=") + flag(isRecording_) + QStringLiteral(", session=") +
        QString::number(g_sessionCounter));
    if (triggerMode_ == SpeechToCursorTriggerMode::pressToToggle)
        return;
    if (startInFlight_) {
        releasedDuringStart_ = true;
        breadcrumb(QStringLiteral("releasedDuringStart"), stateSummary());
    } else if (isRecording_) {
        stopRecordingAndInsert(QStringLiteral("keyUp"));
    }
}

void SpeechToCursorService::routeChunk(int helperId, const QByteArray& chunk)
{
    if (helperId != audioHelperId_ || !audioHelper_)
        return;
    if (readySocket_ == nullptr || readySocket_ != wsChannel_.get()) {
        if (preRollBytes_ + chunk.size() <= kPreRollLimit) {
            preRoll_.append(chunk);
            preRollBytes_ += chunk.size();
        }
        return;
    }
    readySocket_->sendBinary(chunk);
}

QCoro::Task<void> SpeechToCursorService::startRecording()
{
    if (isRecording_)
        co_return;
    QPointer<SpeechToCursorService> self(this);
    const int session = ++g_sessionCounter;
    startInFlight_ = true;
    releasedDuringStart_ = false;
    stopWhenCapturing_ = false;
    setPhase(SpeechToCursorPhase::startRequested);
    log(QStringLiteral("[SpeechToCursor] === SESSION #%1 START ===").arg(session));
    log(QStringLiteral("[SpeechToCursor] _startRecording: _audioHelper already exists: ") + flag(audioHelper_ != nullptr));
    isRecording_ = true;
    log(QStringLiteral("[SpeechToCursor] Recording started"));
    auto abort = [this] { abortInFlightStart(); };
    auto fail = [this](const QString& error) {
        setPhase(SpeechToCursorPhase::audioStartFailed);
        log(QStringLiteral("[SpeechToCursor] Error starting recording: ") + error);
        overlay_->showError();
        isKeyHeld_ = false;
        startInFlight_ = false;
        stopWhenCapturing_ = false;
        cleanup(false);
    };
    if (pendingAudioCleanup_) {
        QCoro::Task<void> pending = std::move(*pendingAudioCleanup_);
        pendingAudioCleanup_.reset();
        co_await pending;
        if (!self)
            co_return;
    }
    if (releasedDuringStart_) {
        abort();
        co_return;
    }
    overlay_->showConnecting();
    preRoll_.clear();
    preRollBytes_ = 0;
    readySocket_ = nullptr;
    focusWindow_.reset();
    // The window in front now is where the text goes; a paste into another one is refused.
    QString focusError;
    const channels::EncodableValue focus =
        co_await callHost(QStringLiteral("focusedWindow"), {}, options_.hostCallLimit, &focusError);
    if (!self)
        co_return;
    if (focus.isInt())
        focusWindow_ = focus.toInt64();

    // The token is fetched beside the microphone lookup.
    QCoro::Task<std::optional<QString>> tokenTask = options_.token ? options_.token() : getValidToken();

    const int helperId = nextHelperId_++;
    AudioHelperOptions audioOptions = options_.audio;
    if (audioOptions.messenger == nullptr)
        audioOptions.messenger = options_.messenger;
    audioHelper_ = std::make_unique<AudioHelper>(
        [self, helperId](const QByteArray& chunk) {
            if (self)
                self->routeChunk(helperId, chunk);
        },
        [self, helperId] {
            if (!self || helperId != self->audioHelperId_ || !self->isRecording_ ||
                self->overlay_->state() != RecordingOverlayState::recordingSilent)
                return;
            self->breadcrumb(QStringLiteral("audioResumed"), QStringLiteral("device=") + self->microphoneName_);
            self->overlay_->showRecording();
        },
        AudioHelper::AmplitudeCallback{},
        [self, helperId](double amplitude) {
            if (!self || helperId != self->audioHelperId_ || !self->isRecording_)
                return;
            self->breadcrumb(QStringLiteral("startupSilence"), QStringLiteral("device=") + self->microphoneName_ +
                                                                  QStringLiteral(" amplitude=") +
                                                                  QString::number(amplitude, 'f', 5));
            self->overlay_->showRecordingSilent();
        },
        AudioHelper::TextCallback{}, audioOptions);
    audioHelperId_ = helperId;
    ++liveHelpers_;
    AudioHelper* helper = audioHelper_.get();
    setPhase(SpeechToCursorPhase::micLookupBegin);

    const std::optional<InputDevice> device = co_await resolveMicrophone(helper);
    if (!self)
        co_return;
    microphoneName_ = device ? device->label : QStringLiteral("Systemstandard");
    setPhase(SpeechToCursorPhase::micLookupEnd);
    if (releasedDuringStart_ || audioHelper_.get() != helper) {
        abort();
        co_return;
    }
    setPhase(SpeechToCursorPhase::audioStartAwait);
    const auto started = co_await helper->startRecording(device, microphoneName_);
    if (!self)
        co_return;
    if (audioHelper_.get() != helper) {
        co_return;  // ended meanwhile (dispose)
    }
    if (!started) {
        fail(started.error().toString());
        co_return;
    }
    setPhase(SpeechToCursorPhase::audioStartOk);
    if (releasedDuringStart_) {
        abort();
        co_return;
    }
    log(QStringLiteral("[SpeechToCursor] Recording with device: ") + microphoneName_);
    setPhase(SpeechToCursorPhase::authTokenAwait);
    std::optional<QString> token;
    QString tokenError;
    try {
        token = co_await tokenTask;
    } catch (const std::exception& error) {
        tokenError = QString::fromUtf8(error.what());
    }
    if (!self || audioHelper_.get() != helper)
        co_return;
    if (releasedDuringStart_) {
        abort();
        co_return;
    }
    if (!token || token->isEmpty()) {
        log(QStringLiteral("[SpeechToCursor] No auth token available") +
            (tokenError.isEmpty() ? QString() : QStringLiteral(" (") + tokenError + u')'));
        overlay_->showError();
        isKeyHeld_ = false;
        startInFlight_ = false;
        stopWhenCapturing_ = false;
        cleanup(false);
        co_return;
    }
    QString patient = options_.patientId ? options_.patientId() : QString();
    if (patient.isEmpty())
        patient = QStringLiteral("anonymous");
    setPhase(SpeechToCursorPhase::patientIdRead);
    const QString base = options_.webSocketBaseUrl ? options_.webSocketBaseUrl() : backendWebSocketBaseUrl();
    WebSocketConnectRequest request;
    request.url = QUrl(base + QStringLiteral("/speech-to-cursor/") +
                       QString::fromLatin1(QUrl::toPercentEncoding(patient)));
    request.headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()}};
    request.connectTimeout = options_.connectTimeout;
    setPhase(SpeechToCursorPhase::wsCreated);
    WebSocketConnector* connector = options_.connector ? options_.connector : WebSocketConnector::instance();
    static WebSocketConnector plainConnector;
    if (connector == nullptr)
        connector = &plainConnector;
    setPhase(SpeechToCursorPhase::wsReadyAwait);
    WebSocketConnectResult connected = co_await connector->connect(request);
    if (!self)
        co_return;
    if (audioHelper_.get() != helper) {
        if (connected)
            (*connected)->abort();
        co_return;
    }
    if (!connected) {
        setPhase(SpeechToCursorPhase::wsReadyFailed);
        log(QStringLiteral("[SpeechToCursor] WebSocket connection failed: ") + toString(connected.error()));
        overlay_->showError();
        isKeyHeld_ = false;
        startInFlight_ = false;
        stopWhenCapturing_ = false;
        cleanup(false);
        co_return;
    }
    wsChannel_ = std::move(*connected);
    WebSocketConnection* socket = wsChannel_.get();
    setPhase(SpeechToCursorPhase::wsReadyOk);
    if (releasedDuringStart_) {
        abort();
        co_return;
    }
    connect(socket, &WebSocketConnection::textMessageReceived, this, &SpeechToCursorService::handleServerMessage);
    connect(socket, &WebSocketConnection::binaryMessageReceived, this, [](const QByteArray&) {
        log(QStringLiteral("[SpeechToCursor] Ignoring a binary message"));
    });
    connect(socket, &WebSocketConnection::closed, this, &SpeechToCursorService::onSocketClosed);
    setPhase(SpeechToCursorPhase::initSent);
    socket->sendText(orderedJson({{"type", QStringLiteral("init")},
                                  {"field_name", QStringLiteral("speech_to_cursor")},
                                  {"current_text", QString()}}));
    log(QStringLiteral("[SpeechToCursor] Sent init message"));
    setPhase(SpeechToCursorPhase::audioConfigSent);
    const NegotiatedAudioFormat& format = helper->format();
    const bool measured = format.sampleRate && *format.sampleRate > 0;
    const int rate = measured ? *format.sampleRate : 16000;
    const int channels = format.channels.value_or(1) > 0 ? format.channels.value_or(1) : 1;
    const int bits = format.bitsPerSample.value_or(16) > 0 ? format.bitsPerSample.value_or(16) : 16;
    socket->sendText(orderedJson({{"type", QStringLiteral("audio_config")},
                                  {"sample_rate", rate},
                                  {"channels", channels},
                                  {"encoding", QStringLiteral("pcm16")},
                                  {"bits_per_sample", bits},
                                  {"bit_rate", 128000},
                                  {"measured", measured}}));
    log(QStringLiteral("[SpeechToCursor] Sent audio_config: %1Hz %2ch measured=%3").arg(rate).arg(channels).arg(flag(measured)));
    if (releasedDuringStart_) {
        abort();
        co_return;
    }
    const int chunks = int(preRoll_.size());
    const qsizetype bytes = preRollBytes_;
    for (const QByteArray& chunk : std::as_const(preRoll_))
        socket->sendBinary(chunk);
    log(QStringLiteral("[SpeechToCursor] Flushed %1 pre-roll chunks (%2 bytes, %3s of audio)")
            .arg(chunks)
            .arg(bytes)
            .arg(QString::number(double(bytes) / 32000.0, 'f', 2)));
    preRoll_.clear();
    preRollBytes_ = 0;
    readySocket_ = socket;
    if (overlay_->state() != RecordingOverlayState::recordingSilent)
        overlay_->showRecording();
    setPhase(SpeechToCursorPhase::recording);
    maxDurationTimer_.start(std::chrono::seconds(std::max(0, maxDurationSeconds_)));
    startInFlight_ = false;
    if (stopWhenCapturing_) {
        stopWhenCapturing_ = false;
        stopRecordingAndInsert(QStringLiteral("togglePressDuringStart"));
    }
}

QCoro::Task<std::optional<InputDevice>> SpeechToCursorService::resolveMicrophone(AudioHelper* helper)
{
    const std::optional<QString> selected =
        options_.preferences != nullptr ? options_.preferences->getString(QStringLiteral("selected_mic_id"))
                                        : std::nullopt;
    if (!selected)
        co_return std::nullopt;
    const auto devices = co_await helper->listInputDevices();
    if (!devices) {
        log(QStringLiteral("[SpeechToCursor] listInputDevices failed: ") + devices.error().toString());
        co_return std::nullopt;
    }
    for (const InputDevice& candidate : *devices) {
        if (candidate.id == *selected)
            co_return candidate;
    }
    co_return std::nullopt;
}

QCoro::Task<void> SpeechToCursorService::stopRecordingAndInsert(QString caller)
{
    QPointer<SpeechToCursorService> self(this);
    stopInFlight_ = true;
    setPhase(SpeechToCursorPhase::stopRequested);
    log(QStringLiteral("[SpeechToCursor] _stopRecordingAndInsert called - _isRecording=") + flag(isRecording_) +
        QStringLiteral(", caller=") + caller);
    if (isRecording_) {
        isRecording_ = false;
        log(QStringLiteral("[SpeechToCursor] Stopping recording..."));
        maxDurationTimer_.stop();
        overlay_->showProcessing();
        WebSocketConnection* socket = wsChannel_.get();
        AudioHelper* helper = audioHelper_.get();
        if (helper != nullptr) {
            const bool waited = co_await PendingWork::sleep(this, options_.stopTail);
            if (!self)
                co_return;
            if (!waited) {
                stopInFlight_ = false;
                co_return;
            }
            setPhase(SpeechToCursorPhase::audioStopAwait);
            if (audioHelper_.get() == helper) {
                co_await helper->stopRecording();
                if (!self)
                    co_return;
            }
            setPhase(SpeechToCursorPhase::audioStopDone);
            // Its recorder is released once the stop is done; the next start awaits that.
            if (audioHelper_.get() == helper)
                detachHelperForDisposal();
        }
        if (socket != nullptr && socket == wsChannel_.get()) {
            setPhase(SpeechToCursorPhase::recordingStoppedSent);
            if (socket->sendText(orderedJson({{"type", QStringLiteral("recording_stopped")}}))) {
                log(QStringLiteral("[SpeechToCursor] Sent recording_stopped signal to server"));
            } else {
                breadcrumb(QStringLiteral("recordingStoppedSendError"), QStringLiteral("error=socket not open"));
                log(QStringLiteral("[SpeechToCursor] Error sending stop signal: socket not open"));
            }
            readySocket_ = nullptr;
            processingTimer_.start(options_.processingTimeout);
            setPhase(SpeechToCursorPhase::processingTimerArmed);
        } else if (socket == nullptr) {
            // Nothing can answer: end the session rather than show "processing" for 20 s.
            overlay_->showError();
            cleanup(false);
        }
    }
    stopInFlight_ = false;
}

void SpeechToCursorService::detachHelperForDisposal()
{
    if (!audioHelper_)
        return;
    audioHelperId_ = 0;
    pendingAudioCleanup_.emplace(disposeHelper(std::move(audioHelper_), QPointer<SpeechToCursorService>(this),
                                               &liveHelpers_));
}

void SpeechToCursorService::abortInFlightStart()
{
    breadcrumb(QStringLiteral("abortInFlightStart"), stateSummary());
    maxDurationTimer_.stop();
    processingTimer_.stop();
    if (wsChannel_) {
        wsChannel_->disconnect(this);
        std::unique_ptr<WebSocketConnection> socket = std::move(wsChannel_);
        socket->close();
        socket.release()->deleteLater();
    }
    readySocket_ = nullptr;
    detachHelperForDisposal();
    isRecording_ = false;
    isKeyHeld_ = false;
    startInFlight_ = false;
    stopInFlight_ = false;
    releasedDuringStart_ = false;
    stopWhenCapturing_ = false;
    setPhase(SpeechToCursorPhase::idle);
    hotkeyEventNumber_.reset();
    overlay_->hide();
}

void SpeechToCursorService::cleanup(bool hideOverlay)
{
    setPhase(SpeechToCursorPhase::cleanupBegin);
    log(QStringLiteral("[SpeechToCursor] _cleanup called - _isRecording=") + flag(isRecording_) +
        QStringLiteral(", _audioHelper=") + flag(audioHelper_ != nullptr) + QStringLiteral(", _wsChannel=") +
        flag(wsChannel_ != nullptr) + QStringLiteral(", session=") + QString::number(g_sessionCounter));
    if (hideOverlay)
        overlay_->hide();
    maxDurationTimer_.stop();
    processingTimer_.stop();
    if (wsChannel_) {
        wsChannel_->disconnect(this);
        breadcrumb(QStringLiteral("ws_sink_close"), QStringLiteral("before sink.close closeCode=") +
                                                        QString::number(wsChannel_->closeCode()));
        std::unique_ptr<WebSocketConnection> socket = std::move(wsChannel_);
        socket->close();
        // Deleted once its close has gone out; abortAllInProcess ends it at shut-down.
        socket.release()->deleteLater();
        breadcrumb(QStringLiteral("ws_sink_close"), QStringLiteral("after sink.close"));
    }
    readySocket_ = nullptr;
    detachHelperForDisposal();
    isRecording_ = false;
    hotkeyEventNumber_.reset();
    setPhase(SpeechToCursorPhase::idle);
}

void SpeechToCursorService::onSocketClosed(int code, const QString& reason)
{
    breadcrumb(QStringLiteral("ws_onDone"), QStringLiteral("closeCode=%1 closeReason=%2 wasRecording=%3")
                                                .arg(code)
                                                .arg(reason, flag(isRecording_)));
    log(QStringLiteral("[SpeechToCursor] WebSocket closed unexpectedly"));
    if (isRecording_) {
        overlay_->showError();
        isKeyHeld_ = false;
        cleanup(false);
    }
}

void SpeechToCursorService::handleServerMessage(const QString& text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (!document.isObject()) {
        log(QStringLiteral("[SpeechToCursor] Error parsing message: ") +
            (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                          : QStringLiteral("not a JSON object")));
        return;
    }
    const QJsonObject message = document.object();
    const QJsonValue statusValue = message.contains(QStringLiteral("status")) ? message.value(QStringLiteral("status"))
                                                                                : message.value(QStringLiteral("type"));
    const QString kind = statusValue.toString();
    const QJsonValue textValue = message.value(QStringLiteral("text"));
    if (kind == u"success" && !textValue.isUndefined() && !textValue.isNull() && !textValue.isString()) {
        log(QStringLiteral("[SpeechToCursor] Error parsing message: \"text\" is not text"));
        return;
    }
    setPhase(SpeechToCursorPhase::serverMessageReceived);
    // The object holds the dictated text: its kind and size are enough here.
    log(QStringLiteral("[SpeechToCursor] Received message: kind=") + kind +
        QStringLiteral(" length=") + QString::number(text.size()));
    if (kind == u"success") {
        processingTimer_.stop();
        const QString transcript = textValue.toString();
        log(QStringLiteral("[SpeechToCursor] Received transcript: (%1 chars)").arg(transcript.size()));
        if (!transcript.isEmpty())
            insertTranscript(transcript);
        const QJsonValue snippet = message.value(QStringLiteral("snippet"));
        if (!transcript.isEmpty() && snippet.isObject()) {
            log(QStringLiteral("[SpeechToCursor] Textbaustein inserted: ") +
                snippet.toObject().value(QStringLiteral("name")).toString());
            overlay_->showSnippetInserted();
            cleanup(false);
        } else {
            cleanup(true);
        }
    } else if (kind == u"error") {
        processingTimer_.stop();
        QString detail = message.value(QStringLiteral("message")).toString();
        if (detail.isEmpty())
            detail = message.value(QStringLiteral("error")).toString();
        if (detail.isEmpty())
            detail = QStringLiteral("Unknown error");
        log(QStringLiteral("[SpeechToCursor] Server error: ") + detail);
        overlay_->showServerError(message, microphoneName_);
        cleanup(false);
    } else if (kind == u"processing") {
        log(QStringLiteral("[SpeechToCursor] Server processing..."));
    } else if (kind == u"init_acknowledged") {
        log(QStringLiteral("[SpeechToCursor] Init acknowledged by server"));
    }
}

QCoro::Task<channels::EncodableValue> SpeechToCursorService::callHost(QString method,
                                                                       channels::EncodableValue arguments,
                                                                       std::optional<std::chrono::milliseconds> limit,
                                                                       QString* error)
{
    if (options_.messenger == nullptr) {
        *error = QStringLiteral("no host");
        co_return channels::EncodableValue();
    }
    struct State {
        PendingWork::Wait wait;
        std::optional<channels::MethodResult> result;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    channels::MethodChannel(options_.messenger, QStringLiteral("nuvra/speech_to_cursor"))
        .invokeMethod(method, arguments, [state](const channels::MethodResult& result) {
            if (state->done)
                return;
            state->done = true;
            state->result = result;
            state->wait.wake(true);
        });
    QTimer timer;
    if (limit) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &timer, [state] {
            if (state->done)
                return;
            state->done = true;
            state->wait.wake(true);
        });
        timer.start(*limit);
    }
    PendingWork::onCancel(&state->wait, [state] {
        if (state->done)
            return;
        state->done = true;
        state->wait.wake(false);
    });
    if (!state->done) {
        const bool ended = co_await state->wait.ended();
        Q_UNUSED(ended);
    }
    if (!state->result) {
        *error = QStringLiteral("timed out");
        co_return channels::EncodableValue();
    }
    if (!state->result->isSuccess()) {
        *error = state->result->isError() ? state->result->errorCode() : QStringLiteral("not implemented");
        co_return channels::EncodableValue();
    }
    co_return state->result->value();
}

void SpeechToCursorService::insertTranscript(const QString& text)
{
    if (text.isEmpty())
        return;
    setPhase(SpeechToCursorPhase::insertTextBegin);
    log(QStringLiteral("[SpeechToCursor] Inserting text via clipboard paste..."));
    pasteViaClipboard(text);
}

QCoro::Task<bool> SpeechToCursorService::pasteViaClipboard(QString text)
{
    QPointer<SpeechToCursorService> self(this);
    ++pastesRunning_;
    const std::optional<qint64> focus = focusWindow_;
    log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() +
        QStringLiteral(" insert: writing clipboard (%1 chars)").arg(text.size()));
    bool written = false;
    if (options_.writeClipboard) {
        written = co_await options_.writeClipboard(text);
        if (!self)
            co_return false;
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
        written = true;
    }
    if (!written) {
        log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() +
            QStringLiteral(" clipboard write failed: the clipboard took no text"));
        overlay_->showError();
        --pastesRunning_;
        emit pasteFinished(false);
        co_return false;
    }
    log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() +
        QStringLiteral(" insert: clipboard written"));
    if (inAppPaste_) {
        bool pasted = false;
        try {
            pasted = inAppPaste_();
        } catch (...) {
            log(QStringLiteral("[SpeechToCursor] In-app paste handler failed"));
        }
        log(QStringLiteral("[SpeechToCursor] In-app paste handler answered ") + flag(pasted));
        if (pasted) {
            setPhase(SpeechToCursorPhase::insertTextEnd);
            log(QStringLiteral("[SpeechToCursor] Text pasted inside the application"));
            --pastesRunning_;
            emit pasteFinished(true);
            co_return true;
        }
    }
    std::optional<bool> viaPortal;
    if (options_.portalPaste) {
        viaPortal = co_await options_.portalPaste();
        if (!self)
            co_return false;
    }
    if (viaPortal && *viaPortal) {
        setPhase(SpeechToCursorPhase::insertTextEnd);
        log(QStringLiteral("[SpeechToCursor] Text pasted through the desktop's keystroke permission"));
        --pastesRunning_;
        emit pasteFinished(true);
        co_return true;
    }
    if (viaPortal) {
        // No dialog at paste time, and no keys from a second path: the text waits on the clipboard.
        breadcrumb(QStringLiteral("paste_failed"), QStringLiteral("length=%1").arg(text.size()));
        log(QStringLiteral("[SpeechToCursor] Paste through the desktop failed; the text is on the clipboard"));
        overlay_->showError();
        --pastesRunning_;
        emit pasteFinished(false);
        co_return false;
    }
    channels::EncodableMap arguments;
    if (focus)
        arguments.emplace_back(channels::EncodableValue("focusWindow"), channels::EncodableValue(*focus));
    QString pasteError;
    const channels::EncodableValue answer = co_await callHost(QStringLiteral("pasteAtCursor"),
                                                              channels::EncodableValue(std::move(arguments)),
                                                              options_.hostCallLimit, &pasteError);
    if (!self)
        co_return false;
    if (!pasteError.isEmpty())
        log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() +
            QStringLiteral(" pasteAtCursor failed: ") + pasteError);
    const bool pasted = answer.isBool() && answer.toBool();
    log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() +
        QStringLiteral(" insert: pasteAtCursor=") + flag(pasted));
    if (pasted) {
        setPhase(SpeechToCursorPhase::insertTextEnd);
        log(QStringLiteral("[SpeechToCursor] Text pasted via CGEventPost Cmd+V"));
        --pastesRunning_;
        emit pasteFinished(true);
        co_return true;
    }
    // The text stays on the clipboard for a manual paste; the indicator says that it did not land.
    breadcrumb(QStringLiteral("paste_failed"), QStringLiteral("length=%1").arg(text.size()));
    overlay_->showError();
    QString permissionError;
    const channels::EncodableValue permission = co_await callHost(
        QStringLiteral("hasAccessibilityPermission"), {}, options_.hostCallLimit, &permissionError);
    if (!self)
        co_return false;
    if (!permissionError.isEmpty())
        log(QStringLiteral("[SpeechToCursor] hasAccessibilityPermission failed: ") + permissionError);
    const bool permitted = permission.isBool() && permission.toBool();
    setPhase(SpeechToCursorPhase::insertTextEnd);
    log(QStringLiteral("[SpeechToCursor] ") + runningPlatformName() +
        QStringLiteral(" insert: paste failed, accessibility permitted=") + flag(permitted));
    if (!permitted && !accessibilityPromptShown_) {
        accessibilityPromptShown_ = true;
        QString ignored;
        co_await callHost(QStringLiteral("requestAccessibilityPermission"), {}, std::nullopt, &ignored);
        if (!self)
            co_return false;
    }
    --pastesRunning_;
    emit pasteFinished(false);
    co_return false;
}

QCoro::Task<void> SpeechToCursorService::settlePaste()
{
    QPointer<SpeechToCursorService> self(this);
    while (self && pastesRunning_ > 0) {
        const bool fired = co_await PendingWork::nextSignal(this, &SpeechToCursorService::pasteFinished);
        if (!fired)
            co_return;
    }
}

}  // namespace nuvra
