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
    window.resize(600, 300);  // room for the rows beside the field, as in the app's window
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

// The list of a narrow code field beside long catalogue names: as wide as its widest row within the
// window, several rows high, and a code is never the part that is cut.
TEST(CodeAutocompleteFieldTest, TheListIsAsWideAsItsLongestRowWithinTheWindowAndShowsSeveralRows)
{
    const auto catalogue = [](const QString&) {
        QList<CodeEntry> entries;
        for (const char* code : {"09210", "09211", "09212", "09220", "09320", "09322", "09324", "09335"}) {
            CodeEntry entry;
            entry.code = QString::fromLatin1(code);
            entry.description = QStringLiteral("Zuschlag Kinderaudiometrie an einer speziellen Kinderaudiometrieanlage ")
                                + entry.code;
            entries << entry;
        }
        return entries;
    };
    struct Case {
        int windowWidth;
        bool whole;  // the descriptions fit
    };
    for (const Case c : {Case{1100, true}, Case{320, false}}) {
        SCOPED_TRACE(c.windowWidth);
        QWidget window;
        window.setFixedSize(c.windowWidth, 500);
        auto* field = new CodeAutocompleteField(QString(), catalogue, [](const CodeEntry& e) { return e.code; }, &window);
        field->setGeometry(c.windowWidth - 110, 20, 100, 30);  // at the right edge, narrower than any row
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("09"));
        ASSERT_TRUE(field->isSuggesting());
        QApplication::processEvents();
        QListWidget* list = field->suggestionList();
        const QRect shown(list->mapToGlobal(QPoint(0, 0)), list->size());
        const QRect area(window.mapToGlobal(QPoint(0, 0)), window.size());
        EXPECT_TRUE(area.contains(shown)) << shown.x() << "," << shown.width() << " in " << area.x() << "," << area.width();
        EXPECT_GT(list->width(), field->width());
        int rows = 0;
        for (int i = 0; i < list->count(); ++i) {
            const QRect rect = list->visualItemRect(list->item(i));
            if (!list->viewport()->rect().contains(rect))
                continue;
            ++rows;
            QWidget* row = list->itemWidget(list->item(i));
            for (QLabel* label : row->findChildren<QLabel*>()) {
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
                EXPECT_GT(label->height(), 0);
            }
            const QStringList texts = shownRows(list).value(i).split(QLatin1Char('|'));
            ASSERT_EQ(texts.size(), 2);
            EXPECT_EQ(texts[1], field->suggestions()[i].code);
            if (c.whole)
                EXPECT_EQ(texts[0], field->suggestions()[i].description);
            else
                EXPECT_TRUE(texts[0].endsWith(QChar(0x2026))) << texts[0].toStdString();
        }
        EXPECT_GE(rows, 5) << "several rows are readable at once";
    }
}

}  // namespace
}  // namespace nuvra
