#include "recording/translation_notifier.h"

#include "accounts/auth_service.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "recording/recording_providers.h"

#include <QStringList>

namespace nuvra {

namespace {

QString optionalText(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("null"));
}

QCoro::Task<std::expected<void, QString>> clearLiveTranslation()
{
    GlobalProviderContainer* container = globalProviderContainer();
    if (container && !container->isDisposed() && container->exists(providers::translation)) {
        if (TranslationNotifier* notifier = container->read<TranslationNotifier>(providers::translation))
            notifier->clearForSignOut();
    }
    co_return std::expected<void, QString>{};
}

const bool registered = [] {
    AuthService::registerLocalDataClearer(QStringLiteral("live translation"), [] { return clearLiveTranslation(); });
    return true;
}();

}  // namespace

QString TranslationChannel::toString() const
{
    return QStringLiteral("TranslationChannel(finalText: %1, partialText: %2, sourceLanguage: %3)")
        .arg(finalText, partialText, optionalText(sourceLanguage));
}

QString TranslationTurn::toString() const
{
    return QStringLiteral("TranslationTurn(source: %1, target: %2, original: %3, originalPartial: %4, text: %5, "
                          "partial: %6, startMs: %7)")
        .arg(source, target, original, originalPartial, text, partial,
             startMs ? QString::number(*startMs) : QStringLiteral("null"));
}

QString TranslationSession::toString() const
{
    return QStringLiteral("TranslationSession(active: %1, targetLanguage: %2, channels: [%3], turns: %4, "
                          "archivedTurns: %5, unavailable: %6)")
        .arg(active ? QStringLiteral("true") : QStringLiteral("false"), optionalText(targetLanguage),
             QStringList(channels.keys()).join(QStringLiteral(", ")))
        .arg(turns.size())
        .arg(archivedTurns.size())
        .arg(unavailable ? QStringLiteral("true") : QStringLiteral("false"));
}

void TranslationNotifier::store(TranslationSession next)
{
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    emit changed();
}

void TranslationNotifier::bindToPatient(const QString& patientId)
{
    if (bound_ && *bound_ == patientId) {
        return;
    }
    if (bound_ && !bound_->isEmpty()) {
        if (!saved_.contains(*bound_)) {
            savedOrder_.append(*bound_);
        }
        saved_.insert(*bound_, state_);
        while (savedOrder_.size() > kMaxSavedSessions) {
            saved_.remove(savedOrder_.takeFirst());
        }
    }
    bound_ = patientId.isEmpty() ? std::nullopt : std::optional<QString>(patientId);
    const std::optional<TranslationSession> restored =
        bound_ && saved_.contains(*bound_) ? std::optional<TranslationSession>(saved_.value(*bound_)) : std::nullopt;
    QString line = QStringLiteral("[TRANSLATION] Bound to patient ") + bound_.value_or(QStringLiteral("-"));
    if (restored) {
        line += QStringLiteral(" (restored %1 turns)").arg(restored->allTurns().size());
    }
    log(line);
    store(restored.value_or(TranslationSession{}));
}

void TranslationNotifier::clearForSignOut()
{
    log(QStringLiteral("[TRANSLATION] Cleared %1 kept sessions at sign-out").arg(savedOrder_.size()));
    saved_.clear();
    savedOrder_.clear();
    bound_.reset();
    store(TranslationSession{});
}

void TranslationNotifier::startSession(const std::optional<QString>& targetLanguage)
{
    TranslationSession next;
    next.active = true;
    next.targetLanguage = targetLanguage && *targetLanguage != QLatin1StringView("de") ? targetLanguage : std::nullopt;
    next.archivedTurns = state_.allTurns();
    store(std::move(next));
}

void TranslationNotifier::stopSession()
{
    if (!state_.active) {
        return;
    }
    TranslationSession next = state_;
    next.active = false;
    store(std::move(next));
}

void TranslationNotifier::setUnavailable(bool unavailable)
{
    if (state_.unavailable == unavailable) {
        return;
    }
    log(QStringLiteral("[TRANSLATION] ") + (unavailable ? QStringLiteral("unavailable (provider switch)") : QStringLiteral("active")));
    TranslationSession next = state_;
    next.unavailable = unavailable;
    store(std::move(next));
}

void TranslationNotifier::applyUpdate(const std::optional<QMap<QString, TranslationChannel>>& channels,
                                      const QString& finalText, const std::optional<QString>& language,
                                      const QString& partialText, const std::optional<QList<TranslationTurn>>& turns)
{
    const QMap<QString, TranslationChannel> incoming =
        channels ? *channels
                 : QMap<QString, TranslationChannel>{{QStringLiteral("de"), TranslationChannel{finalText, partialText, language}}};
    TranslationSession next = state_;
    for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
        TranslationChannel channel = it.value();
        if (!channel.sourceLanguage) {
            channel.sourceLanguage = next.channels.value(it.key()).sourceLanguage;
        }
        next.channels.insert(it.key(), channel);
    }
    if (turns) {
        next.turns = *turns;
    }
    store(std::move(next));
}

void TranslationNotifier::keepTurnsAcrossReconnect()
{
    if (!state_.active || state_.turns.isEmpty()) {
        return;
    }
    log(QStringLiteral("[TRANSLATION] Socket reconnected, keeping %1 turns").arg(state_.turns.size()));
    TranslationSession next = state_;
    for (const TranslationTurn& turn : state_.turns) {
        if (turn.original.isEmpty() && turn.text.isEmpty()) {
            continue;
        }
        TranslationTurn kept = turn;
        kept.originalPartial.clear();
        kept.partial.clear();
        next.archivedTurns.append(kept);
    }
    next.turns.clear();
    store(std::move(next));
}

}  // namespace nuvra
