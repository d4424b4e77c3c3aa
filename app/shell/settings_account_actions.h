#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>

namespace nuvra {

// The entries of the secure key store that belong to the account (the PVS logins and tokens, API
// keys, the desktop's typing permission) and go with it.
QStringList accountSecretKeys();

// Deletes the signed-in account at the server, then its local files, settings and secrets. On
// success, what of the local data could not be removed (empty: all of it).
QCoro::Task<std::expected<QStringList, QString>> deleteAccountWithLocalData();

}  // namespace nuvra
