#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <array>
#include <optional>

namespace nuvra {

class HttpClient;

// An update newer than the running build.
struct UpdateInfo {
    QString downloadUrl;
    std::optional<QString> versionName;
    std::optional<QString> releaseNotes;

    // From the manifest's "macos" entry, when it names a newer version and a download address.
    static std::optional<UpdateInfo> fromManifest(const QJsonObject& manifest);
    QString toString() const;
    bool operator==(const UpdateInfo&) const = default;
};

// major, minor, patch, build.
std::array<int, 4> parseAppVersion(const QString& version);
// 1 when newer than the running build, 0 equal, -1 older.
int compareWithInstalledVersion(const QString& version);

class UpdateService {
public:
    static constexpr const char* kInstalledVersion = "1.4.0+28";
    static constexpr const char* kManifestPath = "/storage/v1/object/public/installers/latest.json";

    // The public manifest of the hosted project's installer storage; nothing on any failure.
    static QCoro::Task<std::optional<UpdateInfo>> fetchPublicManifest(HttpClient* http = nullptr,
                                                                      std::optional<QUrl> projectUrl = std::nullopt);
    // Installing needs the platform's bundle swap, which this system does not offer: it fails with
    // no reason key, so callers show "error.update".
    static QCoro::Task<bool> downloadAndInstall(QString downloadUrl);

    // The translation key of the last install failure's reason, when one is known.
    static std::optional<QString> lastErrorKey();
    static void setLastErrorKey(std::optional<QString> key);
};

}  // namespace nuvra
