/*
 * Drives chips and a patient row with synthetic Qt events and checks what they show and run. Chips
 * are painted into images, so their look is tested by searching for a colour or comparing whole
 * pictures before, during and after a hover. The swipe tests share a fixture whose delete action
 * suspends until the test emits a signal, which makes the time between swipe and answer
 * observable. Counters in the fixture tell a started delete from a finished one and from an
 * ordinary open.
 */
#include "patients/patient_list_screen.h"
#include "conversation/summary_chip.h"

#include "platform/pending_work.h"
#include "support/test_support.h"
#include "ui/state_holder.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Far enough from the colours searched for that plain text is not taken for them: against the
// check colour the green channel alone differs by 59, while the widest tolerance used is 30.
const QColor kLineText(0x22, 0x33, 0x44);

// Resizing to the size hint first gives the images of one chip the same dimensions, without which
// comparing them for equality would say nothing about the look.
QImage render(SummaryChip& chip)
{
    chip.resize(chip.sizeHint());
    return chip.grab().toImage();
}

// One matching pixel is enough, but all three channels must fit. The tolerance decides what
// counts: white differs from the filled chip's hover colour by 17, 6 and 11, so the default of 18
// would accept a white background, while the 2 passed for fills does not.
bool hasColour(const QImage& image, const QColor& colour, int tolerance = 18)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance && std::abs(pixel.green() - colour.green()) <= tolerance
                && std::abs(pixel.blue() - colour.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

void hover(SummaryChip& chip, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&chip, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&chip, &leave);
    }
}

TEST(SummaryChipUiTest, EachKindHasItsLookAndOnlyATappableOneHighlights)
{
    const QColor highlightFill(0xFD, 0xF3, 0xD9);
    const QColor check(0x0F, 0x6E, 0x56);
    const QColor filledFill(0xEE, 0xF9, 0xF4);
    const QColor genderText(0xA4, 0x9A, 0x86);
    int taps = 0;
    const struct {
        SummaryChipKind kind;
        bool tappable;
        bool highlightsOnHover;
        // The colour expected to appear on hover. It must be absent at rest, so it differs for the
        // filled kind.
        QColor highlightMark;
    } rows[] = {{SummaryChipKind::open, true, true, highlightFill},
                {SummaryChipKind::option, true, true, highlightFill},
                {SummaryChipKind::filled, true, true, filledFill},
                {SummaryChipKind::gender, true, false, highlightFill},
                {SummaryChipKind::open, false, false, highlightFill}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(toString(row.kind).toStdString()) + (row.tappable ? " tappable" : " inert"));
        // An empty callback is what makes a chip inert; the two rows of kind open differ in
        // nothing else.
        SummaryChip chip(QStringLiteral("Trommelfell"), row.kind, kLineText, row.tappable ? std::function<void()>([&] { ++taps; }) : nullptr);
        chip.show();
        const QImage rest = render(chip);
        EXPECT_EQ(hasColour(rest, check, 30), row.kind == SummaryChipKind::filled) << "only a filled chip carries the check";
        EXPECT_FALSE(hasColour(rest, row.highlightMark, 2));
        hover(chip, true);
        EXPECT_EQ(chip.isHighlighted(), row.highlightsOnHover);
        const QImage hovered = render(chip);
        EXPECT_EQ(hasColour(hovered, row.highlightMark, 2), row.highlightsOnHover);
        if (!row.highlightsOnHover) {
            EXPECT_EQ(hovered, rest) << "the look never changes";
        }
        hover(chip, false);
        EXPECT_FALSE(chip.isHighlighted());
        // Leaving must restore the exact resting picture, so a highlight that lingers in even one
        // pixel fails here.
        EXPECT_EQ(render(chip), rest);
        EXPECT_EQ(chip.cursor().shape(), row.tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    SummaryChip gender(QStringLiteral("Patient/in"), SummaryChipKind::gender, kLineText);
    gender.show();
    EXPECT_TRUE(hasColour(render(gender), genderText, 30));

    SummaryChip tappable(QStringLiteral("links"), SummaryChipKind::option, kLineText, [&] { ++taps; });
    tappable.show();
    tappable.resize(tappable.sizeHint());
    // The counter is shared with the chips of the loop, so the tap is measured as a difference.
    const int before = taps;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&tappable, &press);
    QApplication::sendEvent(&tappable, &release);
    EXPECT_EQ(taps, before + 1);
}

// Moves in five equal steps, as a hand would: from 380 to 120 the row sees 328, 276, 224, 172 and
// 120. Move events name no button as their cause but report the left one as held.
void drag(QWidget* row, double fromX, double toX)
{
    const double y = row->height() / 2.0;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(fromX, y), row->mapToGlobal(QPointF(fromX, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    for (int step = 1; step <= 5; ++step) {
        const double x = fromX + (toX - fromX) * step / 5.0;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), row->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(row, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(toX, y), row->mapToGlobal(QPointF(toX, y)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
}

// The delete flow stands in for the list's: it waits for the test's answer as the confirmation would.
class SwipeUiTest : public ::testing::Test {
protected:
    SwipeUiTest()
    {
        // The host is the parent and owns the row; the QPointer only observes it.
        row = new PatientListRow(PatientRow{QStringLiteral("7"), QStringLiteral("stored"), QStringLiteral("heute"), std::nullopt, false},
                                 &host);
        // The drags below use pixel positions within this width of 400.
        row->resize(400, 64);
        host.resize(400, 64);
        host.show();
        row->setDeleteAction([this]() -> QCoro::Task<void> {
            // Counted before the suspension and again after it, so started without finished means
            // that the question is still open.
            ++started;
            co_await PendingWork::nextSignal(&gate, &StateHolderBase::changed);
            ++finished;
        });
        QObject::connect(row, &PatientListRow::openRequested, [this] { ++opened; });
    }
    QWidget host;
    QPointer<PatientListRow> row;
    StateHolderBase gate;
    int started = 0;
    int finished = 0;
    int opened = 0;
};

TEST_F(SwipeUiTest, OnlyASwipeTowardsTheStartPastTheThresholdRunsTheDeleteAndTheTileComesBack)
{
    // Start to end: nothing.
    drag(row, 40, 360);
    // This drag covers 320 pixels, more than the 260 that start the delete below, so it is the
    // direction that rules it out.
    EXPECT_EQ(started, 0);
    EXPECT_EQ(row->swipeOffset(), 0);
    // Too short: back into place, nothing run, and no open either.
    drag(row, 360, 300);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(row->swipeOffset(), 0);
    EXPECT_EQ(opened, 0);

    // 260 pixels towards the start pass the threshold; the 60 before did not.
    drag(row, 380, 120);
    ASSERT_TRUE(test::waitUntil([&] { return started == 1; }));
    EXPECT_TRUE(row->isSwipeDeleting());
    EXPECT_GT(row->swipeOffset(), 0) << "the tile waits, swiped, for the answer";
    // A second swipe while the question is open starts nothing.
    drag(row, 380, 100);
    EXPECT_EQ(started, 1);
    // Resumes the action waiting in nextSignal. The wait for started above ensures that it has
    // begun before the signal is sent.
    emit gate.changed();
    // The action counts itself finished before the row can see it end, so both conditions are
    // awaited.
    ASSERT_TRUE(test::waitUntil([&] { return finished == 1 && !row->isSwipeDeleting(); }));
    EXPECT_EQ(row->swipeOffset(), 0);
    EXPECT_FALSE(row->isHidden()) << "the tile goes only when the list reloads";
    EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace nuvra
