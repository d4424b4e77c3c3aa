/*
 * Clears what a deleted account leaves on this machine, in two independent passes: files and
 * preferences synchronously, secure store entries in a coroutine. Neither pass stops at a failure.
 * The names of entries that could not be removed are collected and returned, so an empty list
 * means nothing failed.
 */
#include "settings/account_local_data.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nuvra {
namespace {

// A file that is already gone is no failure, so repeating the deletion does not report it.
void removeFile(const QString& path, const QString& what, QStringList& failures)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    if (QFile::remove(path)) {
        log(QStringLiteral("[AccountDeletion] removed ") + what);
    } else {
        log(QStringLiteral("[AccountDeletion] could not remove ") + what);
        failures << what;
    }
}

}  // namespace

QStringList removeAccountLocalData(const AccountLocalData& data, Preferences* preferences)
{
    QStringList failures;
    // Both parts are needed: without the id the name fits no account, and QDir treats an empty
    // folder as the current directory.
    if (!data.userId.isEmpty() && !data.configFolder.isEmpty()) {
        const QString name = QStringLiteral("icd_register_vocabulary_") + data.userId + QStringLiteral(".json");
        removeFile(QDir(data.configFolder).filePath(name), name, failures);
    }
    removeFile(data.automationConfigFile, QFileInfo(data.automationConfigFile).fileName(), failures);
    if (preferences != nullptr) {
        for (const QString& key : preferences->keys()) {
            if (key == QLatin1String("language") || key == QLatin1String("server_mode")) {
                continue;
            }
            if (preferences->remove(key)) {
                log(QStringLiteral("[AccountDeletion] removed the setting ") + key);
            } else {
                log(QStringLiteral("[AccountDeletion] could not remove the setting ") + key);
                failures << key;
            }
        }
    }
    return failures;
}

// The keys are taken by value because they must survive each wait; the store is only referenced
// and has to outlive the task.
QCoro::Task<QStringList> removeAccountSecrets(SecureStore& store, QStringList keys)
{
    QStringList failures;
    for (const QString& key : keys) {
        const SecureStore::Result removed = co_await store.remove(key);
        if (removed) {
            log(QStringLiteral("[AccountDeletion] removed the secret ") + key);
        } else {
            log(QStringLiteral("[AccountDeletion] could not remove the secret ") + key + QStringLiteral(": ") +
                removed.error().messageKey);
            failures << key;
        }
    }
    co_return failures;
}

}  // namespace nuvra
