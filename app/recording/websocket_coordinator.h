#pragma once

#include "platform/ordered_json.h"
#include "recording/recording_state_data.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace nuvra {

class GlobalProviderContainer;
class PatientFormNotifier;
class RecordingSessionController;
class SessionPhaseNotifier;
class TranslationNotifier;
class VoiceModeNotifier;

struct WebSocketCoordinatorOptions {
    // At most one text is handed on per pace.
    std::chrono::milliseconds pace{50};
    // The keys of the loaded report categories; none while they are not loaded.
    std::function<std::optional<QStringList>()> categoryKeys{};
    // Milliseconds on a steady clock; the process's monotonic clock when empty.
    std::function<qint64()> nowMs{};
};

// Paces, de-duplicates, filters and routes the live session's server texts to the documentation
// record and to the session's state holders.
class WebSocketCoordinator : public QObject {
    Q_OBJECT
public:
    WebSocketCoordinator(RecordingSessionController* recording, PatientFormNotifier* form, VoiceModeNotifier* voiceMode,
                         SessionPhaseNotifier* sessionPhase, TranslationNotifier* translation,
                         WebSocketCoordinatorOptions options = {}, QObject* parent = nullptr);
    ~WebSocketCoordinator() override;

    static WebSocketCoordinator* of(GlobalProviderContainer& container);

    // A text of the live session; the stamp says which recording it came in on.
    void enqueue(const QString& text, const std::optional<SessionStamp>& stamp = std::nullopt);
    void handleMessage(const QString& text, const std::optional<SessionStamp>& stamp = std::nullopt);

    int queueSize() const { return int(queue_.size()); }
    bool isDraining() const { return draining_; }

    // The counter and the pace are process-wide; tests start from a clean slate.
    static void resetProcessStateForTesting();
    static quint64 messageCount();

private:
    struct Queued {
        QString text;
        std::optional<SessionStamp> stamp;
    };

    qint64 now() const;
    void drainQueue();
    void route(const json::Object& message, const std::optional<SessionStamp>& stamp);
    void handleTranscription(const json::Object& message);
    void handleCategory(const json::Object& message);
    void handleRecordingComplete(const std::optional<SessionStamp>& stamp);
    void handleTranslationState(const json::Object& message);
    void handleTranslationUpdate(const json::Object& message);
    void handleVoiceMode(const json::Object& message);
    void handleSessionPhase(const json::Object& message);

    QPointer<RecordingSessionController> recording_;
    QPointer<PatientFormNotifier> form_;
    QPointer<VoiceModeNotifier> voiceMode_;
    QPointer<SessionPhaseNotifier> sessionPhase_;
    QPointer<TranslationNotifier> translation_;
    WebSocketCoordinatorOptions options_;
    std::deque<Queued> queue_;
    bool draining_ = false;
    // Hashes of the texts handled in one recording session, in the order they came.
    std::optional<quint64> seenSession_;
    QSet<size_t> seen_;
    std::deque<size_t> seenOrder_;
    QTimer paceTimer_;
};

}  // namespace nuvra
