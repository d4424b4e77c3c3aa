#include "recording/field_redictation.h"

#include "platform/app_config.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/session_protocol.h"
#include "recording/recording_session_controller.h"

#include <QDateTime>
#include <QScopeGuard>

#include <utility>

namespace nuvra {

namespace {

constexpr int kPolicyViolation = 1008;

QString compact(const json::Object& object)
{
    const auto written = json::write(object);
    return written ? QString::fromUtf8(*written) : QStringLiteral("{}");
}

// A member as text when it is a string; absent, null and other types count as absent.
std::optional<QString> stringMember(const json::Object& object, const QString& key)
{
    const json::Value* value = object.find(key);
    const QString* text = value ? json::asString(*value) : nullptr;
    return text ? std::optional<QString>(*text) : std::nullopt;
}

}  // namespace

void LiveRedictationText::set(const std::optional<QString>& value)
{
    if (value_ == value) {
        return;
    }
    value_ = value;
    emit changed();
}

FieldRedictation::FieldRedictation(RecordingSessionController* controller, FieldRedictationOptions options)
    : QObject(controller), controller_(controller), options_(std::move(options))
{
    processingTimer_.setSingleShot(true);
    QObject::connect(&processingTimer_, &QTimer::timeout, this, &FieldRedictation::onProcessingTimeout);
}

FieldRedictation::~FieldRedictation() = default;

const std::optional<QString>& FieldRedictation::activeRequestId() const
{
    return controller_->fieldRequestId_;
}

qint64 FieldRedictation::nowMicros() const
{
    return options_.nowMicros ? options_.nowMicros() : QDateTime::currentMSecsSinceEpoch() * 1000;
}

QUrl FieldRedictation::correctionUrl(const QString& webSocketBase, const QString& patientId)
{
    QString base = webSocketBase;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // The id is one path segment, whatever it holds.
    return QUrl(base + QStringLiteral("/correct-field/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(patientId)),
                QUrl::StrictMode);
}

QString FieldRedictation::connectFailureCode(const WebSocketFailure& failure)
{
    // By the connector's kinds, not by its texts: Qt's wording differs from other clients'.
    if (failure.kind == WebSocketFailureKind::upgradeRefused &&
        (failure.httpStatus == 401 || failure.httpStatus == 403)) {
        return QString::fromLatin1(kAuthFailed);
    }
    if (failure.kind == WebSocketFailureKind::socket &&
        (failure.errorName == QLatin1StringView("ConnectionRefusedError") ||
         failure.errorName == QLatin1StringView("HostNotFoundError"))) {
        return QString::fromLatin1(kNoConnection);
    }
    return QString::fromLatin1(kConnectionFailed);
}

bool FieldRedictation::isActive(const Bound& bound) const
{
    return controller_->fieldRequestId_ == bound.requestId;
}

void FieldRedictation::giveError(const QString& message)
{
    controller_->giveError(message);
}

// --- start ---------------------------------------------------------------------------------------

QCoro::Task<std::expected<bool, QString>> FieldRedictation::start(QString field, QString currentText,
                                                                  QString patientId)
{
    QPointer<FieldRedictation> self(this);
    RecordingSessionController* c = controller_;
    if (c->state_.targetFieldName) {
        log(QStringLiteral("[FIELD_RECORDING] Rejected: field recording already active for ") +
            *c->state_.targetFieldName);
        co_return false;
    }
    const RecordingState state = c->state_.state;
    if (state == RecordingState::connecting || state == RecordingState::processing) {
        log(QStringLiteral("[FIELD_RECORDING] Rejected: already in state ") + toString(state));
        co_return false;
    }
    const quint64 run = ++run_;
    // A newer start took over while this one waited: it owns the state now.
    const auto overtaken = [&] { return !self || run != run_; };
    stopRequested_ = false;
    starting_ = true;
    startingField_ = field;
    // However the start ends, a later stop is no longer deferred (unless a newer run started).
    const auto done = qScopeGuard([self, run] {
        if (self && self->run_ == run) {
            self->starting_ = false;
            self->startingField_.reset();
        }
    });
    if (state == RecordingState::recording || state == RecordingState::reconnecting) {
        log(QStringLiteral("[FIELD_RECORDING] Stopping main recording before field recording"));
        co_await c->stopRecording(false);
        if (overtaken()) {
            co_return false;
        }
    }
    // The consultation's cleanup would close this run's socket and microphone: it goes first.
    if (c->state_.state != RecordingState::idle) {
        const bool ended = co_await awaitConsultationEnd();
        if (overtaken()) {
            co_return false;
        }
        if (!ended) {
            log(QStringLiteral(
                    "[FIELD_RECORDING] Error starting field recording: the consultation recording did not "
                    "end (state ") +
                toString(c->state_.state) + QStringLiteral(")"));
            co_return std::unexpected(QString::fromLatin1(kStartFailed));
        }
        if (c->state_.targetFieldName || c->state_.state != RecordingState::idle) {
            co_return false;
        }
    }

    liveText_.set(std::nullopt);
    answered_ = false;
    closedWhileStarting_.reset();
    processingTimer_.stop();
    c->publish({.state = RecordingState::connecting,
                .targetFieldName = std::optional<QString>(field),
                .fieldCurrentContent = std::optional<QString>(currentText),
                .fieldPatientId = std::optional<QString>(patientId),
                .fieldCorrectionSucceeded = false});

    // Still this run, and not ended by its socket or a reset meanwhile.
    const auto ended = [&]() -> std::optional<std::expected<bool, QString>> {
        if (overtaken()) {
            return std::expected<bool, QString>(false);
        }
        if (c->state_.targetFieldName == field) {
            return std::nullopt;
        }
        if (closedWhileStarting_) {
            const QString code = *closedWhileStarting_ == kPolicyViolation
                                     ? QString::fromLatin1(kAuthFailed)
                                     : QString::fromLatin1(kConnectionFailed);
            log(QStringLiteral(
                    "[FIELD_RECORDING] Error starting field recording: the server closed the connection "
                    "(%1)")
                    .arg(*closedWhileStarting_));
            return std::expected<bool, QString>(std::unexpected(code));
        }
        return std::expected<bool, QString>(false);
    };

    const Bound bound{QString::number(nowMicros()) + QLatin1Char('-') + patientId + QLatin1Char('-') + field,
                      field, patientId, RecordStamp(c->form_)};
    const auto connected = co_await connect(bound);
    if (auto end = ended()) {
        co_return *end;
    }
    if (!connected) {
        failStart(connected.error());
        co_return std::unexpected(connected.error());
    }
    const auto microphone = co_await startMicrophone();
    if (auto end = ended()) {
        co_return *end;
    }
    if (!microphone) {
        failStart(microphone.error());
        co_return std::unexpected(microphone.error());
    }
    if (c->state_.state == RecordingState::connecting) {
        c->publish({.state = RecordingState::recording});
    }
    log(QStringLiteral("[FIELD_RECORDING] Started recording for field: ") + field);
    starting_ = false;
    startingField_.reset();
    if (stopRequested_) {
        log(QStringLiteral("[FIELD_RECORDING] Carrying out the stop asked for while connecting"));
        co_await stop(field);
    }
    co_return true;
}

QCoro::Task<bool> FieldRedictation::awaitConsultationEnd()
{
    QPointer<RecordingSessionController> controller(controller_);
    if (controller->state_.state == RecordingState::idle) {
        co_return true;
    }
    auto wait = std::make_unique<PendingWork::Wait>();
    PendingWork::Wait* raw = wait.get();
    QObject::connect(
        controller, &RecordingSessionController::changed, raw,
        [raw, controller] {
            if (controller && controller->state_.state == RecordingState::idle) {
                raw->wake(true);
            }
        },
        Qt::QueuedConnection);
    QObject::connect(controller, &QObject::destroyed, raw, [raw] { raw->wake(false); });
    QTimer::singleShot(options_.consultationEndWait, raw, [raw] { raw->wake(false); });
    co_await raw->ended();
    co_return controller && controller->state_.state == RecordingState::idle;
}

void FieldRedictation::failStart(const QString& error)
{
    RecordingSessionController* c = controller_;
    log(QStringLiteral("[FIELD_RECORDING] Error starting field recording: ") + error);
    processingTimer_.stop();
    c->publish({.state = RecordingState::idle,
                .targetFieldName = std::optional<QString>(),
                .fieldCurrentContent = std::optional<QString>(),
                .fieldPatientId = std::optional<QString>()});
    c->closeFieldRecording(QStringLiteral("Start failed"));
    releaseMicrophone();
    liveText_.set(std::nullopt);
    stopRequested_ = false;
}

QCoro::Task<std::expected<void, QString>> FieldRedictation::connect(Bound bound)
{
    QPointer<FieldRedictation> self(this);
    RecordingSessionController* c = controller_;
    // A copy that outlives the wait; the token source may be a capturing coroutine lambda.
    const std::function<QCoro::Task<std::optional<QString>>()> source =
        c->options_.tokenSource ? c->options_.tokenSource : [] { return getValidToken(); };
    const std::optional<QString> token = co_await source();
    if (!self) {
        co_return std::unexpected(QStringLiteral("cancelled"));
    }
    if (!token || token->isEmpty()) {
        co_return std::unexpected(QString::fromLatin1(kNoToken));
    }
    const QUrl address = correctionUrl(c->webSocketBase(), bound.patient);
    log(QStringLiteral("[FIELD_RECORDING] Connecting to: ") + address.toString());
    c->closeFieldRecording(QStringLiteral("Replacing field correction connection"));
    c->fieldRequestId_ = bound.requestId;
    c->fieldName_ = bound.field;
    c->fieldPatient_ = bound.patient;

    WebSocketConnector* connector = options_.connector ? options_.connector : WebSocketConnector::instance();
    WebSocketConnector fallback;
    if (!connector) {
        connector = &fallback;
    }
    WebSocketConnectRequest request;
    request.url = address;
    request.headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()}};
    request.connectTimeout = options_.connectTimeout;
    WebSocketConnectResult result = co_await connector->connect(std::move(request));
    if (!self || !isActive(bound)) {
        if (result) {
            (*result)->close(1000, QStringLiteral("Start failed"));
            (*result).release()->deleteLater();
        }
        co_return std::unexpected(QStringLiteral("cancelled"));
    }
    if (!result) {
        log(QStringLiteral("[FIELD_RECORDING] Failed to connect to WebSocket: ") + toString(result.error()));
        co_return std::unexpected(connectFailureCode(result.error()));
    }
    WebSocketConnection* channel = result->release();
    channel->setParent(this);
    c->fieldChannel_ = channel;
    QObject::connect(channel, &WebSocketConnection::textMessageReceived, this,
                     [this, bound](const QString& text) { handleMessage(bound, text); });
    QObject::connect(
        channel, &WebSocketConnection::binaryMessageReceived, this, [bound](const QByteArray& data) {
            log(QStringLiteral("[FIELD_RECORDING] Ignoring binary message of %1 bytes (session: %2)")
                    .arg(data.size())
                    .arg(bound.requestId));
        });
    QObject::connect(channel, &WebSocketConnection::closed, this,
                     [this, bound](int code, const QString& reason) { onSocketDone(bound, code, reason); });

    const QString init = compact(
        json::Object{{QStringLiteral("type"), QStringLiteral("init")},
                     {QStringLiteral("request_id"), bound.requestId},
                     {QStringLiteral("field_name"), bound.field},
                     {QStringLiteral("current_text"), c->state_.fieldCurrentContent.value_or(QString())}});
    if (!channel->sendText(init)) {
        // The end of the socket follows and ends the run.
        log(QStringLiteral(
            "[FIELD_RECORDING] Error sending init message: the channel did not take the frame"));
    } else {
        log(QStringLiteral("[FIELD_RECORDING] Sent init message for field: ") + bound.field +
            QStringLiteral(" (session: ") + bound.requestId + QStringLiteral(")"));
    }
    co_await PendingWork::sleep(this, options_.initSettle);
    if (!self) {
        co_return std::unexpected(QStringLiteral("cancelled"));
    }
    co_return {};
}

QCoro::Task<std::expected<void, QString>> FieldRedictation::startMicrophone()
{
    QPointer<FieldRedictation> self(this);
    QPointer<RecordingSessionController> c(controller_);
    const auto saved = co_await c->selectSavedMicrophone();
    if (!self || !c) {
        co_return std::unexpected(QStringLiteral("cancelled"));
    }
    // A saved microphone that cannot be looked up falls back to the default one.
    const std::optional<InputDevice> device = saved ? *saved : std::nullopt;
    if (!saved) {
        log(QStringLiteral("[RECORDING] Could not look up the saved microphone: ") + saved.error());
    }
    auto* microphone = new AudioHelper(
        [self](const QByteArray& chunk) {
            if (self) {
                self->sendChunk(chunk);
            }
        },
        [c] {
            if (c) {
                c->clearSilentAudio();
            }
        },
        [c](double amplitude) {
            if (c) {
                c->onSilenceWarning(amplitude);
            }
        },
        {},
        [c](const QString& detail) {
            if (c) {
                c->onAudioFormatAnomaly(detail);
            }
        },
        c->options_.audioOptions);
    c->microphone_ = microphone;
    const auto started = co_await c->startMicrophoneWithRetry(device);
    if (!self || !c) {
        co_return std::unexpected(QStringLiteral("cancelled"));
    }
    if (!started) {
        co_return std::unexpected(started.error().code);
    }
    log(QStringLiteral("[RECORDING] Microphone recording started with device: ") +
        (device ? device->label : QStringLiteral("default")));
    if (c->microphone_ && c->fieldChannel_ && c->fieldChannel_->isOpen()) {
        const NegotiatedAudioFormat& format = c->microphone_->format();
        if (format.sampleRate.value_or(0) > 0) {
            c->fieldChannel_->sendText(session_protocol::measuredAudioConfig(
                *format.sampleRate, format.channels, format.bitsPerSample));
            log(QStringLiteral("[WEBSOCKET] Sent negotiated audio config: %1Hz %2ch (from MF, legacy)")
                    .arg(*format.sampleRate)
                    .arg(format.channels.value_or(1)));
        }
    }
    co_return {};
}

void FieldRedictation::sendChunk(const QByteArray& bytes)
{
    RecordingSessionController* c = controller_;
    if (!c->fieldChannel_) {
        return;
    }
    if (!c->fieldChannel_->isOpen() || c->state_.state != RecordingState::recording) {
        return;
    }
    if (!c->fieldChannel_->sendBinary(bytes)) {
        log(QStringLiteral("[RECORDING] Error sending audio chunk: the channel did not take the frame"));
    }
}

// --- stop and completion -------------------------------------------------------------------------

QCoro::Task<void> FieldRedictation::stop(std::optional<QString> field)
{
    QPointer<FieldRedictation> self(this);
    RecordingSessionController* c = controller_;
    // A start still on its way (the consultation ending, the socket opening, the microphone starting).
    if (starting_ && startingField_ && (!field || *field == *startingField_)) {
        log(QStringLiteral(
            "[FIELD_RECORDING] Stop requested while connecting; it follows once recording begins"));
        stopRequested_ = true;
        co_return;
    }
    if (!c->state_.targetFieldName || (field && *field != *c->state_.targetFieldName)) {
        co_return;
    }
    const RecordingState state = c->state_.state;
    if (state == RecordingState::processing) {
        // The server stopped listening already; the microphone goes all the same.
        if (c->microphone_) {
            log(QStringLiteral("[FIELD_RECORDING] Stopping audio helper while processing"));
            releaseMicrophone();
        }
        co_return;
    }
    if (state != RecordingState::recording) {
        co_return;
    }
    log(QStringLiteral("[FIELD_RECORDING] Stopping field recording"));
    stopRequested_ = false;
    const std::optional<QString> requestId = c->fieldRequestId_;
    // The microphone first, so that every chunk it still hands over goes out before the stop.
    QPointer<AudioHelper> microphone = c->microphone_;
    c->microphone_ = nullptr;
    if (microphone) {
        co_await microphone->stopRecording();
        RecordingSessionController::stopAndDisposeMicrophone(microphone);
        if (!self) {
            co_return;
        }
    }
    if (c->fieldRequestId_ != requestId || c->state_.state != RecordingState::recording) {
        // Ended (or moved to processing by the server) meanwhile.
        if (c->state_.state == RecordingState::processing && !processingTimer_.isActive()) {
            armProcessingTimer();
        }
        co_return;
    }
    if (c->fieldChannel_ && c->fieldChannel_->isOpen() && requestId) {
        c->fieldChannel_->sendText(
            compact(json::Object{{QStringLiteral("type"), QStringLiteral("recording_stopped")},
                                 {QStringLiteral("request_id"), *requestId}}));
    }
    c->publish({.state = RecordingState::processing});
    armProcessingTimer();
}

void FieldRedictation::armProcessingTimer()
{
    processingTimer_.start(options_.processingTimeout);
}

void FieldRedictation::onProcessingTimeout()
{
    log(QStringLiteral("[FIELD_RECORDING] Processing timeout reached after %1 seconds")
            .arg(options_.processingTimeout.count() / 1000));
    RecordingSessionController* c = controller_;
    if (c->state_.state != RecordingState::processing || !c->state_.targetFieldName) {
        return;
    }
    answered_ = true;
    giveError(QString::fromLatin1(kTimeout));
    complete();
}

QCoro::Task<void> FieldRedictation::releaseMicrophone()
{
    // The slot is free at once; the helper stops and is released on its own unless awaited.
    return RecordingSessionController::stopAndDisposeMicrophone(std::exchange(controller_->microphone_, nullptr));
}

void FieldRedictation::complete()
{
    finish();
}

QCoro::Task<void> FieldRedictation::completeAndRelease()
{
    co_await finish();
}

QCoro::Task<void> FieldRedictation::finish()
{
    RecordingSessionController* c = controller_;
    log(QStringLiteral("[FIELD_RECORDING] Handling field recording completion"));
    if (c->microphone_) {
        log(QStringLiteral("[FIELD_RECORDING] Stopping audio helper"));
    }
    QCoro::Task<void> released = releaseMicrophone();
    c->closeFieldRecording();
    processingTimer_.stop();
    liveText_.set(std::nullopt);
    stopRequested_ = false;
    c->publish({.state = RecordingState::idle,
                .targetFieldName = std::optional<QString>(),
                .fieldCurrentContent = std::optional<QString>(),
                .fieldPatientId = std::optional<QString>()});
    log(QStringLiteral("[FIELD_RECORDING] Field recording state cleared"));
    return released;
}

void FieldRedictation::forget()
{
    processingTimer_.stop();
    liveText_.set(std::nullopt);
    stopRequested_ = false;
}

// --- socket events -------------------------------------------------------------------------------

void FieldRedictation::handleMessage(const Bound& bound, const QString& text)
{
    RecordingSessionController* c = controller_;
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed) {
        log(QStringLiteral("[FIELD_RECORDING] Error handling message: ") + parsed.error().toString());
        return;
    }
    const json::Object& message = *parsed;
    const json::Value* kindValue = message.find(QStringLiteral("status"));
    if (!kindValue || kindValue->isNull()) {
        kindValue = message.find(QStringLiteral("type"));
    }
    const QString kind = kindValue ? json::textOf(*kindValue) : QString();
    const json::Value* idValue = message.find(QStringLiteral("request_id"));
    const std::optional<QString> id =
        idValue && !idValue->isNull() ? std::optional<QString>(json::textOf(*idValue)) : std::nullopt;

    if (c->fieldRequestId_ != bound.requestId) {
        log(QStringLiteral("[FIELD_RECORDING] Ignoring stale message from inactive session: ") +
            bound.requestId);
        return;
    }
    if (c->fieldName_ != bound.field || c->fieldPatient_ != bound.patient) {
        log(QStringLiteral("[FIELD_RECORDING] Ignoring message with stale field/patient context: field=") +
            c->fieldName_.value_or(QString()) + QStringLiteral(", patient=") +
            c->fieldPatient_.value_or(QString()));
        return;
    }
    if (id && *id != bound.requestId) {
        log(QStringLiteral("[FIELD_RECORDING] Ignoring message with mismatched request_id: ") + *id +
            QStringLiteral(" (expected ") + bound.requestId + QStringLiteral(")"));
        return;
    }
    if (c->state_.fieldPatientId && *c->state_.fieldPatientId != bound.patient) {
        log(QStringLiteral("[FIELD_RECORDING] Ignoring message for stale patient context: ") +
            *c->state_.fieldPatientId + QStringLiteral(" (expected ") + bound.patient + QStringLiteral(")"));
        return;
    }
    log(QStringLiteral("[FIELD_RECORDING] Received message: ") + kind + QStringLiteral(" for field: ") +
        c->state_.targetFieldName.value_or(QString()) + QStringLiteral(" (session: ") + bound.requestId +
        QStringLiteral(")"));

    if (kind == QLatin1StringView("init_acknowledged")) {
        log(QStringLiteral("[FIELD_RECORDING] Init acknowledged for field: ") + bound.field);
        // A late acknowledgement never takes a stopped run back to recording.
        if (c->state_.state == RecordingState::connecting) {
            c->publish({.state = RecordingState::recording});
        }
        return;
    }
    if (kind == QLatin1StringView("processing")) {
        if (c->state_.state != RecordingState::processing) {
            c->publish({.state = RecordingState::processing});
        }
        // A server that goes silent now must not hold the section and the microphone for good.
        if (!processingTimer_.isActive()) {
            armProcessingTimer();
        }
        return;
    }
    if (kind == QLatin1StringView("live_transcript")) {
        if (const auto transcript = stringMember(message, QStringLiteral("transcript"))) {
            liveText_.set(*transcript);
        }
        return;
    }
    if (kind == QLatin1StringView("success")) {
        processingTimer_.stop();
        QString name = stringMember(message, QStringLiteral("field_name")).value_or(QString());
        if (name.isEmpty()) {
            name = c->state_.targetFieldName.value_or(bound.field);
        }
        const std::optional<QString> corrected = stringMember(message, QStringLiteral("corrected_text"));
        if (name != bound.field || !corrected) {
            if (name != bound.field) {
                log(QStringLiteral("[FIELD_RECORDING] Ignoring success for unexpected field: ") + name +
                    QStringLiteral(" (expected ") + bound.field + QStringLiteral(")"));
            } else {
                log(QStringLiteral("[FIELD_RECORDING] Success without corrected_text, ignoring"));
            }
            // Still waiting for the real answer, but not for ever.
            if (c->state_.state == RecordingState::processing) {
                armProcessingTimer();
            }
            return;
        }
        answered_ = true;
        PatientFormNotifier* form = c->form_;
        if (!form || form->patientId() != bound.patient || !bound.record.isCurrentIn(form)) {
            log(QStringLiteral(
                    "[FIELD_RECORDING] Ignoring success: the open record is no longer of patient ") +
                bound.patient);
            complete();
            return;
        }
        form->setSection(name, *corrected, FieldUpdateSource::voiceCorrection);
        log(QStringLiteral("[FIELD_RECORDING] Successfully updated field: ") + name);
        c->publish({.fieldCorrectionSucceeded = true});
        complete();
        return;
    }
    if (kind == QLatin1StringView("error")) {
        processingTimer_.stop();
        QString error = stringMember(message, QStringLiteral("error")).value_or(QString());
        if (error.isEmpty()) {
            error = stringMember(message, QStringLiteral("message")).value_or(QString());
        }
        if (error.isEmpty()) {
            error = QStringLiteral("Unknown error");
        }
        log(QStringLiteral("[FIELD_RECORDING] Error from server: ") + error);
        answered_ = true;
        giveError(error);
        complete();
        return;
    }
}

void FieldRedictation::onSocketError(const Bound& bound, const QString& error)
{
    log(QStringLiteral("[FIELD_RECORDING] WebSocket error for session ") + bound.requestId +
        QStringLiteral(": ") + error);
    if (!isActive(bound)) {
        log(QStringLiteral("[FIELD_RECORDING] Ignoring onError from stale session: ") + bound.requestId);
    }
}

void FieldRedictation::onSocketDone(const Bound& bound, int code, const QString& reason)
{
    RecordingSessionController* c = controller_;
    if (code == 1006) {
        onSocketError(bound, QStringLiteral("connection lost without a closing handshake"));
    }
    log(QStringLiteral("[FIELD_RECORDING] WebSocket closed for session: ") + bound.requestId);
    if (!isActive(bound)) {
        log(QStringLiteral("[FIELD_RECORDING] Ignoring onDone from stale session: ") + bound.requestId);
        return;
    }
    log(QStringLiteral("[FIELD_RECORDING] onDone: Clearing field recording state"));
    log(QStringLiteral("[FIELD_RECORDING] Close code %1, reason: %2").arg(code).arg(reason));
    if (c->state_.state == RecordingState::connecting) {
        // The start is still running; it tells the card.
        closedWhileStarting_ = code;
    } else if (!answered_) {
        // An end without an answer is a failure the doctor must see, never a silent one.
        giveError(code == kPolicyViolation ? QString::fromLatin1(kAuthFailed)
                                           : QString::fromLatin1(kConnectionFailed));
    }
    complete();
}

}  // namespace nuvra
