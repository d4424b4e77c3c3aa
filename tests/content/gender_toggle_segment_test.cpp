/*
 * Checks one segment of a gender toggle at three levels: the rule that decides whether it is
 * selected, the drawn and accessible state of a live widget, and the animated change between its
 * looks. Colours are read at one fixed point of a grabbed image and compared with the accent. The
 * animation length is passed in: zero shows a change at once, and ten seconds keeps it from
 * finishing within the test.
 */
#include "content/gender_toggle_segment.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

QColor centreBackground(GenderToggleSegment& segment)
{
    // A corner-free spot beside the label.
    const QImage image = segment.grab().toImage();
    // For a widget of 40 by 28 at a pixel ratio of 1 this is the point (3, 14).
    return image.pixelColor(3, image.height() / 2);
}

TEST(GenderToggleSegmentUiTest, SelectionFollowsTheStoredGender)
{
    struct Case {
        const char* name;
        QString stored;
        bool male;
        bool female;
    };
    const QList<Case> cases = {{"none stored", "", false, false},
                               {"female stored", "f", false, true},
                               {"male stored", "m", true, false},
                               {"other value", "d", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GenderToggleSegment::selectedFor(c.stored, QStringLiteral("m")), c.male);
        EXPECT_EQ(GenderToggleSegment::selectedFor(c.stored, QStringLiteral("f")), c.female);
    }
}

TEST(GenderToggleSegmentUiTest, LooksAccessibilityAndTap)
{
    int taps = 0;
    GenderToggleSegment segment(QStringLiteral("w"), QStringLiteral("Weiblich"), false, [&] { ++taps; },
                                GenderToggleSegmentOptions{std::chrono::milliseconds(0)});
    segment.resize(40, 28);
    const QRgb accent = QColor(0x0A, 0x84, 0xFF).rgb();
    EXPECT_NE(centreBackground(segment).rgb(), accent);

    EXPECT_EQ(segment.toolTip(), "Weiblich");
    // The interface is fetched once and read again after the selection changes, so it has to
    // report the widget's current state and not a snapshot.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&segment);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Weiblich");
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_FALSE(accessible->state().checked);

    // A tap reports, and the state stays as the toggle gives it.
    QTest::mouseClick(&segment, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(segment.isSelected());

    segment.setSelected(true);
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(centreBackground(segment).rgb(), accent);
}

TEST(GenderToggleSegmentUiTest, TheChangeOfLookIsAnimated)
{
    // The effects switch belongs to the whole application, so its old value is kept and put back
    // at the end. The check in between is an EXPECT because a failing ASSERT would return before
    // that.
    const bool effects = QApplication::isEffectEnabled(Qt::UI_General);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    GenderToggleSegment segment(QStringLiteral("m"), QStringLiteral("Männlich"), false, {},
                                GenderToggleSegmentOptions{std::chrono::milliseconds(10'000)});
    segment.resize(40, 28);
    segment.setSelected(true);
    // At the start of a long animation the box does not show the accent yet.
    EXPECT_NE(centreBackground(segment).rgb(), QColor(0x0A, 0x84, 0xFF).rgb());
    QApplication::setEffectEnabled(Qt::UI_General, effects);
}

}  // namespace
}  // namespace nuvra
