/*
 * Exercises the small parts of a send test screen on their own: the rule that ticks or clears a
 * whole set, a list of check boxes, and a box whose text can be copied. The list is given its
 * entries and ticked keys from outside and reports clicks as signals, so a change is shown by
 * filling it again. The copy box asks a callback for its value. These are real widgets, so a
 * QApplication must exist before the tests run.
 */
#include "pvs_api/test_send_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// A QSet has no fixed order, so it is sorted before it is compared with a list.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// Sizes decide, not membership: one ticked of two keys gives both, two against two gives an empty
// set, and zero against zero stays empty.
TEST(TestSendWidgetsTest, ToggleAllTicksEveryKeyUnlessAsManyAreTicked)
{
    struct Case {
        const char* name;
        QSet<QString> ticked;
        QStringList keys;
        QStringList expected;
    };
    const Case cases[] = {
        {"none ticked", {}, {"a", "b"}, {"a", "b"}},
        {"some ticked", {"b"}, {"a", "b"}, {"a", "b"}},
        {"all ticked", {"a", "b"}, {"a", "b"}, {}},
        // A key that is no longer offered still counts: the set is cleared, not topped up.
        {"stale key", {"a", "gone"}, {"a", "b"}, {}},
        {"nothing offered", {}, {}, {}},
    };
    for (const Case& c : cases) {
        QSet<QString> ticked = c.ticked;
        toggleAllTicked(ticked, c.keys);
        EXPECT_EQ(sorted(ticked), c.expected) << c.name;
    }
}

TEST(TestSendWidgetsTest, TickListShowsTheEntriesAndReportsClicks)
{
    TestSendTickList list(QStringLiteral("Topics to send"));
    list.setEntries({{QStringLiteral("history"), QStringLiteral("history  →  ANA")},
                     {QStringLiteral("findings"), QStringLiteral("findings  →  BEF")}},
                    {QStringLiteral("history")});
    // The checks below rely on the boxes being found in entry order: checks[0] is history,
    // checks[1] is findings.
    const QList<QCheckBox*> checks = list.findChildren<QCheckBox*>();
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks[0]->text(), QStringLiteral("history  →  ANA"));
    EXPECT_TRUE(checks[0]->isChecked());
    EXPECT_FALSE(checks[1]->isChecked());
    EXPECT_EQ(list.toggleAllButton()->text(), QStringLiteral("Select all"));

    QSignalSpy toggled(&list, &TestSendTickList::toggled);
    QSignalSpy toggleAll(&list, &TestSendTickList::toggleAllClicked);
    checks[1]->click();
    ASSERT_EQ(toggled.size(), 1);
    // The signal carries the key, not the text shown beside the box, and then the new state.
    EXPECT_EQ(toggled[0][0].toString(), QStringLiteral("findings"));
    EXPECT_TRUE(toggled[0][1].toBool());
    list.toggleAllButton()->click();
    EXPECT_EQ(toggleAll.size(), 1);

    // Shown again, as after each change: the old boxes go, the new ones show the new state.
    list.setEntries({{QStringLiteral("history"), QStringLiteral("history  →  ANA")}}, {QStringLiteral("history")});
    // Objects given to deleteLater() go only when their delete event is handled. No event loop
    // runs here, so the events are sent by hand; otherwise old boxes could still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(list.findChildren<QCheckBox*>().size(), 1);
    EXPECT_EQ(list.toggleAllButton()->text(), QStringLiteral("Clear all"));
}

TEST(TestSendWidgetsTest, CopyBoxCopiesOnlyAValueThatIsThere)
{
    QWidget parent;
    QLabel* text = nullptr;
    std::optional<QString> value;
    // The callback refers to the local value, so changing that variable later changes what the
    // next click copies.
    QFrame* box = copyBox(&parent, text, [&value] { return value; }, Qt::red);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->parent(), box);
    auto* copy = box->findChild<QToolButton*>();
    ASSERT_NE(copy, nullptr);

    // Text put there beforehand shows that a click without a value leaves the clipboard alone
    // instead of emptying it.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
    value = QStringLiteral("HTTP 500: casefile refused");
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("HTTP 500: casefile refused"));
}

}  // namespace
