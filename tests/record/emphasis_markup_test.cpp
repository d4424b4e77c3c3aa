/*
 * Checks how a text with asterisk emphasis is split into styled spans for an editor. The spans
 * follow the order of the text: plain parts, faint markers, and inner text that is bold, with an
 * underline added for double asterisks. Markers take the base colour at a quarter of full opacity,
 * or black if no base is given.
 */
#include "record/emphasis_markup.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(EmphasisMarkupTest, EditorSpansKeepTheMarkersFaintAndTheInnerTextBold)
{
    // QColor keeps alpha in 16 bits, so 0.25 does not equal the 8-bit alpha 64. The expected
    // colours therefore have to be made with setAlphaF as well.
    QColor faintBlack(Qt::black);
    faintBlack.setAlphaF(0.25);
    QColor faintGrey(0x40, 0x40, 0x40);
    faintGrey.setAlphaF(0.25);
    const auto marker = [&](const char* text, const QColor& colour) { return EditorSpan{text, colour}; };
    // Inner text carries no colour of its own, whatever the base colour is.
    const auto inner = [](const char* text, bool underline) { return EditorSpan{text, std::nullopt, true, underline}; };
    struct Case {
        QString text;
        std::optional<QColor> base;
        QList<EditorSpan> spans;
    };
    // No empty spans are expected: an empty text gives an empty list, and a text that starts with
    // a marker has nothing before it.
    const QList<Case> cases = {
        {"", std::nullopt, {}},
        {"kein Befund", std::nullopt, {EditorSpan{"kein Befund"}}},
        {"Trommelfell *reizlos* bds.",
         std::nullopt,
         {EditorSpan{"Trommelfell "}, marker("*", faintBlack), inner("reizlos", false), marker("*", faintBlack),
          EditorSpan{" bds."}}},
        {"**Cave** Allergie", QColor(0x40, 0x40, 0x40),
         {marker("**", faintGrey), inner("Cave", true), marker("**", faintGrey), EditorSpan{" Allergie"}}},
        // Shortest match: two emphases, not one from the first to the last marker.
        {"*a* und *b*",
         std::nullopt,
         {marker("*", faintBlack), inner("a", false), marker("*", faintBlack), EditorSpan{" und "},
          marker("*", faintBlack), inner("b", false), marker("*", faintBlack)}},
        // Empty inner text: only the markers.
        {"****", std::nullopt, {marker("**", faintBlack), marker("**", faintBlack)}},
        // An unclosed marker and one that closes only on the next line stay plain.
        {"3 * 4", std::nullopt, {EditorSpan{"3 * 4"}}},
        {"*links\nrechts*", std::nullopt, {EditorSpan{"*links\nrechts*"}}},
        {"Ödem **ausgeprägt**", std::nullopt,
         {EditorSpan{"Ödem "}, marker("**", faintBlack), inner("ausgeprägt", true), marker("**", faintBlack)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QList<EditorSpan> spans = emphasisEditorSpans(c.text, c.base);
        EXPECT_EQ(spans, c.spans);
        // Checked apart from the table, so a case whose expected spans lose a character fails too.
        QString joined;
        for (const EditorSpan& span : spans)
            joined += span.text;
        EXPECT_EQ(joined, c.text);  // the editor's text is never changed
    }
}

}  // namespace
}  // namespace nuvra
