/*
 * Clicks and types in the tomedo ExportSettingsPanel inside a real FileTransferConfigurationScreen
 * and checks what arrives in the page's state. An edit travels from a widget to page->state(),
 * where settings() reads it back, and the widgets are then checked for following the state. SetUp
 * keeps a fixed order: show the page, wait for its loading to end, select tomedo, and only then
 * take the panel.
 */
#include "export/export_settings_panel.h"
#include "export/file_transfer_configuration_screen.h"
#include "platform/preferences.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

namespace nuvra {
namespace {

class ExportSettingsPanelUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        options.preferences = &preferences;
        options.home = QStringLiteral("/home/praxis");
        page = std::make_unique<FileTransferConfigurationScreen>(options);
        page->resize(1100, 900);
        page->show();
        ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
        page->selectFormat(FileTransferFormat::tomedo);
        panel = page->tomedoPanel();
        // isVisible() is true only if the parents are shown as well, so the visibility checks in
        // the tests rest on this.
        ASSERT_TRUE(panel->isVisible());
    }
    // Reads the page's current state on each call. To compare with an earlier value, take a copy
    // first, as RecordRowsEditAddAndRemoveTheirOwnRecord does with before.
    const TomedoExportSettings& settings() const { return page->state().tomedoSettings; }

    // Declared ahead of page because the options point to it: members are destroyed in reverse
    // order, so the page goes first.
    InMemoryPreferences preferences;
    FileTransferScreenOptions options;
    std::unique_ptr<FileTransferConfigurationScreen> page;
    ExportSettingsPanel* panel = nullptr;
};

TEST_F(ExportSettingsPanelUiTest, CharsetBillingAndDelays)
{
    EXPECT_TRUE(panel->encodingButtons()[0]->isChecked());  // cp1252 of the preset
    panel->encodingButtons()[2]->click();
    EXPECT_EQ(page->state().encoding, QStringLiteral("utf-8"));
    EXPECT_TRUE(panel->delays()->isVisible());
    // With the delays at their defaults there is nothing to restore. Moving a slider enables the
    // button.
    EXPECT_FALSE(panel->restoreDelays()->isEnabled());
    panel->delaySliders()[1]->setValue(10);  // 100 + 10 * 50
    EXPECT_EQ(settings().nativeTiming.lookupWaitMs, 600);
    EXPECT_TRUE(panel->restoreDelays()->isEnabled());
    panel->nativeBilling()->click();
    EXPECT_FALSE(settings().nativeBilling);
    EXPECT_FALSE(panel->delays()->isVisible());
    EXPECT_EQ(settings().nativeTiming.lookupWaitMs, 600);  // kept while hidden
    panel->nativeBilling()->click();
    panel->restoreDelays()->click();
    EXPECT_EQ(settings().nativeTiming, TomedoNativeTiming{});
    EXPECT_FALSE(panel->grab().isNull());
}

TEST_F(ExportSettingsPanelUiTest, RecordRowsEditAddAndRemoveTheirOwnRecord)
{
    ASSERT_EQ(panel->rowCount(), 9);
    const QList<TomedoCategoryRecord> before = settings().categoryRecords;
    QLineEdit* second = panel->kuerzelField(1);
    second->setFocus();
    second->selectAll();
    // Typing replaces the selected text. The state takes the trimmed ANA while the blanks are
    // typed into the field, so state and field may differ during an edit.
    QTest::keyClicks(second, QStringLiteral("  ANA "));
    EXPECT_EQ(settings().categoryRecords[1].kuerzel, QStringLiteral("ANA"));
    EXPECT_EQ(panel->kuerzelField(1), second);  // the field stays, with its focus
    EXPECT_TRUE(second->hasFocus());

    // After removing the second row, the field now in its place shows the record that moved up,
    // and typing there changes that record, not the removed one.
    panel->removeButton(1)->click();
    ASSERT_EQ(settings().categoryRecords.size(), 8);
    EXPECT_EQ(settings().categoryRecords[0], before[0]);
    EXPECT_EQ(settings().categoryRecords[1], before[2]);
    EXPECT_EQ(panel->kuerzelField(1)->text(), before[2].kuerzel);
    QTest::keyClick(panel->kuerzelField(1), Qt::Key_X);
    EXPECT_EQ(settings().categoryRecords[1].kuerzel, (before[2].kuerzel + QStringLiteral("x")).trimmed());
    EXPECT_EQ(settings().categoryRecords[2], before[3]);

    panel->addButton()->click();
    // Nine rows, less the removed one, plus the new one, which stands last at index 8.
    ASSERT_EQ(panel->rowCount(), 9);
    EXPECT_EQ(settings().categoryRecords.last(), (TomedoCategoryRecord{{QStringLiteral("history")}, QString(), true}));
    panel->enabledBox(8)->click();
    EXPECT_FALSE(settings().categoryRecords.last().enabled);
}

TEST_F(ExportSettingsPanelUiTest, SourcesComeInSectionOrderAndUnknownOnesGo)
{
    // A known source is shown by its label, Befund for findings, an unknown one by its id, and an
    // empty list by a dash.
    EXPECT_EQ(tomedoSourcesLabel({QStringLiteral("vorderabschnitt"), QStringLiteral("findings")}),
              QStringLiteral("vorderabschnitt + Befund"));
    EXPECT_EQ(tomedoSourcesLabel({}), QStringLiteral("–"));
    TomedoExportSettings next = settings();
    next.categoryRecords[0].sources = {QStringLiteral("vorderabschnitt"), QStringLiteral("findings")};
    page->tomedoPanel()->showSettings(next, page->state().tomedoSettingsRevision, page->state().encoding);
    panel->sourcesButton(0)->click();
    QDialog* chooser = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        chooser = page->findChild<QDialog*>(QStringLiteral("tomedoSectionChooser"));
        return chooser != nullptr && chooser->isVisible();
    }));
    EXPECT_FALSE(chooser->findChild<QCheckBox*>(QStringLiteral("source_icd"))->isChecked());
    chooser->findChild<QCheckBox*>(QStringLiteral("source_icd"))->click();
    chooser->findChild<QCheckBox*>(QStringLiteral("source_history"))->click();
    // The button is found by its caption. If the caption changes, nothing is clicked and the wait
    // below fails.
    for (QPushButton* button : chooser->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Übernehmen")) {
            button->click();
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return settings().categoryRecords[0].sources.size() == 3; }));
    // The boxes were clicked as icd, then history, yet the result has history, findings, icd. The
    // unknown vorderabschnitt is dropped when the choice is applied.
    EXPECT_EQ(settings().categoryRecords[0].sources,
              (QStringList{QStringLiteral("history"), QStringLiteral("findings"), QStringLiteral("icd")}));
}

}  // namespace
}  // namespace nuvra
