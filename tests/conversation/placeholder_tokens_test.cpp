#include "record/placeholder_tokens.h"
#include "conversation/placeholder_token_edit_adapter.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(PlaceholderTokensTest, scannerNestsAndStopsAtAnUnclosedToken) {
    EXPECT_EQ(findPlaceholderTokens("a [[x [[y]] z]] b"), (QList<PlaceholderToken>{{2, 15, "x [[y]] z"}}));
    EXPECT_EQ(findPlaceholderTokens("[[a]] [[b"), (QList<PlaceholderToken>{{0, 5, "a"}}));
    EXPECT_TRUE(findPlaceholderTokens("[[b [[a]]").isEmpty());
    EXPECT_EQ(findPlaceholderTokens("[[]][[=v]]").size(), 2);
    EXPECT_TRUE(findPlaceholderTokens("[[").isEmpty());
    EXPECT_TRUE(findPlaceholderTokens("]]").isEmpty());
}

TEST(PlaceholderTokensTest, guardRemovesTouchedTokensWhole) {
    const QString p = "Befund [[Seite]] und [[Grad]] ok";
    struct Case {
        const char* what;
        TextEditValue edit;
        QString text;
        qsizetype caret;
    } cases[] = {
        {"backspace inside a token", TextEditValue::caret("Befund [[Seie]] und [[Grad]] ok", 11), "Befund  und [[Grad]] ok", 7},
        {"delete across two tokens", TextEditValue::caret("Befund [[Sad]] ok", 11), "Befund  ok", 7},
        {"typing inside a token", TextEditValue::caret("Befund [[SeXite]] und [[Grad]] ok", 12), "Befund X und [[Grad]] ok", 8},
        {"backspace on the closing bracket", TextEditValue::caret("Befund [[Seite] und [[Grad]] ok", 15), "Befund  und [[Grad]] ok", 7},
    };
    for (const Case& c : cases) {
        const TextEditValue out = placeholderTokenGuard(p, c.edit);
        EXPECT_EQ(out.text, c.text) << c.what;
        EXPECT_EQ(out.selectionBase, c.caret) << c.what;
        EXPECT_EQ(out.selectionExtent, c.caret) << c.what;
    }
    // Typing right before "[[" or right after "]]" is a normal insertion.
    const TextEditValue before = TextEditValue::caret("Befund X[[Seite]] und [[Grad]] ok", 8);
    EXPECT_EQ(placeholderTokenGuard(p, before), before);
    const TextEditValue after = TextEditValue::caret("Befund [[Seite]]X und [[Grad]] ok", 17);
    EXPECT_EQ(placeholderTokenGuard(p, after), after);
    // Deleting a whole token by selection is accepted as it is.
    const TextEditValue whole = TextEditValue::caret("Befund  und [[Grad]] ok", 7);
    EXPECT_EQ(placeholderTokenGuard(p, whole), whole);

    TextEditValue composing = TextEditValue::caret("Befund [[Sexite]] und [[Grad]] ok", 11);
    composing.composingStart = 10;
    composing.composingEnd = 11;
    EXPECT_EQ(placeholderTokenGuard(p, composing), composing);
}

TEST(PlaceholderTokensTest, selectionSnapsToWholeTokensAndKeepsDirection) {
    const QString t = "ab [[cd]] ef [[gh]]";
    EXPECT_EQ(snapSelectionOutOfToken(TextEditValue::caret(t, 5)).selectionExtent, 9);
    EXPECT_EQ(snapSelectionOutOfToken(TextEditValue::caret(t, 5)).selectionBase, 3);
    EXPECT_EQ(snapSelectionOutOfToken(TextEditValue::caret(t, 3)), TextEditValue::caret(t, 3));
    EXPECT_EQ(snapSelectionOutOfToken(TextEditValue::caret(t, 9)), TextEditValue::caret(t, 9));

    TextEditValue backward = TextEditValue::caret(t, 0);
    backward.selectionBase = 16;
    backward.selectionExtent = 5;
    backward.directional = true;
    const TextEditValue snapped = snapSelectionOutOfToken(backward);
    EXPECT_EQ(snapped.selectionBase, 19);
    EXPECT_EQ(snapped.selectionExtent, 3);
    EXPECT_FALSE(snapped.directional);

    TextEditValue unset;
    unset.text = t;
    EXPECT_EQ(snapSelectionOutOfToken(unset), unset);
}

TEST(PlaceholderTokensTest, templateMergeComparisonAndOpenCount) {
    EXPECT_TRUE(sameTextOutsideTemplateTokens(" Seite [[links]] ", "Seite [[links]]"));
    EXPECT_TRUE(sameTextOutsideTemplateTokens("Seite [[links]] ok", "Seite [[=rechts]] ok"));
    EXPECT_FALSE(sameTextOutsideTemplateTokens("Seite [[links]] ok", "Seite [[=rechts]] nicht ok"));
    EXPECT_FALSE(sameTextOutsideTemplateTokens("[[g:er|sie]] kam", "[[=sie]] kam"));
    EXPECT_TRUE(sameTextOutsideTemplateTokens("[[a [[b]]]]", "[[a [[=c]]]]"));
    EXPECT_FALSE(sameTextOutsideTemplateTokens("[[a [[b]]]]", "[[a [[c]]]]"));
    EXPECT_FALSE(sameTextOutsideTemplateTokens("no tokens", "no tokens!"));
    EXPECT_FALSE(sameTextOutsideTemplateTokens("[[a]]", "[[=a]] [[b]]"));

    const QString text = "[[offen]] [[=gefüllt]] [[ ?:optional]] [[g: er | sie ]] [[g:nur]]";
    EXPECT_EQ(countOpenTokens(text), 3);
    EXPECT_EQ(countOpenTokens(text, QStringLiteral("f")), 2);
    EXPECT_EQ(countOpenTokens(text, QStringLiteral("x")), 3);
    EXPECT_EQ(countOpenTokens("kein Token"), 0);
    EXPECT_TRUE(isGenderToken("  g:a|b"));
    EXPECT_FALSE(isGenderToken("=g:a|b"));
}

class PlaceholderEditorUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor.setPlainText("Seite [[links]] gut");
        adapter = attachPlaceholderTokenGuard(&editor);
        editor.show();
        editor.setFocus();
    }
    void placeCaret(int at)
    {
        QTextCursor c = editor.textCursor();
        c.setPosition(at);
        editor.setTextCursor(c);
    }
    QPlainTextEdit editor;
    PlaceholderTokenEditAdapter* adapter = nullptr;
};

TEST_F(PlaceholderEditorUiTest, keysAndPasteInsideATokenReplaceIt) {
    placeCaret(15);  // just after "]]"
    QTest::keyClick(&editor, Qt::Key_Backspace);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("Seite  gut"));
    EXPECT_EQ(editor.textCursor().position(), 6);

    editor.setPlainText("Seite [[links]] gut");
    adapter->resync();
    placeCaret(15);
    QTest::keyClick(&editor, Qt::Key_X);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("Seite [[links]]x gut")) << "typing after a token is normal";

    // A click inside the token selects it; typing then replaces it.
    placeCaret(9);
    EXPECT_EQ(editor.textCursor().selectedText(), QStringLiteral("[[links]]"));
    QApplication::clipboard()->setText("rechts");
    editor.paste();
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("Seite rechtsx gut"));
}

TEST_F(PlaceholderEditorUiTest, preeditChangesNothingUntilCommitted) {
    placeCaret(6);
    QInputMethodEvent preedit("e", {});
    QApplication::sendEvent(&editor, &preedit);
    EXPECT_TRUE(adapter->isComposing());
    // An input method may rewrite text around the caret while it composes; nothing is guarded then.
    QTextCursor inside(editor.document());
    inside.setPosition(9);
    inside.insertText("X");
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("Seite [[lXinks]] gut"));
    placeCaret(6);
    QInputMethodEvent commit;
    commit.setCommitString("é");
    QApplication::sendEvent(&editor, &commit);
    EXPECT_FALSE(adapter->isComposing());
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("Seite é[[lXinks]] gut"));
}

}  // namespace
}  // namespace nuvra
