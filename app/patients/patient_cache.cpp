/*
 * Holds two maps in memory, from encrypted text to decrypted name and from a normalised name key
 * to patient id. The name key joins them, since the first map knows no ids and the second no
 * encrypted texts. Removing an id leaves a timed mark that add consults, and clearing raises a
 * generation that addFrom compares, so late results of earlier reads are turned away. Nothing here
 * locks, so one cache must not be used from several threads at once.
 */
#include "patients/patient_cache.h"

#include "platform/config_paths.h"
#include "platform/log.h"
#include "patients/patient_name_cipher.h"

#include <QDir>

namespace nuvra {
namespace {

// Both writing and searching the name map go through this key; a name stored or sought without it
// would miss entries that differ in case alone.
QString cacheKey(const QString& name)
{
    return normalizePatientNameKey(name).toLower();
}

}  // namespace

bool isSameNonEmptyId(const std::optional<QString>& current, const QString& candidate)
{
    // Two empty ids do not count as equal: a patient without an id yet must not pass for another
    // one without an id.
    return current && !current->isEmpty() && *current == candidate;
}

bool isAutomationSetUp()
{
    const QString folder = ConfigPaths::instance().configDirectory();
    // QDir takes an empty path for the working directory, which exists, so an empty setting has to
    // be ruled out first.
    return !folder.isEmpty() && QDir(folder).exists();
}

PatientCache::PatientCache(Clock clock)
{
    setClock(std::move(clock));
}

PatientCache& PatientCache::instance()
{
    static PatientCache cache;
    return cache;
}

void PatientCache::setClock(Clock clock)
{
    // An empty clock is replaced here, so add and remove can call clock_ without testing it. The
    // steady clock keeps the removal block independent of changes to the system time.
    clock_ = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

void PatientCache::add(const QString& patientId, const QString& encryptedName, const QString& decryptedName)
{
    // The mark left by remove is tested before anything is stored: 4999 ms after the removal the
    // add is refused, at 5000 ms it goes through and the mark is dropped.
    if (auto it = recentlyDeletedAt_.find(patientId); it != recentlyDeletedAt_.end()) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - it->second);
        if (elapsed < kRemovalBlock) {
            log(QStringLiteral("[PATIENT_CACHE] BLOCKED: Skipping add for recently deleted patient %1 "
                               "(deleted %2ms ago)")
                    .arg(patientId)
                    .arg(elapsed.count()));
            return;
        }
        recentlyDeletedAt_.erase(it);
    }
    // A result text in place of a name would be shown as the name and match nothing real.
    if (decryptedName.isEmpty() || isDecryptionResultText(decryptedName))
        return;
    encryptedToDecrypted_[encryptedName] = decryptedName;
    // A later patient with the same key replaces the earlier id. Several encrypted texts can lead
    // to one key, so size(), which counts this map, can be lower than the number of encrypted
    // entries.
    decryptedToPatientId_[cacheKey(decryptedName)] = patientId;
    log(QStringLiteral("[PATIENT_CACHE] Added patient ID: %1. Total cached: %2").arg(patientId).arg(size()));
}

void PatientCache::addFrom(quint64 generation, const QString& patientId, const QString& encryptedName,
                           const QString& decryptedName)
{
    // A caller reads generation() before its first wait and hands it back here: read as 3, then
    // one clear makes it 4, and the late name is dropped.
    if (generation != generation_) {
        log(QStringLiteral("[PATIENT_CACHE] Skipping add for patient %1: the cache was cleared meanwhile")
                .arg(patientId));
        return;
    }
    add(patientId, encryptedName, decryptedName);
}

std::optional<QString> PatientCache::lookup(const QString& name) const
{
    const auto it = decryptedToPatientId_.find(cacheKey(name));
    if (it == decryptedToPatientId_.end()) {
        log(QStringLiteral("[PATIENT_CACHE] Lookup: Not found (cache size: %1)").arg(size()));
        return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_CACHE] Lookup: Found ID %1 (cache size: %2)").arg(it->second).arg(size()));
    return it->second;
}

std::optional<QString> PatientCache::nameOf(const QString& patientId) const
{
    // The map by id keeps the name only as its lookup key; the name as written is a decrypted one.
    for (const auto& [key, id] : decryptedToPatientId_) {
        if (id != patientId)
            continue;
        // The first map has no ids, so each name in it is put through cacheKey until one matches.
        // This walks the whole cache in the worst case.
        for (const auto& [encrypted, name] : encryptedToDecrypted_) {
            if (cacheKey(name) == key)
                return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> PatientCache::decryptedNameOf(const QString& encryptedName) const
{
    const auto it = encryptedToDecrypted_.find(encryptedName);
    return it == encryptedToDecrypted_.end() ? std::nullopt : std::optional<QString>(it->second);
}

void PatientCache::remove(const QString& patientId)
{
    log(QStringLiteral("[PATIENT_CACHE] Removing patient from cache: ") + patientId);
    // The mark is set even when the id is not cached, because a list read under way may still be
    // about to add it. A second removal starts the block afresh.
    recentlyDeletedAt_[patientId] = clock_();
    // The keys are collected while the ids are erased, since they are the only link to the
    // encrypted entries removed below.
    std::vector<QString> keys;
    for (auto it = decryptedToPatientId_.begin(); it != decryptedToPatientId_.end();) {
        if (it->second == patientId) {
            keys.push_back(it->first);
            it = decryptedToPatientId_.erase(it);
        } else {
            ++it;
        }
    }
    if (keys.empty()) {
        log(QStringLiteral("[PATIENT_CACHE] WARNING: Patient ID not found in cache"));
    } else {
        log(QStringLiteral("[PATIENT_CACHE] Found patient in decryptedToPatientId map: ") + patientId);
        int removed = 0;
        // Compared under the same key as the name map, so names with a date go too.
        for (auto it = encryptedToDecrypted_.begin(); it != encryptedToDecrypted_.end();) {
            if (std::find(keys.begin(), keys.end(), cacheKey(it->second)) != keys.end()) {
                it = encryptedToDecrypted_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        log(QStringLiteral("[PATIENT_CACHE] Removed %1 entries from encryptedToDecrypted").arg(removed));
    }
    log(QStringLiteral("[PATIENT_CACHE] Cache removal complete. Remaining cached patients: %1").arg(size()));
}

void PatientCache::clear()
{
    log(QStringLiteral("[PATIENT_CACHE] Clearing entire patient cache"));
    log(QStringLiteral("[PATIENT_CACHE] Previous cache size: %1 patients").arg(size()));
    encryptedToDecrypted_.clear();
    decryptedToPatientId_.clear();
    recentlyDeletedAt_.clear();
    // The removal marks are gone too, so from here the generation alone holds back names that were
    // being read before the clear.
    ++generation_;
    log(QStringLiteral("[PATIENT_CACHE] Cache cleared"));
}

}  // namespace nuvra
