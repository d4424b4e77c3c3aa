#include "platform/auth_session.h"

namespace nuvra {
namespace {

std::shared_ptr<AuthSessionSource>& sourceSlot()
{
    static std::shared_ptr<AuthSessionSource> slot = std::make_shared<NoAuthSession>();
    return slot;
}

}  // namespace

AuthSessionSource& AuthSessionSource::instance()
{
    return *sourceSlot();
}

void AuthSessionSource::setInstance(std::shared_ptr<AuthSessionSource> source)
{
    sourceSlot() = source ? std::move(source) : std::make_shared<NoAuthSession>();
}

QCoro::Task<std::expected<AuthSession, QString>> NoAuthSession::refreshSession()
{
    co_return std::unexpected(QStringLiteral("Auth session missing!"));
}

}  // namespace nuvra
