#include "automation/preprocessing_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

struct Reports {
    int count = 0;
    std::optional<PreprocessingConfig> last;
    PreprocessingPanel::OnChanged sink()
    {
        return [this](std::optional<PreprocessingConfig> config) {
            ++count;
            last = std::move(config);
        };
    }
};

void choose(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

TEST(PreprocessingPanelUiTest, ChoosingATypeChecksTheSampleAndReports)
{
    Reports reports;
    PreprocessingPanel panel(std::nullopt, reports.sink(), "Zeile eins\nZeile zwei");
    panel.resize(520, 600);
    panel.show();
    EXPECT_FALSE(panel.grab().isNull());
    EXPECT_FALSE(panel.isSwitchedOn());

    QTest::mouseClick(panel.enableSwitch(), Qt::LeftButton, {}, QPoint(5, panel.enableSwitch()->height() / 2));
    EXPECT_TRUE(panel.isSwitchedOn());
    EXPECT_EQ(reports.count, 0);

    choose(panel.typeChoice(), 0);
    EXPECT_EQ(panel.validationError(), "Replacement text cannot be empty");
    EXPECT_EQ(reports.count, 1);
    EXPECT_FALSE(reports.last);
    EXPECT_FALSE(panel.isPreviewShown());

    QLineEdit* replacement = panel.parameterController("replacementText");
    replacement->setFocus();
    QTest::keyClicks(replacement, " / ");
    EXPECT_EQ(reports.last, PreprocessingConfig(NewlineReplacementConfig{" / "}));
    EXPECT_FALSE(panel.validationError());
    EXPECT_TRUE(panel.isPreviewShown());
    EXPECT_EQ(panel.previewText(), "Zeile eins / Zeile zwei");
    EXPECT_FALSE(panel.grab().isNull());

    // Another type forgets the entered values.
    choose(panel.typeChoice(), 1);
    EXPECT_EQ(panel.compatibilityError(), "Content must be valid JSON or a placeholder (e.g., {icd})");
    // A join is still reported while the sample does not suit it.
    EXPECT_EQ(reports.last, PreprocessingConfig(JoinJsonKeysConfig{}));
    EXPECT_FALSE(panel.isPreviewShown());
    choose(panel.typeChoice(), 0);
    EXPECT_EQ(panel.parameterController("replacementText")->text(), "");

    // Off: no type, and the dialog holds none.
    QTest::mouseClick(panel.enableSwitch(), Qt::LeftButton, {}, QPoint(5, panel.enableSwitch()->height() / 2));
    EXPECT_FALSE(panel.selectedType());
    EXPECT_FALSE(reports.last);
    const int before = reports.count;
    QTest::mouseClick(panel.enableSwitch(), Qt::LeftButton, {}, QPoint(5, panel.enableSwitch()->height() / 2));
    EXPECT_EQ(reports.count, before);
}

TEST(PreprocessingPanelUiTest, JoinOnAPlaceholderWarnsAboutAnEmptyDelimiter)
{
    Reports reports;
    PreprocessingPanel panel(std::nullopt, reports.sink(), "{icd}");
    panel.show();
    panel.enableSwitch()->setChecked(true);
    choose(panel.typeChoice(), 1);
    EXPECT_FALSE(panel.compatibilityError());
    EXPECT_EQ(panel.warning(), "Warning: Delimiter is empty. Keys will be joined without separation.");
    EXPECT_EQ(reports.last, PreprocessingConfig(JoinJsonKeysConfig{}));
    EXPECT_EQ(panel.previewText(), "{icd}");

    choose(panel.icdSuffixChoice(), 2);
    QTest::keyClicks(panel.parameterController("delimiter"), ", ");
    EXPECT_EQ(reports.last, PreprocessingConfig(JoinJsonKeysConfig{", ", IcdSuffixMode::strip, "", ""}));
    EXPECT_FALSE(panel.warning());

    // A new sample is judged after the next frame.
    panel.setSampleContent(R"({"J45.9G":"a","I10.90":"b"})");
    EXPECT_EQ(panel.previewText(), "J45.9, I10.90");
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel.compatibilityError());
    panel.setSampleContent("[]");
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.compatibilityError(), "JSON array cannot be empty");
    EXPECT_EQ(reports.last, PreprocessingConfig(JoinJsonKeysConfig{", ", IcdSuffixMode::strip, "", ""}));
    EXPECT_FALSE(panel.isPreviewShown());
}

TEST(PreprocessingPanelUiTest, OpensFilledWithoutCheckingAndSurvivesItsDialog)
{
    Reports reports;
    auto* panel = new PreprocessingPanel(JoinJsonKeysConfig{"; ", IcdSuffixMode::addPlus, "L: ", ""}, reports.sink(), "[]");
    panel->show();
    EXPECT_TRUE(panel->isSwitchedOn());
    EXPECT_EQ(panel->selectedType(), "join_json_keys");
    EXPECT_EQ(panel->parameterController("prefix")->text(), "L: ");
    EXPECT_EQ(panel->icdSuffixChoice()->currentIndex(), 1);
    EXPECT_FALSE(panel->validationError());
    EXPECT_EQ(reports.count, 0);

    // The dialog closes before the deferred re-check runs.
    panel->setSampleContent("{icd}");
    delete panel;
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.count, 0);
}

}  // namespace
