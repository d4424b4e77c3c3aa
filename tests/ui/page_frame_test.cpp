/*
 * Checks painters, animated widgets and page frames, comparing exact coordinates and animation
 * values where it can and live widgets elsewhere. The painter tests ask for a QPainterPath and
 * hand it to contours, which reduces it to end points and lengths, so they need no window. The
 * widget tests let the event loop run between a change and its check, because pulses, fades, start
 * delays and layouts advance there. Two sweep tests set the application-wide UI effects flag, and
 * both leave it switched on.
 */
#include "ui/line_painters.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/section_sweep_highlight.h"
#include "ui/status_dot.h"
#include "ui/theme.h"

#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace std::chrono_literals;
using nuvra::test::spinFor;
using nuvra::test::waitUntil;

namespace {

// In contours this holds the ends of a whole subpath, so length() is then the straight distance
// between them and not the drawn length, which travels as the second value of the pair.
struct Segment {
    QPointF from;
    QPointF to;
    qreal length() const { return std::hypot(to.x() - from.x(), to.y() - from.y()); }
};

// Each subpath of a path made of straight pieces, by its first and last point and its length.
QList<std::pair<Segment, qreal>> contours(const QPainterPath& path)
{
    QList<std::pair<Segment, qreal>> out;
    // toSubpathPolygons flattens curves into short chords, so a dash lying on a rounded corner is
    // measured slightly short rather than long.
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        qreal length = 0;
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            // Adds up the edges, starting from the second point. A polygon (0,0), (3,0), (3,4)
            // gives 3 + 4 = 7, although its ends are 5 apart.
            length += Segment{polygon[i - 1], polygon[i]}.length();
        }
        out.append({Segment{polygon.first(), polygon.last()}, length});
    }
    return out;
}

TEST(LinePainterTest, ConnectorIsHalfHeightOnlyForTheLastChildAndItsArmStartsAtTheLine)
{
    for (const bool last : {false, true}) {
        SCOPED_TRACE(last);
        // In a box of 24 by 24 the vertical line runs at x = 12 and the arm leaves it at y = 12.
        // For the last child the vertical line stops at that same point; otherwise it reaches 24
        // to meet the next row.
        const auto parts = contours(nuvra::ConnectorLinePainter{last, Qt::black}.path(QSizeF(24, 24)));
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[0].first.from, QPointF(12, 0));
        EXPECT_EQ(parts[0].first.to, QPointF(12, last ? 12 : 24));
        EXPECT_EQ(parts[1].first.from, QPointF(12, 12));
        EXPECT_EQ(parts[1].first.to, QPointF(24, 12));
    }
    const nuvra::ConnectorLinePainter a{false, Qt::black};
    EXPECT_FALSE(a.shouldRepaint(a));
    // Shape and colour are varied one at a time, so each difference must cause a repaint by
    // itself. The extra parentheses are needed because the preprocessor would split the macro
    // argument at the commas inside the braces.
    EXPECT_TRUE((nuvra::ConnectorLinePainter{true, Qt::black}.shouldRepaint(a)));
    EXPECT_TRUE((nuvra::ConnectorLinePainter{false, Qt::red}.shouldRepaint(a)));
}

TEST(LinePainterTest, DashesAreFourLongWithThreeGapsAndNeverLongerEvenOnTinyBoxes)
{
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(10, 0);
    // Along a length of 10 the first dash covers 0 to 4, the gap 4 to 7, and the second dash has
    // just 7 to 10 left.
    const auto dashes = contours(nuvra::dashPath(line));
    ASSERT_EQ(dashes.size(), 2);
    EXPECT_EQ(dashes[0].first.from, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(dashes[0].second, 4.0);
    EXPECT_EQ(dashes[1].first.from, QPointF(7, 0));
    EXPECT_DOUBLE_EQ(dashes[1].second, 3.0);  // the last dash is cut at the end

    // The first two boxes are tiny: with half a pixel kept free on each side, 3 by 3 leaves an
    // outline of 2 by 2. Even there no dash may be empty or exceed four.
    for (const QSizeF& size : {QSizeF(3, 3), QSizeF(2, 5), QSizeF(40, 20)}) {
        SCOPED_TRACE(size.width());
        const QPainterPath border = nuvra::DashedRoundedBorderPainter{}.path(size);
        const auto pieces = contours(border);
        ASSERT_FALSE(pieces.isEmpty());
        for (const auto& [segment, length] : pieces) {
            EXPECT_LE(length, 4.0 + 1e-6);
            EXPECT_GT(length, 0.0);
        }
        // The stroke stays inside the box.
        EXPECT_GE(border.boundingRect().left(), 0.5 - 1e-6);
        EXPECT_LE(border.boundingRect().bottom(), size.height() - 0.5 + 1e-6);
    }
}

TEST(LinePainterTest, UnderlineLiesOnTheBottomEdgeInsideTheBox)
{
    const auto solid = contours(nuvra::UnderlinePainter{Qt::black, false}.path(QSizeF(30, 10)));
    ASSERT_EQ(solid.size(), 1);
    // The solid line lies at 10 - 1 = 9, the dashed one below at 10 - 0.5 = 9.5.
    EXPECT_EQ(solid[0].first.from, QPointF(0, 9));
    EXPECT_EQ(solid[0].first.to, QPointF(30, 9));
    const auto dashed = contours(nuvra::UnderlinePainter{Qt::black, true}.path(QSizeF(30, 10)));
    // Dashes start every 4 + 3 = 7 units. The fifth starts at 28 and the width ends at 30, which
    // leaves it a length of 2.
    ASSERT_EQ(dashed.size(), 5);  // 0, 7, 14, 21, 28
    EXPECT_EQ(dashed[0].first.from, QPointF(0, 9.5));
    EXPECT_DOUBLE_EQ(dashed.last().second, 2.0);
}

TEST(StatusDotUiTest, HaloGrowsFromTheDotToTheBoxWhileFading)
{
    EXPECT_DOUBLE_EQ(nuvra::StatusDot::haloDiameter(0), 7.0);
    // The largest halo equals the widget's fixed size of 21 by 21 checked in the next test, so the
    // pulse is not clipped at the edge.
    EXPECT_DOUBLE_EQ(nuvra::StatusDot::haloDiameter(1), 21.0);
    EXPECT_DOUBLE_EQ(nuvra::StatusDot::haloOpacity(0), 0.4);
    EXPECT_DOUBLE_EQ(nuvra::StatusDot::haloOpacity(1), 0.0);
    // Ease-out: ahead of linear in the middle, fixed at the ends.
    EXPECT_NEAR(nuvra::StatusDot::ease(0), 0.0, 1e-6);
    EXPECT_NEAR(nuvra::StatusDot::ease(1), 1.0, 1e-6);
    EXPECT_GT(nuvra::StatusDot::ease(0.5), 0.6);
}

TEST(StatusDotUiTest, SwitchedOffItFadesOutAndRestartsItsPulseFromZero)
{
    nuvra::StatusDot dot(nuvra::StatusDotState::busy);
    dot.show();
    EXPECT_EQ(dot.size(), QSize(21, 21));
    EXPECT_TRUE(dot.pulseRunning());
    // The pulse must have moved visibly before it is switched off, otherwise the value 0.0
    // expected below could simply be the starting value.
    ASSERT_TRUE(waitUntil([&] { return dot.pulseValue() > 0.1; }, 2s));

    dot.setState(nuvra::StatusDotState::off);
    // The pulse stops and resets within setState, while the opacity runs on its own animation and
    // needs the event loop to reach zero.
    EXPECT_FALSE(dot.pulseRunning());
    EXPECT_DOUBLE_EQ(dot.pulseValue(), 0.0);
    // This time has to stay shorter than the fade, or the dot would already be fully transparent
    // at the next check.
    spinFor(100ms);
    EXPECT_GT(dot.opacity(), 0.0);  // still fading
    ASSERT_TRUE(waitUntil([&] { return dot.opacity() == 0.0; }, 1s));
    EXPECT_TRUE(dot.isVisible());  // invisible but keeps its place

    dot.setState(nuvra::StatusDotState::busy);
    EXPECT_TRUE(dot.pulseRunning());
    // The threshold matches the one waited for above: a pulse that resumed where it had stopped
    // would be over 0.1.
    EXPECT_LT(dot.pulseValue(), 0.1);
    ASSERT_TRUE(waitUntil([&] { return dot.opacity() == 1.0; }, 1s));
    EXPECT_FALSE(dot.grab().isNull());
}

TEST(SectionSweepUiTest, FramesFollowTheCycle)
{
    const auto start = nuvra::SectionSweepHighlight::frameAt(0.0);
    EXPECT_DOUBLE_EQ(start.baseOpacity, 0.1);
    EXPECT_DOUBLE_EQ(start.m, -0.4);
    EXPECT_NEAR(start.o, -0.2, 1e-12);
    EXPECT_NEAR(start.e, 0.0, 1e-12);
    const auto middle = nuvra::SectionSweepHighlight::frameAt(0.5);
    // The base opacity peaks halfway and is back at 0.1 at the end, so one cycle joins the next
    // without a jump.
    EXPECT_DOUBLE_EQ(middle.baseOpacity, 0.14);
    EXPECT_NEAR(middle.m, 0.4, 1e-12);
    EXPECT_NEAR(middle.e, 0.8, 1e-12);
    const auto end = nuvra::SectionSweepHighlight::frameAt(1.0);
    EXPECT_DOUBLE_EQ(end.baseOpacity, 0.1);
    EXPECT_NEAR(end.m, 1.2, 1e-12);
    EXPECT_NEAR(end.e, 1.6, 1e-12);
}

TEST(SectionSweepUiTest, SectionsStartByTheirDelayAndARemovedCardNeverStarts)
{
    // The flag belongs to the whole application, so the test sets it itself instead of relying on
    // the desktop's setting or on an earlier test.
    QApplication::setEffectEnabled(Qt::UI_General, true);
    EXPECT_EQ(nuvra::SectionSweepHighlight::startDelayMs(QStringLiteral("history")), 0);
    EXPECT_EQ(nuvra::SectionSweepHighlight::startDelayMs(QStringLiteral("recommendation")), 540);
    // A section name without a delay of its own gets zero and starts with the first one.
    EXPECT_EQ(nuvra::SectionSweepHighlight::startDelayMs(QStringLiteral("therapy")), 0);

    nuvra::SectionSweepHighlight unknown(QStringLiteral("therapy"));
    auto* findings = new nuvra::SectionSweepHighlight(QStringLiteral("findings"));
    auto* removed = new nuvra::SectionSweepHighlight(QStringLiteral("recommendation"));
    QPointer<nuvra::SectionSweepHighlight> removedGuard(removed);
    EXPECT_FALSE(findings->animationRunning());
    // Long enough for a start with zero delay to be delivered, yet shorter than the delay of the
    // findings card.
    spinFor(30ms);
    EXPECT_TRUE(unknown.animationRunning());
    EXPECT_FALSE(findings->animationRunning());
    // Deleted while its delay of 540 ms is still running, so its pending start has to go with it.
    delete removed;
    ASSERT_TRUE(waitUntil([&] { return findings->animationRunning(); }, 2s));
    spinFor(600ms);  // past the removed card's delay: nothing fires into it
    EXPECT_TRUE(removedGuard.isNull());
    findings->resize(200, 60);
    EXPECT_FALSE(findings->grab().isNull());
    delete findings;
}

TEST(SectionSweepUiTest, WithoutAnimationsItIsAStillBox)
{
    QApplication::setEffectEnabled(Qt::UI_General, false);
    nuvra::SectionSweepHighlight still(QStringLiteral("history"));
    spinFor(20ms);
    EXPECT_TRUE(still.isStatic());
    EXPECT_FALSE(still.animationRunning());
    // Puts the shared flag back for later tests. The checks above are EXPECTs, which do not leave
    // the function, so this line is reached even when one fails.
    QApplication::setEffectEnabled(Qt::UI_General, true);
}

TEST(PageFrameUiTest, TitleBarCarriesTheGradientTitleActionsAndABackButtonWhenThereIsSomethingBelow)
{
    nuvra::Navigator navigator;
    navigator.resize(1280, 720);
    // The route factories fill these when they build a page, so they have a value only after the
    // push. A QPointer turns null if its page is deleted.
    QPointer<nuvra::PageTitleBar> firstBar;
    QPointer<nuvra::PageTitleBar> secondBar;
    navigator.registerRoute(QStringLiteral("/a"), [&firstBar](const QVariant&) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        firstBar = nuvra::buildPageTitleBar(QStringLiteral("Erste"), 800,
                                            {nuvra::titleBarIconButton(QStringLiteral("logout"), QStringLiteral("Abmelden"))});
        layout->addWidget(firstBar);
        // The stretch of 1 gives the background the height left over by the title bar.
        layout->addWidget(nuvra::buildGradientPageBackground(new QLabel(QStringLiteral("Inhalt"))), 1);
        return page;
    });
    navigator.registerRoute(QStringLiteral("/b"), [&secondBar](const QVariant&) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        secondBar = nuvra::buildPageTitleBar(QStringLiteral("Zweite"));
        layout->addWidget(secondBar);
        return page;
    });
    navigator.show();
    navigator.pushNamed(QStringLiteral("/a"));
    spinFor(10ms);
    ASSERT_TRUE(firstBar);
    EXPECT_EQ(firstBar->height(), 56);
    EXPECT_EQ(firstBar->title(), QStringLiteral("Erste"));
    // On the lowest page the back button still exists as a child but stays hidden.
    EXPECT_FALSE(firstBar->findChild<QToolButton*>(QStringLiteral("PageBack"))->isVisible());
    const QList<QToolButton*> buttons = firstBar->findChildren<QToolButton*>();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(),
                            [](QToolButton* b) { return b->toolTip() == QLatin1String("Abmelden"); }));
    const QImage image = firstBar->grab().toImage();
    // Half of the bar's height of 56 is 28. The left edge must be pure white, while the right edge
    // is compared with a tolerance because the sample lies just inside the end of the gradient.
    EXPECT_EQ(image.pixelColor(1, 28), QColor(Qt::white));
    const QColor right = image.pixelColor(image.width() - 2, 2);
    EXPECT_NEAR(right.blue(), 0xFC, 2);
    EXPECT_NEAR(right.red(), 0xEC, 3);

    navigator.pushNamed(QStringLiteral("/b"));
    spinFor(10ms);
    ASSERT_TRUE(secondBar);
    QToolButton* back = secondBar->findChild<QToolButton*>(QStringLiteral("PageBack"));
    ASSERT_TRUE(back->isVisible());
    EXPECT_FALSE(back->icon().isNull());
    // click() runs its handlers directly, so the route is already back at the first page without
    // another turn of the event loop.
    back->click();
    EXPECT_EQ(navigator.currentRoute()->name, QStringLiteral("/a"));
}

}  // namespace

TEST(PageFrameUiTest, ContentIsCentredAtItsMaximumWidthAndFillsNarrowerSpace)
{
    struct Case {
        int holderWidth;
        int expectedWidth;
    };
    // 1280 has room for the full 800. The others lose the margin of 20 on both sides: 801 - 40 =
    // 761 and 640 - 40 = 600.
    for (const Case& c : {Case{1280, 800}, Case{801, 761}, Case{640, 600}}) {
        auto* content = new QLabel(QStringLiteral("Inhalt"));
        // The holder has no parent, so the unique_ptr deletes it, and the content goes with it as
        // its child.
        std::unique_ptr<QWidget> holder(nuvra::centerWithMaxWidth(content, 800, 20));
        holder->resize(c.holderWidth, 200);
        holder->show();
        spinFor(5ms);
        EXPECT_EQ(content->parentWidget(), holder.get());
        // Narrower than the maximum, the content takes nearly all the room; the side stretches keep a sliver.
        EXPECT_LE(content->width(), c.expectedWidth) << c.holderWidth;
        // Integer arithmetic rounds the lower bound down: 761 * 97 / 100 gives 738.
        EXPECT_GE(content->width(), c.expectedWidth * 97 / 100) << c.holderWidth;
        const int left = content->x();
        // QRect::right() is the last column inside the rectangle, hence the further - 1. Content
        // at x = 240 with width 800 has right() = 1039, and 1280 - 1039 - 1 leaves 240 free.
        const int right = holder->width() - content->geometry().right() - 1;
        // An odd remainder cannot be halved evenly, so one pixel of difference is allowed.
        EXPECT_LE(std::abs(left - right), 1) << c.holderWidth;
        EXPECT_GE(left, 20);
    }
}
