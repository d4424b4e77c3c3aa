/*
 * Drives a section card through real mouse, key and focus events and checks what it displays, what
 * it reports and what ends up in the patient record. The first tests exercise the text helpers
 * directly; the fixture's tests run a loop in which an edit goes from the card's callback into the
 * form holder and the holder's change signal brings the stored text back to the card. Field
 * protection sits beside that loop and decides whether a server result replaces a section or waits
 * as a pending version. Focus, layout, dialogs and timers settle through the event loop, so such
 * checks wait for a condition instead of reading it at once. The closing tests cover catalogue
 * choice and animation curves without a window.
 */
#include "conversation/section_card.h"

#include "automation/automation_text.h"
#include "content/code_catalogs.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "conversation/section_card_entries.h"
#include "conversation/section_card_pieces.h"
#include "conversation/section_card_read_view.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Stands in for the row update behind the holder's saves: it accepts the arguments and reports
// success, so no test needs a database.
QCoro::Task<std::expected<void, AppError>> writeNothing(QString, json::Object)
{
    co_return std::expected<void, AppError>{};
}

// Starts from a default state and overrides just three fields. Passing no target means the
// recording belongs to no particular section, which the tests use for states that concern the
// whole recording.
RecordingStateData recordingOf(RecordingState state, std::optional<QString> target = std::nullopt,
                               bool succeeded = false)
{
    return RecordingStateData{}.copyWith({.state = state, .targetFieldName = target, .fieldCorrectionSucceeded = succeeded});
}

// The read view's pieces, as text: chips in brackets with their kind and whether they take a tap.
QString described(const QList<ContentSpan>& spans)
{
    QString out;
    for (const ContentSpan& span : spans) {
        if (!span.chip) {
            // Underlined bold is written with double underscores and plain bold with single
            // asterisks, so an expected string shows which emphasis was chosen.
            out += span.bold ? (span.underline ? QStringLiteral("__%1__") : QStringLiteral("*%1*")).arg(span.text)
                             : span.text;
            continue;
        }
        const char* kind = *span.chip == PlaceholderChipKind::filled   ? "filled"
                           : *span.chip == PlaceholderChipKind::gender ? "gender"
                           : *span.chip == PlaceholderChipKind::option ? "option"
                                                                       : "open";
        // The trailing exclamation mark appears just when the span carries a tap, so one string
        // comparison covers text, kind and tappability together.
        out += QStringLiteral("<%1:%2%3>").arg(QLatin1StringView(kind), span.text,
                                               span.tap ? QStringLiteral("!") : QString());
    }
    return out;
}

TEST(SectionTextTest, GapsShowAsChipsAndGenderAlternativesResolveLikeTheExport)
{
    // The numbers in the names count the alternatives joined by three characters: 17 + 3 + 22 = 42
    // and 18 + 3 + 22 = 43. The first still shows as separate option chips, the second collapses
    // into one open chip, so the pair pins the limit from both sides.
    const QString label42 = QStringLiteral("Seite: ") + QString(17, u'a') + QStringLiteral("|") + QString(22, u'b');
    const QString label43 = QStringLiteral("Seite: ") + QString(18, u'a') + QStringLiteral("|") + QString(22, u'b');
    struct Case {
        QString text;
        std::optional<QString> gender;
        QString shown;
    };
    // Shortening has its own boundary: 36 characters stay whole, while 37 become 35 plus an
    // ellipsis, which is 36 again. Five short alternatives also collapse into one open chip.
    // Gender gaps resolve with two or four parts, but three parts stay a chip even when the gender
    // is known, and an unclosed gap stays literal text.
    const Case cases[] = {
        {"Wert [[=12 mm]] gemessen", std::nullopt, "Wert <filled:12 mm!> gemessen"},
        {"[[Seite: rechts | links]]", std::nullopt, "<option:rechts!> · <option:links!>"},
        {"[[Seite: a|b|c|d|e]]", std::nullopt, "<open:a / b / c / d / e!>"},
        {"[[" + label42 + "]]", std::nullopt, "<option:" + QString(17, u'a') + "!> · <option:" + QString(22, u'b') + "!>"},
        {"[[" + label43 + "]]", std::nullopt, "<open:" + (QString(18, u'a') + " / " + QString(22, u'b')).left(35) + "\u2026!>"},
        {"[[ g:er | sie]] kam", QStringLiteral("f"), "sie kam"},
        {"[[ g:er | sie]] kam", QStringLiteral("m"), "er kam"},
        {"[[g:er|sie]] kam", std::nullopt, "<gender:er/sie> kam"},
        {"[[g:er|sie|es]]", QStringLiteral("f"), "<gender:er/sie/es>"},
        // The practice system resolves four parts as well; the card shows what it will get.
        {"[[g:er|sie|ihm|ihr]]", QStringLiteral("f"), "sie"},
        {"[[?:Hinweis]]", std::nullopt, "<open:Hinweis>"},
        {"[[" + QString(37, u'x') + "]]", std::nullopt, "<open:" + QString(35, u'x') + "\u2026!>"},
        {"[[" + QString(36, u'x') + "]]", std::nullopt, "<open:" + QString(36, u'x') + "!>"},
        {"vor [[offen ohne Ende und *fett*", std::nullopt, "vor [[offen ohne Ende und *fett*"},
        {"**Befund** und *Fieber*, 2*3", std::nullopt, "__Befund__ und *Fieber*, 2*3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(described(placeholderContentSpans(c.text, c.gender, true)), c.shown) << c.text.toStdString();
    // Without a tap handler nothing can be tapped.
    EXPECT_EQ(described(placeholderContentSpans("[[=12 mm]]", std::nullopt, false)), "<filled:12 mm>");
    // The four-part gender gap resolves for "m" and so is not open; the side choice is the one gap
    // left to count.
    EXPECT_EQ(countOpenTokens("[[g:er|sie|ihm|ihr]] [[Seite: a|b]]", QStringLiteral("m")), 1);
}

TEST(SectionTextTest, CopiedTextsAndCodeSections)
{
    EXPECT_EQ(stripEmphasisMarkers("**Otitis** media *links*"), "Otitis media links");
    // Codes and descriptions are trimmed before they are judged: the entry whose code is blank
    // drops out, and the one with a blank description loses its colon as well.
    EXPECT_EQ(summaryLines({{" J03.9 ", " Tonsillitis "}, {"  ", "ohne Code"}, {"H66.9", " "}}),
              "J03.9: Tonsillitis\nH66.9");
    // An empty list and no value mean different things. Both "[]" and empty text are a code
    // section without entries, while a section that holds no codes, or text that is not JSON,
    // yields nothing and is treated as prose.
    EXPECT_EQ(parseSectionCodes("icd", "[]"), std::optional<QList<CodeEntry>>(QList<CodeEntry>{}));
    EXPECT_EQ(parseSectionCodes("ebmleistung", ""), std::optional<QList<CodeEntry>>(QList<CodeEntry>{}));
    EXPECT_EQ(parseSectionCodes("therapy", "[]"), std::nullopt);
    EXPECT_EQ(parseSectionCodes("icd", "kein JSON"), std::nullopt);
    EXPECT_EQ(parseSectionCodes("icd", R"([{"code":"J03.9","description":"Tonsillitis"}])"),
              std::optional<QList<CodeEntry>>(QList<CodeEntry>{{"J03.9", "Tonsillitis"}}));

    const QString text = "Seite [[Seite: rechts|links]] frei";
    const auto spans = placeholderContentSpans(text, std::nullopt, true);
    // Span 0 is the text "Seite ", so span 1 is the "rechts" chip. Its tap describes the whole
    // gap, which is why the value "links" can be applied through it and replaces all alternatives.
    const PlaceholderTap tap = *spans[1].tap;
    EXPECT_EQ(applyGapValue(text, tap, "links"), "Seite links frei");
    // The text moved under the tap: nothing changes.
    EXPECT_EQ(applyGapValue("X" + text, tap, "links"), std::nullopt);
    EXPECT_EQ(applyGapValue("", tap, "links"), std::nullopt);
}

// Gives each test an active window, a form holder with its collaborators, and a list of the texts
// the cards reported.
class SectionCardUiTest : public ::testing::Test {
protected:
    SectionCardUiTest()
    {
        window.resize(600, 500);
        window.show();
        window.activateWindow();
        // Keyboard focus is only granted inside an active window; without this wait the focus
        // checks and the commit on focus loss would depend on timing.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        holder.setPatientId("p1");
    }
    // Runs before any member is destroyed, so whatever the reset triggers still finds the cards,
    // the protection and the change list alive.
    ~SectionCardUiTest() override { holder.reset(); }

    // Builds a card and closes the loop with the holder. The text goes to the card only: a test
    // that needs the record to hold it must set the section itself, because the next change signal
    // hands the card the holder's value, whatever the card was created with.
    SectionCard* make(const QString& key, const QString& text, SectionCardOptions options = {})
    {
        auto* card = new SectionCard(
            key, key, text,
            [this, key](const QString& value) {
                // Logs each report in order before the holder reacts, so a test can tell a
                // repeated or unwanted report from a correct end result.
                changes << value;
                // Writing as doctor typing is what locks the section. A report made without a real
                // edit would therefore shield the section from later server results.
                holder.setSection(key, value, FieldUpdateSource::doctorTyping);
            },
            &holder, options, &window);
        column->addWidget(card);
        card->show();
        // The card is the connection's context object, so deleting a card also ends its updates;
        // the test that creates several cards in a loop relies on this.
        QObject::connect(&holder, &PatientFormNotifier::changed, card,
                         [this, card, key] { card->setSectionText(holder.state().sectionByKey(key)); });
        return card;
    }
    void click(QWidget* widget, QPoint at = {})
    {
        // Without a point the click lands in the middle, 4 pixels below the top edge. A null point
        // is (0, 0), so an explicit click into the top left corner is moved there too.
        QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? QPoint(widget->width() / 2, 4) : at);
    }
    QPoint bodyPoint(SectionCard* card) const
    {
        const QWidget* view = card->readView();
        // Aims 4 pixels inside the right edge at half height, where the short texts used here
        // leave free space, so the click does not hit a chip. The result is in card coordinates
        // because the events are sent to the card.
        return view->mapTo(card, QPoint(view->width() - 4, view->height() / 2));
    }

    // Declaration order matters here: the holder takes the addresses of the protection and both
    // notifiers, so these must be built before it and outlive it. The window comes first and goes
    // last, taking its child cards with it.
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // The ten second delays keep the debounced save from interfering during a short test.
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = 10s, .maxSaveWait = 10s,
                                                          .updateRow = &writeNothing}};
    QStringList changes;
};

TEST_F(SectionCardUiTest, OpeningAndClosingAnUnchangedEditorLocksNothing)
{
    // The record keeps a trailing line break; the card shows its text trimmed.
    holder.setSection("findings", "Trommelfell reizlos\n", FieldUpdateSource::system);
    SectionCard* card = make("findings", holder.state().findings);
    // The editor starts from the trimmed text while the record still ends in a line break.
    // Comparing the editor with the raw record on closing would see a difference and report an
    // edit nobody made.
    click(card, bodyPoint(card));
    ASSERT_TRUE(card->isEditing());
    ASSERT_TRUE(test::waitUntil([&] { return card->editor()->hasFocus(); }));
    EXPECT_EQ(card->editor()->textCursor().position(), card->editor()->toPlainText().size());
    click(card->header());
    EXPECT_FALSE(card->isEditing());
    // An empty change list is the cause of the next check: with no report there is no write as
    // doctor typing, hence no lock.
    EXPECT_TRUE(changes.isEmpty()) << changes.join('|').toStdString();
    EXPECT_FALSE(protection.isLocked("findings"));
    EXPECT_EQ(holder.state().findings, "Trommelfell reizlos\n");
}

TEST_F(SectionCardUiTest, TypingReachesTheRecordAndAFrameNeverResetsTheOpenEditor)
{
    SectionCard* card = make("history", "Husten");
    card->enterEditMode();
    ASSERT_TRUE(test::waitUntil([&] { return card->editor()->hasFocus(); }));
    QTest::keyClicks(card->editor(), " seit gestern");
    EXPECT_EQ(holder.state().history, "Husten seit gestern");
    EXPECT_TRUE(protection.isLocked("history"));
    // The anchor stays at the end, position 19, while the cursor moves to 2, so the selection
    // spans 2 to 19. Setting the document text anew would collapse this selection and clear the
    // undo history, which makes both good evidence that the editor was left alone.
    QTextCursor cursor = card->editor()->textCursor();
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    card->editor()->setTextCursor(cursor);
    // Remembered so that the frame below can be shown to add no report; a report here would write
    // old editor text over the server's as if she had typed it.
    const int changesBefore = int(changes.size());

    // A server frame and another card's save arrive while she types.
    holder.replaceState(holder.state().copyWith({.history = QStringLiteral("Vom Server"),
                                                 .findings = QStringLiteral("anderes")}));
    EXPECT_EQ(card->editor()->toPlainText(), "Husten seit gestern");
    EXPECT_EQ(card->editor()->textCursor().selectionStart(), 2);
    EXPECT_EQ(card->editor()->textCursor().selectionEnd(), int(QString("Husten seit gestern").size()));
    EXPECT_TRUE(card->editor()->hasFocus());
    EXPECT_TRUE(card->editor()->document()->isUndoAvailable());
    EXPECT_EQ(changes.size(), changesBefore) << "text set by code reached the callback";

    // The focus leaves: the edit is committed after the frame.
    auto* other = new QLineEdit(&window);
    column->addWidget(other);
    other->show();
    other->setFocus();
    // Losing the focus is enough to commit. Her text wins over "Vom Server" because the commit
    // reports it again after the frame.
    ASSERT_TRUE(test::waitUntil([&] { return !card->isEditing(); }));
    EXPECT_EQ(card->text(), "Husten seit gestern");
    EXPECT_EQ(changes.last(), "Husten seit gestern");
    // With the editor closed, a frame reaches the card again; the protection of the open editor
    // does not outlast the edit.
    holder.replaceState(holder.state().copyWith({.history = QStringLiteral("Neu vom Server")}));
    EXPECT_EQ(card->text(), "Neu vom Server");
}

TEST_F(SectionCardUiTest, AFlushHandsOnOnlyAChangedOpenEdit)
{
    SectionCard* card = make("therapy", "Ibuprofen");
    LogCapture logs;
    // Two flushes that must do nothing: one with no editor open, one with an editor whose text is
    // unchanged.
    card->flushPendingEdit();
    card->enterEditMode();
    card->flushPendingEdit();
    EXPECT_TRUE(changes.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return card->editor()->hasFocus(); }));
    QTest::keyClicks(card->editor(), " 400");
    // Typing has already reported its texts, so the list is emptied to leave the flush's own
    // report alone in it. The flush hands the text on even though typing did, and leaves the
    // editor open.
    changes.clear();
    card->flushPendingEdit();
    EXPECT_EQ(changes, QStringList{"Ibuprofen 400"});
    EXPECT_TRUE(card->isEditing());
    // The log line is matched literally, so rewording it breaks this test.
    EXPECT_TRUE(logs.contains("[TitledMarkupField] Flushing pending edits for therapy"));
}

TEST_F(SectionCardUiTest, APendingAiVersionIsTakenOverUnlocked)
{
    SectionCard* card = make("findings", "");
    // Writing as the doctor locks the section, which makes the server result on the next line wait
    // as a pending version instead of replacing her text.
    holder.setSection("findings", "von mir", FieldUpdateSource::doctorTyping);
    holder.applyServerResult(QStringLiteral(R"({"findings":"von der KI"})"));
    ASSERT_EQ(protection.state().pendingAiVersions.value("findings"), "von der KI");
    EXPECT_EQ(card->text(), "von mir");
    EXPECT_TRUE(card->acceptButton()->isVisibleTo(card));
    card->enterEditMode();
    EXPECT_FALSE(card->acceptButton()->isVisibleTo(card)) << "hidden while editing";
    card->commitEdit();
    // Taking over the pending version must leave the section unlocked. If the text went through
    // the card's typing callback alone, it would count as hers and block the next server result.
    card->acceptButton()->click();
    EXPECT_EQ(holder.state().findings, "von der KI");
    EXPECT_EQ(card->text(), "von der KI");
    EXPECT_FALSE(protection.isLocked("findings"));
    EXPECT_FALSE(card->acceptButton()->isVisibleTo(card));
}

// The backend's newer text arrives after she opened the editor but before her first key: her edit
// wins and the newer text waits as the AI version; an editor she leaves unchanged shows it.
TEST_F(SectionCardUiTest, ATextThatCameWhileTheEditorWasOpenIsOfferedAfterHerEdit)
{
    const QString first = QStringLiteral("Seit drei Tagen Halsschmerzen.");
    const QString newer = QStringLiteral("Seit drei Tagen Halsschmerzen und Schluckbeschwerden.");
    struct Case {
        const char* typed;
        bool escape;  // she leaves with Escape rather than by clicking elsewhere
    };
    // The three cases are an edit closed by a click, the same edit closed with Escape, and no edit
    // at all. Escape keeps her text just as the click does; it does not discard it.
    const Case cases[] = {{" Kein Fieber.", false}, {" Kein Fieber.", true}, {"", false}};
    for (const Case& c : cases) {
        // Each round needs an unlocked section. With a lock left over, the server result below
        // would be parked at once and the moment under test would not arise.
        holder.reset();
        holder.setPatientId("p1");
        holder.setSection("history", first, FieldUpdateSource::system);
        SectionCard* card = make("history", first);
        card->enterEditMode();
        ASSERT_TRUE(test::waitUntil([&] { return card->editor()->hasFocus(); }));
        // The text is inserted into the JSON without escaping, which works because it contains
        // neither quotes nor backslashes. As the section is still unlocked, the result goes
        // straight into the record, behind the open editor.
        holder.applyServerResult(QStringLiteral(R"({"history":"%1"})").arg(newer));
        ASSERT_EQ(holder.state().history, newer) << "the section was not hers yet";
        EXPECT_EQ(card->editor()->toPlainText(), first) << "the open editor keeps its text";

        const QString typed = QString::fromUtf8(c.typed);
        // Puts the cursor at the end so that the typed text is appended; the expectations below
        // compare with the first text plus the typed one.
        card->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(card->editor(), typed);
        if (c.escape)
            QTest::keyClick(card->editor(), Qt::Key_Escape);
        else
            click(card->header());
        ASSERT_FALSE(card->isEditing()) << c.typed;
        // Without an edit nothing competes with the newer text, so it is simply shown: no lock and
        // no offer.
        if (typed.isEmpty()) {
            EXPECT_EQ(card->text(), newer) << "the card shows what the record holds";
            EXPECT_FALSE(protection.isLocked("history"));
            EXPECT_FALSE(card->acceptButton()->isVisibleTo(card));
        } else {
            EXPECT_EQ(holder.state().history, first + typed) << c.typed;
            EXPECT_EQ(card->text(), first + typed);
            EXPECT_TRUE(protection.isLocked("history"));
            // The newer text was already in the record when her edit overwrote it, so it has to be
            // kept as a pending version at that point or it would be lost.
            EXPECT_EQ(protection.state().pendingAiVersions.value("history"), newer) << c.escape;
            ASSERT_TRUE(card->acceptButton()->isVisibleTo(card)) << c.escape;
            card->acceptButton()->click();
            EXPECT_EQ(holder.state().history, newer);
        }
        // Otherwise the old card would stay in the column, connected to the holder, and react to
        // the next round's changes as a second card for the same section.
        delete card;
    }
}

TEST_F(SectionCardUiTest, TheSwipeStartsPastAThirdAndStopsBelowATenth)
{
    SectionCard* card = make("findings", "Befund");
    int starts = 0;
    int stops = 0;
    // Without a re-dictation to start there is no swipe.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(4, card->height() / 2));
    // The event names the left button as held, which makes the move a drag rather than a hover.
    QMouseEvent drag(QEvent::MouseMove, QPointF(card->width() / 2, card->height() / 2), card->mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &drag);
    EXPECT_EQ(card->swipeProgress(), 0);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(card->width() / 2, card->height() / 2));
    // Closes the editor in case the press and release above counted as a click into the text.
    card->commitEdit();
    card->setActions({.startRedictation = [&] { ++starts; }, .stopRedictation = [&] { ++stops; }});
    // Traced in order: 0.25 is below a third and does nothing, 0.35 starts, 0.5 does not start
    // again, 0.20 lies between the two thresholds and changes nothing, 0.09 falls below a tenth
    // and stops. The gap between the thresholds keeps a trembling finger from toggling the
    // recording.
    const std::pair<double, std::pair<int, int>> steps[] = {
        {0.25, {0, 0}}, {0.35, {1, 0}}, {0.5, {1, 0}}, {0.20, {1, 0}}, {0.09, {1, 1}}};
    for (const auto& [progress, counts] : steps) {
        card->onSwipeProgress(progress);
        EXPECT_EQ(starts, counts.first) << progress;
        EXPECT_EQ(stops, counts.second) << progress;
    }
    // The controller reports the end: the card is idle again and can start once more.
    card->setRecordingState(recordingOf(RecordingState::recording, QStringLiteral("findings")));
    card->setRecordingState(RecordingStateData{});
    EXPECT_FALSE(card->isDictating());
    // This state names no section, yet it blocks the card: 0.6 is far past the starting threshold
    // and the count stays at 1.
    card->setRecordingState(recordingOf(RecordingState::waitingForTranscript));
    card->onSwipeProgress(0.6);
    EXPECT_EQ(starts, 1) << "no start while the transcript is awaited";

    // By mouse: a drag past a third starts, letting go springs back and stops; a click still edits.
    card->setRecordingState(RecordingStateData{});
    const int y = card->height() / 2;
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(4, y));
    // Two fifths of the width is 0.4, past the third that starts a re-dictation.
    QTest::mouseMove(card, QPoint(4 + card->width() * 2 / 5, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(4 + card->width() * 2 / 5, y), card->mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(card, &move);
    EXPECT_EQ(starts, 2);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(4 + card->width() * 2 / 5, y));
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(card->swipeProgress(), 0);
    // The release that ends a swipe must not also be taken as a click that opens the editor.
    EXPECT_FALSE(card->isEditing());
    click(card, bodyPoint(card));
    EXPECT_TRUE(card->isEditing());
}

TEST_F(SectionCardUiTest, ASucceededCorrectionIsAnnouncedOnceByTextOrFallback)
{
    // Shortened waits: the fallback announces after 60 ms and the mark disappears after 40 ms,
    // which keeps the pauses below brief.
    SectionCard* card = make("findings", "alt", SectionCardOptions{.successFallback = 60ms, .successMark = 40ms});
    int announced = 0;
    QObject::connect(card, &SectionCard::correctionAnnounced, [&] { ++announced; });
    // Plays one complete re-dictation: swipe, recording, processing, then idle. The success flag
    // arrives with the idle state, which no longer names the section, so the card must remember
    // that the correction was its own.
    const auto run = [&](bool succeeded) {
        card->setActions({.startRedictation = [] {}, .stopRedictation = [] {}});
        card->onSwipeProgress(0.4);
        card->setRecordingState(recordingOf(RecordingState::recording, QStringLiteral("findings")));
        card->setRecordingState(recordingOf(RecordingState::processing, QStringLiteral("findings")));
        EXPECT_TRUE(card->isProcessing());
        card->setRecordingState(recordingOf(RecordingState::idle, std::nullopt, succeeded));
    };
    // Same text back: only the fallback announces.
    run(true);
    // Handles events that are already queued and shows that success alone announces nothing yet;
    // with the text unchanged the card is still waiting for the fallback.
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, 0);
    ASSERT_TRUE(test::waitUntil([&] { return announced == 1; }));
    EXPECT_TRUE(card->isSuccessMarkShown());
    ASSERT_TRUE(test::waitUntil([&] { return !card->isSuccessMarkShown(); }));
    // New text: announced at once, and two quick changes announce once.
    run(true);
    holder.setSection("findings", "neu", FieldUpdateSource::voiceCorrection);
    holder.setSection("findings", "neuer", FieldUpdateSource::voiceCorrection);
    ASSERT_TRUE(test::waitUntil([&] { return announced == 2; }));
    // 100 ms outlast the 60 ms fallback, so a fallback still running after the text's announcement
    // would show up as a third one.
    test::spinFor(100ms);
    EXPECT_EQ(announced, 2);
    // A new re-dictation within the wait cancels the pending mark; a failed one shows none.
    run(true);
    // Starts again before the 60 ms have passed, so the success just reported must not be
    // announced later.
    card->setRecordingState(recordingOf(RecordingState::recording, QStringLiteral("findings")));
    card->setRecordingState(recordingOf(RecordingState::idle, QStringLiteral("history")));
    run(false);
    // 150 ms cover the fallback and the mark together (60 + 40), enough for a wrongly surviving
    // timer to fire.
    test::spinFor(150ms);
    EXPECT_EQ(announced, 2);
}

TEST_F(SectionCardUiTest, WhileASectionIsRedictatedItsLiveTextIsShownWithoutTaps)
{
    SectionCard* card = make("findings", "alt [[Seite: rechts|links]]");
    card->setActions({.startRedictation = [] {}, .stopRedictation = [] {}});
    card->onSwipeProgress(0.4);
    card->setRecordingState(RecordingStateData{}.copyWith(
        {.state = RecordingState::recording, .targetFieldName = QStringLiteral("findings"),
         .fieldCurrentContent = QStringLiteral("neu diktiert [[=5 mm]]")}));
    EXPECT_TRUE(card->readView()->plainText().startsWith("neu diktiert"));
    // A tap refers to a position in the text it was made from. The live text is not what the
    // record holds, so a tap on it could not be applied to the stored section.
    for (const ContentSpan& span : card->readView()->spans())
        EXPECT_FALSE(span.tap.has_value()) << "a live text cannot be tapped";
    card->setRecordingState(RecordingStateData{});
    EXPECT_TRUE(card->readView()->plainText().startsWith("alt"));
}

TEST_F(SectionCardUiTest, ClearingEmptiesTextAndEntriesButLeavesAnEmptyCodeListAlone)
{
    SectionCard* prose = make("therapy", "Ruhe");
    prose->clearOrUndo();
    // Exactly one report with an empty text: clearing goes through the same callback as typing.
    EXPECT_EQ(changes, QStringList{""});
    EXPECT_EQ(holder.state().therapy, "");
    changes.clear();
    SectionCard* empty = make("icd", "[]");
    EXPECT_TRUE(empty->isCodeMode());
    // With nothing to remove the card stays silent; a report would lock an empty section as if the
    // doctor had edited it.
    empty->clearOrUndo();
    EXPECT_TRUE(changes.isEmpty());
    SectionCard* codes = make("ebmleistung", R"([{"code":"03000","description":"Pauschale"}])");
    ASSERT_EQ(codes->codeEntries()->size(), 1);
    codes->clearOrUndo();
    // A cleared code list is reported as empty text, not as "[]". The card remains a code card,
    // since empty text in a code section also parses as an empty list.
    EXPECT_EQ(changes, QStringList{""});
    EXPECT_TRUE(codes->codeEntries()->isEmpty());
}

TEST_F(SectionCardUiTest, TappingAChipFillsItsGap)
{
    SectionCard* card = make("findings", "Seite [[Seite: rechts|links]], Weite [[=12 mm]]");
    SectionReadView* view = card->readView();
    const QList<ContentSpan> spans = view->spans();
    int option = -1;
    int filled = -1;
    // Takes the first option chip, "rechts", and the filled chip. Indexes are searched for because
    // one gap with two alternatives yields several spans, including the separator between them.
    for (int i = 0; i < spans.size(); ++i) {
        if (spans[i].chip == PlaceholderChipKind::option && option < 0)
            option = i;
        if (spans[i].chip == PlaceholderChipKind::filled)
            filled = i;
    }
    ASSERT_GE(option, 0);
    ASSERT_GE(filled, 0);
    // The filled gap already has a value and is not counted, which leaves the side choice.
    EXPECT_EQ(card->gapsChip()->count(), 1);
    QRect chip = view->chipRect(option);
    ASSERT_FALSE(chip.isEmpty());
    // The click goes to the card, with the chip's place translated into card coordinates, so the
    // card's own decision between chip and text is tested.
    QTest::mouseClick(card, Qt::LeftButton, {}, view->mapTo(card, chip.center()));
    EXPECT_FALSE(card->isEditing()) << "a chip is no click into the text";
    EXPECT_EQ(holder.state().findings, "Seite rechts, Weite [[=12 mm]]");
    EXPECT_FALSE(card->gapsChip()->isVisibleTo(card));

    // The filled gap asks, with its value in the field.
    const int filledNow = int(card->readView()->spans().size()) - 1;
    chip = card->readView()->chipRect(filledNow);
    ASSERT_FALSE(chip.isEmpty());
    QTest::mouseClick(card, Qt::LeftButton, {}, card->readView()->mapTo(card, chip.center()));
    TemplateGapDialog* dialog = nullptr;
    // The dialog opens through the event loop; the wait also stores the pointer it finds for use
    // below.
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = card->findChild<TemplateGapDialog*>()) && dialog->isVisible(); }));
    EXPECT_EQ(dialog->field()->text(), "12 mm");
    // Blanks alone count as an empty answer, so the gap keeps its value and its brackets.
    dialog->field()->setText("  ");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    test::spinFor(20ms);
    EXPECT_EQ(holder.state().findings, "Seite rechts, Weite [[=12 mm]]") << "an empty answer changes nothing";
    chip = card->readView()->chipRect(filledNow);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->readView()->mapTo(card, chip.center()));
    ASSERT_TRUE(test::waitUntil([&] {
        // The first dialog may still be a child of the card, so the newest one is taken.
        const auto dialogs = card->findChildren<TemplateGapDialog*>();
        return !dialogs.isEmpty() && (dialog = dialogs.last())->isVisible();
    }));
    // The trailing blank is trimmed, and the answer replaces the whole gap including its brackets,
    // leaving plain text.
    dialog->field()->setText("14 mm ");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return holder.state().findings == "Seite rechts, Weite 14 mm"; }));
}

TEST_F(SectionCardUiTest, CodeRowsEditAndPublishWithTheHiddenEntriesKept)
{
    // The second code only a statutory billing rule brought in: hidden for a private patient, kept.
    const QString text = R"([{"code":"J03.9","description":"Tonsillitis"},{"code":"Z01.1","description":"EBM"}])";
    SectionCard* card = make("icd", text);
    SectionCardInputs inputs;
    inputs.patientType = PatientType::privat;
    inputs.provenance = {{"Z01.1", IcdProvenanceEntry{"ebm:03000", "ebm:03000"}}};
    card->setInputs(inputs);
    // The indexes refer to the full list of entries, not to visible rows: entry 0 is shown and
    // entry 1 is held back.
    ASSERT_EQ(card->entryList()->shownIndexes(), QList<int>{0});
    EXPECT_EQ(card->entryList()->rowText(0), "J03.9: Tonsillitis");
    // A recording tick leaves the rows (and the one under the pointer) as they are.
    QWidget* shownRow = card->entryList()->rowWidget(0);
    card->setRecordingState(recordingOf(RecordingState::recording));
    // Compares the widget itself, not its text: a rebuilt row could look the same and still lose
    // the hover state.
    EXPECT_EQ(card->entryList()->rowWidget(0), shownRow);

    card->enterEditMode();
    SectionCodeEditor* editor = card->codeEditor();
    ASSERT_EQ(editor->rowCount(), 1);
    EXPECT_TRUE(editor->hasHeader());
    QLineEdit* code = editor->codeField(0);
    code->setFocus();
    QTest::keyClick(code, Qt::Key_Return);
    // Code and description filled: Enter adds a row after the last and focuses it.
    ASSERT_TRUE(test::waitUntil([&] { return editor->rowCount() == 2 && editor->codeField(1)->hasFocus(); }));
    QTest::keyClicks(editor->codeField(1), "H66.9");
    // One visible entry, one hidden and the new one make three: the editor works on the full list
    // although it displays just two rows.
    EXPECT_EQ(card->codeEntries()->size(), 3);
    EXPECT_TRUE(holder.state().icd.contains("Z01.1")) << holder.state().icd.toStdString();
    EXPECT_TRUE(holder.state().icd.contains("H66.9"));
    editor->removeButton(0)->click();
    EXPECT_FALSE(holder.state().icd.contains("J03.9"));
    EXPECT_TRUE(holder.state().icd.contains("Z01.1")) << "a hidden entry was dropped";
    // Rows move up after a removal, so row 0 was J03.9 before and is H66.9 now. The editor closes
    // when no visible row is left, even though the hidden entry remains in the record.
    editor->removeButton(0)->click();
    EXPECT_FALSE(card->isEditing()) << "removing the last row closes the editor";
    EXPECT_EQ(parseCodeEntries(holder.state().icd), (QList<CodeEntry>{{"Z01.1", "EBM"}}));

    // An empty list opens straight into the editor, without its column header.
    SectionCard* empty = make("ebmleistung", "[]");
    EXPECT_TRUE(empty->codeEditor()->isVisibleTo(empty));
    EXPECT_FALSE(empty->codeEditor()->hasHeader());
}

// Supplies a two-code catalogue from memory, whatever path is asked for, so the test does not
// depend on the real catalogue's content.
QCoro::Task<CatalogFileBytes> ebmRules(QString)
{
    co_return CatalogFileBytes{QByteArray(R"({"codes":{"03000":{"name":"Versichertenpauschale"},)"
                                          R"("09320":{"name":"Tympanometrie"}}})"),
                               QString()};
}

TEST_F(SectionCardUiTest, ATypedCodeTakesItsCatalogueNameUnlessTheDoctorWroteOne)
{
    BillingCodeCatalog ebm(QStringLiteral("ebm.json"), &ebmRules);
    // The names must be loaded before the first key press, because the lookup happens when Enter
    // is handled.
    ASSERT_TRUE(test::await(ebm.ensureLoaded()).has_value());
    // The third matcher slot is the one for this section; the others stay empty.
    SectionCard* card = make("ebmleistung", R"([{"code":"09320","description":"eigene Notiz"}])",
                             SectionCardOptions{.matchers = {nullptr, nullptr, &ebm, nullptr}});
    card->enterEditMode();
    SectionCodeEditor* editor = card->codeEditor();
    ASSERT_EQ(editor->rowCount(), 1);
    editor->codeField(0)->setFocus();
    // The catalogue knows this code as "Tympanometrie", so the check below shows that a filled
    // description is not overwritten.
    QTest::keyClick(editor->codeField(0), Qt::Key_Return);
    EXPECT_EQ(editor->descriptionField(0)->text(), "eigene Notiz") << "the doctor's own text stays";
    ASSERT_TRUE(test::waitUntil([&] { return editor->rowCount() == 2 && editor->codeField(1)->hasFocus(); }));
    QTest::keyClicks(editor->codeField(1), "03000");
    // Enter fills the empty description from the catalogue, and the name is published to the
    // record together with the code.
    QTest::keyClick(editor->codeField(1), Qt::Key_Return);
    EXPECT_EQ(editor->descriptionField(1)->text(), "Versichertenpauschale");
    EXPECT_EQ(parseCodeEntries(holder.state().ebmleistung),
              (QList<CodeEntry>{{"09320", "eigene Notiz"}, {"03000", "Versichertenpauschale"}}));
    // An unknown code keeps the row as typed; with the description empty Enter moves there.
    ASSERT_TRUE(test::waitUntil([&] { return editor->rowCount() == 3 && editor->codeField(2)->hasFocus(); }));
    QTest::keyClicks(editor->codeField(2), "99999");
    QTest::keyClick(editor->codeField(2), Qt::Key_Return);
    EXPECT_TRUE(editor->descriptionField(2)->hasFocus());
    // No new row is added while the current one still lacks a description.
    EXPECT_EQ(editor->rowCount(), 3);
}

TEST_F(SectionCardUiTest, TheIcdCardLoadsItsCatalogue)
{
    AssetIcdCatalog catalogue;
    ASSERT_FALSE(catalogue.isLoaded());
    // Creating the card is the only thing here that can start the loading; the catalogue was
    // checked to be unloaded just before.
    make("icd", "[]", SectionCardOptions{.matchers = {nullptr, &catalogue, nullptr, nullptr}});
    ASSERT_TRUE(test::waitUntil([&] { return catalogue.isLoaded(); }));
    EXPECT_TRUE(catalogue.lookup("J03.9").has_value());
}

TEST_F(SectionCardUiTest, TheVoiceModeAddressingTheCardShowsItsHint)
{
    SectionCard* card = make("findings", "Befund");
    SectionCardInputs inputs;
    // The mode names the section it addresses, and the card compares that name with its own key.
    inputs.voiceMode = {VoiceMode::directed, QStringLiteral("findings")};
    card->setInputs(inputs);
    EXPECT_TRUE(card->voiceHint()->isVisibleTo(card));
    EXPECT_TRUE(card->voiceHint()->text().contains("Diktiermodus"));
    inputs.voiceMode = {VoiceMode::editing, QStringLiteral("findings")};
    card->setInputs(inputs);
    EXPECT_TRUE(card->voiceHint()->text().contains("Korrigiermodus"));
    // A throwaway card without any voice mode supplies the normal border colour, so the test does
    // not fix a colour value.
    EXPECT_NE(card->borderColour(), SectionCard(QStringLiteral("x"), {}, {}, {}).borderColour());
    inputs.voiceMode = {VoiceMode::directed, QStringLiteral("history")};
    card->setInputs(inputs);
    EXPECT_FALSE(card->voiceHint()->isVisibleTo(card));
}

TEST_F(SectionCardUiTest, ControlsWithoutTheirActionStayHidden)
{
    SectionCard* card = make("findings", "Befund");
    // Hovering is simulated with an event because the real pointer's position is not under the
    // test's control.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(card, &enter);
    // Settled first, so that the hidden buttons below can only be due to their missing actions and
    // not to missing hover.
    ASSERT_TRUE(card->isHovered());
    EXPECT_FALSE(card->retryButton()->isVisibleTo(card));
    EXPECT_FALSE(card->copyButton()->isVisibleTo(card));
    EXPECT_FALSE(card->clearButton()->isVisibleTo(card));
    int cleared = 0;
    card->setActions({.retry = [] {}, .copy = [] {}, .clear = [&] { ++cleared; }});
    EXPECT_TRUE(card->retryButton()->isVisibleTo(card));
    EXPECT_TRUE(card->copyButton()->isVisibleTo(card));
    card->clearButton()->click();
    EXPECT_EQ(cleared, 1);
    // Without content neither copy nor clear; retry stays.
    SectionCard* empty = make("therapy", "");
    empty->setActions({.retry = [] {}, .copy = [] {}, .clear = [] {}});
    QApplication::sendEvent(empty, &enter);
    EXPECT_TRUE(empty->retryButton()->isVisibleTo(empty));
    EXPECT_FALSE(empty->copyButton()->isVisibleTo(empty));
    EXPECT_FALSE(empty->clearButton()->isVisibleTo(empty));
    EXPECT_EQ(card->copyText(), "Befund");
}

TEST_F(SectionCardUiTest, TheReadViewTakesTheHeightOfItsTextAtEveryWidth)
{
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Trommelfell reizlos, Gehörgang frei, Rachen [[Seite: rechts|links]] gerötet. ");
    SectionCard* card = make("findings", text);
    // Below the card the column's free space, so that the card keeps the height it asks for.
    column->addStretch(1);
    // The width first shrinks and then grows, so the height has to follow in both directions.
    for (const int width : {600, 300, 900}) {
        window.resize(width, 2000);
        ASSERT_TRUE(test::waitUntil([&] {
            SectionReadView* view = card->readView();
            // The height has to match the text at the view's current width. When the window
            // narrows, the width condition also rejects a view that is still laid out as wide as
            // before.
            return view->height() == view->heightForWidth(view->width()) && view->width() < width;
        })) << width << ": " << card->readView()->width() << "x" << card->readView()->height() << " needs "
            << card->readView()->heightForWidth(card->readView()->width());
    }
}

TEST_F(SectionCardUiTest, TheEditorColoursGapsAcrossLines)
{
    SectionCard* card = make("findings", "Wert [[=12 mm]] und [[Seite:\nrechts|links]] frei");
    card->enterEditMode();
    const QTextDocument* document = card->editor()->document();
    const auto formatsOf = [&](int blockNumber) {
        QStringList out;
        const QTextBlock block = document->findBlockByNumber(blockNumber);
        // Gap colours are laid over the text as layout formats and are not part of the characters'
        // own formats, so they are read from the block's layout. Each entry reads start+length and
        // colour, counted within its line.
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            out << QStringLiteral("%1+%2 %3").arg(range.start).arg(range.length).arg(range.format.foreground().color().name());
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !formatsOf(0).isEmpty(); }));
    // "Wert " takes 5 characters and the filled gap 10, so it is 5+10; after " und " the open gap
    // begins at 20 and covers the 8 characters of "[[Seite:". The rest, "rechts|links]]", is 14
    // characters from the start of the next line, so the colouring must carry over the line break.
    EXPECT_EQ(formatsOf(0), (QStringList{"5+10 #0f6e56", "20+8 #8a5a00"}));
    EXPECT_EQ(formatsOf(1), (QStringList{"0+14 #8a5a00"}));
}

TEST_F(SectionCardUiTest, HugeSectionsAndPastesAreShownWhole)
{
    QString huge;
    huge.reserve(1 << 20);
    // Each line has 51 characters and one gap, so about a million characters hold some 20,000
    // gaps, far above the 1000 checked below.
    while (huge.size() < (1 << 20))
        huge += QStringLiteral("Zeile mit [[Seite: rechts|links]] und **Betonung**\n");
    // The record must hold the text as well: edits in the other card below fire the holder's
    // change signal, which hands this card the stored section again.
    holder.setSection("history", huge, FieldUpdateSource::system);
    SectionCard* card = make("history", huge);
    EXPECT_EQ(card->text(), huge.trimmed());
    EXPECT_GT(card->gapsChip()->count(), 1000);
    // Not JSON in a code section: shown as prose, nothing lost.
    SectionCard* codes = make("icd", "J03.9 Tonsillitis, bitte prüfen");
    EXPECT_FALSE(codes->isCodeMode());
    EXPECT_EQ(codes->readView()->plainText(), "J03.9 Tonsillitis, bitte prüfen");

    SectionCard* other = make("therapy", "");
    other->enterEditMode();
    const QString paste(100000, u'x');
    // Inserting at the cursor behaves like a paste and has to be reported as an edit, in contrast
    // to text the card receives from the record.
    other->editor()->insertPlainText(paste);
    EXPECT_EQ(changes.last().size(), 100000);
    other->commitEdit();
    EXPECT_EQ(holder.state().therapy, paste);
    EXPECT_EQ(card->text(), huge.trimmed());
}

TEST(SectionCardCodeMatcherTest, EachCodeSectionHasItsCatalogue)
{
    // The catalogues are never loaded here; the choice depends on the section key and is checked
    // by address.
    BillingCodeCatalog ebm(QStringLiteral(":/none/ebm.json"));
    BillingCodeCatalog goae(QStringLiteral(":/none/goae.json"));
    AssetIcdCatalog icd(QStringLiteral(":/none/icd.json"));
    const SectionCodeMatchers matchers{nullptr, &icd, &ebm, &goae};
    // No register vocabulary: the ICD-10-GM catalogue serves the ICD card.
    EXPECT_EQ(SectionCard::codeMatcherFor("icd", matchers), &icd);
    EXPECT_EQ(SectionCard::codeMatcherFor("ebmleistung", matchers), &ebm);
    EXPECT_EQ(SectionCard::codeMatcherFor("privatleistung", matchers), &goae);
    EXPECT_EQ(SectionCard::codeMatcherFor("therapy", matchers), nullptr);
    // Without matchers passed in, the shared catalogue instance is used.
    EXPECT_EQ(SectionCard::codeMatcherFor("ebmleistung"), &BillingCodeCatalog::ebm());
}

TEST(SectionCardPiecesTest, PlaceholderCurvesStayInTheirRanges)
{
    EXPECT_DOUBLE_EQ(EmptyRecordingPlaceholder::barHeight(0, 0), 6);
    EXPECT_DOUBLE_EQ(EmptyRecordingPlaceholder::barHeight(0, 0.5), 32);
    // Bar 10 at phase 0 is as high as bar 0 at phase 0.5: the bars run through the same range from
    // 6 to 32, shifted against each other so that they form a wave.
    EXPECT_DOUBLE_EQ(EmptyRecordingPlaceholder::barHeight(10, 0), 32);
    EXPECT_DOUBLE_EQ(EmptyRecordingPlaceholder::glowScale(0), 1);
    EXPECT_DOUBLE_EQ(EmptyRecordingPlaceholder::glowScale(0.5), 1.18);
    // The glow's opacity runs between 0.126 and 0.18, that is 70 to 100 percent of its peak; the
    // tolerance absorbs rounding in the multiplication.
    EXPECT_NEAR(EmptyRecordingPlaceholder::glowOpacity(0), 0.126, 1e-9);
    EXPECT_NEAR(EmptyRecordingPlaceholder::glowOpacity(0.5), 0.18, 1e-9);
    VoiceModeHintLine line;
    line.setHint("Sagen Sie fertig", Qt::red, std::nullopt);
    EXPECT_TRUE(line.text().startsWith("- <i>"));
}

}  // namespace
}  // namespace nuvra
