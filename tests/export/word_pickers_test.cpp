/*
 * Drives the template picker and the letter picker with simulated keys and clicks and checks what
 * is listed, highlighted and chosen. Typing in the search field narrows the list, and Enter takes
 * the highlighted row if there is one. The dialogs are shown without a nested event loop, so each
 * step can be checked while the dialog is still open.
 */
#include "export/word_letter_picker_dialog.h"
#include "export/word_picker_list.h"
#include "export/word_template_picker_dialog.h"

#include "support/test_support.h"
#include "ui/app_translator.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

namespace nuvra {
namespace {

QuickTemplate named(const char* id, const char* name)
{
    QuickTemplate t;
    t.id = QString::fromLatin1(id);
    t.name = QString::fromUtf8(name);
    return t;
}

QStringList ids(const QList<QuickTemplate>& templates)
{
    QStringList list;
    for (const QuickTemplate& t : templates) {
        list << t.id;
    }
    return list;
}

TEST(WordPickersUiTest, TemplatePickerListsAllgemeinFirstAndEnterPicksOnlyWhatIsHighlighted)
{
    const QList<QuickTemplate> withGeneral{named("a", "HNO"), named("b", "  allgemein "), named("c", "Kurz"),
                                           named("d", "ALLGEMEIN")};
    const auto ordered = WordTemplatePickerDialog::orderTemplates(withGeneral);
    // Names are compared without outer spaces and letter case, so b and d both count as general.
    // They move to the front, and each group keeps its order: b, d, then a, c.
    EXPECT_EQ(ids(ordered.templates), (QStringList{"b", "d", "a", "c"}));
    EXPECT_TRUE(ordered.hasGeneralTemplate);
    // A longer word that merely begins with the name does not count.
    EXPECT_FALSE(WordTemplatePickerDialog::orderTemplates({named("a", "Allgemeines")}).hasGeneralTemplate);

    {
        WordTemplatePickerDialog dialog(withGeneral);
        dialog.show();
        EXPECT_EQ(dialog.hintLabel()->text(), AppTranslator::of().translate("wordCom.templatePickerHint"));
        EXPECT_TRUE(dialog.list()->firstHighlighted());
        EXPECT_FALSE(dialog.grab().isNull());
        // The key goes to the search field and not to the list, so Enter has to work while the
        // user is typing.
        QTest::keyClick(dialog.searchField(), Qt::Key_Return);
        ASSERT_TRUE(dialog.chosen());
        EXPECT_EQ(dialog.chosen()->id, QStringLiteral("b"));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        WordTemplatePickerDialog dialog({named("a", "HNO"), named("c", "Kurz")});
        dialog.show();
        EXPECT_EQ(dialog.hintLabel()->text(), AppTranslator::of().translate("wordCom.templatePickerHintNoFallback"));
        EXPECT_FALSE(dialog.list()->firstHighlighted());
        QTest::keyClick(dialog.searchField(), Qt::Key_Return);
        // The keypad's Enter is a separate key in Qt and needs its own check. Neither key may pick
        // a template the user has not seen highlighted.
        QTest::keyClick(dialog.searchField(), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_FALSE(dialog.chosen());
        EXPECT_TRUE(dialog.isVisible());
        // The leading space and the letter case are ignored, so " ku" finds "Kurz", and a search
        // with a match highlights its first row.
        QTest::keyClicks(dialog.searchField(), QStringLiteral(" ku"));
        EXPECT_TRUE(dialog.list()->firstHighlighted());
        // The keys are appended, so the field now holds " kuxyz", which matches nothing.
        QTest::keyClicks(dialog.searchField(), QStringLiteral("xyz"));
        EXPECT_EQ(dialog.list()->rowCount(), 0);
        // isVisible() is true only if the parents are shown too, which is why the dialog is shown
        // first.
        EXPECT_TRUE(dialog.list()->emptyLabel()->isVisible());
        EXPECT_EQ(dialog.list()->emptyLabel()->text(), AppTranslator::of().translate("schnellvorlagen.searchNoMatches"));
        QTest::keyClick(dialog.searchField(), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.chosen());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST(WordPickersUiTest, LetterPickerFindsByNameOrTemplateAndAClickChooses)
{
    const auto candidate = [](const char* identifier, std::optional<QString> templateName) {
        WordImportCandidate c;
        c.patientIdentifier = QString::fromUtf8(identifier);
        c.templateName = std::move(templateName);
        c.templateId = c.templateName;
        c.document = {QStringLiteral("n"), QStringLiteral("p")};
        return c;
    };
    // The second candidate has no template and the third no date of birth, so both optional parts
    // are missing once.
    WordLetterPickerDialog dialog({candidate("Muster | Max | 1.2.1960", QStringLiteral("HNO-Brief")),
                                   candidate("Beispiel | Erika | 3.3.1970", std::nullopt),
                                   candidate("Kurz | Eva", QStringLiteral("Kurzbrief"))});
    dialog.show();
    EXPECT_FALSE(dialog.grab().isNull());
    EXPECT_EQ(dialog.list()->rowCount(), 3);
    // The parts are put together anew: "Muster | Max | 1.2.1960" reads "Muster, Max · geb.
    // 1.2.1960".
    EXPECT_EQ(dialog.list()->rowWidget(0)->findChild<QLabel*>(QStringLiteral("wordPickerTitle"))->toolTip(),
              QStringLiteral("Muster, Max · geb. 1.2.1960"));
    EXPECT_EQ(dialog.list()->rowWidget(1)->findChild<QLabel*>(QStringLiteral("wordPickerBadge"))->text(),
              AppTranslator::of().translate("wordCom.letterPicker.noTemplate"));
    // Only the template name "Kurzbrief" contains this text, so the match does not come from the
    // patient's name, "Kurz | Eva".
    QTest::keyClicks(dialog.searchField(), QStringLiteral("kurzBRIEF"));
    ASSERT_EQ(dialog.filtered().size(), 1);
    EXPECT_EQ(dialog.filtered()[0].patientIdentifier, QStringLiteral("Kurz | Eva"));
    dialog.searchField()->clear();
    QTest::keyClicks(dialog.searchField(), QStringLiteral("nobody"));
    EXPECT_TRUE(dialog.list()->emptyLabel()->isVisible());
    QTest::keyClick(dialog.searchField(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    // Clearing brings all three rows back, so index 1 is again the second candidate. It also shows
    // that a letter without a template can be chosen.
    dialog.searchField()->clear();
    QTest::mouseClick(dialog.list()->rowWidget(1), Qt::LeftButton);
    ASSERT_TRUE(dialog.chosen());
    EXPECT_EQ(dialog.chosen()->patientIdentifier, QStringLiteral("Beispiel | Erika | 3.3.1970"));
}

}  // namespace
}  // namespace nuvra
