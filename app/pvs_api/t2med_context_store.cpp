/*
 * Keeps the JSON of each patient's context in one process-wide store and parses it again on every
 * read that needs a typed context. A static initialiser registers the clearing with the auth
 * service, so no caller has to set it up.
 */
#include "pvs_api/t2med_context_store.h"

#include "accounts/auth_service.h"

namespace nuvra {

namespace {

QCoro::Task<std::expected<void, QString>> clearT2medContexts()
{
    T2medContextStore::instance().clear();
    co_return {};
}

// A context names the patient the PVS showed; it must not outlive the signed-in user.
const bool registered = [] {
    AuthService::registerLocalDataClearer(QStringLiteral("T2med contexts"), [] { return clearT2medContexts(); });
    return true;
}();

}  // namespace

T2medContextStore& T2medContextStore::instance()
{
    static T2medContextStore store;
    return store;
}

void T2medContextStore::store(const QString& patientId, const QJsonObject& context)
{
    // A second context for the same patient replaces the first, so its lifetime starts again from
    // the new receivedAt.
    contexts_[patientId] = context;
    last_ = context;
}

std::optional<QJsonObject> T2medContextStore::contextFor(const QString& patientId) const
{
    const auto it = contexts_.find(patientId);
    return it == contexts_.end() ? std::nullopt : std::optional<QJsonObject>(it->second);
}

std::optional<T2medSessionContext> T2medContextStore::freshContextFor(const QString& patientId) const
{
    const std::optional<QJsonObject> stored = contextFor(patientId);
    std::optional<T2medSessionContext> context = stored ? T2medSessionContext::fromJson(*stored) : std::nullopt;
    // At exactly four hours a context counts as expired, so a readable one is returned by either
    // this method or expiredContextFor, not by both.
    if (!context || context->isExpired(now()))
        return std::nullopt;
    return context;
}

std::optional<T2medSessionContext> T2medContextStore::expiredContextFor(const QString& patientId) const
{
    const std::optional<QJsonObject> stored = contextFor(patientId);
    std::optional<T2medSessionContext> context = stored ? T2medSessionContext::fromJson(*stored) : std::nullopt;
    if (!context || !context->isExpired(now()))
        return std::nullopt;
    return context;
}

void T2medContextStore::clear()
{
    contexts_.clear();
    last_.reset();
    clock_ = {};
}

}  // namespace nuvra
