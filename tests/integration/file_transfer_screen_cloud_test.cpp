// The exchange-file page against the hosted tables: the practice's PVS preset and the cloud restore.

#include "hosted_config_fixture.h"

#include "export/file_transfer_configuration_screen.h"
#include "integration/config_backup_trigger.h"
#include "ui/snack_bar_messenger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::await;

namespace {

// The preference holding the stored exchange-file configuration. Whether it exists decides if a
// preset is looked for at all.
const QString kKey = QStringLiteral("file_transfer_configuration");

QJsonObject qt(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Runs the real page against the fake tables. The backup chooser and the confirmation are replaced
// by answers taken from members, so no dialog has to be operated.
class FileTransferScreenCloudIntegrationTest : public test::HostedConfigFixture {
protected:
    void SetUp() override
    {
        HostedConfigFixture::SetUp();
        setConfigBackupTrigger([this](const QString& type) { backups << type; });
        // Makes the practice's PVS match the "pegamed" row that setPreset stores, in spite of the
        // different case.
        fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", "PegaMed"}}});
    }
    void TearDown() override
    {
        // The page goes first: it works on the preferences through a raw pointer and its callbacks
        // point to this fixture.
        page.reset();
        setConfigBackupTrigger(nullptr);
        HostedConfigFixture::TearDown();
    }

    // Only the document varies; the other columns always make the row an active match for this
    // practice. To be called before open(), since the page looks for a preset by itself once it is
    // shown.
    void setPreset(const char* document)
    {
        fake.setRows("pvs_automation_presets",
                     QJsonArray{QJsonObject{{"id", 1}, {"pvs", "pegamed"}, {"display_name", "PegaMed"},
                                            {"config_type", "file_transfer"}, {"config_json", qt(document)},
                                            {"sort_order", 1}, {"is_active", true}, {"automation_mode", "file_transfer"}}});
    }

    // Returns once the page has finished loading. A preset look-up may still be under way then, so
    // tests wait for the banner separately.
    void open()
    {
        FileTransferScreenOptions options;
        options.preferences = preferences.get();
        options.configFolder = home.path();
        // A fixed clock, because the time becomes part of the file name under which an unreadable
        // configuration is kept.
        options.now = [] { return QDateTime(QDate(2026, 1, 1), QTime(0, 40), Qt::UTC); };
        // Reads chosenBackup when it is called, not when the page is built, so a test can change
        // the answer between clicks after open().
        options.chooseBackup = [this](QWidget*, QString type) -> QCoro::Task<std::optional<QString>> {
            chooserTypes << type;
            std::optional<QString> answer = chosenBackup;
            co_return answer;
        };
        options.confirmRestore = [this](QWidget*) -> QCoro::Task<bool> {
            const bool answer = confirm;
            co_return answer;
        };
        page = std::make_unique<FileTransferConfigurationScreen>(options);
        page->resize(1100, 900);
        page->show();
        ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    }

    // Empty both when there is no messenger and when no message is showing, which lets
    // waitForMessage() rely on emptiness alone.
    QString message()
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page.get());
        return messenger != nullptr && messenger->current() != nullptr ? messenger->current()->messageText() : QString();
    }
    // A message left from an earlier step ends this wait at once. Call clear() on the messenger
    // before the next action.
    bool waitForMessage()
    {
        return test::waitUntil([&] { return !message().isEmpty(); });
    }

    std::unique_ptr<FileTransferConfigurationScreen> page;
    QStringList backups;
    QStringList chooserTypes;
    std::optional<QString> chosenBackup;
    bool confirm = true;
};

// Showing the offer must not store anything. Only the click writes the configuration, asks for a
// backup, reloads the page's state and takes the banner away.
TEST_F(FileTransferScreenCloudIntegrationTest, ThePracticesPresetIsOfferedAndTakenOverOnlyOnRequest)
{
    setPreset(R"({"fileTransferConfig":{"format":"pegamed","exportFolder":"/praxis/pegamed"}})");
    open();
    ASSERT_TRUE(test::waitUntil([&] { return page->presetBanner()->isVisible(); }));
    EXPECT_FALSE(preferences->contains(kKey));
    page->presetButton()->click();
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(message(), QStringLiteral("PVS-Einstellungen übernommen"));
    ASSERT_TRUE(preferences->getString(kKey));
    // The text is compact JSON, so the fragment is searched without a space after the colon.
    EXPECT_TRUE(preferences->getString(kKey)->contains(QStringLiteral("\"format\":\"pegamed\"")));
    EXPECT_EQ(backups, QStringList{QStringLiteral("file_transfer")});
    ASSERT_TRUE(test::waitUntil([&] { return page->state().format == FileTransferFormat::pegamed; }));
    EXPECT_FALSE(page->presetBanner()->isVisible());
    EXPECT_EQ(page->folderField(1)->text(), QStringLiteral("/praxis/pegamed"));
}

// The banner appears although the document has no fileTransferConfig: the section is checked only
// on takeover. The refusal leaves the store untouched and the offer in place.
TEST_F(FileTransferScreenCloudIntegrationTest, APresetWithoutItsSectionStoresNothingAndStaysOffered)
{
    setPreset(R"({"cdpConfig":{}})");
    open();
    ASSERT_TRUE(test::waitUntil([&] { return page->presetBanner()->isVisible(); }));
    page->presetButton()->click();
    ASSERT_TRUE(waitForMessage());
    EXPECT_EQ(message(), QStringLiteral("Übernahme fehlgeschlagen: Preset is not a file transfer config"));
    EXPECT_FALSE(preferences->contains(kKey));
    EXPECT_TRUE(page->presetBanner()->isVisible());
    EXPECT_TRUE(backups.isEmpty());
}

TEST_F(FileTransferScreenCloudIntegrationTest, AStoredConfigurationAsksForNoPreset)
{
    setPreset(R"({"fileTransferConfig":{"format":"pegamed"}})");
    // Must be stored before open(), as the page decides while loading whether to ask for a preset.
    preferences->setString(kKey, QStringLiteral(R"({"format":"gdt"})"));
    open();
    // Nothing signals that a request was not made, so the page gets some time before the count of
    // zero is taken.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(page->presetBanner()->isVisible());
    EXPECT_EQ(fake.count("GET", QStringLiteral("/rest/v1/pvs_automation_presets")), 0);
    EXPECT_TRUE(page->restoreButton()->isVisible());
}

// Starts from a stored text the page cannot read. Declined and failed restores must leave it
// exactly as it is; a successful one replaces it but first keeps a copy in the config folder.
TEST_F(FileTransferScreenCloudIntegrationTest, RestoreReplacesTheStoredConfigurationOrSaysWhyNot)
{
    // Both rows are filed as file_transfer, but the document in 32 holds a browser section. The
    // column alone therefore does not make a backup usable.
    fake.setRows("automation_config_backups",
                 QJsonArray{QJsonObject{{"id", 31}, {"user_id", userId}, {"config_type", "file_transfer"},
                                        {"device_id", "other"}, {"device_name", "PC"}, {"config_hash", "h"},
                                        {"created_at", "2026-01-01T00:00:00Z"},
                                        {"config_json", qt(R"({"fileTransferConfig":{"format":"s3","exportFolder":"/s3"}})")}},
                            QJsonObject{{"id", 32}, {"user_id", userId}, {"config_type", "file_transfer"},
                                        {"device_id", "other"}, {"device_name", "PC"}, {"config_hash", "h"},
                                        {"created_at", "2026-01-01T00:00:00Z"}, {"config_json", qt(R"({"cdpConfig":{}})")}}});
    // "medistar" is not a format the configuration accepts, which is what makes this text
    // unreadable.
    const QString broken = QStringLiteral(R"({"format":"medistar"})");
    preferences->setString(kKey, broken);
    open();

    // Declined: nothing happens.
    chosenBackup = QStringLiteral("31");
    confirm = false;
    page->restoreButton()->click();
    test::spinFor(std::chrono::milliseconds(30));
    EXPECT_EQ(preferences->getString(kKey), broken);
    EXPECT_TRUE(message().isEmpty());

    struct Row {
        const char* backup;
        QString message;
    };
    confirm = true;
    // Backup 1000 has no row and fails on loading; backup 32 loads and fails on its content. The
    // two causes lead to different messages.
    for (const Row& row : {Row{"1000", QStringLiteral("Restore failed: Failed to load cloud config")},
                           Row{"32", QStringLiteral("Restore failed: Selected backup is not a file transfer config")}}) {
        // Without this the second round would still see the message of the first and end its wait
        // too early.
        SnackBarMessenger::of(page.get())->clear();
        chosenBackup = QString::fromLatin1(row.backup);
        page->restoreButton()->click();
        ASSERT_TRUE(waitForMessage()) << row.backup;
        EXPECT_EQ(message(), row.message);
        EXPECT_EQ(preferences->getString(kKey), broken);
    }

    SnackBarMessenger::of(page.get())->clear();
    chosenBackup = QStringLiteral("31");
    page->restoreButton()->click();
    ASSERT_TRUE(waitForMessage());
    // The stamp is the fixed clock in UTC: 1 January 2026, 00:40:00 becomes 20260101T004000Z.
    const QString copy = QDir(home.path()).filePath(QStringLiteral("file_transfer_configuration.unreadable-20260101T004000Z.json"));
    EXPECT_TRUE(message().startsWith(QStringLiteral("Configuration restored from cloud")));
    EXPECT_TRUE(message().contains(copy)) << message().toStdString();
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy is the old text byte for byte, not a reformatted version, so nothing of the user's
    // settings is lost.
    EXPECT_EQ(kept.readAll(), broken.toUtf8());
    ASSERT_TRUE(test::waitUntil([&] { return page->state().format == FileTransferFormat::s3; }));
    EXPECT_EQ(page->folderField(1)->text(), QStringLiteral("/s3"));
    // The chooser is opened on each of the four clicks; it is asked for backups of this page's own
    // type.
    EXPECT_EQ(chooserTypes.first(), QStringLiteral("file_transfer"));
}

TEST_F(FileTransferScreenCloudIntegrationTest, SignedOutTheCardOnlyInvitesToSignIn)
{
    // Without a client the page counts as signed out. This has to happen before open().
    SupabaseClient::setInstance(nullptr);
    open();
    EXPECT_EQ(page->cloudText()->text(), QStringLiteral("Sign in to sync your configuration to the cloud."));
    EXPECT_FALSE(page->restoreButton()->isVisible());
    // Puts the fixture's own client back before TearDown runs.
    SupabaseClient::setInstance(client.get());
}

}  // namespace

namespace {

// Closes the page while its preset request is unanswered, then lets the answer arrive. The
// continuation must not touch the destroyed page or store anything.
TEST_F(FileTransferScreenCloudIntegrationTest, APageClosedWhileThePresetIsAskedForShowsNothing)
{
    setPreset(R"({"fileTransferConfig":{"format":"pegamed"}})");
    fakes::SupabaseFault stall;
    stall.method = "GET";
    stall.pathPrefix = QStringLiteral("/rest/v1/pvs_automation_presets");
    // Holds the answer back until releaseHeld(), so the test decides that it arrives after the
    // page is gone.
    stall.hold = true;
    fake.addFault(stall);
    open();
    // Makes sure the request is really under way. Closing the page earlier would leave no answer
    // to arrive late.
    ASSERT_TRUE(test::waitUntil([&] { return fake.count("GET", QStringLiteral("/rest/v1/pvs_automation_presets")) == 1; }));
    page.reset();
    fake.releaseHeld();
    // Gives the late answer time to be delivered; a continuation that still used the page would
    // run in this span.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(preferences->contains(kKey));
}

}  // namespace
