/*
 * Checks how a "{key}" marker gets into text, first on plain strings and then on live Qt fields.
 * The string function takes offsets and gives back the new text with the new cursor position. The
 * button opens a menu of keys and writes the chosen one into its field, after which it runs the
 * callback it was built with. The menu test fixes the order of the keys, and the line field test
 * relies on that order by picking entries by index.
 */
#include "automation/placeholder_insert_button.h"

#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(PlaceholderInsertButtonTest, InsertionReplacesTheSelectionAndPutsTheCursorBehindTheBrace)
{
    struct Case {
        const char* name;
        QString text;
        int start;
        int end;
        QString key;
        PlaceholderEditResult expected;
    };
    // An offset pair of -1 stands for no cursor, and the marker goes to the end. For "abc" with 1
    // to 2 selected, "a" stays, the ten characters of "{findings}" replace "b", and the cursor
    // lands at 1 + 10 = 11. A reversed pair removes nothing: 2 to 1 inserts at 2, giving cursor 2
    // + 5 = 7.
    const QList<Case> cases = {
        {"empty without cursor", "", -1, -1, "icd", {"{icd}", 5}},
        {"middle letter selected", "abc", 1, 2, "findings", {"a{findings}c", 11}},
        {"cursor at 0", "Text", 0, 0, "history", {"{history}Text", 9}},
        {"no cursor appends", "Text", -1, -1, "icd", {"Text{icd}", 9}},
        {"end before start", "abcd", 2, 1, "icd", {"ab{icd}cd", 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insertPlaceholderText(c.text, c.start, c.end, c.key), c.expected);
    }
}

TEST(PlaceholderInsertButtonTest, TheMenuListsTheAdaptersNineteenKeysInOrder)
{
    const QStringList expected{"transcript", "temporaryTranscript", "history", "findings", "procedures",
                               "recommendation", "diagnosis", "rezept", "icd", "ebmleistung", "privatleistung",
                               "therapy", "ultrasound", "opIndikation", "roentgen", "allergies", "vorderabschnitt",
                               "augenhintergrund", "leistung"};
    EXPECT_EQ(PlaceholderInsertButton::menuEntries(), expected);
}

TEST(PlaceholderInsertButtonUiTest, ChoosingAnEntryEditsALineFieldAndReports)
{
    QLineEdit field;
    field.setText(QStringLiteral("abc"));
    // The second argument is a length, so this selects "b", the same range as offsets 1 to 2
    // above.
    field.setSelection(1, 1);
    int inserted = 0;
    PlaceholderInsertButton button(&field, QStringLiteral("Insert Placeholder"), [&] { ++inserted; });
    EXPECT_EQ(button.toolTip(), "Insert Placeholder");
    QTest::mouseClick(&button, Qt::LeftButton);
    QMenu* menu = button.openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 19);
    EXPECT_EQ(menu->actions()[3]->text(), "{findings}");

    // Closing without a choice changes nothing.
    menu->close();
    EXPECT_EQ(field.text(), "abc");
    // The selection has to outlive the opened and closed menu, because the next choice replaces
    // it.
    EXPECT_EQ(field.selectedText(), "b");
    EXPECT_EQ(inserted, 0);

    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_NE(button.openMenu(), nullptr);
    button.openMenu()->actions()[3]->trigger();
    EXPECT_EQ(field.text(), "a{findings}c");
    EXPECT_EQ(field.cursorPosition(), 11);
    EXPECT_FALSE(field.hasSelectedText());
    EXPECT_EQ(inserted, 1);
}

TEST(PlaceholderInsertButtonUiTest, AMultiLineFieldKeepsItsUndo)
{
    QPlainTextEdit field;
    field.setPlainText(QStringLiteral("Hallo\nWelt"));
    QTextCursor cursor = field.textCursor();
    cursor.setPosition(0);
    field.setTextCursor(cursor);
    int inserted = 0;
    PlaceholderInsertButton button(&field, QStringLiteral("Insert placeholder"), [&] { ++inserted; });
    button.insertPlaceholder(QStringLiteral("history"));
    EXPECT_EQ(field.toPlainText(), "{history}Hallo\nWelt");
    EXPECT_EQ(field.textCursor().position(), 9);
    EXPECT_EQ(inserted, 1);
    // A single undo must take back the whole marker. Setting the full text anew would also show
    // the right result but drop the field's undo history.
    field.undo();
    EXPECT_EQ(field.toPlainText(), "Hallo\nWelt");
}

}  // namespace
}  // namespace nuvra
