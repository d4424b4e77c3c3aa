/*
 * Exercises, apart from a full start, the parser and loader of the environment asset, the app's
 * private temporary folder with its clean-up of old letters, and the coroutine wait that gives up
 * at a limit. Loaded asset values and the temporary folder's path are process-wide, so the tests
 * that set them put them back, the parsing test by itself and the folder tests through their
 * fixture. File ages are set by hand and the clean-up takes its clock as an argument, so its
 * one-day limit is tested without waiting.
 */
#include "platform/limited_wait.h"
#include "platform/log.h"
#include "platform/app_temp_directory.h"
#include "shell/env_asset.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

TEST(EnvAssetTest, ParsesLinesAsWritten)
{
    // The text opens with a UTF-8 byte order mark and mixes CRLF with LF. SUPABASE_URL is found
    // only if the mark is dropped, and its value keeps the second '=' because the split happens at
    // the first.
    const auto values = EnvAsset::parse("\xEF\xBB\xBFSUPABASE_URL=https://x.example/a=b\r\n"
                                        "# comment=1\r\n\r\n"
                                        "SUPABASE_ANON_KEY=\r\n"
                                        "  SPACED = value  \n"
                                        "novalue\n");
    EXPECT_EQ(values.at("SUPABASE_URL"), "https://x.example/a=b");
    EXPECT_EQ(values.at("SPACED"), "value");
    // The comment line holds an '=' on purpose: without the check for '#' it would become a key of
    // its own.
    EXPECT_FALSE(values.contains("# comment"));
    EXPECT_FALSE(values.contains("novalue"));
    EnvAsset::setLoaded(values);
    EXPECT_TRUE(EnvAsset::isLoaded());
    EXPECT_EQ(EnvAsset::value("SUPABASE_URL"), "https://x.example/a=b");
    EXPECT_FALSE(EnvAsset::value("SUPABASE_ANON_KEY")) << "an empty value counts as missing";
    EnvAsset::resetForTesting();
    EXPECT_FALSE(EnvAsset::isLoaded());
}

TEST(EnvAssetTest, UnreadableAssetsNameTheirErrorType)
{
    QTemporaryDir dir;
    EXPECT_FALSE(EnvAsset::load(dir.path() + "/missing.env"));
    QFile empty(dir.path() + "/empty.env");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    // A blank and a line break: the file can be read but holds no entry, and that has to be an
    // error too.
    empty.write(" \n");
    empty.close();
    auto emptyResult = EnvAsset::load(empty.fileName());
    ASSERT_FALSE(emptyResult);
    EXPECT_FALSE(emptyResult.error().isEmpty());
    EXPECT_TRUE(EnvAsset::load(":/assets/.env")) << "the built-in asset is readable";
}

// TearDown clears the process-wide path, or a later test would work in this test's folder.
struct TempFolderFixture : ::testing::Test {
    test::IsolatedHome home;
    void TearDown() override { setProcessTempDirectory(std::nullopt); }
};

using TempFolderTest = TempFolderFixture;

TEST_F(TempFolderTest, PrivateFolderInTheRuntimeDirectory)
{
    auto folder = appTempDirectory();
    ASSERT_TRUE(folder) << folder.error().toStdString();
    EXPECT_EQ(*folder, home.path() + "/runtime/Quorvel");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*folder).constData(), &info), 0);
    // st_mode also carries the file type; the mask leaves the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A loosened folder is tightened again.
    ::chmod(QFile::encodeName(*folder).constData(), 0777);
    // The folder exists by now, so its mode must be checked on each call and not just set at
    // creation.
    ASSERT_TRUE(appTempDirectory());
    ::stat(QFile::encodeName(*folder).constData(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TempFolderTest, LinkInPlaceOfTheFolderIsRefused)
{
    QDir().mkpath(home.path() + "/elsewhere");
    // The link leads to a real directory, so a check that follows links would accept it.
    ASSERT_TRUE(QFile::link(home.path() + "/elsewhere", home.path() + "/runtime/Quorvel"));
    auto folder = appTempDirectory();
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().contains("not a plain folder"));
}

// Sets the file's times after closing it, since a later flush of the buffered text would move the
// modification time to the present. A failed ASSERT leaves this helper, not the calling test.
void touch(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("letter");
    file.close();
    struct utimbuf times {};
    times.actime = time_t(when.toSecsSinceEpoch());
    times.modtime = time_t(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

TEST_F(TempFolderTest, OnlyOldPatientLettersAreDeleted)
{
    auto folder = appTempDirectory();
    ASSERT_TRUE(folder);
    setProcessTempDirectory(*folder);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QString dir = *folder + "/";
    // One day is 86400 seconds: a letter of exactly that age stays, one second more and it goes.
    touch(dir + "Patientenbrief_exactly.pdf", now.addSecs(-86400));
    touch(dir + "Patientenbrief_older.pdf", now.addSecs(-86401));
    touch(dir + "report_Patientenbrief_old.pdf", now.addSecs(-90000));
    touch(dir + "other.pdf", now.addSecs(-900000));
    QDir().mkpath(dir + "Patientenbrief_folder");

    LogCapture logs;
    cleanUpOrphanedPatientLetters([&] { return now; });
    EXPECT_TRUE(QFileInfo::exists(dir + "Patientenbrief_exactly.pdf"));
    EXPECT_FALSE(QFileInfo::exists(dir + "Patientenbrief_older.pdf"));
    EXPECT_TRUE(QFileInfo::exists(dir + "report_Patientenbrief_old.pdf")) << "only names that begin with it";
    EXPECT_TRUE(QFileInfo::exists(dir + "other.pdf"));
    EXPECT_TRUE(QFileInfo::exists(dir + "Patientenbrief_folder"));
    // The whole log is compared, so a line about a kept file would fail here.
    EXPECT_EQ(logs.lines(), QStringList{"Cleaned up orphaned file: " + dir + "Patientenbrief_older.pdf"});
}

TEST_F(TempFolderTest, CleanUpWithoutFolderOrWithVanishedFolderNeverThrows)
{
    LogCapture logs;
    cleanUpOrphanedPatientLetters();
    setProcessTempDirectory(home.path() + "/gone");
    cleanUpOrphanedPatientLetters();
    EXPECT_TRUE(logs.lines().isEmpty());
}

// Counts before it throws, so a failing job raises the counter as well. The counter is the
// caller's and must outlive the coroutine.
QCoro::Task<void> sleepThen(std::chrono::milliseconds delay, bool fail, int* done)
{
    QTimer timer;
    timer.start(delay);
    co_await timer;
    ++*done;
    if (fail) {
        throw std::runtime_error("late failure");
    }
}

TEST(LimitedWaitTest, WaitsForAllOrStopsWaitingAtTheLimit)
{
    int done = 0;
    auto outcome = test::await(waitAllWithLimit(
        {[&] { return sleepThen(10ms, false, &done); }, [&] { return sleepThen(30ms, false, &done); }}, 2s));
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(done, 2);

    done = 0;
    QStringList late;
    // The 40 ms limit falls between the two jobs: the first has counted by then, the second goes
    // on and reports its failure through the callback.
    outcome = test::await(waitAllWithLimit({[&] { return sleepThen(5ms, false, &done); },
                                            [&] { return sleepThen(150ms, true, &done); }},
                                           40ms, [&](const QString& e) { late << e; }));
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(done, 1) << "the waiting stopped, not the work";
    // The late job still writes to locals of this test, so the test may not return before it has
    // ended.
    ASSERT_TRUE(test::waitUntil([&] { return done == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return !late.isEmpty(); }));
    EXPECT_EQ(late, QStringList{"late failure"});
}

TEST(LimitedWaitTest, FailureInTimeIsReturnedAfterAllEnded)
{
    int done = 0;
    // The first job fails after 1 ms, the other ends after 20 ms; a count of 2 shows that a
    // failure does not cut the wait short.
    auto outcome = test::await(waitAllWithLimit(
        {[&] { return sleepThen(1ms, true, &done); }, [&] { return sleepThen(20ms, false, &done); }}, 2s));
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.error, "late failure");
    EXPECT_EQ(done, 2);
    auto none = test::await(waitAllWithLimit({}, 1ms));
    EXPECT_FALSE(none.timedOut);
}

}  // namespace
