/*
 * Follows an update from the manifest entry to the restarted program: which versions and addresses
 * are accepted, what an archive may contain, how a download is verified and staged, which file
 * counts as the installed AppImage, and how the shell script swaps it. Archives are built in
 * memory with libarchive, signed with a key made for the test and served by a fake storage. The
 * install tests record the hand-over instead of performing it; the script tests then run the real
 * script with child processes in the role of the app. The tables of cases share one pattern: a
 * null or empty expectation means success or no message.
 */
#include "settings/install_target.h"
#include "settings/update_archive.h"
#include "settings/update_service.h"

#include "fakes/fake_supabase.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include "support/child_process.h"
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nuvra {
namespace {

using test::await;

// Gives an empty array when the file cannot be opened, so a missing file fails the comparisons
// that expect content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file's content and reports a short write as failure. Empty permissions mean that
// the default mode is kept, not that the file gets no rights.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        return false;
    }
    // Closed first, so that the content is written out before the mode may take the write
    // permission away.
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// The marker program with a tag of eight bytes after it: an ELF file that says which one it is.
QByteArray taggedProgram(const char (&tag)[9])
{
    // The reference to an array of nine accepts just literals of eight characters plus their
    // terminating zero, and the zero is left out here. Bytes after the end of an ELF image do not
    // keep it from running.
    return readAll(QStringLiteral(NUVRA_UPDATE_MARKER_PROBE)) + QByteArray(tag, 8);
}

// Carries the ELF magic and 60 filler bytes, 64 in total: enough to pass as ELF, but not a program
// that could run. The literal is split because the E would otherwise be read as a further hex
// digit of the escape.
const QByteArray kElf = QByteArray("\x7f" "ELF", 4) + QByteArray(60, '\2');

// One entry for makeZip. For a symlink, data holds the link's target; for a folder it is ignored.
struct ZipEntry {
    QString name;
    QByteArray data{};
    enum Kind { file, folder, symlink } kind = file;
};

// Builds an archive from the list and returns its bytes. Names are passed on as given, including
// parent paths, absolute paths and duplicates, since the tests need archives that a well-behaved
// packer would not make.
QByteArray makeZip(const QList<ZipEntry>& entries)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.zip"));
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open_filename(writer, QFile::encodeName(path).constData());
    for (const ZipEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        if (e.kind == ZipEntry::folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (e.kind == ZipEntry::symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.constData());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // The size must be known before the header is written, as the data written afterwards
            // is limited to it.
            archive_entry_set_size(entry, e.data.size());
        }
        archive_write_header(writer, entry);
        // Folders and links consist of their header alone.
        if (e.kind == ZipEntry::file) {
            archive_write_data(writer, e.data.constData(), size_t(e.data.size()));
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory, so the file may be read back only after this.
    // The temporary folder lives until the bytes have been copied out.
    archive_write_close(writer);
    archive_write_free(writer);
    return readAll(path);
}

// Bytes from a xorshift generator with a fixed start value: the same in each run, but without
// patterns that a zip could shrink. Cases that depend on the size of the packed file need this;
// 8192 zeros, for example, would pack to far less than the 4096 bytes that one case sets as its
// download limit.
QByteArray incompressible(int size)
{
    QByteArray out;
    // The start value must not be zero, because xorshift would then yield nothing but zeros.
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.append(char(x));
    }
    return out;
}

TEST(UpdateManifestTest, OnlyANewerCompleteLinuxEntryIsOffered)
{
    // 64 hex digits, thus the 32 bytes of a SHA-256 digest.
    const QString sha = QStringLiteral("ab").repeated(32);
    const QString sig = QString::fromLatin1(QByteArray(64, 's').toBase64());
    auto entry = [&](const QString& fields) {
        return QStringLiteral(R"({"linux":{%1}})").arg(fields);
    };
    // A complete entry with the given version. The text in more goes straight after the signature,
    // so it has to begin with a comma.
    auto full = [&](const QString& version, const QString& more = {}) {
        return entry(QStringLiteral(R"("version":"%1","download_url":"builds/n.zip","sha256":"%2","signature":"%3"%4)")
                         .arg(version, sha, sig, more));
    };
    struct Case {
        QString manifest;
        bool offered;
    };
    // The running build is 1.4 with build number 28. So 1.4.0+29 is newer, 1.3.9+40 is older
    // because the second number outweighs the build, and 1.4.27 is older because its third number
    // counts as the build. Optional fields may be absent, but one of the wrong type, such as a
    // numeric commit, rejects the whole entry. In the later cases the version is high enough, so
    // the refusal comes from the damaged or missing field.
    const QList<Case> cases = {
        {full(QStringLiteral("1.4.0+29")), true},
        {full(QStringLiteral("1.4.0+28")), false},
        {full(QStringLiteral("1.3.9+40")), false},
        {full(QStringLiteral("1.5")), true},
        {full(QStringLiteral("1.4.27")), false},
        {full(QStringLiteral("1.4.0+29"), QStringLiteral(R"(,"commit":5)")), false},
        {full(QStringLiteral("1.4.0+29"), QStringLiteral(R"(,"release_notes":["a"])")), false},
        {full(QStringLiteral("1.4.0+29"), QStringLiteral(R"(,"commit":"abc","version_name":"1.4 B29")")), true},
        {entry(QStringLiteral(R"("version":"2.0.0+1","download_url":"","sha256":"%1","signature":"%2")").arg(sha, sig)), false},
        {entry(QStringLiteral(R"("version":"2.0.0+1","download_url":"n.zip","signature":"%1")").arg(sig)), false},
        {entry(QStringLiteral(R"("version":"2.0.0+1","download_url":"n.zip","sha256":"%1")").arg(sha)), false},
        {entry(QStringLiteral(R"("version":"2.0.0+1","download_url":"n.zip","sha256":"xyz","signature":"%1")").arg(sig)), false},
        {entry(QStringLiteral(R"("version":"2.0.0+1","download_url":"n.zip","sha256":"%1","signature":"AAAA")").arg(sha)), false},
        {entry(QStringLiteral(R"("version":"2.0.0+1","download_url":"n.zip","sha256":"%1","signature":"@@@@")").arg(sha)), false},
        {QStringLiteral(R"({"macos":{"version":"2.0.0+1","download_url":"x.zip"}})"), false},
        {QStringLiteral(R"({"linux":"2.0.0+1"})"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest.toStdString());
        // fromJson gives a null document for text it cannot parse, and object() turns that into an
        // empty object.
        const auto info = UpdateInfo::fromManifest(QJsonDocument::fromJson(c.manifest.toUtf8()).object());
        ASSERT_EQ(info.has_value(), c.offered);
        if (info) {
            // The digest and the signature arrive as raw bytes, decoded from hex and from Base64.
            EXPECT_EQ(info->sha256, QByteArray::fromHex(sha.toLatin1()));
            EXPECT_EQ(info->signature, QByteArray(64, 's'));
        }
    }
    // With three numbers and no plus, the third is the build: 1.5.2 becomes 1, 5, 0, 2. A text
    // with fewer than two numbers becomes zeros throughout and so cannot count as newer.
    EXPECT_EQ(parseAppVersion(QStringLiteral("1.5.2")), (std::array<int, 4>{1, 5, 0, 2}));
    EXPECT_EQ(parseAppVersion(QStringLiteral("1.5")), (std::array<int, 4>{1, 5, 0, 0}));
    EXPECT_EQ(parseAppVersion(QStringLiteral("7")), (std::array<int, 4>{0, 0, 0, 0}));
}

// A manifest may give a path relative to the installers folder or a full address. Both must end up
// inside that folder of the configured storage, judged by scheme, host, port and path.
TEST(UpdateAddressTest, OnlyTheConfiguredInstallersStorageIsAsked)
{
    const QUrl hosted(QStringLiteral("https://abc.supabase.example"));
    const QUrl local(QStringLiteral("http://127.0.0.1:54321"));
    struct Case {
        QUrl storage;
        QString value;
        const char* resolved;  // null: refused
    };
    // In the first case the blank becomes %20 and the plus %2B. Port 443 spelled out equals the
    // https default and is accepted, while 8443 is another port. The parent path is refused in its
    // percent-encoded form as well as in plain text.
    const QList<Case> cases = {
        {hosted, QStringLiteral("builds/Nuvra 1.4.0+29.AppImage.zip"),
         "https://abc.supabase.example/storage/v1/object/public/installers/builds/Nuvra%201.4.0%2B29.AppImage.zip"},
        {hosted, QStringLiteral("https://abc.supabase.example/storage/v1/object/public/installers/n.zip"),
         "https://abc.supabase.example/storage/v1/object/public/installers/n.zip"},
        {hosted, QStringLiteral("https://abc.supabase.example:443/storage/v1/object/public/installers/n.zip"),
         "https://abc.supabase.example:443/storage/v1/object/public/installers/n.zip"},
        {local, QStringLiteral("n.zip"), "http://127.0.0.1:54321/storage/v1/object/public/installers/n.zip"},
        {local, QStringLiteral("http://127.0.0.1:54321/storage/v1/object/public/installers/n.zip"),
         "http://127.0.0.1:54321/storage/v1/object/public/installers/n.zip"},
        // Another host, port or scheme, or out of the installers folder.
        {hosted, QStringLiteral("https://evil.example/storage/v1/object/public/installers/n.zip"), nullptr},
        {hosted, QStringLiteral("http://abc.supabase.example/storage/v1/object/public/installers/n.zip"), nullptr},
        {hosted, QStringLiteral("https://abc.supabase.example:8443/storage/v1/object/public/installers/n.zip"), nullptr},
        {hosted, QStringLiteral("https://abc.supabase.example/storage/v1/object/public/avatars/n.zip"), nullptr},
        {hosted, QStringLiteral("https://abc.supabase.example/storage/v1/object/public/installers/../secret/n.zip"), nullptr},
        {hosted, QStringLiteral("https://abc.supabase.example/storage/v1/object/public/installers/%2e%2e/x.zip"), nullptr},
        {hosted, QStringLiteral("https://abc.supabase.example/storage/v1/object/public/installers/"), nullptr},
        {hosted, QStringLiteral("https://abc.supabase.example.evil.example/storage/v1/object/public/installers/n.zip"), nullptr},
        {hosted, QStringLiteral("https://user@abc.supabase.example/storage/v1/object/public/installers/n.zip"), nullptr},
        {hosted, QStringLiteral("httpx://abc.supabase.example/storage/v1/object/public/installers/n.zip"), nullptr},
        {hosted, QStringLiteral("../private/n.zip"), nullptr},
        {hosted, QStringLiteral("builds/../../n.zip"), nullptr},
        {hosted, QStringLiteral("/etc/passwd"), nullptr},
        {hosted, QStringLiteral("n.zip?download=1"), nullptr},
        // Plain http is for a storage on this machine only.
        {QUrl(QStringLiteral("http://abc.supabase.example")), QStringLiteral("n.zip"), nullptr},
        {local, QStringLiteral("http://10.0.0.5:54321/storage/v1/object/public/installers/n.zip"), nullptr},
        {QUrl(), QStringLiteral("n.zip"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.storage.toString() + QStringLiteral(" + ") + c.value).toStdString());
        const auto url = resolveInstallerUrl(c.value, c.storage);
        // On a mismatch the output shows the address that was wrongly accepted, or the reason of
        // the refusal.
        ASSERT_EQ(url.has_value(), c.resolved != nullptr) << (url ? url->toString().toStdString() : url.error().toStdString());
        if (url) {
            // Compared in fully encoded form; a prettier form would show decoded characters and
            // hide a difference in the encoding.
            EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.resolved);
        }
    }
}

TEST(UpdateArchiveTest, OnlyPlainFilesAndFoldersWithinTheLimitsAndOneElfAppImageAreUnpacked)
{
    QTemporaryDir outside;
    // A second temporary folder gives the absolute path a target outside the destination, whose
    // absence can be checked after each case.
    const QString absoluteTarget = outside.filePath(QStringLiteral("planted"));
    const QByteArray good = makeZip({{QStringLiteral("Nuvra.AppImage"), kElf},
                                     {QStringLiteral("docs/"), {}, ZipEntry::folder},
                                     {QStringLiteral("docs/LIESMICH.txt"), "Hallo"}});
    QByteArray truncated = makeZip({{QStringLiteral("Nuvra.AppImage"), kElf + incompressible(65536)}});
    // Half of the archive is missing, and with it the directory at its end. The incompressible
    // content makes sure that the cut falls into the file data.
    truncated.truncate(truncated.size() / 2);
    struct Case {
        const char* name;
        QByteArray zip;
        const char* reason;  // null: unpacked
    };
    // Most of the bad archives also hold a valid AppImage, so that the refusal can be traced to
    // the one added fault. The bomb holds 3 MiB of zeros, which pack small but exceed the limit of
    // 1 MiB once unpacked.
    const QList<Case> cases = {
        {"good", good, nullptr},
        {"parent path", makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}, {QStringLiteral("../x"), "x"}}), "unsafe path"},
        {"deep parent path", makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}, {QStringLiteral("a/../../x"), "x"}}), "unsafe path"},
        {"absolute path", makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}, {absoluteTarget, "x"}}), "unsafe path"},
        {"symlink", makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}, {QStringLiteral("link"), "/etc/passwd", ZipEntry::symlink}}),
         "neither file nor folder"},
        {"symlinked AppImage", makeZip({{QStringLiteral("Nuvra.AppImage"), "/usr/bin/true", ZipEntry::symlink}}),
         "neither file nor folder"},
        {"duplicate", makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}, {QStringLiteral("./Nuvra.AppImage"), kElf}}), "twice"},
        {"bomb", makeZip({{QStringLiteral("Nuvra.AppImage"), kElf + QByteArray(3 << 20, '\0')}}), "more than"},
        {"too many entries", makeZip([] {
             // One AppImage and 20 small files make 21 entries, above the limit of 16.
             QList<ZipEntry> many{{QStringLiteral("Nuvra.AppImage"), kElf}};
             for (int i = 0; i < 20; ++i)
                 many.append({QStringLiteral("f%1").arg(i), "x"});
             return many;
         }()),
         "more than 16 entries"},
        {"truncated", truncated, "archive"},
        {"not a zip", "PK\3\4 this is not really a zip", "archive"},
        {"two AppImages", makeZip({{QStringLiteral("A.AppImage"), kElf}, {QStringLiteral("B.AppImage"), kElf}}), "more than one AppImage"},
        {"no AppImage", makeZip({{QStringLiteral("Nuvra"), kElf}}), "no AppImage"},
        {"AppImage only in a folder", makeZip({{QStringLiteral("bin/Nuvra.AppImage"), kElf}}), "no AppImage"},
        {"not ELF", makeZip({{QStringLiteral("Nuvra.AppImage"), "#!/bin/sh\nrm -rf ~\n"}}), "not an ELF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString zip = folder.filePath(QStringLiteral("update.zip"));
        ASSERT_TRUE(writeFile(zip, c.zip));
        // The destination lies one level below the folder, so an entry named ../x would land in
        // the folder itself, where the check at the end of the loop looks for it.
        const QString out = folder.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkdir(out));
        // Small limits, so that the cases need little data to exceed them.
        const auto result = unpackUpdateArchive(zip, out, UpdateArchiveLimits{.maxEntries = 16, .maxTotalBytes = 1 << 20});
        if (c.reason == nullptr) {
            ASSERT_TRUE(result.has_value()) << result.error().toStdString();
            EXPECT_EQ(*result, out + QStringLiteral("/Nuvra.AppImage"));
            EXPECT_EQ(readAll(*result), kElf);
            EXPECT_EQ(readAll(out + QStringLiteral("/docs/LIESMICH.txt")), QByteArray("Hallo"));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().contains(QLatin1String(c.reason))) << result.error().toStdString();
        }
        // Nothing lands beside the destination, whatever the archive says.
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("x"))));
        EXPECT_FALSE(QFile::exists(absoluteTarget));
    }
}

// Stands in for the AppImage on disk: a file to replace and a hand-over that is only recorded.
class RecordingTarget final : public InstallTarget {
public:
    explicit RecordingTarget(QString installed) : installed_(std::move(installed)) {}
    // Answers with the path given at construction, or with locateKey when a test has set it. The
    // error is a message key, which the service is expected to pass on as its last error.
    std::expected<QString, QString> locate() const override
    {
        if (locateKey) {
            return std::unexpected(*locateKey);
        }
        return installed_;
    }
    // Plays an install folder that cannot be written to as soon as probeKey is set.
    std::expected<void, QString> probeWritable(const QString&) const override
    {
        if (probeKey) {
            return std::unexpected(*probeKey);
        }
        return {};
    }
    bool handOver(const QString& newFile, const QString& installed, const QString& stagingFolder) override
    {
        handedOver.append({newFile, installed, stagingFolder});
        // Read during the call, so that a test compares the file as it was at the moment of the
        // hand-over.
        newFileBytes = readAll(newFile);
        return true;
    }
    std::optional<QString> locateKey;
    std::optional<QString> probeKey;
    QList<std::array<QString, 3>> handedOver;
    QByteArray newFileBytes;

private:
    QString installed_;
};

// Serves archives from a fake storage and installs them with limits and keys of its own. The app's
// end is a counter and the install target a recorder, so a test can look at the state in which the
// real script would take over.
class UpdateInstallIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(storage.listen());
        ASSERT_TRUE(QDir().mkdir(stagingRoot()));
        // The installed file has no write permission for its owner; its old content is what the
        // tests look for afterwards.
        ASSERT_TRUE(writeFile(installed(), QByteArray("old AppImage"), QFile::ReadOwner | QFile::ExeOwner));
        // A fresh signing key per test. options() derives the public key from the same seed, so
        // publish() and the check fit together.
        seed = crypto::randomBytes(32).value();
        target = std::make_shared<RecordingTarget>(installed());
    }

    QString stagingRoot() const { return folder.filePath(QStringLiteral("private")); }
    QString installed() const { return folder.filePath(QStringLiteral("Nuvra.AppImage")); }

    // Uploads the archive and returns the matching manifest data. The signature covers the digest,
    // not the archive itself, so a case that swaps the digest has to sign anew.
    UpdateInfo publish(const QByteArray& zip, const QString& name = QStringLiteral("builds/Nuvra-29.zip"))
    {
        storage.putObject(QStringLiteral("installers"), name, zip, true);
        const QByteArray digest = crypto::sha256(zip);
        return UpdateInfo{name, QStringLiteral("1.4.0+29"), std::nullopt, digest, crypto::ed25519Sign(seed, digest).value()};
    }

    // Returns a new object on each call, so changes made for one case do not reach the next.
    // Archives may have 4 MiB packed and 8 MiB unpacked, and a download gets two seconds.
    UpdateInstallOptions options()
    {
        UpdateInstallOptions o;
        o.http = &http;
        o.storageUrl = storage.baseUrl();
        o.publicKey = crypto::ed25519PublicKey(seed).value();
        o.target = target;
        o.stagingRoot = stagingRoot();
        o.maxDownloadBytes = 4 << 20;
        o.archiveLimits = UpdateArchiveLimits{.maxEntries = 16, .maxTotalBytes = 8 << 20};
        o.downloadTimeout = std::chrono::milliseconds(2000);
        // Counts instead of ending the test program.
        o.quitApp = [this] { ++quits; };
        return o;
    }

    QTemporaryDir folder;
    fakes::FakeSupabase storage;
    HttpClient http;
    QByteArray seed;
    std::shared_ptr<RecordingTarget> target;
    int quits = 0;
};

TEST_F(UpdateInstallIntegrationTest, AVerifiedArchiveIsUnpackedPrivatelyAndHandedOverBeforeTheAppEnds)
{
    // Large enough to be more than a header, and compared byte for byte at the hand-over.
    const QByteArray program = kElf + incompressible(200000);
    const UpdateInfo update = publish(makeZip({{QStringLiteral("Nuvra-1.4.0+29.AppImage"), program}}));
    LogCapture logs;
    ASSERT_TRUE(await(UpdateService::downloadAndInstall(update, options())));
    EXPECT_FALSE(UpdateService::lastErrorKey().has_value());
    ASSERT_EQ(target->handedOver.size(), 1);
    // The recorded arguments in the order of handOver: new file, installed file, staging folder.
    const auto& [newFile, into, staging] = target->handedOver.front();
    EXPECT_EQ(target->newFileBytes, program);
    EXPECT_EQ(into, installed());
    // The staging folder is fresh, ours alone, inside the private folder, and left to the hand-over.
    EXPECT_EQ(QFileInfo(staging).absolutePath(), stagingRoot());
    EXPECT_TRUE(QFileInfo(staging).fileName().startsWith(QLatin1String("nuvra_update_")));
    EXPECT_TRUE(newFile.startsWith(staging + QLatin1Char('/')));
    // Asks the system for the mode bits; 0700 leaves the folder to its owner alone, so other users
    // can neither read nor exchange the unpacked file.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The archive still lies beside the unpacked file, as clearing the folder is left to the
    // hand-over after a success.
    EXPECT_TRUE(QFile::exists(staging + QStringLiteral("/update.zip")));
    EXPECT_EQ(quits, 1);
    // The installed file is the hand-over's to replace, after the app has ended.
    EXPECT_EQ(readAll(installed()), QByteArray("old AppImage"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Downloading installer from: ") + storage.baseUrl().toString() +
                              QStringLiteral("/storage/v1/object/public/installers/builds/Nuvra-29.zip")));
}

// Runs the install once per kind of failure and demands the same end state of them: no hand-over,
// no quit, the old file untouched and the staging root empty.
TEST_F(UpdateInstallIntegrationTest, EveryFailureLeavesTheInstalledFileAndNoStagingFolder)
{
    const QByteArray goodZip = makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}});
    const QByteArray otherSeed = crypto::randomBytes(32).value();
    // prepare publishes and damages, adjust changes the options, log is a part of the expected
    // message or null. key is the message key for the user; without a value the failure is merely
    // logged.
    struct Case {
        const char* name;
        std::function<UpdateInfo()> prepare;
        std::function<void(UpdateInstallOptions&)> adjust;
        const char* log;
        std::optional<QString> key;
    };
    const QList<Case> cases = {
        {"missing object", [&] { UpdateInfo u = publish(goodZip); u.downloadUrl = QStringLiteral("builds/missing.zip"); return u; },
         {}, "Failed to download installer: 400", std::nullopt},
        {"wrong checksum", [&] {
             // The signature is made anew for the wrong digest, so the checksum is the one thing
             // that does not fit.
             UpdateInfo u = publish(goodZip);
             u.sha256 = crypto::sha256("other");
             u.signature = crypto::ed25519Sign(seed, u.sha256).value();
             return u;
         }, {}, "checksum does not match", std::nullopt},
        {"wrong signature", [&] {
             // Here the checksum fits, and the signature comes from another key.
             UpdateInfo u = publish(goodZip);
             u.signature = crypto::ed25519Sign(otherSeed, u.sha256).value();
             return u;
         }, {}, "signature does not check out", std::nullopt},
        {"no key in the build", [&] { return publish(goodZip); },
         [](UpdateInstallOptions& o) { o.publicKey = QByteArray(); }, "no key to check updates with", std::nullopt},
        {"cut", [&] {
             fakes::SupabaseFault fault;
             fault.pathPrefix = QStringLiteral("/storage/v1/object/public/installers/builds");
             fault.cut = true;
             fault.times = -1;  // Qt tries a request again once when a kept-alive connection drops
             storage.addFault(fault);
             return publish(goodZip);
         }, {}, "Error downloading/installing update: ", std::nullopt},
        {"stall", [&] {
             fakes::SupabaseFault fault;
             fault.pathPrefix = QStringLiteral("/storage/v1/object/public/installers/builds");
             fault.stall = true;
             fault.times = -1;  // Qt tries a request again once when a kept-alive connection drops
             storage.addFault(fault);
             return publish(goodZip);
         }, [](UpdateInstallOptions& o) { o.downloadTimeout = std::chrono::milliseconds(300); },
         "Error downloading/installing update: timeout", std::nullopt},
        {"cut mid-body", [&] {
             fakes::SupabaseFault fault;
             fault.pathPrefix = QStringLiteral("/storage/v1/object/public/installers/builds");
             // Half of the body arrives before the connection drops, so part of a file may already
             // be in the staging folder and has to be removed.
             fault.cutAfterBytes = goodZip.size() / 2;
             fault.times = -1;
             storage.addFault(fault);
             return publish(goodZip);
         }, {}, "Error downloading/installing update: ", std::nullopt},
        {"wrong bytes", [&] {
             fakes::SupabaseFault fault;
             fault.pathPrefix = QStringLiteral("/storage/v1/object/public/installers/builds");
             fault.wrongBytes = true;
             storage.addFault(fault);
             return publish(goodZip);
         }, {}, "checksum does not match", std::nullopt},
        {"oversized", [&] { return publish(makeZip({{QStringLiteral("Nuvra.AppImage"), kElf + incompressible(8192)}})); },
         [](UpdateInstallOptions& o) { o.maxDownloadBytes = 4096; }, "larger than 4096 bytes", std::nullopt},
        {"unsafe archive", [&] { return publish(makeZip({{QStringLiteral("Nuvra.AppImage"), kElf}, {QStringLiteral("../../x"), "x"}})); },
         {}, "unsafe path", std::nullopt},
        {"no AppImage", [&] { return publish(makeZip({{QStringLiteral("README"), "x"}})); }, {}, "no AppImage", std::nullopt},
        {"not ELF", [&] { return publish(makeZip({{QStringLiteral("Nuvra.AppImage"), "#!/bin/sh\n"}})); }, {}, "not an ELF",
         std::nullopt},
        {"another host", [&] {
             UpdateInfo u = publish(goodZip);
             // A loopback address that differs from the storage in host and port.
             u.downloadUrl = QStringLiteral("http://127.0.0.2:1/storage/v1/object/public/installers/builds/Nuvra-29.zip");
             return u;
         }, {}, "not in the installers storage", std::nullopt},
        {"not an AppImage install", [&] {
             target->locateKey = QStringLiteral("update.linuxNotAppImage");
             return publish(goodZip);
         }, {}, nullptr, QStringLiteral("update.linuxNotAppImage")},
        {"folder not writable", [&] {
             target->probeKey = QStringLiteral("update.linuxNotWritable");
             return publish(goodZip);
         }, {}, nullptr, QStringLiteral("update.linuxNotWritable")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The storage and the target are shared by the cases. They are reset before prepare,
        // because prepare is what sets the faults and keys of its own case.
        storage.clearFaults();
        target->locateKey.reset();
        target->probeKey.reset();
        target->handedOver.clear();
        quits = 0;
        const UpdateInfo update = c.prepare();
        // Built after prepare and then adjusted, so that the adjustment has the last word.
        UpdateInstallOptions o = options();
        if (c.adjust) {
            c.adjust(o);
        }
        LogCapture logs;
        // A key left from an earlier attempt must be cleared or replaced; otherwise the user would
        // see the reason of a former failure.
        UpdateService::setLastErrorKey(QStringLiteral("stale.key"));
        EXPECT_FALSE(await(UpdateService::downloadAndInstall(update, o)));
        EXPECT_EQ(UpdateService::lastErrorKey(), c.key);
        if (c.log != nullptr) {
            EXPECT_TRUE(logs.contains(QString::fromLatin1(c.log))) << logs.lines().join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_TRUE(target->handedOver.isEmpty());
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(readAll(installed()), QByteArray("old AppImage"));
        EXPECT_TRUE(QDir(stagingRoot()).isEmpty()) << QDir(stagingRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(QLatin1Char(',')).toStdString();
    }
}

// Checks the conditions for self-replacement: APPIMAGE must be an absolute path to a regular file
// and not a link, and the running program must lie inside APPDIR.
TEST(AppImageInstallTargetTest, OnlyAnAppImageThisProgramRunsFromIsTheInstalledUnit)
{
    QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("Nuvra.AppImage"));
    ASSERT_TRUE(writeFile(image, kElf));
    const QString appDir = folder.filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(appDir + QStringLiteral("/usr/bin")));
    // Mirrors a mounted AppImage, in which the program lies below the mount folder while the
    // AppImage is a file elsewhere.
    const QString executable = appDir + QStringLiteral("/usr/bin/nuvra");
    ASSERT_TRUE(writeFile(executable, kElf));
    const QString link = folder.filePath(QStringLiteral("link.AppImage"));
    // The link points to the valid image, so that being a link is the sole reason for its refusal.
    ASSERT_TRUE(QFile::link(image, link));
    struct Case {
        const char* name;
        QString appImage;
        QString dir;
        QString exe;
        bool located;
    };
    const QList<Case> cases = {
        {"running from the AppImage", image, appDir, executable, true},
        {"no APPIMAGE", QString(), appDir, executable, false},
        {"relative APPIMAGE", QStringLiteral("Nuvra.AppImage"), appDir, executable, false},
        {"APPIMAGE a folder", appDir, appDir, executable, false},
        {"APPIMAGE a link", link, appDir, executable, false},
        {"APPIMAGE missing", folder.filePath(QStringLiteral("gone.AppImage")), appDir, executable, false},
        {"no APPDIR", image, QString(), executable, false},
        {"program outside APPDIR", image, appDir, image, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        // An empty value in the table leaves the variable out instead of setting it to an empty
        // string.
        if (!c.appImage.isEmpty())
            environment.insert(QStringLiteral("APPIMAGE"), c.appImage);
        if (!c.dir.isEmpty())
            environment.insert(QStringLiteral("APPDIR"), c.dir);
        // The environment, the program path and the process id are passed in, so the test does not
        // depend on how it was started itself.
        const AppImageInstallTarget target(AppImageTargetOptions{.environment = environment, .executable = c.exe, .pid = 4242});
        const auto located = target.locate();
        ASSERT_EQ(located.has_value(), c.located);
        if (located) {
            EXPECT_EQ(*located, image);
            // The probe succeeds and leaves nothing behind; its file name would end in the process
            // id 4242 given above.
            EXPECT_TRUE(target.probeWritable(*located).has_value());
            EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral(".nuvra_update_probe_4242"))));
        } else {
            EXPECT_EQ(located.error(), QStringLiteral("update.linuxNotAppImage"));
        }
    }
}

// The hand-over script itself, run as the app would start it, with a child process as the app.
class RelaunchScriptIntegrationTest : public ::testing::Test {
protected:
    // Lays out an installed file with the tag OLD-FILE and a staged one with NEW-FILE, so that the
    // target's content and the marker it writes tell which of the two was kept and started.
    void SetUp() override
    {
        // Taken from the resources, so the test runs the text that is built into the program.
        QFile resource(QStringLiteral(":/assets/update/relaunch.sh"));
        ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
        script = QString::fromUtf8(resource.readAll());
        // Names as an archive or a user might choose them: quotes, blanks, "$(...)".
        const QString odd = folder.filePath(QStringLiteral("Pr'axis $(touch pwned) \"A\""));
        // If the script expanded this name unquoted or evaluated it, touch would leave a file
        // called pwned in the working folder, which a test looks for.
        ASSERT_TRUE(QDir().mkpath(odd));
        target = odd + QStringLiteral("/Nuvra.AppImage");
        ASSERT_TRUE(writeFile(target, taggedProgram("OLD-FILE"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        stage = folder.filePath(QStringLiteral("nuvra_update_x"));
        ASSERT_TRUE(QDir().mkpath(stage + QStringLiteral("/unpacked")));
        newFile = stage + QStringLiteral("/unpacked/Nuvra-29.AppImage");
        // Written without execute permission, whereas the swapped-in file is expected to be
        // executable.
        ASSERT_TRUE(writeFile(newFile, taggedProgram("NEW-FILE")));
        ASSERT_TRUE(QDir().mkpath(shims()));
    }

    QString shims() const { return folder.filePath(QStringLiteral("shims")); }
    // Puts a fake command into the folder that comes first in the script's PATH, so it is found
    // before the system's own command of that name.
    void shim(const QString& name, const QByteArray& body)
    {
        ASSERT_TRUE(writeFile(shims() + QLatin1Char('/') + name, "#!/bin/sh\n" + body,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Runs the script the way the hand-over starts it; gives its exit code.
    int run(qint64 appPid, int polls)
    {
        test::ChildProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The system folders follow the shims, so commands that are not faked still work.
        environment.insert(QStringLiteral("PATH"), shims() + QStringLiteral(":/usr/bin:/bin"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        // After -c and the script, the next argument becomes $0. The process id is therefore $1,
        // followed by the new file, the target, the staging folder, the number of polls and the
        // pause between them.
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("nuvra-update"),
                                                  QString::number(appPid), newFile, target, stage,
                                                  QString::number(polls), QStringLiteral("0.02")});
        // The event loop runs meanwhile, so that the app's process is reaped once it ends.
        EXPECT_TRUE(test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
        // Kept for the messages of failed expectations.
        errors = QString::fromUtf8(process.readAllStandardError());
        return process.exitCode();
    }

    // Waits until the started program has written its marker, which can happen after the script
    // has ended. The size is part of the condition, since the file may exist before its eight
    // bytes are in it. After ten seconds it returns what is there, and the caller's comparison
    // fails.
    QByteArray startedTag() const
    {
        const QString marker = target + QStringLiteral(".started");
        test::waitUntil([&] { return QFile::exists(marker) && QFileInfo(marker).size() == 8; }, std::chrono::seconds(10));
        return readAll(marker);
    }

    QTemporaryDir folder;
    QString script, target, stage, newFile;
    QString errors;
};

TEST_F(RelaunchScriptIntegrationTest, WaitsForTheAppSwapsInTheNewFileAndStartsIt)
{
    test::ChildProcess app;
    // Plays an app that needs a moment to quit. With 600 polls at 0.02 seconds the script has
    // about 12 seconds, far more than the 0.3 needed and still below the 20 seconds that run()
    // waits.
    app.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
    ASSERT_TRUE(app.waitForStarted());
    EXPECT_EQ(run(app.processId(), 600), 0) << errors.toStdString();
    EXPECT_EQ(readAll(target), taggedProgram("NEW-FILE"));
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    // Proves that the new program really ran and was not merely copied into place.
    EXPECT_EQ(startedTag(), QByteArray("NEW-FILE"));
    EXPECT_FALSE(QFile::exists(stage));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".previous")));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("pwned"))));
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // file and marker
}

TEST_F(RelaunchScriptIntegrationTest, AnAppThatDoesNotEndInTimeKeepsTheOldFile)
{
    test::ChildProcess app;
    app.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(app.waitForStarted());
    // Three polls at 0.02 seconds are over long before the 30 seconds of the child. The script
    // gives up with code 1, clears the staging folder and leaves the target alone, as a running
    // app must not lose its file.
    EXPECT_EQ(run(app.processId(), 3), 1);
    EXPECT_EQ(readAll(target), taggedProgram("OLD-FILE"));
    EXPECT_FALSE(QFile::exists(stage));
    // Ends the child now instead of leaving it to sleep for the rest of its time.
    app.kill();
    app.waitForFinished();
}

TEST_F(RelaunchScriptIntegrationTest, AFailingOrKilledCopyOrMoveKeepsAndStartsTheOldFile)
{
    struct Case {
        const char* tool;
        QByteArray body;
    };
    // Each tool fails once by its exit code and once by being killed; kill -9 $$ ends the fake
    // command's own shell. In the third case the copy is complete before the kill, so a full file
    // beside the target must not be taken for a success.
    const QList<Case> cases = {
        {"cp", "exit 1\n"},
        {"cp", "kill -9 $$\n"},
        {"cp", "/bin/cp \"$@\"; kill -9 $$\n"},
        {"mv", "exit 1\n"},
        {"mv", "kill -9 $$\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + ": " + c.body.toStdString());
        // Removes the fake command of the previous case, so that one tool at a time is broken.
        QDir(shims()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shims()));
        shim(QString::fromLatin1(c.tool), c.body);
        // The script has cleared the staging folder in the previous round, so the new file is laid
        // out again.
        ASSERT_TRUE(QDir().mkpath(stage + QStringLiteral("/unpacked")));
        ASSERT_TRUE(writeFile(newFile, taggedProgram("NEW-FILE")));
        // A marker from the previous round would satisfy startedTag() at once, even if nothing was
        // started this time.
        QFile::remove(target + QStringLiteral(".started"));
        test::ChildProcess app;
        app.start(QStringLiteral("true"), {});
        ASSERT_TRUE(app.waitForStarted());
        const qint64 pid = app.processId();  // 0 once it has ended
        // The child has ended and been collected before the script runs, so there is nothing to
        // wait for and the case is about the swap alone.
        ASSERT_TRUE(app.waitForFinished());
        // The code is 0 although the update failed: the user has a running program again, unlike
        // in the case where the app did not end, which gives 1.
        EXPECT_EQ(run(pid, 50), 0) << errors.toStdString();
        EXPECT_EQ(readAll(target), taggedProgram("OLD-FILE"));
        EXPECT_TRUE(QFileInfo(target).isExecutable());
        EXPECT_EQ(startedTag(), QByteArray("OLD-FILE"));
        EXPECT_FALSE(QFile::exists(stage));
    }
}

}  // namespace
}  // namespace nuvra
