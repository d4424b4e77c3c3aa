#include "recording/session_phase_notifier.h"

#include "platform/log.h"

namespace nuvra {

QString SessionPhaseState::toString() const
{
    return QStringLiteral("SessionPhaseState(phase: %1, source: %2, elapsedSeconds: %3, wrapUpToastDismissed: %4, "
                          "coachCardDismissed: %5)")
        .arg(nuvra::toString(phase), source.value_or(QStringLiteral("null")),
             elapsedSeconds ? QString::number(*elapsedSeconds) : QStringLiteral("null"),
             wrapUpToastDismissed ? QStringLiteral("true") : QStringLiteral("false"),
             coachCardDismissed ? QStringLiteral("true") : QStringLiteral("false"));
}

void SessionPhaseNotifier::store(SessionPhaseState next)
{
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    emit changed();
}

void SessionPhaseNotifier::setPhase(std::optional<qint64> elapsedSeconds, SessionPhase phase,
                                    const std::optional<QString>& source)
{
    SessionPhaseState next = state_;
    next.phase = phase;
    next.source = source;
    next.elapsedSeconds = elapsedSeconds;
    if (next == state_) {
        return;
    }
    log(QStringLiteral("[SESSION_PHASE] State change: ") + enumName(state_.phase) + QStringLiteral(" -> ") +
        enumName(phase) + (source ? QStringLiteral(" source=") + *source : QString()));
    store(std::move(next));
}

void SessionPhaseNotifier::reset()
{
    if (state_ == SessionPhaseState{}) {
        return;
    }
    log(QStringLiteral("[SESSION_PHASE] Reset: ") + enumName(state_.phase) + QStringLiteral(" -> normal"));
    store(SessionPhaseState{});
}

void SessionPhaseNotifier::dismissWrapUpToast()
{
    if (state_.wrapUpToastDismissed) {
        return;
    }
    log(QStringLiteral("[SESSION_PHASE] Wrap-up toast dismissed by user"));
    SessionPhaseState next = state_;
    next.wrapUpToastDismissed = true;
    store(std::move(next));
}

void SessionPhaseNotifier::dismissCoachCard()
{
    if (state_.coachCardDismissed) {
        return;
    }
    log(QStringLiteral("[SESSION_PHASE] Coach card dismissed by user"));
    SessionPhaseState next = state_;
    next.coachCardDismissed = true;
    store(std::move(next));
}

}  // namespace nuvra
