#include "recording/websocket_coordinator.h"

#include "platform/global_provider_container.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"

#include <QSet>

#include <exception>
#include <stdexcept>

namespace nuvra {

namespace {

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Process-wide: the pace and the numbering of the texts in the log.
struct SharedState {
    std::optional<qint64> lastHandledAt;
    quint64 messageCounter = 0;
};

SharedState& shared()
{
    static SharedState state;
    return state;
}

bool isDedupExempt(const QString& type)
{
    static const QStringList exempt{QStringLiteral("voice_mode"),       QStringLiteral("voice_attention"),
                                    QStringLiteral("command_complete"), QStringLiteral("categorizer_state"),
                                    QStringLiteral("session_phase"),    QStringLiteral("translation_update"),
                                    QStringLiteral("translation_state")};
    return exempt.contains(type);
}

std::optional<QString> textMember(const json::Object& message, const QString& key)
{
    const json::Value* value = message.find(key);
    return value ? std::optional<QString>(json::textOf(*value)) : std::nullopt;
}

// A member that must be text or absent; anything else is a malformed message.
std::optional<QString> strictTextMember(const json::Object& message, const QString& key)
{
    const json::Value* value = message.find(key);
    if (!value) {
        return std::nullopt;
    }
    if (const QString* text = json::asString(*value)) {
        return *text;
    }
    throw std::runtime_error(("\"" + key.toStdString() + "\" is not a text"));
}

QString hashText(size_t hash)
{
    return QString::number(quint64(hash), 16);
}

}  // namespace

WebSocketCoordinator::WebSocketCoordinator(RecordingSessionController* recording, PatientFormNotifier* form,
                                           VoiceModeNotifier* voiceMode, SessionPhaseNotifier* sessionPhase,
                                           TranslationNotifier* translation, WebSocketCoordinatorOptions options,
                                           QObject* parent)
    : QObject(parent), recording_(recording), form_(form), voiceMode_(voiceMode), sessionPhase_(sessionPhase),
      translation_(translation), options_(std::move(options))
{
    paceTimer_.setSingleShot(true);
    connect(&paceTimer_, &QTimer::timeout, this, &WebSocketCoordinator::drainQueue);
}

WebSocketCoordinator::~WebSocketCoordinator() = default;

WebSocketCoordinator* WebSocketCoordinator::of(GlobalProviderContainer& container)
{
    return container.read<WebSocketCoordinator>(providers::webSocketCoordinator);
}

void WebSocketCoordinator::resetProcessStateForTesting()
{
    shared() = SharedState{};
}

quint64 WebSocketCoordinator::messageCount()
{
    return shared().messageCounter;
}

qint64 WebSocketCoordinator::now() const
{
    return options_.nowMs ? options_.nowMs() : steadyNowMs();
}

void WebSocketCoordinator::enqueue(const QString& text, const std::optional<SessionStamp>& stamp)
{
    queue_.push_back({text, stamp});
    if (!draining_) {
        drainQueue();
    }
}

void WebSocketCoordinator::drainQueue()
{
    draining_ = true;
    QPointer<WebSocketCoordinator> self(this);
    while (self && !queue_.empty()) {
        SharedState& state = shared();
        if (state.lastHandledAt) {
            const qint64 since = now() - *state.lastHandledAt;
            if (since >= 0 && since < options_.pace.count()) {
                paceTimer_.start(std::chrono::milliseconds(options_.pace.count() - since));
                return;
            }
        }
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        state.lastHandledAt = now();
        handleMessage(next.text, next.stamp);
    }
    if (self) {
        draining_ = false;
    }
}

void WebSocketCoordinator::handleMessage(const QString& text, const std::optional<SessionStamp>& stamp)
{
    SharedState& state = shared();
    const quint64 n = ++state.messageCounter;
    if (text.trimmed().isEmpty()) {
        log(QStringLiteral("[WEBSOCKET] Skipping empty message #%1").arg(n));
        return;
    }
    const auto parsed = json::parseObject(text.toUtf8());
    if (!parsed) {
        log(QStringLiteral("[WebSocketCoordinator] Error parsing WebSocket message: ") + parsed.error().toString());
        if (n < 10) {
            log(QStringLiteral("[WebSocketCoordinator] Raw message: ") + text.left(200) + QStringLiteral("..."));
        }
        return;
    }
    const json::Object& message = *parsed;
    const std::optional<QString> type = textMember(message, QStringLiteral("type"));

    if (!type || !isDedupExempt(*type)) {
        // A repeat is dropped only within its own recording: the backend sends the same text again
        // for the next consultation (the same short history for another patient).
        const quint64 session = stamp ? stamp->session : (recording_ ? recording_->currentStamp().session : 0);
        if (seenSession_ != session) {
            seen_.clear();
            seenOrder_.clear();
            seenSession_ = session;
        }
        const size_t hash = qHash(text, 0);
        if (seen_.contains(hash)) {
            log(QStringLiteral("[WEBSOCKET] Skipping duplicate message. Hash: ") + hashText(hash));
            return;
        }
        seen_.insert(hash);
        seenOrder_.push_back(hash);
        if (seenOrder_.size() > 1000) {
            while (seenOrder_.size() > 500) {
                seen_.remove(seenOrder_.front());
                seenOrder_.pop_front();
            }
            log(QStringLiteral("[WEBSOCKET] Pruned message hash cache"));
        }
    }

    const QString shown = form_ ? form_->patientId() : QString();
    const std::optional<QString> recorded = recording_ ? recording_->state().patientId : std::nullopt;
    // The patient the text was received for counts first: a later switch must not route it elsewhere.
    const QString origin = stamp && !stamp->patientId.isEmpty() ? stamp->patientId : recorded.value_or(QString());
    // A holder without an id holds a patient still to be created: another patient's text must not
    // fill the record her new row will take.
    if (!origin.isEmpty() && origin != shown) {
        log(QStringLiteral("[WebSocketCoordinator] DROPPING message #%1 - patient mismatch! Recording for: %2, Form showing: %3")
                .arg(n)
                .arg(origin, shown));
        return;
    }
    // Texts that came in during a recording still belong to it after its end (the final burst before
    // the completion status); only texts of no recording are dropped when idle.
    if (!stamp && (!recording_ || recording_->state().state == RecordingState::idle)) {
        log(QStringLiteral("[WebSocketCoordinator] DROPPING message #%1 - recording state is idle").arg(n));
        return;
    }
    const std::optional<QString> status = textMember(message, QStringLiteral("status"));
    if (status || n % 100 == 0) {
        log(QStringLiteral("[WebSocketCoordinator] Msg #%1: ").arg(n) + status.value_or(QStringLiteral("transcript update")));
    }
    try {
        route(message, stamp);
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling WebSocket message: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::route(const json::Object& message,
                                 const std::optional<SessionStamp>& stamp)
{
    const std::optional<QString> type = textMember(message, QStringLiteral("type"));
    if (type == QLatin1StringView("session_phase")) {
        handleSessionPhase(message);
        return;
    }
    if (type == QLatin1StringView("voice_mode")) {
        handleVoiceMode(message);
        return;
    }
    if (type == QLatin1StringView("translation_update")) {
        handleTranslationUpdate(message);
        return;
    }
    if (type == QLatin1StringView("translation_state")) {
        handleTranslationState(message);
        return;
    }
    if (message.contains(QStringLiteral("category"))) {
        handleCategory(message);
        return;
    }
    if (message.contains(QStringLiteral("transcript"))) {
        if (form_) {
            form_->applyServerResult(message, options_.categoryKeys ? options_.categoryKeys() : std::nullopt);
        }
        return;
    }
    if (const std::optional<QString> status = textMember(message, QStringLiteral("status"))) {
        log(QStringLiteral("[WEBSOCKET] Status message: ") + *status);
        if (*status == QLatin1StringView("transcription_complete") || *status == QLatin1StringView("recording_complete")) {
            handleRecordingComplete(stamp);
            return;
        }
    }
    if (type) {
        if (*type == QLatin1StringView("transcription")) {
            handleTranscription(message);
        } else if (*type == QLatin1StringView("category")) {
            handleCategory(message);
        } else if (*type == QLatin1StringView("recording_complete")) {
            handleRecordingComplete(stamp);
        }
        return;
    }
    if (form_) {
        form_->applyServerResult(message, options_.categoryKeys ? options_.categoryKeys() : std::nullopt);
    }
}

void WebSocketCoordinator::handleTranscription(const json::Object& message)
{
    try {
        const QString content = textMember(message, QStringLiteral("content")).value_or(QString());
        if (content.isEmpty()) {
            return;
        }
        log(QStringLiteral("[WebSocketCoordinator] Updating transcript with content length: %1").arg(content.size()));
        if (form_) {
            form_->setSection(QStringLiteral("transcript"), content, FieldUpdateSource::system);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling transcription message: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::handleCategory(const json::Object& message)
{
    try {
        log(QStringLiteral("[WebSocketCoordinator] Processing category message"));
        const QString category = textMember(message, QStringLiteral("category")).value_or(QString());
        const std::optional<QStringList> keys = options_.categoryKeys ? options_.categoryKeys() : std::nullopt;
        if (category != QLatin1StringView("transcript") && category != QLatin1StringView("temporaryTranscript") && keys &&
            !keys->contains(category)) {
            log(QStringLiteral("[WebSocketCoordinator] Category not found in database: ") + category);
            return;
        }
        if (form_) {
            form_->applyServerResult(message, keys);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling category message: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::handleRecordingComplete(const std::optional<SessionStamp>& stamp)
{
    try {
        log(QStringLiteral("[WebSocketCoordinator] Processing recording complete message"));
        if (recording_) {
            recording_->setIdle(stamp);
        }
        log(QStringLiteral("[WebSocketCoordinator] Recording state updated to idle"));
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling recording complete message: ") +
            QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::handleTranslationState(const json::Object& message)
{
    try {
        if (translation_) {
            translation_->setUnavailable(textMember(message, QStringLiteral("state")) == QLatin1StringView("unavailable"));
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling translation_state: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::handleTranslationUpdate(const json::Object& message)
{
    try {
        const QString finalText = textMember(message, QStringLiteral("final")).value_or(QString());
        const QString partialText = textMember(message, QStringLiteral("partial")).value_or(QString());
        const std::optional<QString> language = textMember(message, QStringLiteral("language"));

        std::optional<QMap<QString, TranslationChannel>> channels;
        const json::Value* channelsValue = message.find(QStringLiteral("channels"));
        if (const json::Object* object = channelsValue ? json::asObject(*channelsValue) : nullptr) {
            channels.emplace();
            for (const auto& [key, value] : object->fields()) {
                const json::Object* entry = json::asObject(value);
                if (!entry) {
                    continue;
                }
                channels->insert(key, TranslationChannel{textMember(*entry, QStringLiteral("final")).value_or(QString()),
                                                         textMember(*entry, QStringLiteral("partial")).value_or(QString()),
                                                         textMember(*entry, QStringLiteral("source_language"))});
            }
        }
        std::optional<QList<TranslationTurn>> turns;
        const json::Value* turnsValue = message.find(QStringLiteral("turns"));
        if (const json::Array* list = turnsValue ? json::asArray(*turnsValue) : nullptr) {
            turns.emplace();
            for (const json::Value& element : *list) {
                const json::Object* entry = json::asObject(element);
                if (!entry) {
                    continue;
                }
                TranslationTurn turn;
                turn.source = textMember(*entry, QStringLiteral("source")).value_or(QString());
                turn.target = textMember(*entry, QStringLiteral("target")).value_or(QString());
                turn.original = textMember(*entry, QStringLiteral("original")).value_or(QString());
                turn.originalPartial = textMember(*entry, QStringLiteral("original_partial")).value_or(QString());
                turn.text = textMember(*entry, QStringLiteral("text")).value_or(QString());
                turn.partial = textMember(*entry, QStringLiteral("partial")).value_or(QString());
                if (const json::Value* start = entry->find(QStringLiteral("start_ms"))) {
                    if (const auto number = json::asNumber(*start)) {
                        turn.startMs = qint64(*number);
                    }
                }
                turns->append(turn);
            }
        }
        log(QStringLiteral("[TRANSLATION] update: de=%1+%2 chars, channels=%3, turns=%4")
                .arg(finalText.size())
                .arg(partialText.size())
                .arg(channels ? (channels->isEmpty() ? QString() : QStringList(channels->keys()).join(QLatin1Char(',')))
                              : QStringLiteral("-"))
                .arg(turns ? QString::number(turns->size()) : QStringLiteral("-")));
        if (translation_) {
            translation_->applyUpdate(channels, finalText, language, partialText, turns);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling translation_update: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::handleVoiceMode(const json::Object& message)
{
    try {
        const std::optional<QString> patient = strictTextMember(message, QStringLiteral("patient_id"));
        const std::optional<QString> current = recording_ ? recording_->state().patientId : std::nullopt;
        if (patient && current && *patient != *current) {
            log(QStringLiteral("[WebSocketCoordinator] Dropping voice_mode for patient ") + *patient +
                QStringLiteral(" (current is ") + *current + QStringLiteral(")"));
            return;
        }
        const QString modeText = textMember(message, QStringLiteral("mode")).value_or(QStringLiteral("idle"));
        const std::optional<QString> category = strictTextMember(message, QStringLiteral("category"));
        VoiceMode mode = VoiceMode::idle;
        if (modeText == QLatin1StringView("directed")) {
            mode = VoiceMode::directed;
        } else if (modeText == QLatin1StringView("editing")) {
            mode = VoiceMode::editing;
        } else if (modeText == QLatin1StringView("redoing")) {
            mode = VoiceMode::redoing;
        } else if (modeText == QLatin1StringView("sweep")) {
            mode = VoiceMode::sweep;
        }
        log(QStringLiteral("[VOICE_MODE] Received voice_mode: mode=") + modeText + QStringLiteral(" category=") +
            category.value_or(QStringLiteral("null")) + QStringLiteral(" patient=") + patient.value_or(QStringLiteral("null")));
        if (voiceMode_) {
            voiceMode_->setMode(category, mode);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling voice_mode message: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketCoordinator::handleSessionPhase(const json::Object& message)
{
    try {
        const QString phaseText = textMember(message, QStringLiteral("phase")).value_or(QStringLiteral("normal"));
        const std::optional<QString> source = textMember(message, QStringLiteral("source"));
        std::optional<qint64> elapsed;
        if (const json::Value* value = message.find(QStringLiteral("elapsed_seconds"))) {
            if (const auto integer = json::asInteger(*value)) {
                elapsed = *integer;
            } else {
                bool ok = false;
                const qint64 parsed = json::textOf(*value).trimmed().toLongLong(&ok);
                if (ok && !value->isNull()) {
                    elapsed = parsed;
                }
            }
        }
        const SessionPhase phase = phaseText == QLatin1StringView("ending_soon") ? SessionPhase::endingSoon : SessionPhase::normal;
        log(QStringLiteral("[SESSION_PHASE] Received session_phase: phase=") + phaseText + QStringLiteral(" source=") +
            source.value_or(QStringLiteral("null")) + QStringLiteral(" elapsed=") +
            (elapsed ? QString::number(*elapsed) : QStringLiteral("null")));
        if (sessionPhase_) {
            sessionPhase_->setPhase(elapsed, phase, source);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[WebSocketCoordinator] Error handling session_phase message: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace nuvra
