// Choosing the patient's PVS window: the similarity scores and the picker.

#include "automation/automation_service.h"
#include "integration/emr_window_picker.h"

#include "support/test_support.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// Pins the score to exact values and then the choice built on it. A choice needs a clear lead, so
// a near tie returns nothing even when one candidate equals the reference.
TEST(PatientNameSimilarityTest, ScoresAndChoices)
{
    const QString anna = QStringLiteral("Müller, Anna (4711)");
    EXPECT_DOUBLE_EQ(patientNameScore(anna, anna), 1.0);
    // The score is a sum weighted 0.7 and 0.3. A different last digit leaves the first part whole
    // and lowers only the second, giving about 0.968.
    EXPECT_NEAR(patientNameScore(QStringLiteral("Müller, Anna (4712)"), anna), 0.7 + 0.3 * 17.0 / 19.0, 1e-12);
    // Of three words on each side only "Praxis" is shared, which gives the first part 1/3; the
    // total is about 0.356.
    EXPECT_NEAR(patientNameScore(QStringLiteral("Praxis - Schmidt, Paul"), QStringLiteral("Praxis - Müller, Anna")),
                0.7 * (1.0 / 3.0) + 0.3 * 9.0 / 22.0, 1e-12);

    struct Row {
        const char* name;
        QStringList candidates;
        std::optional<QString> reference;
        // Index into candidates, or nothing when no choice may be made.
        std::optional<qsizetype> expected;
    };
    // In the first row the exact match scores 1.0 but leads by only about 0.03, so nothing is
    // chosen; in the second the lead is about 0.64 and index 0 wins. A single candidate is taken
    // without regard to its score.
    const Row rows[] = {
        {"numbers only differ", {"Müller, Anna (4711)", "Müller, Anna (4712)"}, anna, std::nullopt},
        {"clear lead", {"Praxis - Müller, Anna", "Praxis - Schmidt, Paul"}, QStringLiteral("Praxis - Müller, Anna"), 0},
        {"clear lead, second", {"Praxis - Schmidt, Paul", "Praxis - Müller, Anna"}, QStringLiteral("Praxis - Müller, Anna"), 1},
        {"equal best", {"Müller, Anna", "Müller, Anna"}, QStringLiteral("Müller, Anna"), std::nullopt},
        {"one candidate, nothing shared", {"Editor"}, QStringLiteral("Müller, Anna"), 0},
        {"blank reference", {"a", "b"}, QStringLiteral("   "), std::nullopt},
        {"no reference", {"a", "b"}, std::nullopt, std::nullopt},
        {"no candidates", {}, QStringLiteral("x"), std::nullopt},
        {"nothing in common", {"Editor", "Browser"}, QStringLiteral("Müller, Anna"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(patientNameSimilarity(row.candidates, row.reference), row.expected);
    }
    // Case and separators do not count, so a comma and a bar are equal here. An empty list is not
    // equivalent, so callers cannot take it for agreement.
    EXPECT_TRUE(allNamesEquivalent({QStringLiteral("Mustermann, Max 01.02.1980"), QStringLiteral("MUSTERMANN | MAX | 01.02.1980")}));
    EXPECT_FALSE(allNamesEquivalent({}));
}

class EmrWindowPickerUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.resize(900, 640);
        page.show();
    }
    // The two entries differ on purpose: the first has a patient name, the second has none and
    // carries markup in its title.
    std::vector<EmrWindowCandidate> candidates() const
    {
        return {{11, QStringLiteral("Medistar - Muster, Erika"), QStringLiteral("medistar"), QStringLiteral("Muster, Erika")},
                {12, QStringLiteral("<b>Medistar</b> - Beispiel, Max"), QStringLiteral("medistar"), std::nullopt}};
    }
    // The outer optional says whether the picker has finished, the inner one whether a window was
    // chosen. The caller's result must outlive the picker, since the coroutine writes to it later.
    EmrWindowPickerDialog* openPicker(std::optional<std::optional<EmrWindowCandidate>>* result,
                                      std::optional<QString> message = std::nullopt)
    {
        // Everything is passed as a parameter and nothing is captured: the lambda object is gone
        // after this statement, while parameters live on in the coroutine's frame. The task starts
        // at once and carries on although its handle is dropped.
        [](QWidget* context, std::vector<EmrWindowCandidate> list, std::optional<QString> text,
           std::optional<std::optional<EmrWindowCandidate>>* out) -> QCoro::Task<void> {
            *out = co_await EmrWindowPickerDialog::pick(context, std::move(list), std::move(text));
        }(&page, candidates(), std::move(message), result);
        // The dialog can be looked up straight away because pick() has already run to its first
        // suspension by now.
        EmrWindowPickerDialog* dialog = page.findChild<EmrWindowPickerDialog*>();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    QWidget page;
};

TEST_F(EmrWindowPickerUiTest, ARowChoosesItsWindow)
{
    std::optional<std::optional<EmrWindowCandidate>> result;
    EmrWindowPickerDialog* dialog = openPicker(&result, QStringLiteral("Multiple matching windows found. Please select:"));
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->list()->count(), 2);
    // Markup in a title is shown as it stands.
    EXPECT_EQ(dialog->list()->item(1)->text(), QStringLiteral("<b>Medistar</b> - Beispiel, Max"));
    // With a patient name the row has two lines, name above title; without one it shows the title
    // alone.
    EXPECT_EQ(dialog->list()->item(0)->text(), QStringLiteral("Muster, Erika\nMedistar - Muster, Erika"));
    // Grabbing makes the page and the open picker paint once.
    const QImage image = page.grab().toImage();
    EXPECT_FALSE(image.isNull());
    // The rectangle is in the viewport's coordinates, so the click must go to the viewport and not
    // to the list around it.
    const QRect row = dialog->list()->visualItemRect(dialog->list()->item(1));
    QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->windowHandle, 12);
    EXPECT_EQ(page.findChild<EmrWindowPickerDialog*>(), nullptr);
}

TEST_F(EmrWindowPickerUiTest, CancelAndAClickBesideCloseWithNone)
{
    std::optional<std::optional<EmrWindowCandidate>> result;
    EmrWindowPickerDialog* dialog = openPicker(&result);
    ASSERT_TRUE(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pickerCancel")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    // Finished, but with no window chosen.
    EXPECT_FALSE(*result);

    // Otherwise the wait after the second click would be satisfied by the first picker's result.
    result.reset();
    dialog = openPicker(&result);
    ASSERT_TRUE(dialog);
    // The layer between page and dialog; it is what receives clicks that miss the dialog.
    QWidget* scrim = dialog->parentWidget();
    ASSERT_NE(scrim, &page);
    // Inside the dialog nothing happens; beside it, the picker closes.
    QTest::mouseClick(scrim, Qt::LeftButton, {}, dialog->geometry().center());
    // A close would reach result through the event loop, so pending events run before its absence
    // means anything.
    QCoreApplication::processEvents();
    EXPECT_FALSE(result.has_value());
    // A point near the layer's top left corner, outside the centre area the dialog takes up.
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(page.findChild<EmrWindowPickerDialog*>(), nullptr);
}

}  // namespace
