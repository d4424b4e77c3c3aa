#pragma once

#include "record/patient_import_result.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace nuvra {

// False when current is absent or empty, else exact equality.
bool isSameNonEmptyId(const std::optional<QString>& current, const QString& candidate);

// True when the application's configuration folder exists.
bool isAutomationSetUp();

// Decrypted patient names of this sign-in, so that a patient named from outside opens without
// decrypting every stored name again. Process-wide; cleared at sign-out. Logs ids and counts only.
class PatientCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PatientCache(Clock clock = {});

    static PatientCache& instance();

    // A decryption result text is never cached as a name.
    void add(const QString& patientId, const QString& encryptedName, const QString& decryptedName);
    std::optional<QString> lookup(const QString& name) const;
    // Blocks re-adding the id for 5 s, so that a list read still holding it does not bring it back.
    void remove(const QString& patientId);
    void clear();

    // Grows with every clear: a name decrypted or created across a sign-out belongs to nobody.
    quint64 generation() const { return generation_; }
    // add, unless the cache was cleared since that generation was read.
    void addFrom(quint64 generation, const QString& patientId, const QString& encryptedName,
                 const QString& decryptedName);

    int size() const { return int(decryptedToPatientId_.size()); }
    std::optional<QString> decryptedNameOf(const QString& encryptedName) const;
    // The decrypted name of the patient with this id, when the cache holds one.
    std::optional<QString> nameOf(const QString& patientId) const;
    void setClock(Clock clock);

    static constexpr std::chrono::milliseconds kRemovalBlock{5000};

private:
    std::map<QString, QString> encryptedToDecrypted_;
    std::map<QString, QString> decryptedToPatientId_;
    std::map<QString, std::chrono::steady_clock::time_point> recentlyDeletedAt_;
    Clock clock_;
    quint64 generation_ = 0;
};

}  // namespace nuvra
