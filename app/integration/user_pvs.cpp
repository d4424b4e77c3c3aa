#include "integration/user_pvs.h"

#include "integration/automation_mode.h"
#include "platform/preferences.h"
#include "platform/supabase/supabase_client.h"

#include <map>

namespace nuvra {
namespace {

// By user: a second account signed in on the same machine must not inherit the first one's PVS.
std::map<QString, std::optional<QString>>& knownPvs()
{
    static std::map<QString, std::optional<QString>> known;
    return known;
}

std::chrono::milliseconds& userPvsLimitSlot()
{
    static std::chrono::milliseconds limit{10000};
    return limit;
}

std::chrono::milliseconds userPvsLimit()
{
    return userPvsLimitSlot();
}

}  // namespace

void setUserPvsLimit(std::chrono::milliseconds limit)
{
    userPvsLimitSlot() = limit;
}

QCoro::Task<std::optional<QString>> fetchUserPvs(SupabaseClient* client)
{
    if (client == nullptr) client = SupabaseClient::instance();
    if (client == nullptr) co_return std::nullopt;
    const std::optional<SupabaseUser> user = client->auth().currentUser();
    if (!user) co_return std::nullopt;
    // A copy: co_return of the entry itself would move the PVS out of the cache (the task's promise
    // moves what a non-const lvalue hands it), and the next look-up would read an empty name.
    if (const auto known = knownPvs().find(user->id); known != knownPvs().end())
        co_return std::optional<QString>(known->second);
    // Limited: a read that hangs would leave the automation page loading for ever; a time-out is a
    // failed look-up, asked again next time.
    const TableQuery query = client->from(QStringLiteral("users"))
                                 .select(QStringLiteral("pvs"))
                                 .eq(QStringLiteral("user_id"), user->id)
                                 .timeout(userPvsLimit());
    const auto row = co_await query.maybeSingle();
    if (!row) co_return std::nullopt;
    std::optional<QString> pvs;
    if (*row) {
        const QJsonValue value = (*row)->value(QStringLiteral("pvs"));
        if (value.isString() && !value.toString().isEmpty()) pvs = value.toString().toLower();
    }
    knownPvs()[user->id] = pvs;
    co_return pvs;
}

void forgetUserPvs()
{
    knownPvs().clear();
}

std::optional<QString> integrationModeForPvs(const std::optional<QString>& pvs)
{
    if (!pvs) return std::nullopt;
    static const QStringList native = {"medistar", "albis", "turbomed", "isynet"};
    static const QStringList fileTransfer = {"pegamed", "dbi", "medatixx", "medisoftware", "interarzt", "s3"};
    if (native.contains(*pvs)) return QStringLiteral("native");
    if (fileTransfer.contains(*pvs)) return QStringLiteral("file_transfer");
    if (*pvs == u"duria") return QStringLiteral("api");
    return std::nullopt;
}

bool integrationKindSendsItself(const std::optional<QString>& mode)
{
    if (!mode) return false;
    const auto parsed = enumFromStoredName<AutomationMode>(*mode);
    return parsed == AutomationMode::fileTransfer || parsed == AutomationMode::gdtLegacy || parsed == AutomationMode::cdp
           || parsed == AutomationMode::api;
}

bool hasSavedAutomationMode(const Preferences& preferences)
{
    return preferences.contains(QStringLiteral("automation_mode"));
}

bool saveWindowTitlePatternSet(Preferences& preferences, const QString& setName)
{
    return preferences.setString(QStringLiteral("windowTitleRegexPatternSet"), setName).has_value();
}

}  // namespace nuvra
