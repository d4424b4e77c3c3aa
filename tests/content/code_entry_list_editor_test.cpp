#include "content/code_entry_list_editor.h"

#include "support/test_support.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

struct Recorder {
    QStringList texts;
    std::function<void(const QString&)> callback()
    {
        return [this](const QString& text) { texts << text; };
    }
};

void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    // One key event per character, so that umlauts are typed as the doctor types them.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

TEST(CodeEntryListEditorUiTest, OpensWithTheSectionsEntriesOrNoneForFreeText)
{
    Recorder recorder;
    CodeEntryListEditor listed(QStringLiteral("ICD"),
                               QStringLiteral("[{\"code\":\"J32.9\",\"description\":\"Sinusitis\"},{\"code\":\"H66.9\"}]"),
                               recorder.callback());
    ASSERT_EQ(listed.rows().size(), 2);
    EXPECT_EQ(listed.rows()[0]->codeField()->text(), "J32.9");
    EXPECT_EQ(listed.rows()[0]->descriptionField()->text(), "Sinusitis");
    EXPECT_EQ(listed.rows()[1]->descriptionField()->text(), "");

    CodeEntryListEditor free(QStringLiteral("ICD"), QStringLiteral("Chronische Sinusitis"), recorder.callback());
    EXPECT_TRUE(free.rows().isEmpty());
    EXPECT_TRUE(recorder.texts.isEmpty());  // the free text stays until the first edit
}

TEST(CodeEntryListEditorUiTest, EditsGiveTrimmedJsonOfRowsWithACode)
{
    Recorder recorder;
    CodeEntryListEditor editor(QStringLiteral("EBM"), QString(), recorder.callback());
    editor.show();
    auto* add = editor.findChild<QPushButton*>(QStringLiteral("addEntry"));
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(editor.rows().size(), 2);
    EXPECT_TRUE(recorder.texts.isEmpty());  // adding empty rows changes nothing

    type(editor.rows()[0]->codeField(), QStringLiteral("  03230 "));
    type(editor.rows()[0]->descriptionField(), QStringLiteral(" Gespräch \"lang\" "));
    type(editor.rows()[1]->descriptionField(), QStringLiteral("ohne Code"));
    EXPECT_EQ(recorder.texts.last(), "[{\"code\":\"03230\",\"description\":\"Gespräch \\\"lang\\\"\"}]");

    // Deleting the last row with a code gives the empty text.
    QTest::mouseClick(editor.rows()[0]->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(editor.rows().size(), 1);
    EXPECT_EQ(recorder.texts.last(), "");
}

TEST(CodeEntryListEditorUiTest, TheDeleteButtonIsFadedUntilThePointerIsOver)
{
    CodeEntryListEditor editor(QStringLiteral("GOÄ"), QStringLiteral("[{\"code\":\"1\",\"description\":\"Beratung\"}]"),
                               {});
    editor.resize(400, 120);
    editor.show();
    CodeEntryRow* row = editor.rows()[0];
    EXPECT_DOUBLE_EQ(row->deleteOpacity(), 0.15);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->hovered());
    EXPECT_TRUE(test::waitUntil([&] { return row->deleteOpacity() == 1.0; }));
}

}  // namespace
}  // namespace nuvra
