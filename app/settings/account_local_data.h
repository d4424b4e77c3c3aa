#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace nuvra {

class Preferences;
class SecureStore;

struct AccountLocalData {
    QString userId;
    QString configFolder;          // holds the account's register cache
    QString automationConfigFile;  // may hold a patient's window title
};

// After an account is deleted: removes its register cache, the automation configuration file and
// every preference but "language" and "server_mode" (so that a devstack or staging install does not
// start against production). Each removal is logged; gives what could not be removed.
QStringList removeAccountLocalData(const AccountLocalData& data, Preferences* preferences);

// After an account is deleted: removes these entries of the secure key store (the PVS logins and
// tokens, API keys); each removal is logged by key name. Gives the keys that could not be removed.
QCoro::Task<QStringList> removeAccountSecrets(SecureStore& store, QStringList keys);

}  // namespace nuvra
