#include "accounts/secure_value_store.h"

#include <map>

namespace nuvra {
namespace {

struct Registered {
    QString key;
    SecureValueStore::Listener listener;
};

std::map<int, Registered>& listeners()
{
    static std::map<int, Registered> registry;
    return registry;
}

void notify(const QString& key, const std::optional<QString>& value)
{
    const auto snapshot = listeners();
    for (const auto& [id, entry] : snapshot) {
        if (entry.key == key && listeners().contains(id))
            entry.listener(key, value);
    }
}

}  // namespace

QCoro::Task<SecureStore::ReadResult> SecureValueStore::read(QString key)
{
    co_return co_await SecureStore::instance().read(key);
}

QCoro::Task<SecureStore::Result> SecureValueStore::write(QString key, QString value)
{
    auto result = co_await SecureStore::instance().write(key, value);
    if (result)
        notify(key, value);
    co_return result;
}

QCoro::Task<SecureStore::Result> SecureValueStore::remove(QString key)
{
    auto result = co_await SecureStore::instance().remove(key);
    if (result)
        notify(key, std::nullopt);
    co_return result;
}

int SecureValueStore::addListener(const QString& key, Listener listener)
{
    static int nextId = 0;
    const int id = ++nextId;
    listeners().emplace(id, Registered{key, std::move(listener)});
    return id;
}

void SecureValueStore::removeListener(int id)
{
    listeners().erase(id);
}

QCoro::Task<SecureStore::ReadResult> readUserPasswordHash()
{
    co_return co_await SecureValueStore::read(QString::fromLatin1(kUserPasswordKey));
}

QCoro::Task<SecureStore::ReadResult> readUserApiKey()
{
    co_return co_await SecureValueStore::read(QString::fromLatin1(kUserApiKeyKey));
}

QCoro::Task<SecureStore::Result> storeUserApiKey(QString value)
{
    co_return co_await SecureValueStore::write(QString::fromLatin1(kUserApiKeyKey), value);
}

QCoro::Task<SecureStore::Result> deleteUserPassword()
{
    co_return co_await SecureValueStore::remove(QString::fromLatin1(kUserPasswordKey));
}

QCoro::Task<SecureStore::Result> deleteUserApiKey()
{
    co_return co_await SecureValueStore::remove(QString::fromLatin1(kUserApiKeyKey));
}

}  // namespace nuvra
