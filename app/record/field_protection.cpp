#include "record/field_protection.h"

#include "platform/log.h"
#include "record/patient_form_data.h"
#include "record/patient_form_notifier.h"

#include <QStringList>

#include <algorithm>

namespace nuvra {
namespace {

QString quoted(const QString& key)
{
    return QLatin1Char('"') + key + QLatin1Char('"');
}

}  // namespace

QString FieldProtectionState::toString() const
{
    QStringList locked(lockedKeys.begin(), lockedKeys.end());
    std::sort(locked.begin(), locked.end());
    QStringList guarded(templateGuardKeys.begin(), templateGuardKeys.end());
    std::sort(guarded.begin(), guarded.end());
    return QStringLiteral("FieldProtectionState(lockedKeys: [%1], pendingAiVersions: [%2], templateGuardKeys: [%3])")
        .arg(locked.join(QStringLiteral(", ")), pendingAiVersions.keys().join(QStringLiteral(", ")),
             guarded.join(QStringLiteral(", ")));
}

bool FieldProtection::isProtectable(const QString& key) const
{
    return !PatientFormData::nonProtectableKeys().contains(key) && !state_.templateGuardKeys.contains(key);
}

void FieldProtection::publish(FieldProtectionState next)
{
    if (next == state_)
        return;
    state_ = std::move(next);
    emit changed();
}

void FieldProtection::lock(const QString& key)
{
    if (!isProtectable(key) || state_.lockedKeys.contains(key))
        return;
    log(QStringLiteral("[FIELD_PROTECTION] lock ") + quoted(key));
    FieldProtectionState next = state_;
    next.lockedKeys.insert(key);
    publish(std::move(next));
}

void FieldProtection::unlock(const QString& key)
{
    if (!state_.lockedKeys.contains(key) && !state_.pendingAiVersions.contains(key))
        return;
    log(QStringLiteral("[FIELD_PROTECTION] unlock ") + quoted(key));
    FieldProtectionState next = state_;
    next.lockedKeys.remove(key);
    next.pendingAiVersions.remove(key);
    publish(std::move(next));
}

void FieldProtection::clear()
{
    if (state_.isEmpty())
        return;
    log(QStringLiteral("[FIELD_PROTECTION] clear (patient change/reset)"));
    publish({});
}

void FieldProtection::markTemplateKeys(const QSet<QString>& keys)
{
    FieldProtectionState next = state_;
    for (const QString& key : keys) {
        next.lockedKeys.remove(key);
        next.pendingAiVersions.remove(key);
    }
    next.templateGuardKeys = keys;
    publish(std::move(next));
}

void FieldProtection::sweepServerUpdate(const QStringList& keys, QMap<QString, QString>& texts,
                                        QMap<QString, QJsonValue>& otherValues, const PatientFormData& current)
{
    FieldProtectionState next = state_;
    for (const QString& key : keys) {
        if (!state_.lockedKeys.contains(key))
            continue;
        QString incoming;
        if (texts.contains(key))
            incoming = texts.value(key);
        else if (otherValues.contains(key))
            incoming = PatientFormData::textOf(otherValues.value(key));
        texts.remove(key);
        otherValues.remove(key);
        if (incoming.trimmed() == current.sectionByKey(key).trimmed())
            next.pendingAiVersions.remove(key);
        else
            next.pendingAiVersions.insert(key, incoming);
    }
    publish(std::move(next));
}

void FieldProtection::keepAiVersion(const QString& key, const QString& text)
{
    if (!state_.lockedKeys.contains(key) || state_.pendingAiVersions.value(key) == text)
        return;
    log(QStringLiteral("[FIELD_PROTECTION] keep AI version that came during the edit of ") + quoted(key));
    FieldProtectionState next = state_;
    next.pendingAiVersions.insert(key, text);
    publish(std::move(next));
}

void FieldProtection::acceptAiVersion(PatientFormNotifier& notifier, const QString& key)
{
    const auto it = state_.pendingAiVersions.constFind(key);
    if (it == state_.pendingAiVersions.constEnd())
        return;
    const QString version = it.value();
    log(QStringLiteral("[FIELD_PROTECTION] accept AI version for ") + quoted(key));
    unlock(key);
    notifier.setSection(key, version, FieldUpdateSource::aiAccept);
}

}  // namespace nuvra
