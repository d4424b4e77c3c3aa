#include "settings/update_service.h"

#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonDocument>

namespace nuvra {
namespace {

std::optional<QString>& errorKeySlot()
{
    static std::optional<QString> slot;
    return slot;
}

}  // namespace

QCoro::Task<std::optional<UpdateInfo>> UpdateService::fetchPublicManifest(HttpClient* http,
                                                                          std::optional<QUrl> projectUrl)
{
    if (http == nullptr) {
        http = HttpClient::instance();
    }
    if (!projectUrl && SupabaseClient::instance() != nullptr) {
        projectUrl = SupabaseClient::instance()->options().url;
    }
    if (http == nullptr || !projectUrl || !projectUrl->isValid()) {
        log(QStringLiteral("Error checking public update: no installer storage is configured"));
        co_return std::nullopt;
    }
    const QUrl address(projectUrl->toString(QUrl::StripTrailingSlash) + QLatin1String(kManifestPath));
    const HttpResult result = co_await http->getJson(address, {}, std::chrono::seconds(10));
    if (!result) {
        log(QStringLiteral("Error checking public update: ") + toString(result.error()));
        co_return std::nullopt;
    }
    if (result->status != 200) {
        co_return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(result->body);
    if (!document.isObject()) {
        log(QStringLiteral("Error checking public update: the manifest is not a JSON object"));
        co_return std::nullopt;
    }
    co_return UpdateInfo::fromManifest(document.object());
}

QCoro::Task<bool> UpdateService::downloadAndInstall(QString downloadUrl)
{
    setLastErrorKey(std::nullopt);
    Q_UNUSED(downloadUrl);
    log(QStringLiteral("Error downloading/installing update: installing updates is not available on this system"));
    co_return false;
}

std::optional<QString> UpdateService::lastErrorKey()
{
    return errorKeySlot();
}

void UpdateService::setLastErrorKey(std::optional<QString> key)
{
    errorKeySlot() = std::move(key);
}

}  // namespace nuvra
