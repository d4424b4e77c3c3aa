/*
 * Finds out whether a newer build exists and installs it. checkForUpdate brings the signed-in
 * user's app_version row in line with the running build and then asks fetchPublicManifest, which
 * needs no user. downloadAndInstall works in a fixed order: target, key, address, staging folder,
 * download, checksum, signature, unpacking, hand-over; a step that fails ends it with false.
 * Manifest and archive addresses both pass through resolveInstallerUrl, which confines them to the
 * storage's installers path. The last error key and the staging root are process-wide and outlive
 * a single call.
 */
#include "settings/update_service.h"

#include "platform/app_end.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/supabase/supabase_client.h"
#include "settings/install_target.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdlib>
#include <unistd.h>

namespace nuvra {
namespace {

// Holds a translation key, or nothing when the last attempt left no particular reason.
std::optional<QString>& errorKeySlot()
{
    static std::optional<QString> slot;
    return slot;
}

// Stays empty until setStagingRoot is called; an install then needs a root in its options.
QString& stagingRootSlot()
{
    static QString slot;
    return slot;
}

// A missing resource reads like an empty one. Trimming matters for the key, whose strict base64
// decoding would fail on a closing newline.
QString resourceText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Whole parts are compared, so "v1..2/app.zip" passes while "a/../b" and "./b" do not.
bool hasDotDot(const QString& path)
{
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..") || part == QLatin1String(".")) {
            return true;
        }
    }
    return false;
}

// Plain http only to a storage on this machine (the devstack); everything else needs TLS.
bool schemeAllowed(const QString& scheme, const QUrl& storage)
{
    // The comparison is case-sensitive, so callers pass the scheme in lower case.
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && HttpClient::isLoopbackHost(storage.host()));
}

// Fills in the usual port, so an https address that spells out 443 equals one that names no port.
int defaultPort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// The latest version is set to the running build and the download address left empty, so a new row
// offers no update by itself.
QJsonObject newVersionRecord(const QString& userId, int build, const QString& localTime)
{
    return QJsonObject{{QStringLiteral("user_id"), userId},
                       {QStringLiteral("current_version"), build},
                       {QStringLiteral("latest_available_version"), build},
                       {QStringLiteral("download_url"), QString()},
                       {QStringLiteral("git_commit_hash"), buildCommitHash()},
                       {QStringLiteral("git_commit_message"), buildCommitMessage()},
                       {QStringLiteral("build_timestamp"), localTime},
                       {QStringLiteral("build_number"), build},
                       {QStringLiteral("last_check"), localTime}};
}

// Removes the staging folder on every way out but the hand-over.
class StagingFolder {
public:
    explicit StagingFolder(QString path) : path_(std::move(path)) {}
    // Also runs when a suspended coroutine is destroyed, so an abandoned download leaves no folder
    // behind.
    ~StagingFolder()
    {
        if (!path_.isEmpty() && !kept_) {
            QDir(path_).removeRecursively();
        }
    }
    const QString& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    QString path_;
    bool kept_ = false;
};

}  // namespace


// Takes the manifest's download value in two forms. A text beginning with "http" is a full address
// and must already point into the installers path of the same storage. Anything else is an object
// name such as "1.4.2/app.zip" and is appended to that path.
std::expected<QUrl, QString> resolveInstallerUrl(const QString& value, const QUrl& storageUrl)
{
    if (!storageUrl.isValid() || storageUrl.host().isEmpty()) {
        return std::unexpected(QStringLiteral("no installer storage is configured"));
    }
    const QString storageScheme = storageUrl.scheme().toLower();
    if (!schemeAllowed(storageScheme, storageUrl)) {
        return std::unexpected(QStringLiteral("the installer storage is not reached over https"));
    }
    // A path, query or fragment in the configured storage address is dropped. The object name
    // follows kInstallersPath directly, so that constant has to bring its own closing slash.
    const QString base = storageUrl.toString(QUrl::StripTrailingSlash | QUrl::RemovePath | QUrl::RemoveQuery |
                                             QUrl::RemoveFragment) +
                         QLatin1String(UpdateService::kInstallersPath);
    if (value.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        const QUrl url(value, QUrl::StrictMode);
        // Decoded in full so that hasDotDot also sees a ".." written as "%2e%2e".
        const QString path = url.path(QUrl::FullyDecoded);
        // The scheme must equal the storage's own, so an https storage does not lead to an http
        // download. Ports are compared with defaults filled in, and an address carrying a user
        // name or password is refused.
        if (!url.isValid() || url.host().compare(storageUrl.host(), Qt::CaseInsensitive) != 0 ||
            defaultPort(url) != defaultPort(storageUrl) || !schemeAllowed(url.scheme().toLower(), storageUrl) ||
            url.scheme().toLower() != storageScheme || !url.userInfo().isEmpty()) {
            return std::unexpected(QStringLiteral("the download address is not in the installers storage"));
        }
        // The length test refuses the bare installers path with no object name behind it.
        if (!path.startsWith(QLatin1String(UpdateService::kInstallersPath)) || hasDotDot(path) ||
            path.size() <= qsizetype(qstrlen(UpdateService::kInstallersPath))) {
            return std::unexpected(QStringLiteral("the download address is not in the installers storage"));
        }
        return url;
    }
    // A "?" or "#" would start a query or fragment and cut the object name short, so neither is
    // accepted.
    if (value.startsWith(QLatin1Char('/')) || value.contains(QLatin1Char('\\')) || hasDotDot(value) ||
        value.contains(QLatin1String("//")) || value.contains(QLatin1Char('?')) || value.contains(QLatin1Char('#'))) {
        return std::unexpected(QStringLiteral("the download address is not an object name"));
    }
    QStringList encoded;
    // Parts are encoded one by one to keep the slashes between them: "my app/a%b.zip" becomes
    // "my%20app/a%25b.zip".
    for (const QString& part : value.split(QLatin1Char('/'))) {
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(part));
    }
    return QUrl(base + encoded.join(QLatin1Char('/')), QUrl::StrictMode);
}

QString buildCommitHash()
{
    return resourceText(QStringLiteral(":/assets/build_info/commit.txt"));
}

QString buildCommitMessage()
{
    return resourceText(QStringLiteral(":/assets/build_info/message.txt"));
}

// A missing, undecodable or wrongly sized key gives an empty array, which downloadAndInstall
// refuses by its size.
QByteArray builtInUpdatePublicKey()
{
    const auto decoded =
        QByteArray::fromBase64Encoding(resourceText(QStringLiteral(":/assets/build_info/update_key.txt")).toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == crypto::ed25519KeySize ? decoded.decoded : QByteArray();
}

// A null client and an absent project address are replaced by the shared instances. Failures give
// the same empty result as a check that finds no update; the reason goes to the log, except for a
// status other than 200, which ends quietly.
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
    const auto address = resolveInstallerUrl(QStringLiteral("latest.json"), *projectUrl);
    if (!address) {
        log(QStringLiteral("Error checking public update: ") + address.error());
        co_return std::nullopt;
    }
    const HttpResult result = co_await http->getJson(*address, {}, std::chrono::seconds(10));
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
    const QJsonValue linux = document.object().value(QLatin1String("linux"));
    std::optional<UpdateInfo> found = UpdateInfo::fromManifest(document.object());
    // A version that is not newer is the usual case and stays out of the log. A newer one that
    // fromManifest still refused means the entry itself is faulty.
    if (!found && linux.isObject() &&
        compareWithInstalledVersion(linux.toObject().value(QLatin1String("version")).toString()) > 0) {
        log(QStringLiteral("Error checking public update: the manifest's \"linux\" entry is incomplete or mistyped"));
    }
    co_return found;
}

// Gives nothing at once when nobody is signed in. A failed read or update of the user's row also
// ends the check, before the manifest is fetched.
QCoro::Task<std::optional<UpdateInfo>> UpdateService::checkForUpdate(SupabaseClient* client, HttpClient* http,
                                                                     std::function<QDateTime()> now)
{
    if (client == nullptr) {
        client = SupabaseClient::instance();
    }
    if (!now) {
        now = [] { return QDateTime::currentDateTime(); };
    }
    const std::optional<SupabaseUser> user = client != nullptr ? client->auth().currentUser() : std::nullopt;
    if (!user) {
        co_return std::nullopt;
    }
    // The fourth number is the build number: "1.4.2+37" gives 37.
    const int build = parseAppVersion(QString::fromLatin1(kInstalledVersion))[3];
    const auto localTime = [&now] { return now().toString(Qt::ISODateWithMs); };
    const TableQuery read = client->from(QStringLiteral("app_version")).select().eq(QStringLiteral("user_id"), user->id);
    const auto row = co_await read.maybeSingle();
    if (!row) {
        log(QStringLiteral("Error checking for update: ") + row.error().message);
        co_return std::nullopt;
    }
    // The outer value is the request's outcome, the inner one the row, if there is any. A user
    // without a row gets one now, and this check ends without an update whatever the manifest
    // holds.
    if (!row->has_value()) {
        const TableQuery insert = client->from(QStringLiteral("app_version")).insert(newVersionRecord(user->id, build, localTime()));
        const auto inserted = co_await insert.execute();
        if (!inserted) {
            log(QStringLiteral("Error initializing user version: ") + inserted.error().message);
        }
        co_return std::nullopt;
    }
    const QJsonObject& stored = **row;
    // The row is written only when build or commit differ. The default of -1 makes a missing or
    // non-numeric stored version differ from a real build number, so it is replaced.
    if (stored.value(QLatin1String("current_version")).toInt(-1) != build ||
        stored.value(QLatin1String("git_commit_hash")).toString() != buildCommitHash()) {
        QJsonObject values;
        values.insert(QStringLiteral("current_version"), build);
        values.insert(QStringLiteral("git_commit_hash"), buildCommitHash());
        values.insert(QStringLiteral("git_commit_message"), buildCommitMessage());
        const TableQuery update =
            client->from(QStringLiteral("app_version")).update(values).eq(QStringLiteral("user_id"), user->id);
        const auto updated = co_await update.execute();
        if (!updated) {
            log(QStringLiteral("Error checking for update: ") + updated.error().message);
            co_return std::nullopt;
        }
    }
    // The address comes from the client in use, so row and manifest belong to the same project.
    std::optional<UpdateInfo> found = co_await fetchPublicManifest(http, client->options().url);
    if (found) {
        co_return found;
    }
    // Reached when no update was found, which includes a manifest that could not be read. A
    // failure to store the time is logged and does not change the result.
    QJsonObject checkedAt;
    checkedAt.insert(QStringLiteral("last_check"), localTime());
    const TableQuery check =
        client->from(QStringLiteral("app_version")).update(checkedAt).eq(QStringLiteral("user_id"), user->id);
    const auto checked = co_await check.execute();
    if (!checked) {
        log(QStringLiteral("Error checking for update: ") + checked.error().message);
    }
    co_return std::nullopt;
}

// Gives true only after the hand-over succeeded and the shut-down was asked for; false leaves the
// app running. The parameters are taken by value so that they live in the coroutine's frame during
// the download.
QCoro::Task<bool> UpdateService::downloadAndInstall(UpdateInfo update, UpdateInstallOptions options)
{
    // Otherwise a key from an earlier attempt would be shown for a failure that sets none.
    setLastErrorKey(std::nullopt);
    std::shared_ptr<InstallTarget> target =
        options.target ? options.target : std::make_shared<AppImageInstallTarget>();
    const auto installed = target->locate();
    if (!installed) {
        setLastErrorKey(installed.error());
        co_return false;
    }
    // Tested before the download, so that a place that cannot be written to does not cost the user
    // the whole transfer.
    if (const auto writable = target->probeWritable(*installed); !writable) {
        setLastErrorKey(writable.error());
        co_return false;
    }
    // A key in the options replaces the built-in one even when it is empty; an empty one is then
    // refused by its size.
    const QByteArray publicKey = options.publicKey.value_or(builtInUpdatePublicKey());
    if (publicKey.size() != crypto::ed25519KeySize) {
        log(QStringLiteral("UpdateService: this build has no key to check updates with; nothing is installed"));
        co_return false;
    }
    HttpClient* http = options.http != nullptr ? options.http : HttpClient::instance();
    if (!options.storageUrl && SupabaseClient::instance() != nullptr) {
        options.storageUrl = SupabaseClient::instance()->options().url;
    }
    // Without a storage address an empty QUrl goes in, and resolveInstallerUrl refuses it with its
    // own reason.
    const auto address = resolveInstallerUrl(update.downloadUrl, options.storageUrl.value_or(QUrl()));
    if (http == nullptr || !address) {
        log(QStringLiteral("Error downloading/installing update: ") +
            (address ? QStringLiteral("no HTTP client") : address.error()));
        co_return false;
    }

    const QString root = options.stagingRoot.isEmpty() ? stagingRootSlot() : options.stagingRoot;
    if (root.isEmpty()) {
        log(QStringLiteral("Error downloading/installing update: no private temporary folder"));
        co_return false;
    }
    // mkdtemp creates a fresh 0700 folder that nobody else can have planted or linked.
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/nuvra_update_XXXXXX"));
    // mkdtemp replaces the six X in place, so the buffer must be writable and holds the folder's
    // real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        log(QStringLiteral("Error downloading/installing update: the staging folder could not be created"));
        co_return false;
    }
    // Declared before the archive file: locals are destroyed in reverse order, so the file is
    // closed before its folder is removed.
    StagingFolder staging(QFile::decodeName(pattern));

    log(QStringLiteral("Downloading installer from: ") + address->toString());
    QFile archive(staging.path() + QStringLiteral("/update.zip"));
    if (!archive.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        log(QStringLiteral("Error downloading/installing update: the archive file could not be created"));
        co_return false;
    }
    // The sink moves away with the request, so what it gathers is held through shared pointers and
    // can still be read here after the send.
    auto hash = std::make_shared<crypto::Sha256Stream>();
    auto received = std::make_shared<qint64>(0);
    auto sinkFailure = std::make_shared<QString>();
    HttpRequest request;
    request.url = *address;
    request.timeout = options.downloadTimeout;
    const qint64 cap = options.maxDownloadBytes;
    QFile* file = &archive;
    // Each piece is written and hashed as it arrives, so the digest is ready without reading the
    // file again. The cap is checked before writing: with a cap of 100, pieces of 60 and 50 bytes
    // reach 110, and the second is refused unwritten.
    request.bodySink = [hash, received, sinkFailure, cap, file](const QByteArray& piece) {
        *received += piece.size();
        if (*received > cap) {
            *sinkFailure = QStringLiteral("the download is larger than %1 bytes").arg(cap);
            return false;
        }
        if (file->write(piece) != piece.size() || !hash->add(piece)) {
            *sinkFailure = QStringLiteral("the archive could not be written");
            return false;
        }
        return true;
    };
    const HttpResult result = co_await http->send(std::move(request));
    // Closing flushes what QFile still buffers; unpackUpdateArchive opens the file anew by its
    // name.
    archive.close();
    // Looked at before the request's own result, because the sink's reason names the cause more
    // closely than a request that was broken off.
    if (!sinkFailure->isEmpty()) {
        log(QStringLiteral("Error downloading/installing update: ") + *sinkFailure);
        co_return false;
    }
    if (!result) {
        log(QStringLiteral("Error downloading/installing update: ") + toString(result.error()));
        co_return false;
    }
    if (result->status != 200) {
        log(QStringLiteral("Failed to download installer: ") + QString::number(result->status));
        co_return false;
    }
    const QByteArray digest = hash->finish();
    // An empty digest is refused on its own, before the comparison. A match only ties the archive
    // to the manifest; the signature check below ties it to the key.
    if (digest.isEmpty() || !crypto::constantTimeEquals(digest, update.sha256)) {
        log(QStringLiteral("UpdateService: the archive's checksum does not match the manifest"));
        co_return false;
    }
    // The signature covers the raw bytes of the SHA-256 digest, not the archive itself or the
    // digest's hex text. It has to come before unpacking, so that no unsigned archive reaches the
    // zip reader.
    if (!crypto::ed25519Verify(publicKey, digest, update.signature)) {
        log(QStringLiteral("UpdateService: the archive's signature does not check out"));
        co_return false;
    }
    // A folder apart from update.zip, since unpacking refuses names that already exist and an
    // entry could bear that same name.
    const QString unpacked = staging.path() + QStringLiteral("/unpacked");
    if (!QDir().mkdir(unpacked)) {
        log(QStringLiteral("Error downloading/installing update: the unpack folder could not be created"));
        co_return false;
    }
    const auto appImage = unpackUpdateArchive(archive.fileName(), unpacked, options.archiveLimits);
    if (!appImage) {
        log(QStringLiteral("UpdateService: ") + appImage.error());
        co_return false;
    }
    if (!target->handOver(*appImage, *installed, staging.path())) {
        co_return false;
    }
    // Must follow a successful hand-over: a refused one still has its folder removed, while after
    // success the files have to outlast this coroutine.
    staging.keep();
    if (options.quitApp) {
        options.quitApp();
    } else {
        // The normal shut-down saves the record and releases recording, letters and hotkeys.
        endApp();
    }
    co_return true;
}

// Of use after downloadAndInstall gave false; nothing means that no particular reason was
// recorded, and the prompt then shows its general error text.
std::optional<QString> UpdateService::lastErrorKey()
{
    return errorKeySlot();
}

void UpdateService::setLastErrorKey(std::optional<QString> key)
{
    errorKeySlot() = std::move(key);
}

// Has to be set before an install that names no root of its own. The folder must exist already, as
// mkdtemp creates only the last part of the path.
void UpdateService::setStagingRoot(QString folder)
{
    stagingRootSlot() = std::move(folder);
}

}  // namespace nuvra
