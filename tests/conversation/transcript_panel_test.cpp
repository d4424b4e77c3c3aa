/*
 * Tests the transcript area at two levels. Plain functions are checked with tables of input and
 * expected output: paragraphs before speaker prefixes, match positions, marker counts, styled
 * spans and width rules. The widget tests feed a real panel through setInputs() and the search
 * field, then read the result from its text view, selections, scroll bar and pixels. Positions
 * count in the joined text, which differs from the raw text once paragraphs are inserted, so the
 * matches and the boundary to the temporary part must shift with it. The last fixture adds a local
 * backend that receives the usage event sent on copying.
 */
#include "conversation/transcript_panel.h"

#include "fakes/fake_backend.h"
#include "platform/http_client.h"
#include "support/test_support.h"
#include "patients/usage_events_service.h"
#include "patients/workspace_fakes.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// --- the text rules -------------------------------------------------------------------------------

TEST(TranscriptPanelTest, SpeakerPrefixesStartParagraphsAndTheBoundaryMovesWithThem)
{
    struct Case {
        const char* text;
        const char* joined;
    };
    // Whitespace before a prefix is replaced, not added to: the single newline in the second case
    // and the three spaces in the third both become exactly two newlines. A prefix in mid-sentence
    // counts too ("Der Patient:"), while lower-case "doc:" does not, and a prefix at the very
    // start gets no break before it.
    for (const Case& c : {
             Case{"Doc: Guten Tag. Pat: Hallo Doc: Was fehlt?", "Doc: Guten Tag.\n\nPat: Hallo\n\nDoc: Was fehlt?"},
             Case{"Doc: Erst\nPat: Dann", "Doc: Erst\n\nPat: Dann"},
             Case{"Patient: Ja.   Arzt: Gut", "Patient: Ja.\n\nArzt: Gut"},
             Case{"Der Patient: sagt nichts", "Der\n\nPatient: sagt nichts"},
             Case{"Doc: a\n\nPat: b", "Doc: a\n\nPat: b"},
             Case{"doc: klein", "doc: klein"},
             Case{"", ""},
         }) {
        EXPECT_EQ(applySpeakerParagraphs(QString::fromUtf8(c.text)), QString::fromUtf8(c.joined)) << c.text;
    }
    // "Pat:" is not found inside "Patient:": only one paragraph comes before it.
    EXPECT_EQ(applySpeakerParagraphs(QStringLiteral("Ja Patient: gut")), QStringLiteral("Ja\n\nPatient: gut"));

    // A position after inserted paragraphs moves with the text; one in the spaces before a prefix goes
    // to where the prefix now begins.
    struct Position {
        const char* text;
        qsizetype before;
        qsizetype after;
    };
    // In "Doc: a Pat: b" the space at 6 becomes two newlines, so what follows moves by one: "b"
    // goes from 12 to 13 and "P" from 7 to 8. Position 6 lies in the replaced space and also lands
    // on 8. In the fifth case three whitespace characters shrink to two, so the prefix moves back
    // from 8 to 7.
    for (const Position& p : {Position{"Doc: a Pat: b", 12, 13}, Position{"Doc: a Pat: b", 0, 0},
                              Position{"Doc: a Pat: b", 7, 8}, Position{"Doc: a Pat: b", 6, 8},
                              Position{"Hallo \n\nPat: x", 8, 7}, Position{"Hallo\n\nPat: x", 7, 7}}) {
        qsizetype at = p.before;
        const QString out = applySpeakerParagraphs(QString::fromUtf8(p.text), &at);
        EXPECT_EQ(at, p.after) << p.text << " @" << p.before << " -> " << out.toStdString();
    }
}

TEST(TranscriptPanelTest, MatchesAreFoundInTheShownTextIgnoringCase)
{
    struct Case {
        const char* text;
        const char* query;
        QList<qsizetype> positions;
    };
    // Matches may overlap: "aa" is found in "aaa" at 0 and at 1. An empty query finds nothing
    // rather than every position. "ß" does not equal "SS" here, so "straße" finds only the first
    // word of "Straße STRASSE".
    for (const Case& c : {
             Case{"aaa", "aa", {0, 1}},
             Case{"aaa", "", {}},
             Case{"Hier UNKLAR, dort unklar", "unklar", {5, 18}},
             // "İ" lower-cases to two characters: positions counted in a lower-cased copy would be
             // one too far behind it and cut the shown word.
             Case{"İİ Kopfschmerz, KOPF", "kopf", {3, 16}},
             Case{"Straße STRASSE", "straße", {0}},
             Case{"Ärger ärger", "ÄRGER", {0, 6}},
             Case{"abc", "abcd", {}},
         }) {
        const QString text = QString::fromUtf8(c.text);
        const QString query = QString::fromUtf8(c.query);
        const QList<qsizetype> found = findMatchPositions(text, query);
        EXPECT_EQ(found, c.positions) << c.text << " / " << c.query;
        // Each position must cut a piece of the query's length out of the original text that
        // equals the query apart from case; a shifted position would not.
        for (qsizetype at : found)
            EXPECT_EQ(text.mid(at, query.size()).compare(query, Qt::CaseInsensitive), 0) << c.text;
    }
}

TEST(TranscriptPanelTest, QualityMarkersAreCountedCaseSensitivelyWithoutOverlap)
{
    const auto markers = [](int n, const char* marker) {
        QString text;
        for (int i = 0; i < n; ++i)
            text += QStringLiteral("Satz %1 ").arg(i) + QString::fromLatin1(marker) + QLatin1Char(' ');
        return text;
    };
    struct Case {
        QString text;
        int count;
        bool warning;
    };
    // The warning starts at 16 markers, 15 do not raise it, and both marker words add to the same
    // total (8 + 8 = 16). "UNKLARUNKLAR" counts as two, since no space is needed between them,
    // while the cut-off "UNKLA" counts for nothing.
    for (const Case& c : {Case{QString(), 0, false}, Case{markers(16, "UNKLAR"), 16, true}, Case{markers(15, "UNKLAR"), 15, false},
                          Case{markers(20, "unklar"), 0, false}, Case{markers(8, "UNKLAR") + markers(8, "INCOMPREHENSIBLE"), 16, true},
                          Case{QStringLiteral("UNKLARUNKLAR UNKLA"), 2, false}}) {
        EXPECT_EQ(countAudioQualityMarkers(c.text), c.count) << c.text.left(40).toStdString();
        EXPECT_EQ(hasAudioQualityWarning(c.text), c.warning) << c.text.left(40).toStdString();
    }
}

TEST(TranscriptPanelTest, SearchPiecesTakeTheirStyleFromTheBoundary)
{
    using S = TranscriptStyle;
    // The length is that of the whole text, the boundary is the index where the temporary part
    // starts, and query is the length of the search text. The current value is an index into the
    // matches, with -1 for none.
    struct Case {
        const char* name;
        qsizetype length;
        qsizetype boundary;
        QList<qsizetype> matches;
        qsizetype query;
        int current;
        QList<TranscriptSpan> spans;
    };
    // The spans cover the text from 0 to its length without gaps or overlap. In the first case the
    // match at 0 already covers 0 and 1, so only index 2 is left for the match at 1. In the third
    // the plain stretch from 5 to 15 is cut at the boundary 10 into a base and a temporary piece.
    // A match is not cut there: its start alone decides its style.
    const QList<Case> cases = {
        {"aa in aaa: the second from the end of the first", 3, 3, {0, 1}, 2, 0, {{0, 2, S::currentMatch}, {2, 1, S::match}}},
        {"current is the second", 3, 3, {0, 1}, 2, 1, {{0, 2, S::match}, {2, 1, S::currentMatch}}},
        {"a gap that spans the boundary is split", 20, 10, {2, 15}, 3, 0,
         {{0, 2, S::base}, {2, 3, S::currentMatch}, {5, 5, S::base}, {10, 5, S::temporary}, {15, 3, S::temporaryMatch},
          {18, 2, S::temporary}}},
        {"a match starting at the boundary is temporary", 12, 6, {6}, 2, -1,
         {{0, 6, S::base}, {6, 2, S::temporaryMatch}, {8, 4, S::temporary}}},
        {"a match across the boundary keeps the style of its start", 12, 6, {5}, 3, -1,
         {{0, 5, S::base}, {5, 3, S::match}, {8, 4, S::temporary}}},
        {"no temporary part", 5, 5, {4}, 1, 0, {{0, 4, S::base}, {4, 1, S::currentMatch}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transcriptSearchSpans(c.length, c.boundary, c.matches, c.query, c.current), c.spans) << c.name;
}

TEST(TranscriptPanelTest, SidebarRulesForTranslationUnavailableAndWidth)
{
    // The upper-case "TR" is accepted, and a code without a text of its own falls back to English
    // just like a missing code.
    for (const auto& [code, text] :
         {std::pair{std::optional<QString>(QStringLiteral("TR")), "Çeviri şu anda kullanılamıyor."},
          std::pair{std::optional<QString>(QStringLiteral("fa")), "ترجمه در حال حاضر در دسترس نیست."},
          std::pair{std::optional<QString>(QStringLiteral("de")), "Translation is currently unavailable."},
          std::pair{std::optional<QString>(), "Translation is currently unavailable."}})
        EXPECT_EQ(translationUnavailableText(code), QString::fromUtf8(text));

    TranslationSession session;
    EXPECT_FALSE(translationHasContent(session));
    session.channels.insert(QStringLiteral("de"), TranslationChannel{QString(), QStringLiteral("Ich"), std::nullopt});
    EXPECT_TRUE(translationHasContent(session));
    // Two conditions must hold: the German view is chosen and there is translated content, for
    // which partial text alone is enough.
    EXPECT_TRUE(isGermanViewActive(TranscriptView::german, session));
    EXPECT_FALSE(isGermanViewActive(TranscriptView::chat, session));
    EXPECT_FALSE(isGermanViewActive(TranscriptView::german, TranslationSession{}));

    ConversationViewState state;
    state.sidePanelWidth = 450;
    state.transcriptView = TranscriptView::chat;
    // With a patient language the chat view gets at least 520, so 450 is raised; the wider 600
    // below stays.
    EXPECT_EQ(sidePanelWidth(state, QStringLiteral("tr")), 520);
    EXPECT_EQ(sidePanelWidth(state, std::nullopt), 450) << "a chat without patient language is not shown";
    state.sidePanelWidth = 600;
    EXPECT_EQ(sidePanelWidth(state, QStringLiteral("tr")), 600);
}

// --- the panel ------------------------------------------------------------------------------------

class TranscriptPanelUiTest : public ::testing::Test {
protected:
    TranscriptPanelUiTest()
    {
        panel.resize(420, 320);
        panel.show();
    }

    QList<QTextEdit::ExtraSelection> selections() const { return panel.textView()->extraSelections(); }
    // Reads the character format stored in the document itself. Range starts count from the
    // beginning of the block, so the block position is added before comparing. Search highlights
    // are extra selections laid over the text and do not appear here. A position outside the
    // ranges gives a default format.
    QTextCharFormat formatAt(int position) const
    {
        const QTextBlock block = panel.textView()->document()->findBlock(position);
        for (const QTextLayout::FormatRange& range : block.textFormats()) {
            if (position >= block.position() + range.start && position < block.position() + range.start + range.length)
                return range.format;
        }
        return {};
    }

    TranscriptPanel panel{[] { return QStringLiteral("77"); }};
};

TEST_F(TranscriptPanelUiTest, AnEmptyTranscriptShowsLoadingListeningOrNothing)
{
    struct Case {
        const char* name;
        TranscriptPanelInputs inputs;
        bool loading;
        bool listening;
    };
    // Loading takes precedence, and recording, connecting and processing share the same listening
    // text. The cases run on one panel, so the idle case at the end also shows that no flag
    // lingers from an earlier set of inputs.
    for (const Case& c : {Case{"loading wins over recording", {.isRecording = true, .isPageLoading = true}, true, false},
                          Case{"recording", {.isRecording = true}, false, true},
                          Case{"connecting", {.isConnecting = true}, false, true},
                          Case{"processing", {.isProcessing = true}, false, true},
                          Case{"idle", {}, false, false}}) {
        panel.setInputs(c.inputs);
        EXPECT_EQ(panel.loadingIndicator()->isVisible(), c.loading) << c.name;
        EXPECT_EQ(panel.listeningLabel()->isVisible(), c.listening) << c.name;
        EXPECT_FALSE(panel.textView()->isVisible()) << c.name;
    }
    EXPECT_EQ(panel.listeningLabel()->text(), QStringLiteral("Hört zu..."));
    panel.setInputs({.temporaryTranscript = QStringLiteral("Guten")});
    EXPECT_TRUE(panel.textView()->isVisible());
    EXPECT_EQ(panel.searchField()->placeholderText(), QStringLiteral("Text suchen..."));
}

TEST_F(TranscriptPanelUiTest, TheTextAreaStaysWithinNinetyPercentOfTheHeightLessSixty)
{
    // A height of zero or less counts as unknown and sets no limit. For 50 the sum is 45 - 60 =
    // -15, which is raised to 0; for 1000 it is 900 - 60 = 840.
    EXPECT_EQ(transcriptTextHeightCap(0), QWIDGETSIZE_MAX) << "no height known yet";
    EXPECT_EQ(transcriptTextHeightCap(-5), QWIDGETSIZE_MAX);
    EXPECT_EQ(transcriptTextHeightCap(50), 0) << "never a negative height";
    EXPECT_EQ(transcriptTextHeightCap(1000), 840);

    panel.setInputs({.transcript = QString(QStringLiteral("Doc: Guten Tag. ")).repeated(400)});
    // Growing and then shrinking shows that the cap follows each resize: 228, 480 and 120 pixels.
    // Pending events are handled first, so that the layout has caught up before the heights are
    // read.
    for (const int height : {320, 600, 200}) {
        panel.resize(420, height);
        QApplication::processEvents();
        EXPECT_EQ(panel.textView()->maximumHeight(), height * 9 / 10 - 60) << height;
        EXPECT_LE(panel.textView()->height(), height * 9 / 10 - 60) << height;
    }
}

TEST_F(TranscriptPanelUiTest, WithoutSearchTheTemporaryTextFollowsInItsOwnStyle)
{
    panel.setInputs({.transcript = QStringLiteral("Doc: Guten Tag Pat: Hallo"), .temporaryTranscript = QStringLiteral("und dann")});
    EXPECT_EQ(panel.textView()->toPlainText(), QStringLiteral("Doc: Guten Tag Pat: Hallo\n\nund dann"))
        << "paragraphs only while searching";
    EXPECT_EQ(panel.joinedText(), QStringLiteral("Doc: Guten Tag\n\nPat: Hallo\n\nund dann"));
    // The transcript has 25 characters and two newlines, which puts the temporary text at 27; the
    // space before "Pat:" becomes two newlines when joined, which adds one.
    EXPECT_EQ(panel.boundary(), 28) << "after the paragraph inserted before it";
    EXPECT_FALSE(formatAt(3).fontItalic());
    EXPECT_TRUE(formatAt(int(panel.textView()->toPlainText().indexOf(QStringLiteral("dann")))).fontItalic());
}

TEST_F(TranscriptPanelUiTest, SearchShowsMatchesAsSelectionsAndWalksThemWithButtonsAndKeys)
{
    panel.setInputs({.transcript = QStringLiteral("Doc: Kopfweh? Pat: KOPF und Kopf"), .temporaryTranscript = QStringLiteral("kopflos")});
    QTest::keyClicks(panel.searchField(), QStringLiteral("kopf"));
    ASSERT_EQ(panel.matchPositions().size(), 4);
    EXPECT_EQ(panel.textView()->toPlainText(), panel.joinedText());
    EXPECT_EQ(panel.counter()->text(), QStringLiteral("1 / 4"));
    EXPECT_TRUE(panel.nextButton()->isVisible());
    EXPECT_EQ(panel.previousButton()->toolTip(), QStringLiteral("Vorheriges"));
    EXPECT_EQ(panel.nextButton()->toolTip(), QStringLiteral("Nächstes"));

    // Checks the four selections and the counter for one current match. A failed ASSERT leaves
    // only this lambda, not the test.
    const auto check = [&](int current) {
        const QList<QTextEdit::ExtraSelection> shown = selections();
        ASSERT_EQ(shown.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(shown[i].cursor.selectedText().toLower(), QStringLiteral("kopf")) << i;
            const bool isCurrent = i == current;
            EXPECT_EQ(shown[i].format.fontWeight(), isCurrent ? QFont::Bold : QFont::Medium) << i;
            EXPECT_EQ(shown[i].format.background().color().rgb(), isCurrent ? QColor(0xFF, 0x98, 0x00).rgb() : QColor(0xFF, 0xEB, 0x3B).rgb()) << i;
        }
        EXPECT_EQ(panel.counter()->text(), QStringLiteral("%1 / 4").arg(current + 1));
    };
    check(0);
    // The last match is in the temporary part: its text keeps the faded colour.
    EXPECT_LT(selections()[3].format.foreground().color().alphaF(), 0.7);
    EXPECT_GE(panel.matchPositions()[3], panel.boundary());
    // The document formats below the highlight still tell the two parts apart: italic in the
    // temporary part, upright before it.
    EXPECT_TRUE(formatAt(int(panel.matchPositions()[3])).fontItalic());
    EXPECT_FALSE(formatAt(int(panel.matchPositions()[2])).fontItalic());

    // The walk goes from 0 to 1 and 3, on from the last match to the first, back from the first to
    // the last, and with Shift+Return one further back to 2.
    QTest::keyClick(panel.searchField(), Qt::Key_Return);
    check(1);
    QTest::mouseClick(panel.nextButton(), Qt::LeftButton);
    QTest::mouseClick(panel.nextButton(), Qt::LeftButton);
    check(3);
    QTest::mouseClick(panel.nextButton(), Qt::LeftButton);
    check(0);
    QTest::mouseClick(panel.previousButton(), Qt::LeftButton);
    check(3);
    QTest::keyClick(panel.searchField(), Qt::Key_Return, Qt::ShiftModifier);
    check(2);

    // New transcript text: the query stays, the highlight goes back to the first match.
    panel.setInputs({.transcript = QStringLiteral("Doc: Kopfweh? Pat: KOPF und Kopf, Kopf"),
                     .temporaryTranscript = QStringLiteral("kopflos")});
    // The added "Kopf" makes five. The current match was the third before the update, so 0 shows a
    // real reset.
    EXPECT_EQ(panel.matchPositions().size(), 5);
    EXPECT_EQ(panel.currentMatch(), 0);

    // Escape empties the field, and the view goes back to the raw text without the paragraph
    // before "Pat:".
    QTest::keyClick(panel.searchField(), Qt::Key_Escape);
    EXPECT_TRUE(panel.searchField()->text().isEmpty());
    EXPECT_TRUE(panel.matchPositions().isEmpty());
    EXPECT_EQ(panel.currentMatch(), -1);
    EXPECT_TRUE(selections().isEmpty());
    EXPECT_FALSE(panel.counter()->isVisible());
    EXPECT_EQ(panel.textView()->toPlainText(), QStringLiteral("Doc: Kopfweh? Pat: KOPF und Kopf, Kopf\n\nkopflos"));
}

TEST_F(TranscriptPanelUiTest, SelectionsCoverTheWordsAfterCharactersThatGrowWhenLowerCased)
{
    // Each of the four "İ" grows by one character when lower-cased, so positions taken from a
    // lower-cased copy would lie four too far at the first match.
    panel.setInputs({.transcript = QStringLiteral("İİİ İnfekt UNKLAR, dann unklar")});
    panel.searchField()->setText(QStringLiteral("Unklar"));
    const QList<QTextEdit::ExtraSelection> shown = selections();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].cursor.selectedText(), QStringLiteral("UNKLAR"));
    EXPECT_EQ(shown[1].cursor.selectedText(), QStringLiteral("unklar"));
    // No "aa" occurs in this text. The query stays in the field, so the next setInputs() searches
    // the new text with it.
    panel.searchField()->setText(QStringLiteral("aa"));
    EXPECT_TRUE(selections().isEmpty());
    panel.setInputs({.transcript = QStringLiteral("aaa")});
    ASSERT_EQ(selections().size(), 2);
    EXPECT_EQ(panel.textView()->toPlainText(), QStringLiteral("aaa")) << "the text is shown once";
    EXPECT_EQ(selections()[0].cursor.selectedText(), QStringLiteral("aa"));
    EXPECT_EQ(selections()[1].cursor.selectedText(), QStringLiteral("a")) << "drawn from the end of the first";
}

TEST_F(TranscriptPanelUiTest, WhileRecordingTheViewFollowsTheEndUnlessScrolledAway)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("Doc: Zeile %1 des Gesprächs.\n").arg(i);
    panel.setInputs({.transcript = text, .isRecording = true});
    // Layout requests are only posted, and no event loop runs here, so they are delivered by hand
    // before the scroll range is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QScrollBar* bar = panel.textView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    text += QStringLiteral("Pat: Noch etwas.\n");
    panel.setInputs({.transcript = text, .isRecording = true});
    EXPECT_EQ(bar->value(), bar->maximum());

    // A third of the way down is clearly not the end. Growing text must then leave the position
    // alone, while going back to the end starts the following again.
    bar->setValue(bar->maximum() / 3);
    const int away = bar->value();
    text += QStringLiteral("Doc: Und weiter.\n");
    panel.setInputs({.transcript = text, .isRecording = true});
    EXPECT_EQ(bar->value(), away) << "the doctor reads further up";

    bar->setValue(bar->maximum());
    text += QStringLiteral("Doc: Wieder unten.\n");
    panel.setInputs({.transcript = text, .isRecording = true});
    EXPECT_EQ(bar->value(), bar->maximum());

    // A search scrolls to its current match.
    panel.searchField()->setText(QStringLiteral("Zeile 3 "));
    // The space at the end of the query keeps "Zeile 30" to "Zeile 39" out. The match is in the
    // fourth of more than 200 lines, so the view must leave the end even though recording goes on.
    ASSERT_EQ(panel.matchPositions().size(), 1);
    EXPECT_LT(bar->value(), bar->maximum() / 2);
}

TEST_F(TranscriptPanelUiTest, TheDrawnPanelShowsTheCurrentMatchInOrange)
{
    panel.setInputs({.transcript = QStringLiteral("Doc: Der Hals tut weh. Pat: Seit drei Tagen."),
                     .temporaryTranscript = QStringLiteral("Schluckbeschwerden")});
    panel.searchField()->setText(QStringLiteral("Hals"));
    const QImage image = panel.grab().toImage();
    ASSERT_FALSE(image.isNull());
    int orange = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Fits the orange (255, 152, 0) with some tolerance; the yellow of other matches has a
            // green value of 235 and falls outside. The comparison adds 0 or 1 to the count.
            orange += c.red() > 220 && c.green() > 140 && c.green() < 190 && c.blue() < 90;
        }
    }
    EXPECT_GT(orange, 40);
}

// Adds a signed-in session and a usage service that sends to a local fake backend. Both are
// installed as shared instances, so the panel itself is not given either of them.
class TranscriptPanelIntegrationTest : public TranscriptPanelUiTest {
protected:
    TranscriptPanelIntegrationTest()
    {
        EXPECT_TRUE(backend.listen());
        session->signIn(QStringLiteral("user-1"), QStringLiteral("tok-123"));
        AuthSessionSource::setInstance(session);
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(
            BackendServiceOptions{.baseUrl = [this] { return backend.httpBase().toString(); }, .http = &http}));
    }
    ~TranscriptPanelIntegrationTest() override
    {
        // The installed service holds a pointer to http and a callback that reads backend through
        // this. Both members are destroyed right after this body, so the instances are cleared
        // first.
        UsageEventsService::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
    }

    fakes::FakeBackend backend;
    HttpClient http;
    std::shared_ptr<test::SettableAuthSession> session = std::make_shared<test::SettableAuthSession>();
};

TEST_F(TranscriptPanelIntegrationTest, CopyPutsTheJoinedTextOnTheClipboardAndRecordsIt)
{
    panel.setInputs({.transcript = QStringLiteral("Doc: Wie geht es? Pat: Gut."), .temporaryTranscript = QStringLiteral("Danke")});
    EXPECT_EQ(panel.copyButton()->toolTip(), QStringLiteral("Copy to clipboard"));
    QTest::mouseClick(panel.copyButton(), Qt::LeftButton);
    const QString joined = QStringLiteral("Doc: Wie geht es?\n\nPat: Gut.\n\nDanke");
    // The clipboard gets the paragraphs even though no search is active.
    EXPECT_EQ(QApplication::clipboard()->text(), joined);
    // The event travels over HTTP, so it arrives some time after the click.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/events")) == 1; }));
    const QJsonObject event = QJsonDocument::fromJson(backend.requests(QStringLiteral("/events")).front().body).object();
    // The whole object is compared, so an extra field would fail too. The char_count is the length
    // of the joined text: 17 + 2 + 9 + 2 + 5 = 35.
    EXPECT_EQ(event, (QJsonObject{{QStringLiteral("event_type"), QStringLiteral("copy_field")},
                                  {QStringLiteral("patient_id"), QStringLiteral("77")},
                                  {QStringLiteral("category"), QStringLiteral("transcript")},
                                  {QStringLiteral("char_count"), int(joined.size())}}));
}

}  // namespace
}  // namespace nuvra
