/*
 * Runs the GDT file watcher against real folders in a temporary directory and checks what becomes
 * of each file dropped into the import folder: imported and archived, quarantined under
 * archive/errors, or left in place. The fixture supplies the configuration, mode, importer and
 * error display through callbacks into its own members, so a test steers the service by changing
 * members and reads the outcome from recorded lists, the folders and the log. Scan, settle and
 * retry waits run in real time but are shortened to milliseconds, while time stamps and the
 * duplicate and report windows follow a clock that tests move by hand.
 */
#include "export/gdt_file_watcher_service.h"

#include "export/gdt_parser.h"
#include "platform/log.h"
#include "platform/text_codec.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/toast.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

// One GDT line with its length prefix counted in bytes of the charset.
QString gdtLine(const QString& id, const QString& content, const QString& charset = QStringLiteral("utf-8"))
{
    // Three digits of length, the field id, the content and CR LF all count. For 8000 with 6311
    // that is 3 + 4 + 4 + 2 = 13, giving 01380006311. The content is measured in encoded bytes,
    // since an umlaut takes two in UTF-8.
    const qsizetype bytes = 3 + id.size() + textCodecForEncoding(charset).encodedLength(content) + 2;
    // Padded to three digits but not cut to three: a line of 1000 bytes or more gets a four-digit
    // length.
    return QStringLiteral("%1").arg(bytes, 3, 10, QLatin1Char('0')) + id + content + QStringLiteral("\r\n");
}

// The defaults give a complete patient of 84 bytes. Insurance " p " has spaces and a small letter
// on purpose, as it must still come out as Privat. Without the birth date, field 3103 is missing
// and the file has no full identity.
QString patientFile(const QString& number = QStringLiteral("4711"), const QString& insurance = QStringLiteral(" p "),
                    bool withBirthDate = true)
{
    QString text = gdtLine("8000", "6311") + gdtLine("3000", number) + gdtLine("3101", "Muster") + gdtLine("3102", "Erika");
    if (withBirthDate) text += gdtLine("3103", "12031985");
    text += gdtLine("8609", insurance);
    return text;
}

// Returns void because ASSERT needs that. A failed ASSERT leaves this helper and not the calling
// test, which then goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Sorted by name and not recursive, so archive/errors does not count as part of the archive,
// though error_log.txt does. Links to files are listed too. A folder that does not exist gives an
// empty list, which lets tests wait for one still to be created.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A file that cannot be opened reads as empty, so compare with expected content rather than test
// for emptiness. A link is followed to its target.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class GdtFileWatcherIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The import folder is created here and the archive folder is not, so the service has to
        // create the latter when it first needs it. Prefix and extension are left at their
        // defaults, which must accept names like GDT0001.gdt.
        configuration.importFolder = dir.filePath(QStringLiteral("import"));
        configuration.archiveFolder = dir.filePath(QStringLiteral("archive"));
        configuration.encoding = QStringLiteral("utf-8");
        ASSERT_TRUE(QDir().mkpath(configuration.importFolder));
        clock = QDateTime(QDate(2026, 1, 31), QTime(14, 5, 9, 123));
    }

    void TearDown() override
    {
        // The callbacks capture the fixture, so the service is shut down while the members they
        // use are still alive.
        if (service) await(service->dispose());
    }

    // The callbacks read the fixture's members at each call, so mode, configuration, clock,
    // importSucceeds and loadDelay can change while the service runs. The settle interval, error
    // duration, forcePolling and recordErrors are read once, here, and have to be set before
    // start().
    GdtFileWatcherOptions options()
    {
        GdtFileWatcherOptions o;
        o.scanInterval = 40ms;
        o.restartDelay = 20ms;
        o.firstRetryDelay = 30ms;
        o.longestRetryDelay = 120ms;
        o.settleInterval = settleInterval;
        o.holdAfterProcessing = 30ms;
        o.readRetryWait = 5ms;
        o.moveRetryWait = 5ms;
        o.folder.pollInterval = 20ms;
        o.now = [this] { return clock; };
        o.loadConfiguration = [this]() -> QCoro::Task<std::optional<FileTransferConfiguration>> {
            ++loads;
            // Notes the service's current retry delay at each load, from which the growth of the
            // wait can be read.
            if (service) delaysAtLoad.append(service->retryDelay().count());
            // With the default of zero there is no sleep. A test sets a delay when it needs a load
            // that is still running while something else happens.
            if (loadDelay > 0ms) co_await PendingWork::sleep(nullptr, loadDelay);
            co_return configured ? std::optional<FileTransferConfiguration>(configuration) : std::nullopt;
        };
        o.automationMode = [this] { return mode; };
        o.importer = [this](QString identity, QString insurance) -> QCoro::Task<GdtImportResult> {
            // Recorded before the outcome is decided, so imports counts attempts, including failed
            // ones.
            imports.append(identity + QStringLiteral(" / ") + insurance);
            co_return GdtImportResult{importSucceeds, importSucceeds ? QString() : QStringLiteral("navigation failed")};
        };
        // Left unset when recordErrors is false, so that the service falls back to its own
        // display.
        if (recordErrors) o.showError = [this](const QString& message) { errors.append(message); };
        o.folder.forcePolling = forcePolling;
        o.errorDuration = errorDuration;
        return o;
    }

    void start()
    {
        service = std::make_unique<GDTFileWatcherService>(options());
        await(service->initialize());
    }

    QString importPath(const QString& name) const { return configuration.importFolder + u'/' + name; }

    QTemporaryDir dir;
    FileTransferConfiguration configuration;
    bool configured = true;
    QString mode = QStringLiteral("file_transfer");
    bool importSucceeds = true;
    bool recordErrors = true;  // false: the toast over the root window, as in the app
    bool forcePolling = false;
    std::chrono::milliseconds settleInterval{40};
    std::chrono::milliseconds errorDuration{5000};
    // Stands still until a test moves it, so archive names and log times are known in advance.
    QDateTime clock;
    int loads = 0;
    std::chrono::milliseconds loadDelay{0};
    QList<qint64> delaysAtLoad;
    QStringList imports;
    QStringList errors;
    std::unique_ptr<GDTFileWatcherService> service;
    LogCapture logs;
};

TEST(GdtFileWatcherTest, NamesAreMatchedByPrefixAndExtensionInLowerCase)
{
    struct Case {
        const char* name;
        const char* prefix;
        const char* extension;
        bool matches;
    };
    // An empty prefix fits any name, but an empty extension fits just names without one: GDT123
    // matches and GDT123.txt does not. The prefix must stand at the start, which rules out
    // MYGDT.gdt.
    const Case cases[] = {
        {"gdt_0001.GDT", "GDT", ".gdt", true}, {"GDTxyz.gdt", "GDT", ".gdt", true},
        {"MYGDT.gdt", "GDT", ".gdt", false},   {"GDT1.txt", "GDT", ".gdt", false},
        {"GDT123", "GDT", "", true},           {"GDT123.txt", "GDT", "", false},
        {"anything.gdt", "", ".gdt", true},    {"x", "", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GDTFileWatcherService::nameMatches(c.name, c.prefix, c.extension), c.matches) << c.name;
    }
    // P and X mean Privat, whatever the case and with spaces around them trimmed; 1 and an absent
    // field give GKV.
    EXPECT_EQ(GDTFileWatcherService::insuranceTypeFrom8609(QStringLiteral(" p ")), QStringLiteral("Privat"));
    EXPECT_EQ(GDTFileWatcherService::insuranceTypeFrom8609(QStringLiteral("X")), QStringLiteral("Privat"));
    EXPECT_EQ(GDTFileWatcherService::insuranceTypeFrom8609(QStringLiteral("1")), QStringLiteral("GKV"));
    EXPECT_EQ(GDTFileWatcherService::insuranceTypeFrom8609(std::nullopt), QStringLiteral("GKV"));
}

// The add, the modify of the same write and the periodic scan all see the file: one import.
TEST_F(GdtFileWatcherIntegrationTest, ADroppedFileOpensItsPatientOnceAndIsArchived)
{
    start();
    ASSERT_TRUE(service->isActive());
    writeFile(importPath("GDT0001.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.importFolder).isEmpty(); }));
    // Room for several scans of 40 ms, so a second import of the same file would have shown up.
    test::spinFor(150ms);
    EXPECT_EQ(imports, QStringList{QStringLiteral("Muster | Erika | 12.03.1985 | 4711 / Privat")});
    // The clock's time goes into the name with dashes for colons, before the extension.
    EXPECT_EQ(filesIn(configuration.archiveFolder), QStringList{QStringLiteral("GDT0001_2026-01-31T14-05-09.123.gdt")});
    EXPECT_TRUE(errors.isEmpty());
    // The patient's name must not reach the log.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Muster"))) << line.toStdString();
    }
}

// No system says when the PVS has finished a file; it is read once it holds still.
TEST_F(GdtFileWatcherIntegrationTest, AFileWrittenInChunksIsReadOnceComplete)
{
    start();
    const QByteArray whole = patientFile().toUtf8();
    QFile file(importPath("GDT0002.gdt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    qsizetype written = 0;
    // Each chunk's timer is due before the watcher's settle wait on the same event loop, so the
    // file changes between every two looks however late the loop runs.
    QTimer writer;
    // A coarse timer may drift by a few percent; the chunks have to stay well ahead of the 40 ms
    // settle wait.
    writer.setTimerType(Qt::PreciseTimer);
    writer.setInterval(10ms);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        // The 84 bytes go out in seven chunks of 12, the first by hand and six from the timer.
        // That takes about 60 ms, longer than one settle wait, so a reader that waited once and
        // did not look again would find a partial file.
        const qsizetype chunk = std::min<qsizetype>(12, whole.size() - written);
        file.write(whole.mid(written, chunk));
        // QFile buffers writes; without the flush the file would not change on disk between two
        // chunks.
        file.flush();
        written += chunk;
        if (written == whole.size()) {
            writer.stop();
            file.close();
        }
    });
    file.write(whole.left(12));
    file.flush();
    written = 12;
    writer.start();
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1 && filesIn(configuration.importFolder).isEmpty(); }))
        << logs.lines().join('\n').toStdString() << imports.join(',').toStdString();
    test::spinFor(150ms);
    EXPECT_EQ(imports, QStringList{QStringLiteral("Muster | Erika | 12.03.1985 | 4711 / Privat")});
    // A file read too early would lack fields and end up in this folder.
    EXPECT_FALSE(QDir(configuration.archiveFolder + QStringLiteral("/errors")).exists());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(GdtFileWatcherIntegrationTest, AFileWithoutIdentityIsQuarantinedAndReportedOncePerWindow)
{
    start();
    const QString broken = patientFile(QStringLiteral("4711"), QStringLiteral("1"), false);
    writeFile(importPath("GDT0003.gdt"), broken.toUtf8());
    // The message and the log block are checked right after this wait, so both must be done by the
    // time the file shows up in the errors folder.
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.archiveFolder + QStringLiteral("/errors")).size() == 1; }));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Missing patient data in GDT file")});
    QFile log(configuration.archiveFolder + QStringLiteral("/error_log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString block = QString::fromUtf8(log.readAll());
    log.close();
    const QString rule(60, u'=');
    // The whole block is compared, separators and blank lines included. The time keeps its colons
    // here, unlike in file names.
    EXPECT_EQ(block, rule + QStringLiteral("\nTimestamp: 2026-01-31T14:05:09.123\nFile: GDT0003.gdt\nPath: ") +
                         importPath("GDT0003.gdt") +
                         QStringLiteral("\nEncoding: utf-8\nError: Missing required patient identity fields (3000, 3101, "
                                        "3102, or 3103)\n\nRaw Content:\n") +
                         broken + u'\n' + rule + QStringLiteral("\n\n"));
    // The block holds raw patient data, so the log must be closed to the group and to others.
    EXPECT_EQ(QFileInfo(log).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());

    // The same file again within five minutes: quarantined, no second message or block.
    test::spinFor(60ms);
    writeFile(importPath("GDT0003.gdt"), broken.toUtf8());
    // Same name and same clock time as the first, yet both files must be there: quarantining may
    // not replace an earlier file.
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.archiveFolder + QStringLiteral("/errors")).size() == 2; }));
    EXPECT_EQ(errors.size(), 1);
    // An unchanged size shows that no second block was appended.
    EXPECT_EQ(QFileInfo(configuration.archiveFolder + QStringLiteral("/error_log.txt")).size(), block.toUtf8().size());
    EXPECT_TRUE(imports.isEmpty());
}

TEST_F(GdtFileWatcherIntegrationTest, AWrongCharsetIsNamedAndTheFileQuarantinedWithoutRawContent)
{
    start();
    // Six characters replace six, and cp1252 uses one byte for each, so the length prefixes still
    // hold and the charset is the one thing wrong. The single byte for the umlaut is not valid
    // UTF-8.
    const QString text = patientFile().replace(QStringLiteral("Muster"), QStringLiteral("M\u00FCller"));
    writeFile(importPath("GDT0004.gdt"), textCodecForEncoding(u"cp1252").encode(text));
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.archiveFolder + QStringLiteral("/errors")).size() == 1; }));
    QFile log(configuration.archiveFolder + QStringLiteral("/error_log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString block = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(block.contains(QStringLiteral("are not valid utf-8"))) << block.toStdString();
    // Text that cannot be decoded is not put into the log.
    EXPECT_FALSE(block.contains(QStringLiteral("Raw Content")));
    EXPECT_EQ(errors, QStringList{QStringLiteral("Failed to parse GDT file: GDT0004.gdt")});
}

TEST_F(GdtFileWatcherIntegrationTest, TheSamePayloadWithinThirtySecondsIsArchivedWithoutAnImport)
{
    start();
    writeFile(importPath("GDT0005.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1 && filesIn(configuration.importFolder).isEmpty(); }));
    // Exactly 30 seconds still counts as within the window. The file name differs, so the match is
    // on content.
    clock = clock.addSecs(30);
    writeFile(importPath("GDT0006.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.importFolder).isEmpty(); }));
    test::spinFor(100ms);
    EXPECT_EQ(imports.size(), 1);
    EXPECT_EQ(filesIn(configuration.archiveFolder).size(), 2);

    // Dropped again later, the same patient opens again.
    clock = clock.addSecs(31);
    // Now 61 seconds after the first file and 31 after the second, so past the window from
    // whichever it is counted.
    writeFile(importPath("GDT0007.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 2; }));
}

TEST_F(GdtFileWatcherIntegrationTest, AFailedImportKeepsTheFileForALaterScan)
{
    importSucceeds = false;
    start();
    writeFile(importPath("GDT0008.gdt"), patientFile().toUtf8());
    // The clock does not move, so the second attempt falls inside the duplicate window. A failed
    // import must therefore not mark its payload as already seen.
    ASSERT_TRUE(waitUntil([&] { return imports.size() >= 2; }));
    EXPECT_EQ(filesIn(configuration.importFolder), QStringList{QStringLiteral("GDT0008.gdt")});
    // The importer reads this flag at each call, so the next attempt succeeds without a restart.
    importSucceeds = true;
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.importFolder).isEmpty(); }));
    EXPECT_EQ(filesIn(configuration.archiveFolder).size(), 1);
}

// The archive keeps every file it was given; a name already there gets a number.
TEST_F(GdtFileWatcherIntegrationTest, ArchivingNeverReplacesAFileAlreadyThere)
{
    ASSERT_TRUE(QDir().mkpath(configuration.archiveFolder));
    // The fixed clock makes this exactly the name the service would choose, so the clash is
    // certain.
    const QString taken = configuration.archiveFolder + QStringLiteral("/GDT0009_2026-01-31T14-05-09.123.gdt");
    writeFile(taken, "archived earlier");
    start();
    writeFile(importPath("GDT0009.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.importFolder).isEmpty(); }));
    // The number goes before the extension. A space sorts ahead of a dot, which puts the numbered
    // file first.
    EXPECT_EQ(filesIn(configuration.archiveFolder),
              (QStringList{QStringLiteral("GDT0009_2026-01-31T14-05-09.123 (1).gdt"),
                           QStringLiteral("GDT0009_2026-01-31T14-05-09.123.gdt")}));
    QFile earlier(taken);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("archived earlier"));
}

TEST_F(GdtFileWatcherIntegrationTest, ReloadsAtTheSameTimeRunOnce)
{
    start();
    loadDelay = 20ms;  // so that the later callers find the first one running
    const int before = loads;
    bool first = false, second = false, third = false;
    // The service and the flag are passed as parameters, not captured: the lambda object is gone
    // after this statement while its coroutine still runs, and parameters are kept in the
    // coroutine's own frame.
    [](GDTFileWatcherService* s, bool* done) -> QCoro::Task<void> {
        co_await s->reload();
        *done = true;
    }(service.get(), &first);
    [](GDTFileWatcherService* s, bool* done) -> QCoro::Task<void> {
        co_await s->reload();
        *done = true;
    }(service.get(), &second);
    [](GDTFileWatcherService* s, bool* done) -> QCoro::Task<void> {
        co_await s->reload();
        *done = true;
    }(service.get(), &third);
    ASSERT_TRUE(waitUntil([&] { return first && second && third; }));
    // The second and third call join the load already under way and finish with it.
    EXPECT_EQ(loads - before, 1);
}

// Without its folder the watcher tries again after a growing wait, never in a tight loop.
TEST_F(GdtFileWatcherIntegrationTest, AMissingFolderIsRetriedWithAGrowingWait)
{
    configuration.importFolder = dir.filePath(QStringLiteral("not/there"));
    mode = QStringLiteral("file_transfer");
    // Built without start(), because initialize() is to be left out and reload() alone tested.
    service = std::make_unique<GDTFileWatcherService>(options());
    await(service->reload());  // a reload never creates the folder
    EXPECT_FALSE(service->isActive());
    // The first entry comes from the explicit reload above and is the starting delay of 30. Then
    // come 60 and 120, and 120 again because 240 would exceed longestRetryDelay.
    ASSERT_TRUE(waitUntil([&] { return delaysAtLoad.size() >= 5; }));
    // The wait before each reload: doubled each time, up to the longest.
    EXPECT_EQ(delaysAtLoad.mid(0, 5), (QList<qint64>{30, 60, 120, 120, 120}));
    ASSERT_TRUE(QDir().mkpath(configuration.importFolder));
    ASSERT_TRUE(waitUntil([&] { return service->isActive(); }));
    // Success puts the delay back to its first value, so a later outage starts with short waits
    // again.
    EXPECT_EQ(service->retryDelay().count(), 30);
}

// The watcher runs in every mode from the start, so a later switch to the file exchange needs only
// the reload that the settings pages call.
TEST_F(GdtFileWatcherIntegrationTest, ASwitchOfModeStartsAndStopsTheWatch)
{
    mode = QStringLiteral("native");
    start();
    EXPECT_FALSE(service->isActive());
    writeFile(importPath("GDT0010.gdt"), patientFile().toUtf8());
    test::spinFor(120ms);
    EXPECT_TRUE(imports.isEmpty());
    // The mode "gdt" starts the watch just as "file_transfer" does.
    mode = QStringLiteral("gdt");
    await(service->reload());
    // The file was dropped while the watch was off, so the reload must also pick up what already
    // lies in the folder.
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1; }));
    mode = QStringLiteral("api");
    await(service->reload());
    EXPECT_FALSE(service->isActive());
    // Another patient number, so that the duplicate rule cannot be the reason why nothing is
    // imported.
    writeFile(importPath("GDT0011.gdt"), patientFile(QStringLiteral("4712")).toUtf8());
    test::spinFor(150ms);
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(GdtFileWatcherIntegrationTest, ADeletedImportFolderRestartsTheWatchOnceItIsBack)
{
    start();
    ASSERT_TRUE(QDir(configuration.importFolder).removeRecursively());
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Scheduling watcher restart")); }));
    ASSERT_TRUE(waitUntil([&] { return service->retryPending(); }));
    // Put back while a retry is pending; no reload is called, so the service has to recover by
    // itself.
    ASSERT_TRUE(QDir().mkpath(configuration.importFolder));
    ASSERT_TRUE(waitUntil([&] { return service->isActive(); }));
    writeFile(importPath("GDT0012.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1; }));
}

TEST_F(GdtFileWatcherIntegrationTest, NothingIsImportedAfterDispose)
{
    start();
    // TearDown disposes the same service again, so a second dispose() has to work as well.
    await(service->dispose());
    writeFile(importPath("GDT0013.gdt"), patientFile().toUtf8());
    test::spinFor(150ms);
    EXPECT_TRUE(imports.isEmpty());
    EXPECT_EQ(filesIn(configuration.importFolder), QStringList{QStringLiteral("GDT0013.gdt")});
}

TEST_F(GdtFileWatcherIntegrationTest, RawContentIsCutAtTwoThousandCharacters)
{
    start();
    // Files without identity of exactly 1,999 and 2,000 characters.
    const auto fileOf = [](qsizetype length) {
        // These two lines come to 13 + 10 = 23 characters.
        const QString head = gdtLine("8000", "6311") + gdtLine("3000", "1");
        // A line this long has a four-digit length, which the reader refuses: still a raw content.
        qsizetype room = length - head.size() - 10;
        QString text = head + gdtLine("6220", QString(room, u'x'));
        return text;
    };
    const QString short_ = fileOf(1999);
    const QString long_ = fileOf(2000);
    ASSERT_EQ(short_.size(), 1999);
    ASSERT_EQ(long_.size(), 2000);
    writeFile(importPath("GDT0014.gdt"), short_.toUtf8());
    writeFile(importPath("GDT0015.gdt"), long_.toUtf8());
    ASSERT_TRUE(waitUntil([&] { return filesIn(configuration.archiveFolder + QStringLiteral("/errors")).size() == 2; }));
    QFile log(configuration.archiveFolder + QStringLiteral("/error_log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString blocks = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(blocks.contains(QStringLiteral("Raw Content:\n") + short_ + u'\n'));
    // The truncated heading starts at exactly 2000 characters, even though nothing is lost at that
    // length.
    EXPECT_TRUE(blocks.contains(QStringLiteral("Raw Content (truncated to first 2000 chars):\n") + long_ + u'\n'));
}

// A link could lead the import to a file outside the folder: skipped, logged and left alone,
// whether it was there at the start or dropped while watched.
TEST_F(GdtFileWatcherIntegrationTest, ASymbolicLinkIsSkippedAndItsTargetLeftAlone)
{
    // Beside the import folder, not in it, and holding a complete patient: if a link were
    // followed, an import would show it.
    const QString outside = dir.filePath(QStringLiteral("outside.gdt"));
    writeFile(outside, patientFile().toUtf8());
    ASSERT_TRUE(QFile::link(outside, importPath("GDT0020.gdt")));
    start();
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Skipping symbolic link: GDT0020.gdt")); }));
    ASSERT_TRUE(QFile::link(outside, importPath("GDT0021.gdt")));
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Skipping symbolic link: GDT0021.gdt")); }));
    // A real file beside them is still imported: the links stop nothing else.
    writeFile(importPath("GDT0022.gdt"), patientFile(QStringLiteral("4712")).toUtf8());
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1 && !QFileInfo::exists(importPath("GDT0022.gdt")); }));
    test::spinFor(150ms);
    // The number 4712 belongs to the real file; the links' target carries 4711.
    EXPECT_EQ(imports, QStringList{QStringLiteral("Muster | Erika | 12.03.1985 | 4712 / Privat")});
    EXPECT_EQ(filesIn(configuration.importFolder), (QStringList{QStringLiteral("GDT0020.gdt"), QStringLiteral("GDT0021.gdt")}));
    EXPECT_TRUE(QFileInfo(importPath("GDT0020.gdt")).isSymLink());
    EXPECT_TRUE(QFileInfo(importPath("GDT0021.gdt")).isSymLink());
    EXPECT_EQ(contentOf(outside), patientFile().toUtf8());
    // Just the real file was archived; neither link was moved there.
    EXPECT_EQ(filesIn(configuration.archiveFolder).size(), 1);
    EXPECT_FALSE(QDir(configuration.archiveFolder + QStringLiteral("/errors")).exists());
    EXPECT_TRUE(errors.isEmpty());
}

// A file swapped for a link while it settles is not read through the link: the link could point
// at any file of the machine, and its content would land in the import or the error log.
TEST_F(GdtFileWatcherIntegrationTest, AFileSwappedForALinkWhileItSettlesIsNotRead)
{
    // Long enough to swap the file after it has been seen and before it is read. Must be set
    // before start().
    settleInterval = 2000ms;
    const QString outside = dir.filePath(QStringLiteral("outside.gdt"));
    writeFile(outside, patientFile(QStringLiteral("4799")).toUtf8());
    start();
    writeFile(importPath("GDT0030.gdt"), patientFile().toUtf8());
    // Seen, so now waiting to settle.
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral(" - GDT0030.gdt")); }));
    ASSERT_TRUE(QFile::remove(importPath("GDT0030.gdt")));
    ASSERT_TRUE(QFile::link(outside, importPath("GDT0030.gdt")));
    // The limit is given explicitly, as the message may come no sooner than the settle wait of two
    // seconds allows.
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Skipping symbolic link: GDT0030.gdt")); }, 15s));
    test::spinFor(100ms);
    EXPECT_TRUE(imports.isEmpty());
    // The link has to be noticed before processing begins, not when the file is opened.
    EXPECT_FALSE(logs.contains(QStringLiteral("Processing file: GDT0030.gdt")));
    EXPECT_TRUE(QFileInfo(importPath("GDT0030.gdt")).isSymLink());
    EXPECT_EQ(contentOf(outside), patientFile(QStringLiteral("4799")).toUtf8());
    // The archive folder may be missing altogether, which is as good as empty here.
    EXPECT_FALSE(QDir(configuration.archiveFolder).exists() && !filesIn(configuration.archiveFolder).isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

// Without an archive folder the file stays where the PVS put it; its patient opens once, not
// again at every scan once the duplicate window has passed, and a new file under that name opens.
TEST_F(GdtFileWatcherIntegrationTest, WithoutAnArchiveFolderAFileStaysAndOpensItsPatientOnce)
{
    configuration.archiveFolder.clear();
    start();
    writeFile(importPath("GDT0023.gdt"), patientFile().toUtf8());
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Archive folder not configured, skipping archiving")); }));
    // Past the duplicate window, so what now prevents a second import is the service remembering
    // the file itself.
    clock = clock.addSecs(31);
    test::spinFor(200ms);  // several scans, each past the hold after processing
    EXPECT_EQ(imports.size(), 1);
    EXPECT_EQ(contentOf(importPath("GDT0023.gdt")), patientFile().toUtf8());

    // The PVS writes its next hand-over under the same name.
    writeFile(importPath("GDT0023.gdt"), patientFile(QStringLiteral("4713")).toUtf8());
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 2; }));
    // Same name but new content, so what is remembered must cover more than the name.
    EXPECT_EQ(imports.last(), QStringLiteral("Muster | Erika | 12.03.1985 | 4713 / Privat"));

    // A file that cannot be used stays too, reported once, and no error log is written anywhere.
    const QByteArray broken = patientFile(QStringLiteral("4711"), QStringLiteral("1"), false).toUtf8();
    writeFile(importPath("GDT0024.gdt"), broken);
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 1; }));
    test::spinFor(150ms);
    EXPECT_EQ(errors, QStringList{QStringLiteral("Missing patient data in GDT file")});
    EXPECT_TRUE(logs.contains(QStringLiteral("Archive folder not configured, cannot quarantine")));
    EXPECT_EQ(contentOf(importPath("GDT0024.gdt")), broken);
    // Nothing may land beside the import folder either, such as an error log written to a fallback
    // place.
    EXPECT_EQ(filesIn(dir.path()), QStringList{});
    EXPECT_EQ(filesIn(configuration.importFolder), (QStringList{QStringLiteral("GDT0023.gdt"), QStringLiteral("GDT0024.gdt")}));
    EXPECT_EQ(imports.size(), 2);
}

// A file above the reader's cap is no patient hand-over: quarantined with its size named, and the
// error log holds no content of it.
TEST_F(GdtFileWatcherIntegrationTest, AFileAboveTheCapIsQuarantinedNamingItsSize)
{
    // One byte over, to pin the limit exactly.
    const qint64 size = GdtParser::kMaxFileBytes + 1;
    start();
    {
        QFile file(importPath("GDT0025.gdt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Starts with a valid patient, so the size is the reason for refusing it.
        ASSERT_EQ(file.write(patientFile().toUtf8()), patientFile().toUtf8().size());
        ASSERT_TRUE(file.resize(size));  // sparse: the rest reads as zeros
    }
    // Exactly at the cap it is read (and refused for its content, not its size).
    {
        QFile file(importPath("GDT0026.gdt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // All zeros, so it is quarantined as well, but for its content.
        ASSERT_TRUE(file.resize(GdtParser::kMaxFileBytes));
    }
    const QString errorsFolder = configuration.archiveFolder + QStringLiteral("/errors");
    ASSERT_TRUE(waitUntil([&] { return filesIn(errorsFolder).size() == 2; }));
    EXPECT_TRUE(filesIn(configuration.importFolder).isEmpty());
    // The list is sorted by name, so the first entry is the oversized file.
    const QString quarantined = errorsFolder + u'/' + filesIn(errorsFolder).first();
    EXPECT_TRUE(quarantined.contains(QStringLiteral("GDT0025_"))) << quarantined.toStdString();
    EXPECT_EQ(QFileInfo(quarantined).size(), size);
    const QString log = QString::fromUtf8(contentOf(configuration.archiveFolder + QStringLiteral("/error_log.txt")));
    // The closing rule follows the error line directly, which shows that no raw content section
    // was written.
    const QString tooLarge = QStringLiteral("File: GDT0025.gdt\nPath: %1\nEncoding: utf-8\nError: File too large: %2 bytes (at most %3)\n%4\n")
                                 .arg(importPath("GDT0025.gdt"))
                                 .arg(size)
                                 .arg(GdtParser::kMaxFileBytes)
                                 .arg(QString(60, u'='));
    EXPECT_TRUE(log.contains(tooLarge)) << log.left(2000).toStdString();
    // One match for two quarantined files: the one exactly at the cap was not refused for its
    // size.
    EXPECT_EQ(log.count(QStringLiteral("File too large")), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("Failed to parse GDT file: GDT0025.gdt"))) << errors.join('|').toStdString();
    EXPECT_TRUE(imports.isEmpty());
}

// The parameter is the value of forcePolling, so the same steps run with native notifications and
// with polling.
class GdtFileRenamedInTest : public GdtFileWatcherIntegrationTest, public ::testing::WithParamInterface<bool> {};

// Many PVS write under a name the import ignores and rename the finished file in.
TEST_P(GdtFileRenamedInTest, AFileRenamedInIsImportedOnce)
{
    forcePolling = GetParam();
    start();
    if (forcePolling) {
        ASSERT_TRUE(service->isPolling());
    }
    const QByteArray whole = patientFile().toUtf8();
    // The .tmp extension does not match, so this partial content may lie there through several
    // scans without being read or quarantined.
    writeFile(importPath("GDT0027.tmp"), whole.left(20));
    test::spinFor(100ms);
    {
        QFile file(importPath("GDT0027.tmp"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(whole.mid(20)), whole.size() - 20);
    }
    // The finished file appears in one step under a name that matches, with no write following
    // that could trigger a look at it.
    ASSERT_TRUE(QFile::rename(importPath("GDT0027.tmp"), importPath("GDT0027.gdt")));
    ASSERT_TRUE(waitUntil([&] { return imports.size() == 1 && filesIn(configuration.importFolder).isEmpty(); }));
    test::spinFor(150ms);
    EXPECT_EQ(imports, QStringList{QStringLiteral("Muster | Erika | 12.03.1985 | 4711 / Privat")});
    EXPECT_EQ(filesIn(configuration.archiveFolder), QStringList{QStringLiteral("GDT0027_2026-01-31T14-05-09.123.gdt")});
    // The archived file must equal the complete content, not the first 20 bytes.
    EXPECT_EQ(contentOf(configuration.archiveFolder + QStringLiteral("/GDT0027_2026-01-31T14-05-09.123.gdt")), whole);
    EXPECT_TRUE(logs.contains(QStringLiteral("Ignoring file (name does not match")));
    EXPECT_TRUE(errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Watch, GdtFileRenamedInTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "polling" : "native"; });

// In the app the error is a toast over the root window under the translated import title, once per
// file in five minutes however often the file comes back.
TEST_F(GdtFileWatcherIntegrationTest, TheImportErrorToastIsShownOncePerFileInFiveMinutes)
{
    Navigator navigator;
    navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
    navigator.pushNamed(QStringLiteral("/home"));
    navigator.resize(900, 700);
    navigator.show();
    ToastOverlay* overlay = ToastOverlay::install(&navigator, ToastTimings{.scale = 1.0});
    setAppNavigator(&navigator);
    // The app navigator is a global pointer to a local object. The guard is declared after the
    // navigator and so clears the pointer before the navigator is destroyed, even when an ASSERT
    // leaves the test early.
    const auto unset = qScopeGuard([] { setAppNavigator(nullptr); });
    // Both settings are read when start() builds the options, so they come before it.
    recordErrors = false;
    errorDuration = 10min;  // every toast stays open while it is counted
    start();
    const auto toasts = [&] {
        QStringList shown;
        for (ToastCard* card : overlay->cards()) {
            EXPECT_EQ(card->toast().kind, ToastKind::error);
            shown << card->toast().title + QStringLiteral(": ") + card->toast().description;
        }
        return shown;
    };
    const QString title = AppTranslator::of(&navigator).translate("gdt.toast.error.title");
    ASSERT_FALSE(title.isEmpty());
    // A title equal to its key would mean that no translation was found.
    ASSERT_NE(title, QStringLiteral("gdt.toast.error.title"));
    const QString expected = title + QStringLiteral(": Missing patient data in GDT file");
    const QByteArray broken = patientFile(QStringLiteral("4711"), QStringLiteral("1"), false).toUtf8();
    const QString errorsFolder = configuration.archiveFolder + QStringLiteral("/errors");

    writeFile(importPath("GDT0028.gdt"), broken);
    ASSERT_TRUE(waitUntil([&] { return filesIn(errorsFolder).size() == 1; }));
    EXPECT_EQ(toasts(), QStringList{expected});
    // The same name within the window, twice, and at its last moment: no further toast.
    for (int again = 2; again <= 3; ++again) {
        // Longer than the 30 ms hold after processing, so the file written next under the same
        // name is taken as a new one.
        test::spinFor(60ms);
        writeFile(importPath("GDT0028.gdt"), broken);
        ASSERT_TRUE(waitUntil([&] { return filesIn(errorsFolder).size() == again; }));
    }
    // Exactly five minutes after the report, which still counts as inside the window.
    clock = clock.addSecs(300);
    test::spinFor(60ms);
    writeFile(importPath("GDT0028.gdt"), broken);
    ASSERT_TRUE(waitUntil([&] { return filesIn(errorsFolder).size() == 4; }));
    EXPECT_EQ(toasts(), QStringList{expected});
    // Another file is its own report.
    writeFile(importPath("GDT0029.gdt"), broken);
    ASSERT_TRUE(waitUntil([&] { return filesIn(errorsFolder).size() == 5; }));
    // The window is kept for each file name, so GDT0029 is reported although its message text is
    // the same.
    EXPECT_EQ(toasts(), (QStringList{expected, expected}));
    // Past the window the first file is reported again.
    clock = clock.addSecs(1);
    // The clock is now 301 seconds past the first report but one second past the last silent
    // repeat. A repeat must therefore not start the window anew, or this report would be
    // swallowed.
    test::spinFor(60ms);
    writeFile(importPath("GDT0028.gdt"), broken);
    ASSERT_TRUE(waitUntil([&] { return filesIn(errorsFolder).size() == 6; }));
    EXPECT_EQ(toasts().size(), 3);
}

}  // namespace
