/*
 * Shows toasts and snack bars in real windows and reads back their geometry, texts and rendered
 * pixels, partly while they are still moving. A toast goes from showToast to the overlay of its
 * window, or to the root window's, and becomes a card stacked at the top with the newest first. A
 * snack bar goes to the messenger of the page around the given widget, which shows one bar and
 * queues the rest. Each fixture opens its window in SetUp, and a time scale shortens the
 * animations and display times, so a test picks its scale before it shows anything.
 */
#include "shell/nuvra_app.h"
#include "support/test_support.h"
#include "ui/snack_bar_messenger.h"
#include "ui/toast.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace nuvra;
using namespace std::chrono_literals;

namespace {

// Compares channel by channel, since smoothed edges and blending shift rendered colours a little.
// Alpha is ignored.
bool sameColour(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool overlapAny(const QList<ToastCard*>& cards)
{
    for (qsizetype i = 0; i < cards.size(); ++i) {
        // Starting at i + 1 compares each pair once and no card with itself. Cards that merely
        // touch do not intersect.
        for (qsizetype j = i + 1; j < cards.size(); ++j) {
            if (cards[i]->geometry().intersects(cards[j]->geometry())) {
                return true;
            }
        }
    }
    return false;
}

// The default time is subject to the overlay's scale too: 60 s last 12 s at 0.2, but just 600 ms
// at 0.01.
Toast toastOf(ToastKind kind, QString title, std::chrono::milliseconds duration = 60s)
{
    Toast toast;
    toast.kind = kind;
    toast.title = std::move(title);
    toast.description = QStringLiteral("Beschreibung");
    toast.duration = duration;
    return toast;
}

class ToastUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
    }

    // Entrance and exit take a fifth of their time; display times stay long unless a test says.
    ToastOverlay* overlay(double scale = 0.2)
    {
        return ToastOverlay::install(window.get(), ToastTimings{.scale = scale});
    }

    // Owns the window and, through Qt's parent relation, the widgets placed in it.
    std::unique_ptr<QWidget> window;
};

TEST_F(ToastUiTest, CardsSlideInFromTheirSideToTheTopCentre)
{
    ToastOverlay* toasts = overlay(0.5);  // 750 ms, so that a busy machine still sees the card on its way
    ToastCard* error = toasts->show(toastOf(ToastKind::error, "Fehler"));
    const int width = ToastOverlay::kMaxWidth;
    EXPECT_EQ(error->width(), width);
    // Read before the event loop runs: the card starts just outside the left edge, already at its
    // final height.
    EXPECT_EQ(error->pos(), QPoint(-width, ToastOverlay::kMargin));  // from the left
    test::spinFor(100ms);
    EXPECT_GT(error->x(), -width);
    // After 100 of 750 ms the card must have left its start without having reached the centre.
    EXPECT_LT(error->x(), (800 - width) / 2);
    EXPECT_EQ(error->y(), ToastOverlay::kMargin);
    ASSERT_TRUE(test::waitUntil([&] { return error->pos() == QPoint((800 - width) / 2, ToastOverlay::kMargin); }));

    // Information enters from the top even when told otherwise; success does by default.
    Toast info = toastOf(ToastKind::information, "Hinweis");
    info.entrance = ToastEntrance::fromLeft;
    EXPECT_EQ(info.effectiveEntrance(), ToastEntrance::fromTop);
    ToastCard* card = toasts->show(info);
    EXPECT_EQ(card->x(), (800 - width) / 2);
    // Entering from the top, the card is centred from the start and sits just above the window.
    EXPECT_EQ(card->y(), -card->height());
    ASSERT_TRUE(test::waitUntil([&] { return card->y() == ToastOverlay::kMargin; }));
    EXPECT_EQ(toastOf(ToastKind::success, "x").effectiveEntrance(), ToastEntrance::fromTop);
    Toast warningFromTop = toastOf(ToastKind::warning, "x");
    warningFromTop.entrance = ToastEntrance::fromTop;
    EXPECT_EQ(warningFromTop.effectiveEntrance(), ToastEntrance::fromTop);
    // The same kind without a setting comes from the left, so the entrance asked for above did
    // make the difference.
    EXPECT_EQ(toastOf(ToastKind::warning, "x").effectiveEntrance(), ToastEntrance::fromLeft);
}

TEST_F(ToastUiTest, EachKindShowsItsAccentOnWhite)
{
    struct Row {
        ToastKind kind;
        QColor accent;
    };
    ToastOverlay* toasts = overlay(0.01);
    for (const Row& row : {Row{ToastKind::error, QColor("#E43837")}, Row{ToastKind::information, QColor("#4E5CB9")},
                           Row{ToastKind::warning, QColor("#FC9F00")}, Row{ToastKind::success, QColor("#34C759")}}) {
        ToastCard* card = toasts->show(toastOf(row.kind, toString(row.kind)));
        // Both conditions are needed. A card from the left has the right y from the beginning but
        // a negative x, and one from the top has a good x but a negative y.
        ASSERT_TRUE(test::waitUntil([&] { return card->y() == ToastOverlay::kMargin && card->x() > 0; }));
        const QImage image = card->grab().toImage();
        const int middle = image.height() / 2;
        // Column 2 lies in the accent stripe at the left edge, and the column near the right edge
        // lies in the white body.
        EXPECT_TRUE(sameColour(image.pixelColor(2, middle), row.accent)) << toString(row.kind).toStdString();
        EXPECT_TRUE(sameColour(image.pixelColor(image.width() - 4, middle), Qt::white))
            << toString(row.kind).toStdString();
        // The icon's badge carries the accent as well.
        int accentPixels = 0;
        for (int x = 0; x < 60; ++x) {
            for (int y = 0; y < image.height(); ++y) {
                // Columns up to 6 are left out, so that the accent stripe is not counted as part
                // of the badge.
                accentPixels += x > 6 && sameColour(image.pixelColor(x, y), row.accent) ? 1 : 0;
            }
        }
        EXPECT_GT(accentPixels, 100) << toString(row.kind).toStdString();
    }
}

TEST_F(ToastUiTest, CardsCloseThemselvesAfterTheirScaledTime)
{
    ToastOverlay* toasts = overlay(0.01);  // 3 s become 30 ms
    QPointer<ToastCard> brief = toasts->show(toastOf(ToastKind::warning, "kurz", kToastDefaultDuration));
    // 600 s become 6 s at this scale, which is longer than the 3 s the test waits for the other
    // card.
    QPointer<ToastCard> lasting = toasts->show(toastOf(ToastKind::warning, "lang", 600s));
    ASSERT_TRUE(test::waitUntil([&] { return brief.isNull(); }, 3s));
    ASSERT_FALSE(lasting.isNull());
    EXPECT_FALSE(lasting->isClosing());
    // A closed card has also left the overlay's list.
    EXPECT_EQ(toasts->cards(), QList<ToastCard*>{lasting.data()});
    // The one left moves up into the free place.
    ASSERT_TRUE(test::waitUntil([&] { return lasting->y() == ToastOverlay::kMargin; }));
}

TEST_F(ToastUiTest, StackedCardsNeverCoverEachOther)
{
    ToastOverlay* toasts = overlay(0.2);  // 300 ms entrance
    ToastCard* first = toasts->show(toastOf(ToastKind::error, "Eins"));
    ASSERT_TRUE(test::waitUntil([&] { return first->x() > 0; }));
    bool covered = false;
    QTimer sampler;
    // Looks for overlaps every 5 ms while the event loop runs. Checking just the end positions
    // would miss cards that cross on their way.
    QObject::connect(&sampler, &QTimer::timeout, [&] { covered = covered || overlapAny(toasts->cards()); });
    sampler.start(5);
    Toast longOne = toastOf(ToastKind::warning, "Zwei");
    // The repeated text needs several lines, so this card is taller than its neighbours and the
    // places below must follow real heights.
    longOne.description = QString(QStringLiteral("Ein deutlich längerer Text, der umbricht. ")).repeated(6);
    ToastCard* second = toasts->show(longOne);
    // The second card has had 120 of its 300 ms, so the third arrives while it is still moving.
    test::spinFor(120ms);
    ToastCard* third = toasts->show(toastOf(ToastKind::information, "Drei"));
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<ToastCard*> cards = toasts->cards();
        // The list runs from the newest to the oldest: the third card at the margin, the second
        // below it by the third's height plus the spacing, and the first beneath both.
        return cards.size() == 3 && cards[0]->y() == ToastOverlay::kMargin &&
               cards[1]->y() == third->height() + ToastOverlay::kMargin + ToastOverlay::kSpacing &&
               cards[2]->y() > cards[1]->geometry().bottom();
    }));
    test::spinFor(400ms);  // every motion has ended
    sampler.stop();
    EXPECT_FALSE(covered);
    EXPECT_EQ(toasts->cards(), (QList<ToastCard*>{third, second, first}));
    EXPECT_GT(second->height(), first->height());  // the long text wraps onto more lines
    for (ToastCard* card : toasts->cards()) {
        EXPECT_TRUE(window->rect().contains(card->geometry())) << card->titleText().toStdString();
    }
}

TEST_F(ToastUiTest, LongTextsWrapInsideANarrowWindow)
{
    window->resize(300, 500);
    ToastOverlay* toasts = overlay(0.01);
    Toast toast = toastOf(ToastKind::error, QStringLiteral("Verbindung fehlgeschlagen"));
    toast.description = QString(QStringLiteral("Der Server antwortet nicht. ")).repeated(8);
    ToastCard* card = toasts->show(toast);
    ASSERT_TRUE(test::waitUntil([&] { return card->x() == ToastOverlay::kMargin; }));
    // The full width does not fit into 300, so the card takes what the two margins leave.
    EXPECT_EQ(card->width(), 300 - 2 * ToastOverlay::kMargin);
    EXPECT_TRUE(window->rect().contains(card->geometry()));
    // Being taller than four lines of text proves that the description wrapped instead of being
    // cut off.
    EXPECT_GT(card->height(), 4 * card->fontMetrics().height());
    window->resize(700, 500);  // a wider window gives the card its full width again
    ASSERT_TRUE(test::waitUntil([&] { return card->width() == ToastOverlay::kMaxWidth; }));
    EXPECT_EQ(card->x(), (700 - ToastOverlay::kMaxWidth) / 2);
}

TEST_F(ToastUiTest, WithoutItsOwnOverlayAToastGoesToTheRootNavigatorOrNowhere)
{
    // No root navigator and no overlay anywhere: nothing is shown and nothing fails.
    ASSERT_EQ(appNavigator(), nullptr);
    EXPECT_FALSE(showToast(nullptr, toastOf(ToastKind::error, "x")));
    EXPECT_FALSE(showToast(window.get(), toastOf(ToastKind::error, "x")));

    QWidget mainWindow;
    mainWindow.resize(900, 700);
    // Creating the app widget makes it the root navigator, and deleting it further down ends that.
    // The layout gives it a parent, but a deleted child leaves its parent, so it is not deleted
    // twice.
    auto* root = new NuvraApp(&mainWindow);
    auto* layout = new QVBoxLayout(&mainWindow);
    layout->addWidget(root);
    mainWindow.show();
    ToastOverlay* rootToasts = ToastOverlay::install(&mainWindow, ToastTimings{.scale = 0.01});

    // A page that was closed, a service object and a window without an overlay: the root's.
    auto* page = new QLabel(QStringLiteral("page"), window.get());
    QPointer<QLabel> closedPage(page);
    // The QPointer is null from here on, so the call below passes nullptr, as a callback outliving
    // its page would.
    delete page;
    QObject service;
    EXPECT_TRUE(showToast(closedPage.data(), toastOf(ToastKind::error, "geschlossen")));
    EXPECT_TRUE(showToast(&service, toastOf(ToastKind::warning, "Dienst")));
    EXPECT_TRUE(showToast(window.get(), toastOf(ToastKind::information, "anderes Fenster")));
    ASSERT_EQ(rootToasts->cards().size(), 3);
    // The newest card comes first, so the last one is the first toast sent.
    EXPECT_EQ(rootToasts->cards().last()->titleText(), "geschlossen");
    EXPECT_EQ(rootToasts->cards().last()->parentWidget(), &mainWindow);

    // A dialog shows its toasts over the window it was opened from.
    ToastOverlay* own = overlay();
    QDialog dialog(window.get());
    auto* inDialog = new QLabel(QStringLiteral("field"), &dialog);
    // The search goes from the label to its dialog and on to the dialog's parent window, which has
    // the overlay.
    EXPECT_TRUE(showToast(inDialog, toastOf(ToastKind::success, "gespeichert")));
    ASSERT_EQ(own->cards().size(), 1);
    EXPECT_EQ(own->cards().first()->titleText(), "gespeichert");

    delete root;
    EXPECT_EQ(appNavigator(), nullptr);
    // The overlay of the main window still exists, but without a root navigator nothing leads a
    // service object to it.
    EXPECT_FALSE(showToast(&service, toastOf(ToastKind::error, "x")));
}

TEST_F(ToastUiTest, AppNoticesAreToastsAtTheTop)
{
    ToastOverlay* toasts = overlay(0.01);
    auto* page = new QWidget(window.get());
    showAppSnackBar(page, AppNotice{ToastKind::success, QStringLiteral("Gesendet"), QStringLiteral("An tomedo"), 6s});
    ASSERT_EQ(toasts->cards().size(), 1);
    ToastCard* card = toasts->cards().first();
    EXPECT_EQ(card->titleText(), "Gesendet");
    EXPECT_EQ(card->descriptionText(), "An tomedo");
    // The toast keeps the time it was given; the scale does not change the stored value.
    EXPECT_EQ(card->toast().duration, 6s);
    EXPECT_EQ(card->toast().effectiveEntrance(), ToastEntrance::fromTop);
    // The event loop has not run yet, so the card is still at its starting place above the window.
    EXPECT_LT(card->y(), 0);
}

// ---------------------------------------------------------------------------------------------

class SnackBarUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the page fills the window, and positions within the page can be compared
        // with its full size.
        layout->setContentsMargins(0, 0, 0, 0);
        pages = new QStackedWidget(window.get());
        layout->addWidget(pages);
        page = new QWidget;
        other = new QWidget;
        // The first page added to a QStackedWidget becomes the current one, so page is shown and
        // other is hidden. Both now belong to the stack.
        pages->addWidget(page);
        pages->addWidget(other);
        field = new QLabel(QStringLiteral("field"), page);
        window->show();
    }

    SnackBarMessenger* messenger(double scale = 1.0)
    {
        SnackBarMessenger* m = SnackBarMessenger::of(field);
        // There is no messenger while the page is hidden, so the scale is set just when one was
        // found, and the caller gets the null.
        if (m != nullptr) {
            m->setTimeScale(scale);
        }
        return m;
    }

    std::unique_ptr<QWidget> window;
    QStackedWidget* pages = nullptr;
    QWidget* page = nullptr;
    QWidget* other = nullptr;
    QLabel* field = nullptr;
};

TEST_F(SnackBarUiTest, ErrorBarFloatsRedAtTheBottomAndCloses)
{
    SnackBarMessenger* bars = messenger(0.01);  // 4 s become 40 ms
    ASSERT_NE(bars, nullptr);
    showErrorSnackBar(field, QStringLiteral("Speichern fehlgeschlagen"));
    SnackBarView* bar = bars->current();
    ASSERT_NE(bar, nullptr);
    // The bar is a child of the page, not of the label that was passed in or of the window.
    EXPECT_EQ(bar->parentWidget(), page);
    EXPECT_EQ(bar->messageText(), "Speichern fehlgeschlagen");
    EXPECT_EQ(bar->bar().duration, 4s);
    EXPECT_EQ(bar->geometry().left(), SnackBarMessenger::kInset);
    // right() and bottom() name the last pixel inside, hence the - 1: with a width of 640 the bar
    // ends at column 640 - kInset - 1.
    EXPECT_EQ(bar->geometry().right(), page->width() - SnackBarMessenger::kInset - 1);
    EXPECT_EQ(bar->geometry().bottom(), page->height() - SnackBarMessenger::kInset - 1);
    const QImage image = bar->grab().toImage();
    EXPECT_TRUE(sameColour(image.pixelColor(image.width() - 6, image.height() / 2), QColor(0xFF, 0x3B, 0x30)));
    // The white error icon sits at the start.
    int white = 0;
    // Counts nearly white pixels in the columns of the icon, with a wider tolerance for its
    // smoothed edges on red.
    for (int x = 16; x < 36; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            white += sameColour(image.pixelColor(x, y), Qt::white, 30) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 20);
    ASSERT_TRUE(test::waitUntil([&] { return bars->current() == nullptr; }, 3s));
}

TEST_F(SnackBarUiTest, BarsOfAPageWaitInTurn)
{
    SnackBarMessenger* bars = messenger();
    showSnackBar(field, QStringLiteral("eins"), SnackBarColour::orange);
    showSnackBar(field, QStringLiteral("zwei"), SnackBarColour::green, 2s);
    showErrorSnackBar(field, QStringLiteral("drei"));
    ASSERT_NE(bars->current(), nullptr);
    EXPECT_EQ(bars->current()->messageText(), "eins");
    // All three were sent without a turn of the event loop: the first is shown at once and the
    // others wait.
    EXPECT_EQ(bars->queued(), 2U);
    EXPECT_EQ(page->findChildren<SnackBarView*>().size(), 1);  // one at a time
    // Hiding moves on at once, so the next bar is already current when the call returns.
    hideCurrentSnackBar(field);
    EXPECT_EQ(bars->current()->messageText(), "zwei");
    EXPECT_EQ(bars->current()->bar().colour, SnackBarColour::green);
    bars->setTimeScale(0.01);  // the queued one picks up the shorter time
    hideCurrentSnackBar(field);
    // This bar was created after the scale changed, so its 4 s shrink to 40 ms and it closes by
    // itself within the wait.
    EXPECT_EQ(bars->current()->messageText(), "drei");
    EXPECT_EQ(bars->queued(), 0U);
    ASSERT_TRUE(test::waitUntil([&] { return bars->current() == nullptr; }, 3s));
    // Lets the event loop remove the widget itself; current() just tells that the messenger shows
    // no bar any more.
    test::spinFor(20ms);
    EXPECT_TRUE(page->findChildren<SnackBarView*>().isEmpty());
}

TEST_F(SnackBarUiTest, NoticeFromTheTopRunsItsActionOnce)
{
    SnackBarMessenger* bars = messenger();
    int retries = 0;
    SnackBar notice;
    notice.title = QStringLiteral("Import fehlgeschlagen");
    notice.message = QStringLiteral("Bitte erneut versuchen");
    notice.duration = 8s;
    notice.fromTop = true;
    notice.action = SnackBarAction{QStringLiteral("Erneut"), [&] { ++retries; }};
    showTitledNotice(field, notice);
    // Sent while the notice is showing, so it waits behind it.
    showSnackBar(field, QStringLiteral("danach"), SnackBarColour::orange);
    SnackBarView* bar = bars->current();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->titleText(), "Import fehlgeschlagen");
    EXPECT_EQ(bar->y(), SnackBarMessenger::kInset);
    auto* button = bar->findChild<QToolButton*>(QStringLiteral("snackBarAction"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->font().bold());
    EXPECT_TRUE(button->font().underline());
    button->click();
    // The click runs the action once and also closes the notice, which is why the waiting bar is
    // current below.
    EXPECT_EQ(retries, 1);
    ASSERT_NE(bars->current(), nullptr);
    EXPECT_EQ(bars->current()->messageText(), "danach");
    // The place belongs to each bar and not to the messenger: after a notice at the top, the
    // ordinary bar is back in the lower half.
    EXPECT_GT(bars->current()->y(), page->height() / 2);
}

TEST_F(SnackBarUiTest, NothingWhenThePageIsNotShownOrGone)
{
    // With the other page in front, field is no longer visible.
    pages->setCurrentWidget(other);
    showErrorSnackBar(field, QStringLiteral("verdeckt"));
    EXPECT_TRUE(page->findChildren<SnackBarView*>().isEmpty());
    EXPECT_EQ(SnackBarMessenger::of(field), nullptr);
    // Bringing the page back must not bring up the message sent meanwhile; it was dropped, not
    // queued, as the empty check further down confirms.
    pages->setCurrentWidget(page);

    auto* gone = new QLabel(page);
    QPointer<QLabel> closed(gone);
    delete gone;
    // Both calls receive nullptr here and must do nothing.
    showErrorSnackBar(closed.data(), QStringLiteral("weg"));
    hideCurrentSnackBar(closed.data());
    EXPECT_TRUE(page->findChildren<SnackBarView*>().isEmpty());

    // Each page has its own queue.
    showSnackBar(field, QStringLiteral("hier"), SnackBarColour::orange);
    pages->setCurrentWidget(other);
    auto* otherField = new QLabel(other);
    showSnackBar(otherField, QStringLiteral("dort"), SnackBarColour::orange);
    // The bar appears at once although the first page still has one, so it did not wait in that
    // page's queue.
    EXPECT_EQ(SnackBarMessenger::of(otherField)->current()->messageText(), "dort");
    // The first bar stays with its page while that page is hidden.
    EXPECT_EQ(page->findChild<SnackBarView*>()->messageText(), "hier");
}

}  // namespace
