/*
 * Runs FolderWatcher on a real temporary directory and checks the events it emits as files and
 * folders come, change and go. The fixture's tests run once with a native watch and once with
 * polling, and expect the same outcome from both. Signals are collected in a list of event type
 * and file name and in a counter of closings. A test changes the disk first and then waits for the
 * matching entry, or lets a fixed time pass to show that nothing came.
 */
#include "platform/folder_watcher.h"

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace std::chrono_literals;
using nuvra::test::waitUntil;

namespace {

// Holds the bare file name, so comparisons do not depend on the random temporary path. The
// equality is what contains() and std::count() need.
struct Seen {
    FolderEventType type;
    QString name;
    bool operator==(const Seen&) const = default;
};

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed open returns from this helper only; the calling test records the failure but runs
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class FolderWatcherIntegrationTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        folder = dir.filePath(QStringLiteral("import"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The folder has to exist by now, but watching begins only when a test calls start(), so a
        // test can prepare files first.
        watcher = std::make_unique<FolderWatcher>(folder, FolderWatcherOptions{20ms, GetParam()});
        QObject::connect(watcher.get(), &FolderWatcher::fileEvent, [this](FolderEventType type, const QString& path) {
            seen.append(Seen{type, QFileInfo(path).fileName()});
        });
        QObject::connect(watcher.get(), &FolderWatcher::closed, [this] { ++closed; });
    }

    bool sawEvent(FolderEventType type, const QString& name)
    {
        // Searches the whole log, so an equal event from earlier in the test also counts.
        return waitUntil([&] { return seen.contains(Seen{type, name}); }, 5s);
    }

    // Declared before the watcher and therefore destroyed after it: the directory is still there
    // while the watcher shuts down.
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<FolderWatcher> watcher;
    QList<Seen> seen;
    int closed = 0;
};

// The system says only that the folder changed: the listing tells what.
TEST_P(FolderWatcherIntegrationTest, ChangesOfTheListingBecomeAddModifyAndRemove)
{
    write(folder + QStringLiteral("/old.gdt"), "before");
    ASSERT_TRUE(watcher->start()) << watcher->error().toStdString();
    EXPECT_EQ(watcher->isPolling(), GetParam());
    test::spinFor(60ms);
    EXPECT_TRUE(seen.isEmpty()) << "what was there at the start is no event";

    write(folder + QStringLiteral("/GDT1.gdt"), "first");
    ASSERT_TRUE(sawEvent(FolderEventType::add, QStringLiteral("GDT1.gdt")));
    // The text grows from 5 to 17 bytes, so the change shows in the file size even where
    // timestamps are coarse.
    write(folder + QStringLiteral("/GDT1.gdt"), "first, and longer");
    ASSERT_TRUE(sawEvent(FolderEventType::modify, QStringLiteral("GDT1.gdt")));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/old.gdt")));
    ASSERT_TRUE(sawEvent(FolderEventType::remove, QStringLiteral("old.gdt")));
    // A folder inside is no file of the import.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));
    // Doubles as a marker: "sub" was created earlier, so a listing that shows GDT2.gdt shows "sub"
    // as well, and the check below does not run too soon.
    write(folder + QStringLiteral("/GDT2.gdt"), "second");
    ASSERT_TRUE(sawEvent(FolderEventType::add, QStringLiteral("GDT2.gdt")));
    for (const Seen& event : std::as_const(seen)) {
        EXPECT_NE(event.name, QStringLiteral("sub"));
    }
    // contains() would not notice a repeated add; the count does.
    EXPECT_EQ(std::count(seen.cbegin(), seen.cend(), Seen{FolderEventType::add, QStringLiteral("GDT1.gdt")}), 1);
}

TEST_P(FolderWatcherIntegrationTest, ADeletedFolderEndsTheStream)
{
    ASSERT_TRUE(watcher->start());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    if (!GetParam()) {
        // A native watch reports the deletion; polling finds it on its next round.
        watcher->rescan();
    }
    ASSERT_TRUE(waitUntil([&] { return closed == 1; }, 5s));
    EXPECT_FALSE(watcher->isRunning());
    // The same path exists again, yet a closed watcher must not pick it up by itself.
    ASSERT_TRUE(QDir().mkpath(folder));
    write(folder + QStringLiteral("/GDT3.gdt"), "late");
    test::spinFor(80ms);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(closed, 1);
}

INSTANTIATE_TEST_SUITE_P(Watch, FolderWatcherIntegrationTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("polling") : std::string("native"); });

TEST(FolderWatcherTest, AFolderThatIsNotThereCannotBeWatched)
{
    QTemporaryDir dir;
    // Constructing on a missing path is allowed; the failure is reported by start().
    FolderWatcher watcher(dir.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(watcher.start());
    EXPECT_TRUE(watcher.error().contains(QStringLiteral("does not exist")));
    EXPECT_FALSE(watcher.isRunning());
}

}  // namespace
