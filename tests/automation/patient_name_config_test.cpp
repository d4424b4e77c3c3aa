// How the set-up page configures reading the open patient's name: the target dialog, the stored
// configuration and the window-title pattern set.

#include "automation_pages_fixture.h"

#include "automation/automation_service.h"
#include "automation/automation_setup_page.h"
#include "automation/patient_name_target_dialog.h"
#include "platform/log.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace nuvra;
using nuvra::test::waitUntil;

namespace {

const std::vector<std::pair<QString, QString>> kAvailable{
    {"nachname", "Nachname"}, {"vorname", "Vorname"}, {"titel", "Titel"}};

TEST(PatientNameTargetDialogTest, SelectionStartsFromTheOfferedIdsAndKeepsItsOrder)
{
    // "geloescht" is no longer offered; a repeated id counts once.
    PatientNameTargetDialog dialog(kAvailable, {"vorname", "geloescht", "nachname", "vorname"}, " ");
    dialog.show();
    EXPECT_EQ(dialog.selected(), QStringList({"vorname", "nachname"}));
    EXPECT_FALSE(dialog.showsAvailable("vorname"));
    EXPECT_TRUE(dialog.showsAvailable("titel"));
    EXPECT_TRUE(dialog.saveButton()->isEnabled());
    EXPECT_FALSE(dialog.grab().isNull());

    // Removing puts the target back among the available ones; the last removal disables saving and
    // hides the selected list.
    QTest::mouseClick(dialog.removeButton("vorname"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog.selected() == QStringList{"nachname"}; }));
    EXPECT_TRUE(dialog.showsAvailable("vorname"));
    dialog.remove("nachname");
    EXPECT_TRUE(dialog.selected().isEmpty());
    EXPECT_FALSE(dialog.saveButton()->isEnabled());
    EXPECT_FALSE(dialog.selectedList()->isVisible());
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.result());
    EXPECT_FALSE(dialog.grab().isNull());

    // Adding appends; unknown ids are ignored.
    QTest::mouseClick(dialog.addButton("titel"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog.selected() == QStringList{"titel"}; }));
    dialog.add("nachname");
    dialog.add("vorname");
    dialog.add("unbekannt");
    EXPECT_EQ(dialog.selected(), QStringList({"titel", "nachname", "vorname"}));
    EXPECT_TRUE(dialog.selectedList()->isVisible());

    // A drag reports the new index counting the dragged row: the first to the end is index 3.
    dialog.moveSelected(0, 3);
    EXPECT_EQ(dialog.selected(), QStringList({"nachname", "vorname", "titel"}));
    dialog.moveSelected(2, 0);
    EXPECT_EQ(dialog.selected(), QStringList({"titel", "nachname", "vorname"}));
    dialog.moveSelected(5, 0);
    EXPECT_EQ(dialog.selected(), QStringList({"titel", "nachname", "vorname"}));

    // A row moved in the list itself, as a drop does, becomes the selection's order.
    ASSERT_TRUE(dialog.selectedList()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    ASSERT_TRUE(waitUntil([&] { return dialog.selected() == QStringList({"nachname", "vorname", "titel"}); }));
    EXPECT_EQ(dialog.selectedList()->count(), 3);
}

TEST(PatientNameTargetDialogTest, TheJoiningTextIsReturnedExactlyAsTyped)
{
    for (const QString& typed : {QString(" "), QString(", "), QString(), QString(" | ")}) {
        SCOPED_TRACE(typed.toStdString());
        PatientNameTargetDialog dialog(kAvailable, {"nachname", "vorname"}, "x");
        dialog.show();
        dialog.concatenationField()->setText(typed);
        QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
        ASSERT_TRUE(dialog.result());
        EXPECT_EQ(dialog.result()->concatenation, typed);
        EXPECT_EQ(dialog.result()->targets, QStringList({"nachname", "vorname"}));
    }
    PatientNameTargetDialog cancelled(kAvailable, {"nachname"}, " ");
    cancelled.show();
    cancelled.add("vorname");
    QTest::mouseClick(cancelled.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(cancelled.result());
}

class PatientNameCardTest : public test::DemoDesktopPagesTest {
protected:
    std::unique_ptr<AutomationSetupPage> open()
    {
        auto page = std::make_unique<AutomationSetupPage>();
        page->resize(1000, 1400);
        page->show();
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading() && !page->isLoadingPatientName(); }));
        test::spinFor(std::chrono::milliseconds(20));
        return page;
    }
    // The text of the shown label of that name; a redrawn card shows its new labels a moment later.
    static QString labelText(QWidget* page, const char* name)
    {
        QString text;
        waitUntil([&] {
            for (QLabel* label : page->findChildren<QLabel*>(QLatin1String(name)))
                if (label->isVisible()) {
                    text = label->text();
                    return true;
                }
            return false;
        });
        return text;
    }
    static constexpr const char* kStored =
        R"({"version":"2.0","emrWindow":{"id":"emr_window","searchCriteria":"medistar.exe","status":"valid"},)"
        R"("targets":{)"
        R"("nachname":{"friendlyName":"Nachname","type":"patient_name","status":"valid",)"
        R"("nativeTarget":{"automationId":"txtStatus","hwnd":1001,"identificationMethod":0}},)"
        R"("vorname":{"friendlyName":"Vorname","type":"patient_name","status":"valid",)"
        R"("nativeTarget":{"automationId":"txtDiagnose","hwnd":1001,"identificationMethod":0}},)"
        R"("alt":{"friendlyName":"Alt","type":"generic","status":"invalid"}},)"
        R"("sequence":[{"type":"delay","parameters":{"milliseconds":5}}],)"
        R"("groupExecutionConfig":{"groupConfigs":{"0":{"type":"split_long_text","maxLength":80}},)"
        R"("groupSkipConditions":{}},"windowTitlePatternSet":"B"})";
};

TEST_F(PatientNameCardTest, ASavedSelectionIsStoredBesideEverySectionAndPreviewed)
{
    writeConfig(kStored);
    LogCapture logs;
    auto page = open();
    ASSERT_FALSE(page->errorMessage());
    EXPECT_TRUE(page->patientNameCard()->findChild<QWidget*>("nameMissing"));
    EXPECT_EQ(page->configureNameButton()->text(), "Configure Patient Name Targets");
    EXPECT_FALSE(page->refreshPreviewButton()->isVisible());
    EXPECT_FALSE(page->patientNameCard()->grab().isNull());

    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    QTest::mouseClick(page->configureNameButton(), Qt::LeftButton);
    auto* dialog = modal<PatientNameTargetDialog>("patientNameTargetDialog");
    ASSERT_TRUE(dialog);
    // Only valid targets are offered.
    EXPECT_TRUE(dialog->showsAvailable("nachname"));
    EXPECT_FALSE(dialog->showsAvailable("alt"));
    EXPECT_FALSE(dialog->saveButton()->isEnabled());
    QTest::mouseClick(dialog->addButton("nachname"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog->selected().size() == 1; }));
    QTest::mouseClick(dialog->addButton("vorname"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog->selected().size() == 2; }));
    dialog->concatenationField()->setText(", ");
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.contains("Patient name configuration saved successfully"); }));

    EXPECT_EQ(page->patientNameTargetIds(), QStringList({"nachname", "vorname"}));
    EXPECT_EQ(page->concatenation(), ", ");
    const json::Object document = storedDocument();
    const json::Value* config = document.find("patientNameConfig");
    ASSERT_TRUE(config && json::asObject(*config));
    EXPECT_EQ(QString::fromUtf8(json::write(*json::asObject(*config)->find("targetIds")).value()),
              R"(["nachname","vorname"])");
    EXPECT_EQ(*json::asString(*json::asObject(*config)->find("concatenationString")), ", ");
    EXPECT_TRUE(json::asObject(*config)->contains("lastModified"));
    for (const char* key : {"emrWindow", "targets", "sequence", "groupExecutionConfig"})
        EXPECT_TRUE(document.contains(key)) << key;
    EXPECT_TRUE(storedSequence().contains("\"milliseconds\":5"));
    EXPECT_TRUE(configBytes().contains("\"maxLength\":80"));
    EXPECT_FALSE(document.contains("windowTitlePatternSet"));

    // The card lists ids, not names; the preview reads the fields through the automation layer.
    EXPECT_TRUE(page->patientNameCard()->findChild<QWidget*>("nameConfigured"));
    EXPECT_EQ(labelText(page.get(), "selectedTargetsLine"), "Selected targets: nachname, vorname");
    EXPECT_EQ(labelText(page.get(), "concatenationLine"), "Concatenation: \", \"");
    ASSERT_TRUE(page->namePreview());
    EXPECT_TRUE(page->namePreview()->startsWith("bereit")) << page->namePreview()->toStdString();
    EXPECT_EQ(labelText(page.get(), "namePreview"), *page->namePreview());
    EXPECT_EQ(page->configureNameButton()->text(), "Edit Patient Name Configuration");
    EXPECT_TRUE(page->refreshPreviewButton()->isVisible());
    EXPECT_FALSE(page->patientNameCard()->grab().isNull());
    // The preview is shown, never logged.
    EXPECT_FALSE(logs.lines().join('\n').contains("bereit"));

    // A reload shows what the file holds.
    auto reopened = open();
    EXPECT_EQ(reopened->patientNameTargetIds(), QStringList({"nachname", "vorname"}));
    EXPECT_EQ(reopened->concatenation(), ", ");
    EXPECT_FALSE(reopened->namePreview());
}

TEST_F(PatientNameCardTest, WhileTheStoredSelectionLoadsTheCardShowsOnlyItsLoadingLine)
{
    QByteArray stored(kStored);
    stored.replace(R"("sequence":)", R"("patientNameConfig":{"targetIds":["vorname","nachname"],)"
                                     R"("concatenationString":", "},"sequence":)");
    writeConfig(stored);
    // The page's own read goes through; the card's read waits until released.
    int reads = 0;
    bool released = false;
    AutomationSetupStoreOptions options;
    options.read = [&]() -> QCoro::Task<SetupLoadResult> {
        if (reads++ == 1) {
            while (!released) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(5);
                co_await timer;
            }
        }
        co_return co_await ConfigPaths::instance().loadSetupDataResult();
    };
    AutomationSetupStore::setInstance(std::make_unique<AutomationSetupStore>(options));
    auto page = std::make_unique<AutomationSetupPage>();
    page->resize(1000, 1400);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading() && reads == 2; }));
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(page->isLoadingPatientName());
    auto* loading = page->patientNameCard()->findChild<QWidget*>("patientNameLoading");
    ASSERT_TRUE(loading);
    EXPECT_TRUE(loading->isVisible());
    EXPECT_TRUE(loading->findChild<QProgressBar*>());
    QStringList shown;
    for (QLabel* label : loading->findChildren<QLabel*>())
        shown << label->text();
    EXPECT_EQ(shown, QStringList{"Loading patient name configuration..."});
    // Nothing of the card's configuration can be used meanwhile.
    EXPECT_FALSE(page->configureNameButton()->isVisible());
    EXPECT_FALSE(page->testPatternButton()->isVisible());
    EXPECT_FALSE(page->patternSetChoice("C")->isVisible());
    EXPECT_FALSE(page->patientNameCard()->findChild<QWidget*>("nameMissing") &&
                 page->patientNameCard()->findChild<QWidget*>("nameMissing")->isVisible());
    EXPECT_FALSE(page->patientNameCard()->grab().isNull());

    const std::size_t callsBefore = desktop->calls().size();
    released = true;
    ASSERT_TRUE(waitUntil([&] { return !page->isLoadingPatientName(); }));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_EQ(page->patientNameTargetIds(), QStringList({"vorname", "nachname"}));
    EXPECT_EQ(labelText(page.get(), "selectedTargetsLine"), "Selected targets: vorname, nachname");
    EXPECT_EQ(labelText(page.get(), "concatenationLine"), "Concatenation: \", \"");
    EXPECT_TRUE(page->configureNameButton()->isVisible());
    EXPECT_EQ(page->configureNameButton()->text(), "Edit Patient Name Configuration");
    EXPECT_TRUE(page->refreshPreviewButton()->isVisible());
    // Opening the page reads no patient: the preview comes with a refresh or a save.
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(page->namePreview());
    EXPECT_FALSE(page->patientNameCard()->findChild<QWidget*>("namePreviewBox"));
    EXPECT_EQ(desktop->calls().size(), callsBefore);
}

TEST_F(PatientNameCardTest, AFailedSaveKeepsTheFormerConfigurationAndSaysSo)
{
    writeConfig(kStored);
    auto page = open();
    const QByteArray before = configBytes();
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);

    struct Case {
        const char* name;
        std::function<void()> breakFile;
        std::function<void()> mendFile;
    };
    const std::vector<Case> cases{
        {"directory at the file's path", [&] { blockConfigFile(); },
         [&] {
             QDir(configPath()).removeRecursively();
             writeConfig(before);
         }},
        {"unreadable file", [&] { writeConfig(R"({"targets":[1,2]})"); }, [&] { writeConfig(before); }},
    };
    for (const Case& failing : cases) {
        SCOPED_TRACE(failing.name);
        failing.breakFile();
        const QByteArray broken = QFileInfo(configPath()).isDir() ? QByteArray() : configBytes();
        messages.seen.clear();
        auto configuring = page->configurePatientNameTargets();
        auto* dialog = modal<PatientNameTargetDialog>("patientNameTargetDialog");
        ASSERT_TRUE(dialog);
        dialog->add("vorname");
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        test::await(std::move(configuring));
        ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
        EXPECT_TRUE(messages.seen.first().startsWith("Failed to save patient name configuration"))
            << messages.seen.first().toStdString();
        EXPECT_FALSE(messages.seen.join('|').contains("successfully"));
        EXPECT_TRUE(page->patientNameTargetIds().isEmpty());
        EXPECT_TRUE(page->patientNameCard()->findChild<QWidget*>("nameMissing"));
        if (!broken.isEmpty()) {
            EXPECT_EQ(configBytes(), broken);
        }
        failing.mendFile();
    }

    // Cancel keeps the configuration and shows nothing.
    messages.seen.clear();
    auto configuring = page->configurePatientNameTargets();
    auto* dialog = modal<PatientNameTargetDialog>("patientNameTargetDialog");
    ASSERT_TRUE(dialog);
    dialog->add("nachname");
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    test::await(std::move(configuring));
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(messages.seen.isEmpty());
    EXPECT_EQ(configBytes(), before);
}

TEST_F(PatientNameCardTest, WithoutValidTargetsNothingOpens)
{
    writeConfig(R"({"targets":{"alt":{"type":"generic","status":"invalid"}}})");
    auto page = open();
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);
    QTest::mouseClick(page->configureNameButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_EQ(messages.seen.first(), "No valid targets available. Please record some targets first.");
    for (QWidget* widget : QApplication::allWidgets())
        EXPECT_FALSE(widget->objectName() == "patientNameTargetDialog" && widget->isVisible());
}

TEST_F(PatientNameCardTest, PreviewReportsWhatDetectionFound)
{
    // No window matches: the preview says why.
    writeConfig(R"({"emrWindow":{"id":"emr_window","searchCriteria":"nirgendwo","status":"valid"},)"
                R"("targets":{"nachname":{"type":"patient_name","status":"valid",)"
                R"("nativeTarget":{"automationId":"txtStatus","hwnd":1001,"identificationMethod":0}}},)"
                R"("patientNameConfig":{"targetIds":["nachname", 7],"concatenationString":" "}})");
    auto page = open();
    EXPECT_EQ(page->patientNameTargetIds(), QStringList{"nachname"});
    test::await(page->updatePatientNamePreview());
    ASSERT_TRUE(page->namePreview());
    EXPECT_EQ(*page->namePreview(), "Error: EMR window not found");
    EXPECT_FALSE(page->previewInsuranceType());
    EXPECT_FALSE(page->patientNameCard()->findChild<QLabel*>("insuranceBadge"));
}

TEST_F(PatientNameCardTest, TheInsuranceBadgeIsBlueForPrivateAndGreenOtherwise)
{
    struct Case {
        const char* marker;
        const char* shown;
        QColor colour;
    };
    for (const Case& row : std::vector<Case>{{"P", "Privat", theme::kPrimary}, {"M", "GKV", theme::kGreen}}) {
        SCOPED_TRACE(row.marker);
        desktop->setValueAt(0, "txtBefund", row.marker);
        writeConfig(R"({"emrWindow":{"id":"emr_window","searchCriteria":"medistar.exe","status":"valid"},)"
                    R"("targets":{"nachname":{"type":"patient_name","status":"valid",)"
                    R"("nativeTarget":{"automationId":"txtStatus","hwnd":1001,"identificationMethod":0}},)"
                    R"("insurance_type":{"type":"insurance_type","status":"valid",)"
                    R"("nativeTarget":{"automationId":"txtBefund","hwnd":1001,"identificationMethod":0}}},)"
                    R"("patientNameConfig":{"targetIds":["nachname"],"concatenationString":" "}})");
        PatientValidator::clearWindowCache();
        auto page = open();
        QTest::mouseClick(page->refreshPreviewButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return page->previewInsuranceType().has_value(); }));
        EXPECT_EQ(*page->previewInsuranceType(), row.shown);
        EXPECT_EQ(labelText(page.get(), "insuranceBadge"), row.shown);
        auto* badge = page->patientNameCard()->findChild<QLabel*>("insuranceBadge");
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->property("badgeColour").toString(), row.colour.name());
        EXPECT_FALSE(page->patientNameCard()->grab().isNull());
    }
}

TEST_F(PatientNameCardTest, PatternSetIsStoredAtOnceAndTestedOnATypedTitle)
{
    writeConfig(kStored);
    auto page = open();
    EXPECT_EQ(page->windowTitlePatternSet(), "C");
    EXPECT_TRUE(page->patternSetChoice("C")->isChecked());
    test::AutomationPagesTest::Messages messages;
    watchMessages(page.get(), messages);

    clickButton(page->patternSetChoice("B"));
    EXPECT_EQ(page->windowTitlePatternSet(), "B");
    EXPECT_EQ(preferences->getString("windowTitleRegexPatternSet"), "B");
    EXPECT_EQ(labelText(page.get(), "patternDescription"), "Simple Comma Format (Finds \"Lastname, Firstname\")");

    QTest::keyClicks(page->testTitleField(), "Kein Name hier");
    QTest::mouseClick(page->testPatternButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !messages.seen.isEmpty(); }));
    EXPECT_EQ(messages.seen.last(), "No match found");
    page->testTitleField()->setText("MEDISTAR - Mustermann, Max");
    QTest::mouseClick(page->testPatternButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return messages.seen.last().startsWith("Extracted: "); }));
    EXPECT_TRUE(messages.seen.last().contains("Mustermann")) << messages.seen.last().toStdString();

    // A set that could not be stored is not in force: the page goes back and says so.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "test"});
    clickButton(page->patternSetChoice("A"));
    EXPECT_EQ(page->windowTitlePatternSet(), "B");
    EXPECT_TRUE(page->patternSetChoice("B")->isChecked());
    EXPECT_EQ(preferences->getString("windowTitleRegexPatternSet"), "B");
    ASSERT_TRUE(waitUntil([&] { return messages.seen.last() == "Failed to save the window title pattern set"; }));
    preferences->setFailure(std::nullopt);
    EXPECT_FALSE(page->patientNameCard()->grab().isNull());
}

TEST(PatientNameConfigTest, PatternSetDescriptions)
{
    EXPECT_EQ(windowTitlePatternSetDescription("A"), "Standard Format (Complex regex for standard EMR)");
    EXPECT_EQ(windowTitlePatternSetDescription("B"), "Simple Comma Format (Finds \"Lastname, Firstname\")");
    for (const char* other : {"C", "", "Z"})
        EXPECT_EQ(windowTitlePatternSetDescription(other), "Universal (reads date of birth where the EMR shows one)");
}

}  // namespace
