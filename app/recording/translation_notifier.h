#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvra {

struct TranslationChannel {
    QString finalText;
    QString partialText;
    std::optional<QString> sourceLanguage;

    bool operator==(const TranslationChannel&) const = default;
    QString toString() const;
};

struct TranslationTurn {
    QString source;
    QString target;
    QString original;
    QString originalPartial;
    QString text;
    QString partial;
    std::optional<qint64> startMs;

    bool operator==(const TranslationTurn&) const = default;
    QString toString() const;
};

struct TranslationSession {
    bool active = false;
    std::optional<QString> targetLanguage;  // none for German
    QMap<QString, TranslationChannel> channels;
    QList<TranslationTurn> turns;          // of the current socket connection
    QList<TranslationTurn> archivedTurns;  // of earlier connections and recordings
    bool unavailable = false;

    QList<TranslationTurn> allTurns() const { return archivedTurns + turns; }
    bool operator==(const TranslationSession&) const = default;
    QString toString() const;
};

// The live translation of the open patient's consultation.
class TranslationNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const TranslationSession& state() const { return state_; }

    // A recording with a translation language starts a session; "de" counts as none.
    void startSession(const std::optional<QString>& targetLanguage);
    void stopSession();
    void setUnavailable(bool unavailable);
    // The backend's latest texts; without channels the texts are the German rendering.
    void applyUpdate(const std::optional<QMap<QString, TranslationChannel>>& channels, const QString& finalText,
                     const std::optional<QString>& language, const QString& partialText,
                     const std::optional<QList<TranslationTurn>>& turns);
    // After a reconnect the backend starts its turns afresh; what was said so far is kept.
    void keepTurnsAcrossReconnect();
    // The page's patient changed: the session of the one before is kept (for up to 20 patients) and
    // the new one's comes back, or an empty session.
    void bindToPatient(const QString& patientId);
    const std::optional<QString>& boundPatient() const { return bound_; }
    // What was said belongs to the signed-in user: the current session, every kept one and the binding go.
    void clearForSignOut();
    int savedSessionCount() const { return int(savedOrder_.size()); }

    static constexpr int kMaxSavedSessions = 20;

signals:
    void changed();

private:
    void store(TranslationSession next);

    TranslationSession state_;
    std::optional<QString> bound_;
    QMap<QString, TranslationSession> saved_;
    // Ids in the order they were first saved; the oldest goes first.
    QStringList savedOrder_;
};

}  // namespace nuvra
