#include "settings/account_local_data.h"

#include "platform/log.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace nuvra {
namespace {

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

}  // namespace nuvra
