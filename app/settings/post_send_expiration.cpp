#include "settings/post_send_expiration.h"

#include "platform/preferences.h"

namespace nuvra {

int loadPostSendExpirationMinutes(const Preferences& preferences)
{
    constexpr qint64 fallback = 720;
    constexpr qint64 longest = 30240;
    const qint64 minutes =
        preferences.getInt(QStringLiteral("post_send_expiration_minutes")).value_or(fallback);
    if (minutes < 1)
        return int(fallback);
    return int(std::min(minutes, longest));
}

std::chrono::minutes postSendExpiration()
{
    if (!Preferences::hasInstance())
        return std::chrono::minutes(720);
    return std::chrono::minutes(loadPostSendExpirationMinutes(Preferences::instance()));
}

}  // namespace nuvra
