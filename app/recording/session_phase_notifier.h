#pragma once

#include "recording/session_phase.h"

#include <QObject>
#include <QString>

#include <optional>

namespace nuvra {

struct SessionPhaseState {
    SessionPhase phase = SessionPhase::normal;
    std::optional<QString> source;
    std::optional<qint64> elapsedSeconds;
    bool wrapUpToastDismissed = false;
    bool coachCardDismissed = false;

    bool operator==(const SessionPhaseState&) const = default;
    QString toString() const;
};

// The phase the backend reports for the running consultation, and what the doctor closed of it.
class SessionPhaseNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const SessionPhaseState& state() const { return state_; }

    void setPhase(std::optional<qint64> elapsedSeconds, SessionPhase phase, const std::optional<QString>& source);
    void reset();
    void dismissWrapUpToast();
    void dismissCoachCard();

signals:
    void changed();

private:
    void store(SessionPhaseState next);

    SessionPhaseState state_;
};

}  // namespace nuvra
