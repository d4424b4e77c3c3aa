#pragma once

#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace nuvra {

struct PatientFormData;
class PatientFormNotifier;

// Sections the doctor has taken over, the server's parked versions of them, and the sections bound
// to a quick template (never locked).
struct FieldProtectionState {
    QSet<QString> lockedKeys;
    QMap<QString, QString> pendingAiVersions;
    QSet<QString> templateGuardKeys;

    bool isEmpty() const { return lockedKeys.isEmpty() && pendingAiVersions.isEmpty() && templateGuardKeys.isEmpty(); }
    bool operator==(const FieldProtectionState&) const = default;
    QString toString() const;
};

class FieldProtection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const FieldProtectionState& state() const { return state_; }
    bool isProtectable(const QString& key) const;
    bool isLocked(const QString& key) const { return state_.lockedKeys.contains(key); }

    void lock(const QString& key);
    void unlock(const QString& key);
    void clear();
    void markTemplateKeys(const QSet<QString>& keys);

    // For a server update: locked keys leave `texts` / `otherValues` (the merge then leaves them
    // alone) and a differing text becomes the key's pending AI version.
    void sweepServerUpdate(const QStringList& keys, QMap<QString, QString>& texts,
                           QMap<QString, QJsonValue>& otherValues, const PatientFormData& current);

    // A text that replaced a section while the doctor's editor was open, which her edit then
    // replaced: it waits as the pending AI version of the locked section.
    void keepAiVersion(const QString& key, const QString& text);

    // Takes the pending AI version of the key into the record.
    void acceptAiVersion(PatientFormNotifier& notifier, const QString& key);

signals:
    void changed();

private:
    void publish(FieldProtectionState next);

    FieldProtectionState state_;
};

}  // namespace nuvra
