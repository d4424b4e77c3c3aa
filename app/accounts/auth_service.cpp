#include "accounts/auth_service.h"

#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/secure_store.h"

#include <vector>

namespace nuvra {
namespace {

struct NamedClearer {
    QString name;
    AuthService::LocalDataClearer clearer;
};

std::vector<NamedClearer>& clearers()
{
    static std::vector<NamedClearer> list;
    return list;
}

bool& userInitiatedFlag()
{
    static bool flag = false;
    return flag;
}

AppError noClient()
{
    return AppError::programming(QStringLiteral("The hosted auth client is not initialised"));
}

const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(
        QString::fromLatin1(AuthServiceHolder::kContainerKey),
        [](GlobalProviderContainer&) -> std::unique_ptr<QObject> { return std::make_unique<AuthServiceHolder>(); });
    return true;
}();

// Challenge and verification on one client, without the service that asked: it may be gone by the
// time the challenge is answered.
QCoro::Task<SupabaseResult<AuthResponse>> verifyOn(QPointer<SupabaseClient> hosted, QString factorId, QString code)
{
    if (!hosted) {
        co_return std::unexpected(noClient());
    }
    const auto challenge = co_await hosted->auth().challenge(factorId);
    if (!challenge) {
        co_return std::unexpected(challenge.error());
    }
    if (!hosted) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().verify(factorId, *challenge, std::move(code));
}

}  // namespace

AuthService::AuthService(SupabaseClient* client) : client_(client), explicitClient_(client != nullptr) {}

SupabaseClient* AuthService::client() const
{
    return explicitClient_ ? client_.data() : SupabaseClient::instance();
}

QCoro::Task<SupabaseResult<AuthResponse>> AuthService::signIn(QString email, QString password)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<SupabaseResult<void>> AuthService::requestPasswordReset(QString email)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().resetPasswordForEmail(std::move(email));
}

QCoro::Task<SupabaseResult<QList<SupabaseFactor>>> AuthService::listVerifiedFactors()
{
    QPointer<SupabaseClient> hosted = client();
    if (!hosted) {
        co_return std::unexpected(noClient());
    }
    const auto refreshed = co_await hosted->auth().refresh();
    if (!refreshed) {
        co_return std::unexpected(refreshed.error());
    }
    if (!hosted) {
        co_return std::unexpected(noClient());
    }
    co_return hosted->auth().listFactors();
}

QCoro::Task<SupabaseResult<AuthResponse>> AuthService::verifyFactor(QString factorId, QString code)
{
    // The page that owns this service may be gone when an answer arrives: nothing of `this` is
    // touched after the first wait.
    QPointer<SupabaseClient> hosted = client();
    const auto verified = co_await verifyOn(hosted, std::move(factorId), std::move(code));
    if (!verified) {
        co_return std::unexpected(verified.error());
    }
    if (!hosted) {
        co_return std::unexpected(noClient());
    }
    // The refresh brings the raised level and the new factor list into the stored session.
    const auto refreshed = co_await hosted->auth().refresh();
    if (!refreshed) {
        co_return std::unexpected(refreshed.error());
    }
    if (!hosted) {
        co_return std::unexpected(noClient());
    }
    AuthResponse response;
    response.session = hosted->auth().session();
    response.user = hosted->auth().currentUser();
    if (!response.user && response.session) {
        response.user = response.session->user;
    }
    co_return response;
}

QCoro::Task<SupabaseResult<AuthResponse>> AuthService::registerAccount(QString email, QString password,
                                                                       QJsonObject metadata)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().signUp(std::move(email), std::move(password), std::move(metadata));
}

QCoro::Task<SupabaseResult<TotpEnrollment>> AuthService::enrollTotpFactor(QString friendlyName)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().enrollTotp(std::move(friendlyName));
}

QCoro::Task<SupabaseResult<AuthResponse>> AuthService::verifyEnrollment(QString factorId, QString code)
{
    return verifyOn(client(), std::move(factorId), std::move(code));
}

QCoro::Task<SupabaseResult<void>> AuthService::unenrollFactor(QString factorId)
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().unenroll(std::move(factorId));
}

QCoro::Task<SupabaseResult<void>> AuthService::signOut()
{
    // Taken before the first wait: the page that owns this service may be gone after it.
    QPointer<SupabaseClient> hosted = client();
    const bool cleared = co_await clearLocalData();
    if (!cleared) {
        log(QStringLiteral("Error clearing secure storage: some local data could not be removed"));
    }
    markUserInitiatedSignOut();
    if (hosted) {
        const auto result = co_await hosted->auth().signOut();
        if (result) {
            log(QStringLiteral("Supabase sign out successful."));
        } else {
            log(QStringLiteral("Error during Supabase sign out: ") + result.error().toString());
        }
    } else {
        log(QStringLiteral("Error during Supabase sign out: ") + noClient().toString());
    }
    if (!cleared) {
        co_return std::unexpected(AppError::exception(QStringLiteral("Local data could not be cleared")));
    }
    co_return SupabaseResult<void>{};
}

QCoro::Task<bool> AuthService::clearLocalData()
{
    bool ok = true;
    try {
        SecureStore& store = SecureStore::instance();
        for (const char* key : {kUserPasswordKey, kUserApiKeyKey}) {
            const auto removed = co_await store.remove(QString::fromLatin1(key));
            if (!removed) {
                ok = false;
                log(QStringLiteral("Error clearing local data: ") + removed.error().toString());
            }
        }
        // A copy: a clearer may register or remove clearers while it runs.
        const std::vector<NamedClearer> steps = clearers();
        for (const NamedClearer& step : steps) {
            const auto done = co_await step.clearer();
            if (!done) {
                ok = false;
                log(QStringLiteral("Error clearing local data: ") + step.name + QStringLiteral(": ") + done.error());
            }
        }
    } catch (const std::exception& error) {
        ok = false;
        log(QStringLiteral("Error clearing local data: ") + QString::fromUtf8(error.what()));
    }
    if (ok) {
        log(QStringLiteral("Local data cleared."));
    }
    co_return ok;
}

std::optional<SupabaseSession> AuthService::currentAuthSession() const
{
    SupabaseClient* hosted = client();
    return hosted == nullptr ? std::nullopt : hosted->auth().session();
}

std::optional<SupabaseUser> AuthService::currentUser() const
{
    SupabaseClient* hosted = client();
    return hosted == nullptr ? std::nullopt : hosted->auth().currentUser();
}

SupabaseResult<AssuranceLevel> AuthService::currentAssuranceLevel() const
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        return std::unexpected(noClient());
    }
    return hosted->auth().assuranceLevel();
}

QCoro::Task<SupabaseResult<SupabaseSession>> AuthService::refreshSession()
{
    SupabaseClient* hosted = client();
    if (hosted == nullptr) {
        co_return std::unexpected(noClient());
    }
    co_return co_await hosted->auth().refresh();
}

void AuthService::registerLocalDataClearer(const QString& name, LocalDataClearer clearer)
{
    removeLocalDataClearer(name);
    clearers().push_back(NamedClearer{name, std::move(clearer)});
}

void AuthService::removeLocalDataClearer(const QString& name)
{
    auto& list = clearers();
    std::erase_if(list, [&name](const NamedClearer& entry) { return entry.name == name; });
}

void AuthService::markUserInitiatedSignOut()
{
    userInitiatedFlag() = true;
}

bool AuthService::takeUserInitiatedSignOut()
{
    const bool was = userInitiatedFlag();
    userInitiatedFlag() = false;
    return was;
}

bool AuthService::userInitiatedSignOut()
{
    return userInitiatedFlag();
}

QString hashUserPassword(const QString& password)
{
    if (password.isEmpty()) {
        return {};
    }
    return QString::fromLatin1(crypto::sha256(password.toUtf8()).toHex());
}

QCoro::Task<std::expected<void, SecureStoreError>> AuthService::storeNewUsersPasswordHash(QString password)
{
    co_await clearLocalData();
    co_return co_await storeUserPasswordHash(password);
}

QCoro::Task<std::expected<void, SecureStoreError>> storeUserPasswordHash(QString password)
{
    co_return co_await SecureStore::instance().write(QString::fromLatin1(kUserPasswordKey),
                                                     hashUserPassword(password));
}

AuthServiceHolder* AuthServiceHolder::of(GlobalProviderContainer& container)
{
    return container.read<AuthServiceHolder>(QString::fromLatin1(kContainerKey));
}

}  // namespace nuvra
