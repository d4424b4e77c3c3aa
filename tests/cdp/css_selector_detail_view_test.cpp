/*
 * Checks how the detail view turns a CSS selector and its details into text, and how the widget
 * behaves. The first test calls the static functions for title, summary, splitting and colours
 * through a table of cases. The second builds two views on either side of the length limit and
 * tries expanding, clicking and copying.
 */
#include "cdp/css_selector_detail_view.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using Inputs = CssSelectorDetailView::Inputs;

TEST(CssSelectorDetailViewTest, TextOperations)
{
    const QString fifty(50, QLatin1Char('a'));
    const QString sixtyOne = QStringLiteral("div > span > p > ul > li > a > b > i > em > strong > small >x");
    ASSERT_EQ(sixtyOne.size(), 61);
    // The title takes the first filled value in this order: nearby label, label, text,
    // placeholder, model, and last a summary of the selector. Text is cut after 50 characters. A
    // selector is shortened from 61 characters on, to its first 30, "..." and its last 20.
    // Splitting knows no quotes, so a space inside an attribute value splits it too.
    const struct {
        const char* what;
        QString actual;
        QString expected;
    } cases[] = {
        {"nearby label first", CssSelectorDetailView::displayText(Inputs{"#a", "Label", "", "", "Text", "Nearby"}), "Nearby"},
        {"label next", CssSelectorDetailView::displayText(Inputs{"#a", "Label", "", "", "Text", ""}), "Label"},
        {"long text cut", CssSelectorDetailView::displayText(Inputs{"#a", "", "", "", fifty + "b", ""}), fifty + "..."},
        {"placeholder", CssSelectorDetailView::displayText(Inputs{"#a", "", "Reason", "m", "", ""}), "Placeholder: Reason"},
        {"model", CssSelectorDetailView::displayText(Inputs{"#a", "", "", "model.x", "", ""}), "Model: model.x"},
        {"summary", CssSelectorDetailView::displayText(Inputs{"#main > div", "", "", "", "", ""}), "#main"},
        {"preset selector", CssSelectorDetailView::summarizeSelector(R"(.tab-pane.active [ng-model="model.diagnosis"])"),
         R"(.tab-pane .active .diagnosis [ng-model="model.diagnosis"])"},
        {"61 characters", CssSelectorDetailView::summarizeSelector(sixtyOne), sixtyOne.left(30) + "..." + sixtyOne.right(20)},
        {"60 characters", CssSelectorDetailView::summarizeSelector(sixtyOne.left(60)), sixtyOne.left(60)},
        {"split", CssSelectorDetailView::splitSelectorParts(R"(#a>div.x  [placeholder="two words"]:first-child)").join("|"),
         R"(#a|div.x|[placeholder="two|words"]:first-child)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
    // Colours are compared with each other, not with fixed values, so the palette can change. A
    // bracket counts before a colon, and a tag name before a class.
    EXPECT_EQ(CssSelectorDetailView::partColor("#id"), CssSelectorDetailView::partColor("#other"));
    EXPECT_NE(CssSelectorDetailView::partColor("#id"), CssSelectorDetailView::partColor(".cls"));
    EXPECT_EQ(CssSelectorDetailView::partColor("[a]:hover"), CssSelectorDetailView::partColor("[b]"));
    EXPECT_NE(CssSelectorDetailView::partColor("[a]:hover"), CssSelectorDetailView::partColor("a:hover"));
    EXPECT_NE(CssSelectorDetailView::partColor("div.x"), CssSelectorDetailView::partColor(".x"));
}

TEST(CssSelectorDetailViewUiTest, ToggleChipsTapAndCopy)
{
    int taps = 0;
    // A selector of 50 characters fits without a toggle; the second view has 51 and gets one.
    CssSelectorDetailView short50(Inputs{QString(50, 'a'), "", "", "", "", "Only nearby", false, {}});
    EXPECT_FALSE(short50.hasToggle());
    EXPECT_TRUE(short50.chipTexts().isEmpty());
    CssSelectorDetailView view(Inputs{QString(51, 'a'), "Same", "", "model.x", QString(51, 't'), "Same", true, [&taps] { ++taps; }});
    EXPECT_TRUE(view.hasToggle());
    // "Same" is already the title, so neither label is repeated as a chip. Chip text is cut after
    // 30 characters, and expanding the view hides the chips.
    EXPECT_EQ(view.chipTexts(), (QStringList{QString(30, 't') + "...", "model.x"}));
    view.setExpanded(true);
    EXPECT_TRUE(view.chipTexts().isEmpty());
    // The view is never shown, so it gets a size that contains the point clicked.
    view.resize(400, 80);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(200, 20));
    EXPECT_EQ(taps, 1);
    view.copySelector();
    EXPECT_EQ(QApplication::clipboard()->text(), QString(51, 'a'));
    EXPECT_FALSE(view.grab().isNull());
}

}  // namespace
}  // namespace nuvra
