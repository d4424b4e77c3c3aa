#include "conversation/code_autocomplete_field.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// A catalogue whose answers shrink and grow as the text changes, so the list's rows are kept, dropped
// and added between keystrokes.
QList<CodeEntry> suggestFor(const QString& text)
{
    const int count = text == QStringLiteral("a") ? 12 : text == QStringLiteral("ab") ? 3 : text == QStringLiteral("abx") ? 5 : 0;
    QList<CodeEntry> entries;
    for (int i = 0; i < count; ++i) {
        CodeEntry entry;
        entry.code = QStringLiteral("%1.%2").arg(text.toUpper()).arg(i);
        entry.description = QStringLiteral("Eintrag %1 zu %2").arg(i).arg(text);
        entries << entry;
    }
    return entries;
}

// What each row of the list shows, as "description|code".
QStringList shownRows(QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        QWidget* row = list->itemWidget(list->item(i));
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            texts << label->text();
        rows << texts.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList expectedRows(const QList<CodeEntry>& entries)
{
    QStringList rows;
    for (const CodeEntry& entry : entries)
        rows << entry.description + QLatin1Char('|') + entry.code;
    return rows;
}

TEST(CodeAutocompleteFieldTest, EveryKeystrokeShowsExactlyItsOwnSuggestionsUnhighlighted)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new CodeAutocompleteField(QString(), suggestFor, [](const CodeEntry& e) { return e.code; }, &window);
    layout->addWidget(field);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();

    struct Step {
        QString typed;  // the field's text after the keystroke
        int rows;
    };
    // Down before each keystroke highlights a row; the next list must not carry that tint over.
    const QList<Step> steps = {{QStringLiteral("a"), 12}, {QStringLiteral("ab"), 3}, {QStringLiteral("abx"), 5},
                               {QStringLiteral("abxy"), 0}, {QStringLiteral("abx"), 5}, {QStringLiteral("ab"), 3},
                               {QStringLiteral("a"), 12}};
    QString previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed.toStdString());
        if (field->isSuggesting())
            QTest::keyClick(field, Qt::Key_Down);
        if (step.typed.size() > previous.size())
            QTest::keyClicks(field, step.typed.mid(previous.size()));
        else
            QTest::keyClick(field, Qt::Key_Backspace);
        previous = step.typed;
        ASSERT_EQ(field->text(), step.typed);
        EXPECT_EQ(field->highlighted(), -1);
        if (step.rows == 0) {
            EXPECT_FALSE(field->isSuggesting());
            continue;
        }
        ASSERT_TRUE(field->isSuggesting());
        QListWidget* list = field->suggestionList();
        ASSERT_EQ(list->count(), step.rows);
        EXPECT_EQ(shownRows(list), expectedRows(suggestFor(step.typed)));
        for (int i = 0; i < list->count(); ++i) {
            const QBrush background = list->item(i)->background();
            EXPECT_TRUE(background.style() == Qt::NoBrush || background.color().alpha() == 0) << "row " << i;
        }
    }

    // Enter takes the highlighted row of the list as it stands now.
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("A.1"));
}

}  // namespace
}  // namespace nuvra
