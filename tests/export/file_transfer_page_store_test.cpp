/*
 * Checks how the file transfer settings are read from the preferences and saved over what was
 * there. readStoredFileTransferSettings() sorts the stored value into a kind, and its result is
 * passed on to saveFileTransferSettings(), which needs it to decide whether the old text must
 * first be copied to a file. A save that cannot make that copy, or cannot write, must leave the
 * stored value as it was.
 */
#include "export/file_transfer_page_store.h"
#include "platform/preferences.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace nuvra {
namespace {

const QString kKey = QStringLiteral("file_transfer_configuration");
// Fixed and in UTC, so the names of the copies can be spelled out in full: 00:30:05 becomes
// T003005Z.
const QDateTime kNow = QDateTime(QDate(2026, 1, 1), QTime(0, 30, 5), Qt::UTC);

// A value that is present but cannot be used must not pass for an absent one, or a save would
// replace it without a copy. The last row shows the same for the legacy record: it counts when the
// newer key is missing, not when that key is broken.
TEST(FileTransferPageStoreTest, UnreadableIsToldFromAbsentAndLegacy)
{
    using Kind = StoredFileTransferSettings::Kind;
    struct Row {
        const char* name;
        Preferences::Values values;
        Kind kind;
    };
    const std::vector<Row> rows{
        {"nothing stored", {}, Kind::absent},
        {"a configuration", {{kKey, QStringLiteral(R"({"exportFolder":"/x","format":"pegamed"})")}}, Kind::configuration},
        {"broken JSON", {{kKey, QStringLiteral(R"({"exportFolder":"/x",)")}}, Kind::unreadable},
        {"unknown format", {{kKey, QStringLiteral(R"({"format":"medistar"})")}}, Kind::unreadable},
        {"not a text", {{kKey, qint64(7)}}, Kind::unreadable},
        {"only the legacy record", {{"gdt_configuration", QStringLiteral(R"({"importFolder":"/i","exportFolder":"/e","archiveFolder":"/a"})")}},
         Kind::legacy},
        {"a broken stored one hides the legacy record",
         {{kKey, QStringLiteral("[")}, {"gdt_configuration", QStringLiteral(R"({"importFolder":"/i","exportFolder":"/e","archiveFolder":"/a"})")}},
         Kind::unreadable},
    };
    for (const Row& row : rows) {
        InMemoryPreferences preferences(row.values);
        const auto stored = readStoredFileTransferSettings(preferences);
        EXPECT_EQ(stored.kind, row.kind) << row.name;
    }
    InMemoryPreferences broken(Preferences::Values{{kKey, QStringLiteral(R"({"exportFolder":"/x",)")}});
    // The text is kept character for character, since it is what the copy has to contain.
    EXPECT_EQ(readStoredFileTransferSettings(broken).unreadableText, QStringLiteral(R"({"exportFolder":"/x",)"));
}

TEST(FileTransferPageStoreTest, ASaveOverAnUnreadableConfigurationKeepsACopyFirst)
{
    QTemporaryDir dir;
    const QString raw = QStringLiteral(R"({"exportFolder":"/praxis/gdt","format":"medistar"})");
    InMemoryPreferences preferences(Preferences::Values{{kKey, raw}});
    FileTransferConfiguration next;
    next.exportFolder = QStringLiteral("/praxis/neu");

    for (int round = 0; round < 2; ++round) {
        // The save in the first round replaces the unreadable text, so it is put back for the
        // second. Both rounds use the same time, which makes the second copy's name clash and take
        // the suffix -1.
        preferences.setString(kKey, raw);
        const auto stored = readStoredFileTransferSettings(preferences);
        const auto saved = test::await(saveFileTransferSettings(next, preferences, stored, dir.path(), kNow));
        ASSERT_TRUE(saved) << saved.error().toStdString();
        // The outer result tells whether the save went through, the inner optional whether a copy
        // was made and where.
        ASSERT_TRUE(saved->has_value());
        const QString expected = dir.filePath(round == 0 ? "file_transfer_configuration.unreadable-20260101T003005Z.json"
                                                         : "file_transfer_configuration.unreadable-20260101T003005Z-1.json");
        EXPECT_EQ(**saved, expected);
        QFile copy(expected);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), raw.toUtf8());
        // Neither the group nor others may read the copy.
        EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        EXPECT_EQ(readStoredFileTransferSettings(preferences).configuration, next);
    }
    // A readable one is replaced without a copy.
    const auto again = test::await(
        saveFileTransferSettings(next, preferences, readStoredFileTransferSettings(preferences), dir.path(), kNow));
    ASSERT_TRUE(again);
    // Success without a path: the configuration saved in the loop is readable, so nothing had to
    // be kept.
    EXPECT_FALSE(again->has_value());
}

TEST(FileTransferPageStoreTest, NoCopyOrAFailingWriteStoresNothing)
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("config"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the folder should be
    file.close();
    const QString raw = QStringLiteral("{broken");
    InMemoryPreferences preferences(Preferences::Values{{kKey, raw}});
    // The copy cannot be created below a plain file, so the save must be refused before it touches
    // the stored text.
    const auto refused = test::await(saveFileTransferSettings(FileTransferConfiguration{}, preferences,
                                                              readStoredFileTransferSettings(preferences), blocked, kNow));
    EXPECT_FALSE(refused);
    EXPECT_EQ(preferences.getString(kKey), raw);

    // Readable this time, so no copy is due and the failing write itself is what stops the save.
    InMemoryPreferences failing(Preferences::Values{{kKey, QStringLiteral(R"({"format":"gdt"})")}});
    failing.setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    const auto failed = test::await(saveFileTransferSettings(FileTransferConfiguration{}, failing,
                                                             readStoredFileTransferSettings(failing), dir.path(), kNow));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failing.getString(kKey), QStringLiteral(R"({"format":"gdt"})"));
    // The blocking file is still the one file here, so neither save left a copy behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config")});
}

}  // namespace
}  // namespace nuvra
