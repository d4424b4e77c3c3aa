// The set-up page's cloud card: a native backup replaces the stored configuration, over the tables
// fake; a refused or missing backup changes nothing.

#include "integration/hosted_config_fixture.h"

#include "automation/automation_service.h"
#include "automation/automation_setup_page.h"
#include "automation/sequence_saving.h"
#include "integration/config_backup_trigger.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "ui/snack_bar_messenger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

// Text that doesn't parse, or whose top level is an array, comes back as an empty object with no
// failure here, so a typo in a literal only shows up later as missing content.
QJsonObject qt(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Holds one user's stored state: a local file with the target "lokal", and two backup rows on the
// fake that the tests pick by id. Members such as fake, userId and writeConfig come from the base,
// while the two counters record what the page asked its callbacks.
class SetupCloudRestoreTest : public test::HostedConfigFixture {
protected:
    void SetUp() override
    {
        // The base goes first, because the rows and the local file below are written through its
        // members.
        HostedConfigFixture::SetUp();
        AutomationSetupStore::setInstance(std::make_unique<AutomationSetupStore>());
        // Swaps the backup trigger for one that does nothing, so configuration writes during a
        // test start no backup through it.
        setConfigBackupTrigger([](const QString&) {});
        auto loaded = InMemoryDesktop::fromFile(test::fixturePath("automation/pvs_desktop.json"));
        // A fatal assertion returns from SetUp, so the next line doesn't dereference an empty
        // result when the fixture file can't be read.
        ASSERT_TRUE(loaded.has_value());
        AutomationService::setBackend(*loaded);
        // Row 1 is a full document with an EMR window, the target "aus_der_cloud" and pattern set
        // "B". Row 2 carries the same "native" type in its column, but its document holds nothing
        // except a file transfer part, which makes it the one to refuse.
        fake.setRows("automation_config_backups",
                     QJsonArray{row(1, "native",
                                    R"({"version":"2.0","emrWindow":{"id":"emr_window","searchCriteria":"medistar.exe",)"
                                    R"("windowTitle":"PVS","status":"valid"},"targets":{"aus_der_cloud":)"
                                    R"({"friendlyName":"Aus der Cloud","type":"generic","status":"valid"}},)"
                                    R"("sequence":[],"windowTitlePatternSet":"B"})"),
                                row(2, "native", R"({"version":"2.0","fileTransferConfig":{"format":"pegamed"}})")});
        writeConfig(kLocal);
    }
    void TearDown() override
    {
        // Pending work ends while the backend and the store still exist; only then are the globals
        // cleared, and the base is torn down last.
        test::endPendingWork();
        AutomationService::setBackend(nullptr);
        setConfigBackupTrigger(nullptr);
        AutomationSetupStore::setInstance(nullptr);
        HostedConfigFixture::TearDown();
    }
    // The document is nested as a JSON object, not as text. Both rows share one creation time, so
    // a test has to tell them apart by id.
    QJsonObject row(int id, const char* type, const char* document) const
    {
        return QJsonObject{{"id", id}, {"user_id", userId}, {"config_type", type}, {"device_id", "other"},
                           {"created_at", "2026-03-02T10:00:00Z"}, {"config_json", qt(document)}};
    }
    // Reads the disk rather than the page's state. A file that can't be opened gives empty bytes,
    // which look the same as an empty file.
    QByteArray configBytes() const
    {
        QFile file(configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Builds a loaded page whose two dialogs are replaced by callbacks: the first answers with the
    // given backup id or none, the second with the given confirmation. Both callbacks capture the
    // fixture, so the page must not outlive it; the tests keep it as a local.
    std::unique_ptr<AutomationSetupPage> open(std::optional<QString> backup, bool confirm)
    {
        AutomationSetupPageOptions options;
        // The coroutine reads its captures through the stored callable, which therefore has to
        // stay alive while it runs. Without a co_await in the body there is no point in the middle
        // where it could be left waiting.
        options.chooseBackup = [this, backup](QWidget*, QString type) -> QCoro::Task<std::optional<QString>> {
            askedTypes << type;
            co_return backup;
        };
        options.confirmRestore = [this, confirm](QWidget*) -> QCoro::Task<bool> {
            ++confirmations;
            co_return confirm;
        };
        auto page = std::make_unique<AutomationSetupPage>(options);
        page->resize(1000, 1400);
        page->show();
        // A fatal assertion can't be used in a function that returns a value, so a page that
        // doesn't finish loading is reported here and still handed back.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        return page;
    }
    // An empty string stands both for no messenger and for no current message, so callers can
    // compare with "" to check that nothing was said.
    static QString messageOn(QWidget* page)
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }
    // Has a target but no EMR window and no pattern set, so finding either of those after a
    // restore shows that it came from the backup.
    static constexpr const char* kLocal =
        R"({"version":"2.0","targets":{"lokal":{"friendlyName":"Lokal","type":"generic","status":"valid"}},"sequence":[]})";
    QStringList askedTypes;
    int confirmations = 0;
};

TEST_F(SetupCloudRestoreTest, ANativeBackupReplacesTheFileAndThePageReloads)
{
    auto page = open(QStringLiteral("1"), true);
    ASSERT_FALSE(page->errorMessage());
    ASSERT_TRUE(page->restoreButton()->isVisible());
    EXPECT_EQ(page->cloudText()->text(), "Your configuration is backed up to the cloud automatically. Restore a backup "
                                         "from any of your devices here.");
    ASSERT_TRUE(page->targetRow("lokal"));
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    // The click only starts the restore. The new target's row appears once the document is written
    // and the page reloaded, so the checks after this wait can read the final state.
    ASSERT_TRUE(waitUntil([&] { return page->targetRow("aus_der_cloud") != nullptr; }));
    EXPECT_EQ(askedTypes, QStringList{"native"});
    EXPECT_EQ(confirmations, 1);
    EXPECT_FALSE(page->targetRow("lokal"));
    // The local document has no EMR window, so this one must come from row 1.
    ASSERT_TRUE(page->emrWindow());
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_TRUE(configBytes().contains("aus_der_cloud"));
    // The backup's pattern set went to the preference; the page shows the set in force.
    ASSERT_TRUE(preferences->getString("windowTitleRegexPatternSet"));
    EXPECT_EQ(page->windowTitlePatternSet(), *preferences->getString("windowTitleRegexPatternSet"));
    // Waited for separately, as the message may come up later than the reloaded rows.
    ASSERT_TRUE(waitUntil([&] { return messageOn(page.get()) == "Configuration restored from cloud"; }));
    EXPECT_FALSE(page->grab().isNull());
}

// All four cases run against the same file. That works because each one checks that the file
// stayed as it was, so the next starts from the local document again.
TEST_F(SetupCloudRestoreTest, ARefusedMissingOrCancelledRestoreChangesNothing)
{
    struct Case {
        const char* name;
        std::optional<QString> backup;
        bool confirm;
        const char* message;  // none: nothing is said
    };
    // The cases stop at successive points: no id chosen, id 1 chosen but not confirmed, id 99 that
    // matches no row, and id 2 whose row exists but whose document is refused. The messages are
    // compared as prefixes, so the last case leaves the reason open.
    for (const Case& shown : std::vector<Case>{
             {"no backup chosen", std::nullopt, true, nullptr},
             {"cancelled", QStringLiteral("1"), false, nullptr},
             {"missing backup", QStringLiteral("99"), true, "Restore failed: Failed to load cloud config"},
             {"not a native document", QStringLiteral("2"), true, "Restore failed: "}}) {
        SCOPED_TRACE(shown.name);
        auto page = open(shown.backup, shown.confirm);
        // Taken after the page has loaded, so the comparison covers the restore alone.
        const QByteArray before = configBytes();
        test::await(page->restoreNativeConfigFromCloud());
        if (shown.message) {
            ASSERT_TRUE(waitUntil([&] { return messageOn(page.get()).startsWith(QString::fromUtf8(shown.message)); }))
                << messageOn(page.get()).toStdString();
        } else {
            // The absence of a message can't be waited for, so events run for 20 ms to give a late
            // one the chance to appear.
            test::spinFor(std::chrono::milliseconds(20));
            EXPECT_EQ(messageOn(page.get()), "");
        }
        EXPECT_EQ(configBytes(), before);
        EXPECT_TRUE(page->targetRow("lokal"));
        // The pattern set lives outside the file, so an unchanged file alone would not show that
        // the preference was left alone too.
        EXPECT_FALSE(preferences->contains("windowTitleRegexPatternSet"));
    }
}

// Leaves confirmRestore unset, so the page shows its own dialog and the test presses the real
// buttons.
TEST_F(SetupCloudRestoreTest, TheConfirmationAsksBeforeAnythingIsLoaded)
{
    AutomationSetupPageOptions options;
    options.chooseBackup = [](QWidget*, QString) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("1"); };
    for (const char* button : {"cancelButton", "confirmButton"}) {
        SCOPED_TRACE(button);
        // Each round starts from the local document, so the outcome doesn't depend on the order of
        // the two buttons.
        writeConfig(kLocal);
        auto page = std::make_unique<AutomationSetupPage>(options);
        page->resize(1000, 1400);
        page->show();
        ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        QSignalSpy finished(page.get(), &AutomationSetupPage::restoreFinished);
        // The task is kept instead of awaited, because it can't finish until the dialog is
        // answered further down in this same function.
        auto restoring = page->restoreNativeConfigFromCloud();
        QDialog* ask = nullptr;
        // The poll also fills in the pointer. The assertion keeps the lines after it from using a
        // dialog that did not appear.
        ASSERT_TRUE(waitUntil([&] {
            ask = page->findChild<QDialog*>("restoreConfirm");
            return ask && ask->isVisible();
        }));
        EXPECT_EQ(ask->windowTitle(), "Restore from Cloud?");
        EXPECT_FALSE(ask->grab().isNull());
        QTest::mouseClick(ask->findChild<QPushButton*>(button), Qt::LeftButton);
        test::await(std::move(restoring));
        // The signal comes once for either answer, a cancelled restore included.
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        // One comparison covers both rounds: with cancelButton both sides must be false, with
        // confirmButton both must be true.
        EXPECT_EQ(configBytes().contains("aus_der_cloud"), QByteArray(button) == "confirmButton");
    }
}

TEST_F(SetupCloudRestoreTest, SignedOutTheCardOffersNoRestore)
{
    AutomationSetupPageOptions options;
    // The client is removed before the page is built, so the page finds no session from the start,
    // and the fixture's client is put back at the end.
    SupabaseClient::setInstance(nullptr);
    auto page = std::make_unique<AutomationSetupPage>(options);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->cloudText()->text(), "Sign in to sync your configuration to the cloud.");
    EXPECT_FALSE(page->restoreButton()->isVisible());
    SupabaseClient::setInstance(client.get());
}

// Reuses the file, message and store helpers of the restore fixture and adds preset rows. The
// tests of the base class are not run again for it.
class SetupPresetTest : public SetupCloudRestoreTest {
protected:
    // The user's row says "Medistar" and the preset's row "medistar", so an offer also shows that
    // the difference in case doesn't matter. A second call swaps in another document.
    void usePreset(const char* document)
    {
        fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", "Medistar"}}});
        fake.setRows("pvs_automation_presets",
                     QJsonArray{QJsonObject{{"id", 7}, {"pvs", "medistar"}, {"display_name", "Medistar"},
                                            {"config_type", "native"}, {"config_json", qt(document)},
                                            {"sort_order", 1}, {"is_active", true}, {"automation_mode", "native"}}});
    }
    std::unique_ptr<AutomationSetupPage> openWithPreset()
    {
        auto page = std::make_unique<AutomationSetupPage>();
        // The spy is attached before the page is shown, so a signal sent early in loading is
        // counted.
        QSignalSpy loaded(page.get(), &AutomationSetupPage::presetLoaded);
        page->resize(1000, 1400);
        page->show();
        // With targets stored the page asks for no preset.
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading() && (loaded.count() > 0 || !page->targets().empty()); }));
        return page;
    }
    // Has a step in its sequence but no targets, which shows that the offer depends on the targets
    // and not on an empty document.
    static constexpr const char* kEmpty = R"({"version":"2.0","targets":{},"sequence":[{"type":"delay","parameters":{"milliseconds":5}}]})";
};

TEST_F(SetupPresetTest, ThePresetIsOfferedWithoutTargetsAndWrittenWhole)
{
    usePreset(R"({"version":"2.0","emrWindow":{"id":"emr_window","searchCriteria":"medistar.exe","status":"valid"},)"
              R"("targets":{"anamnese":{"friendlyName":"Anamnese","type":"generic","status":"valid",)"
              R"("nativeTarget":{"automationId":"txtAnamnese","hwnd":0,"identificationMethod":0}}},"sequence":[]})");
    writeConfig(kEmpty);
    auto page = openWithPreset();
    ASSERT_TRUE(page->hasPendingPreset());
    ASSERT_TRUE(page->presetOffer()->isVisible());
    EXPECT_FALSE(page->grab().isNull());
    QSignalSpy finished(page.get(), &AutomationSetupPage::presetFinished);
    QTest::mouseClick(page->presetButton(), Qt::LeftButton);
    // Waits for the signal and for the end of loading, because the rows checked next come from the
    // reloaded page.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1 && !page->isLoading(); }));
    EXPECT_FALSE(page->hasPendingPreset());
    EXPECT_FALSE(page->presetOffer()->isVisible());
    ASSERT_TRUE(page->targetRow("anamnese"));
    EXPECT_TRUE(page->emrWindow());
    EXPECT_TRUE(configBytes().contains("txtAnamnese"));
    ASSERT_TRUE(waitUntil([&] { return messageOn(page.get()) == "Medistar-Einstellungen übernommen"; }));

    // With a target stored there is nothing to offer.
    auto again = openWithPreset();
    EXPECT_FALSE(again->presetOffer()->isVisible());
}

// The preset's row still has the type "native", so the refusal has to come from the content of the
// document.
TEST_F(SetupPresetTest, APresetOfAnotherKindIsRefusedAndStaysOffered)
{
    usePreset(R"({"version":"2.0","fileTransferConfig":{"format":"pegamed"}})");
    writeConfig(kEmpty);
    auto page = openWithPreset();
    ASSERT_TRUE(page->presetOffer()->isVisible());
    const QByteArray before = configBytes();
    test::await(page->applyPvsPreset());
    ASSERT_TRUE(waitUntil([&] {
        return messageOn(page.get()) == "Übernahme fehlgeschlagen: Preset is not a native automation config";
    }));
    EXPECT_EQ(configBytes(), before);
    EXPECT_TRUE(page->hasPendingPreset());
    EXPECT_TRUE(page->presetOffer()->isVisible());
    EXPECT_TRUE(page->presetButton()->isEnabled());

    // A preset whose targets are no map fails to read and writes nothing.
    usePreset(R"({"version":"2.0","targets":[1]})");
    // A new page is opened so that the replaced preset row is fetched. The earlier bytes still
    // serve for comparison, since the first attempt left the file unchanged.
    auto other = openWithPreset();
    ASSERT_TRUE(other->hasPendingPreset());
    test::await(other->applyPvsPreset());
    ASSERT_TRUE(waitUntil([&] { return messageOn(other.get()).startsWith("Übernahme fehlgeschlagen: "); }));
    EXPECT_EQ(configBytes(), before);
}

}  // namespace
