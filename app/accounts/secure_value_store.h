#pragma once

#include "accounts/auth_service.h"
#include "platform/secure_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace nuvra {

// The secure key store as the patient-name key material uses it: one service name, no plain-text
// fallback (the platform store's own rules). Errors of the store reach the caller unchanged.
class SecureValueStore {
public:
    using Listener = std::function<void(const QString& key, const std::optional<QString>& value)>;

    static QCoro::Task<SecureStore::ReadResult> read(QString key);
    static QCoro::Task<SecureStore::Result> write(QString key, QString value);
    // Removes the key and tells its listeners that it has no value any more.
    static QCoro::Task<SecureStore::Result> remove(QString key);

    // Returns an id for removeListener.
    static int addListener(const QString& key, Listener listener);
    static void removeListener(int id);
};

QCoro::Task<SecureStore::ReadResult> readUserPasswordHash();
QCoro::Task<SecureStore::ReadResult> readUserApiKey();
QCoro::Task<SecureStore::Result> storeUserApiKey(QString value);
QCoro::Task<SecureStore::Result> deleteUserPassword();
QCoro::Task<SecureStore::Result> deleteUserApiKey();

}  // namespace nuvra
