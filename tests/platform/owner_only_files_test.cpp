#include "platform/log.h"
#include "platform/owner_only_files.h"
#include "platform/stale_temporaries.h"
#include "support/file_modes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::fileMode;
using nuvra::test::UmaskGuard;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

TEST(OwnerOnlyFilesTest, AppendedFilesAndTheFoldersMadeForThemAreOwnerOnly)
{
    // With an open umask, a file made without its own mode would be readable by everyone.
    UmaskGuard umask(0);
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);

    const QString fresh = dir.filePath(QStringLiteral("Quorvel Labs/Quorvel/automation_execution.log"));
    ASSERT_TRUE(appendToOwnerOnlyFile(fresh, "one\n"));
    ASSERT_TRUE(appendToOwnerOnlyFile(fresh, "two\n"));
    EXPECT_EQ(readBytes(fresh), "one\ntwo\n");
    EXPECT_EQ(fileMode(fresh), mode_t(0600));
    EXPECT_EQ(fileMode(dir.filePath(QStringLiteral("Quorvel Labs"))), mode_t(0700));
    EXPECT_EQ(fileMode(dir.filePath(QStringLiteral("Quorvel Labs/Quorvel"))), mode_t(0700));
    EXPECT_EQ(fileMode(dir.path()), mode_t(0755)) << "an existing folder keeps its mode";

    // A log an earlier version left readable is narrowed and appended to, never truncated.
    const QString earlier = dir.filePath(QStringLiteral("speech_to_cursor_diagnostic.log"));
    ASSERT_TRUE(writeBytes(earlier, "old\n"));
    ::chmod(QFile::encodeName(earlier).constData(), 0644);
    ASSERT_TRUE(appendToOwnerOnlyFile(earlier, "new\n"));
    EXPECT_EQ(fileMode(earlier), mode_t(0600));
    EXPECT_EQ(readBytes(earlier), "old\nnew\n");

    // A file where a folder belongs is a failure with a reason, never a crash.
    ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("blocked")), "x"));
    const auto blocked = appendToOwnerOnlyFile(dir.filePath(QStringLiteral("blocked/log")), "x");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().contains(QStringLiteral("blocked"))) << blocked.error().toStdString();
    const auto folder = makeOwnerOnlyFolder(dir.filePath(QStringLiteral("blocked")));
    EXPECT_FALSE(folder.has_value());
}

TEST(StaleTemporariesTest, RemovesOnlyOldPlainFilesOfTheGivenNames)
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto place = [&](const QString& name, qint64 ageSeconds) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeBytes(path, "Müller, Hans"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    place(QStringLiteral("a.tmp"), 61);
    place(QStringLiteral("b.tmp"), 60);  // exactly the minimum age counts
    place(QStringLiteral("c.tmp"), 59);
    place(QStringLiteral("a.gdt"), 3600);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("folder.tmp/d.tmp")));
    place(QStringLiteral("folder.tmp/e.tmp"), 3600);
    const QString elsewhere = dir.filePath(QStringLiteral("folder.tmp/e.tmp"));
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(QStringLiteral("link.tmp"))));

    LogCapture logs;
    const QStringList removed = removeStaleTemporaries(
        StaleTemporaries{dir.path(), QRegularExpression(QStringLiteral("^.*\\.tmp$")), std::chrono::seconds(60)},
        QStringLiteral("[TEST] "), now);

    QStringList sorted = removed;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"a.tmp", "b.tmp"}));
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"a.gdt", "c.tmp", "folder.tmp", "link.tmp"}));
    EXPECT_TRUE(QFile::exists(elsewhere)) << "a link is neither followed nor removed";
    EXPECT_EQ(logs.count(QStringLiteral("[TEST] Removed stale temporary file ")), 2);

    // A folder that is not there is nothing to do.
    EXPECT_TRUE(removeStaleTemporaries(StaleTemporaries{dir.filePath(QStringLiteral("gone")),
                                                        QRegularExpression(QStringLiteral(".*")), {}},
                                       QStringLiteral("[TEST] "), now)
                    .isEmpty());
}

}  // namespace
