#pragma once

#include "settings/update_archive.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;
class InstallTarget;
class SupabaseClient;

// An update newer than the running build, with what its archive must verify against.
struct UpdateInfo {
    QString downloadUrl;
    std::optional<QString> versionName;
    std::optional<QString> releaseNotes;
    QByteArray sha256;     // the archive's digest, 32 bytes
    QByteArray signature;  // Ed25519 over that digest, 64 bytes

    // From the manifest's "linux" entry, when it names a newer version, a download address, the
    // archive's SHA-256 (hex) and its signature (base64).
    static std::optional<UpdateInfo> fromManifest(const QJsonObject& manifest);
    QString toString() const;
    bool operator==(const UpdateInfo&) const = default;
};

// major, minor, patch, build.
std::array<int, 4> parseAppVersion(const QString& version);
// 1 when newer than the running build, 0 equal, -1 older.
int compareWithInstalledVersion(const QString& version);

// The manifest's download address as an address of the installers storage of the configured
// project: an object name below it, or a full address there. Anything else (another host or port,
// "..", plain http to a host that is not loopback) gives the reason it was refused.
std::expected<QUrl, QString> resolveInstallerUrl(const QString& value, const QUrl& storageUrl);

// The build's own commit and message (from git when it was configured) and the key its updates are
// signed with (raw 32 bytes; empty when the build has none).
QString buildCommitHash();
QString buildCommitMessage();
QByteArray builtInUpdatePublicKey();

struct UpdateInstallOptions {
    HttpClient* http = nullptr;     // null: the process-wide client
    std::optional<QUrl> storageUrl; // unset: the hosted project's address
    std::optional<QByteArray> publicKey;  // unset: the build's key
    std::shared_ptr<InstallTarget> target;  // null: the AppImage this program runs from
    QString stagingRoot;            // empty: the folder start-up set
    qint64 maxDownloadBytes = qint64(1) << 30;
    UpdateArchiveLimits archiveLimits{};
    std::chrono::milliseconds downloadTimeout{300000};
    std::function<void()> quitApp;  // empty: the normal shut-down, then exit code 0
};

class UpdateService {
public:
    static constexpr const char* kInstalledVersion = "1.4.0+28";
    static constexpr const char* kInstallersPath = "/storage/v1/object/public/installers/";
    static constexpr const char* kManifestPath = "/storage/v1/object/public/installers/latest.json";

    // The public manifest of the hosted project's installer storage; nothing on any failure.
    static QCoro::Task<std::optional<UpdateInfo>> fetchPublicManifest(HttpClient* http = nullptr,
                                                                      std::optional<QUrl> projectUrl = std::nullopt);
    // Records which build this user runs (table app_version) and asks the public manifest; nothing
    // on any failure, and nothing on a user's first check, which only creates the row.
    static QCoro::Task<std::optional<UpdateInfo>> checkForUpdate(SupabaseClient* client = nullptr,
                                                                 HttpClient* http = nullptr,
                                                                 std::function<QDateTime()> now = {});
    // Downloads the archive into a private staging folder, checks its digest and signature, unpacks
    // it and hands over to the detached swap, then ends the app. False on every failure (with
    // lastErrorKey possibly set); the installed file is then untouched and the staging folder gone.
    static QCoro::Task<bool> downloadAndInstall(UpdateInfo update, UpdateInstallOptions options = {});

    // The translation key of the last install failure's reason, when one is known.
    static std::optional<QString> lastErrorKey();
    static void setLastErrorKey(std::optional<QString> key);

    // The private temporary folder (0700) that staging folders go into; start-up sets it.
    static void setStagingRoot(QString folder);
};

}  // namespace nuvra
