/*
 * Draws a conversation transcript, with the final text followed by fainter temporary text, and
 * lets the user search, step through matches and copy it. The free functions work on plain strings
 * and values, so the offset arithmetic stays apart from the widgets. New inputs pass through
 * joinText, findMatches and render in that order, because matches are offsets into the joined text
 * and drawing needs both. The document holds the raw inputs normally and the joined text during a
 * search, and shownSearch_ records which. Redraws raise rendering_ so that their own scrolling
 * isn't taken for the user's.
 */
#include "conversation/transcript_panel.h"

#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"
#include "patients/usage_events_service.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QResizeEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvra {

namespace {

const QStringList& speakerPrefixes()
{
    static const QStringList prefixes = {QStringLiteral("Doc:"), QStringLiteral("Pat:"), QStringLiteral("Arzt:"),
                                         QStringLiteral("Patient:")};
    return prefixes;
}

constexpr int kAudioQualityLimit = 15;
constexpr double kChatMinWidth = 520.0;

// Counts occurrences that don't overlap, since the scan resumes behind the whole marker. The
// comparison is case-sensitive.
qsizetype countOccurrences(const QString& text, QLatin1StringView marker)
{
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size()))
        ++count;
    return count;
}

}  // namespace

// Puts a blank line before each speaker prefix that has text in front of it, replacing the
// whitespace there, so "Hi Doc: x" becomes "Hi\n\nDoc: x". A prefix at the very start stays put,
// and one already preceded by a blank line comes out the same. If position is given, it is
// rewritten to point at the same place in the result.
QString applySpeakerParagraphs(const QString& text, qsizetype* position)
{
    QString current = text;
    // Each prefix gets its own pass over the previous pass's output, so position has to be carried
    // over at the end of every pass.
    for (const QString& prefix : speakerPrefixes()) {
        const QRegularExpression pattern(QStringLiteral("([^\\n])\\s*") + QRegularExpression::escape(prefix));
        QString out;
        out.reserve(current.size() + 64);
        qsizetype copied = 0;
        // Net growth of the output from the matches handled so far. Added to an offset in the
        // input, it gives the offset in the output.
        qsizetype shift = 0;
        std::optional<qsizetype> moved;
        auto it = pattern.globalMatch(current);
        // Traced for "Hi Doc: x" with position 3: the match covers 1 to 7 and outStart is 1. The
        // prefix begins at 7 - 4 = 3, so position moves to 1 + 3 + 0 = 4, where "Doc:" now starts.
        // The match grows from 6 to 7 characters, so shift becomes 1.
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype start = match.capturedStart();
            const qsizetype end = match.capturedEnd();
            out += QStringView(current).mid(copied, start - copied);
            const qsizetype outStart = out.size();
            out += match.captured(1);
            out += QStringLiteral("\n\n");
            out += prefix;
            if (position && !moved) {
                // The first match that ends behind position settles it, using the shift of the
                // earlier matches only. That is why shift is updated after this block.
                if (*position <= start) {
                    moved = *position + shift;
                } else if (*position < end) {
                    // Inside the spaces before the prefix: to where the prefix now begins.
                    const qsizetype prefixAt = end - prefix.size();
                    // The 3 stands for the kept character and the two newlines. The max sends a
                    // position within the removed whitespace to the start of the prefix, while one
                    // inside the prefix keeps its distance from that start.
                    moved = outStart + 3 + std::max<qsizetype>(0, *position - prefixAt);
                }
            }
            shift += (out.size() - outStart) - (end - start);
            copied = end;
        }
        out += QStringView(current).mid(copied);
        // With no value in moved, position lies behind the last match or there was no match, so
        // the whole shift applies.
        if (position)
            *position = moved.value_or(*position + shift);
        current = std::move(out);
    }
    return current;
}

// Returns the ascending start offsets of the query, ignoring case. The search advances by one
// character, so overlapping hits count too: "aa" in "aaa" gives 0 and 1. An empty query gives no
// positions.
QList<qsizetype> findMatchPositions(const QString& text, const QString& query)
{
    QList<qsizetype> positions;
    if (query.isEmpty())
        return positions;
    for (qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(query, at + 1, Qt::CaseInsensitive))
        positions.append(at);
    return positions;
}

int countAudioQualityMarkers(const QString& transcript)
{
    if (transcript.isEmpty())
        return 0;
    return int(countOccurrences(transcript, QLatin1StringView("UNKLAR")) +
               countOccurrences(transcript, QLatin1StringView("INCOMPREHENSIBLE")));
}

// The limit itself is still accepted: 15 markers give no warning, 16 do.
bool hasAudioQualityWarning(const QString& transcript)
{
    return !transcript.isEmpty() && countAudioQualityMarkers(transcript) > kAudioQualityLimit;
}

// Looks the code up in lower case, so "TR" finds the Turkish text. A missing language or a code
// without an entry, such as one with a region suffix, falls back to English.
QString translationUnavailableText(const std::optional<QString>& language)
{
    static const QHash<QString, QString> texts = {
        {QStringLiteral("tr"), QStringLiteral("Çeviri şu anda kullanılamıyor.")},
        {QStringLiteral("ar"), QStringLiteral("الترجمة غير متاحة حاليًا.")},
        {QStringLiteral("ru"), QStringLiteral("Перевод сейчас недоступен.")},
        {QStringLiteral("uk"), QStringLiteral("Переклад наразі недоступний.")},
        {QStringLiteral("pl"), QStringLiteral("Tłumaczenie jest obecnie niedostępne.")},
        {QStringLiteral("en"), QStringLiteral("Translation is currently unavailable.")},
        {QStringLiteral("ro"), QStringLiteral("Traducerea nu este disponibilă momentan.")},
        {QStringLiteral("fa"), QStringLiteral("ترجمه در حال حاضر در دسترس نیست.")},
    };
    const QString code = language.value_or(QString()).toLower();
    return texts.value(code, texts.value(QStringLiteral("en")));
}

// True as soon as the session is active, has turns or holds any German text, final or partial. A
// missing "de" channel reads as a default-constructed one and isn't added to the session.
bool translationHasContent(const TranslationSession& session)
{
    const TranslationChannel german = session.channels.value(QStringLiteral("de"));
    return session.active || !session.allTurns().isEmpty() || !german.finalText.isEmpty() || !german.partialText.isEmpty();
}

bool isGermanViewActive(TranscriptView view, const TranslationSession& session)
{
    return view == TranscriptView::german && translationHasContent(session);
}

// Only the presence of a language is tested, so an empty string still counts as one.
bool isChatViewActive(TranscriptView view, const std::optional<QString>& patientLanguage)
{
    return view == TranscriptView::chat && patientLanguage.has_value();
}

// Widens the panel only while the chat view is active: a stored 400 gives 520 there and 400
// elsewhere. The stored width isn't changed, so leaving the chat brings it back.
double sidePanelWidth(const ConversationViewState& state, const std::optional<QString>& patientLanguage)
{
    const double width = state.sidePanelWidth;
    return isChatViewActive(state.transcriptView, patientLanguage) ? std::max(width, kChatMinWidth) : width;
}

// Splits the text into consecutive spans without gaps or overlaps, styled as plain or matched text
// before or behind the boundary. The matches must be in ascending order, since drawn only moves
// forward.
QList<TranscriptSpan> transcriptSearchSpans(qsizetype textLength, qsizetype boundary, const QList<qsizetype>& matches,
                                            qsizetype queryLength, int current)
{
    QList<TranscriptSpan> spans;
    // Emits unmatched text and cuts it at the boundary if it crosses it: with boundary 10, the
    // range 6 to 14 becomes 6 to 10 as base and 10 to 14 as temporary.
    const auto plain = [&](qsizetype from, qsizetype to) {
        if (from >= to)
            return;
        if (to <= boundary) {
            spans.append({from, to - from, TranscriptStyle::base});
        } else if (from >= boundary) {
            spans.append({from, to - from, TranscriptStyle::temporary});
        } else {
            spans.append({from, boundary - from, TranscriptStyle::base});
            spans.append({boundary, to - boundary, TranscriptStyle::temporary});
        }
    };
    qsizetype drawn = 0;
    for (int i = 0; i < matches.size(); ++i) {
        const qsizetype at = matches[i];
        // An overlapping match keeps only the part not yet drawn. For "aa" in "aaa", the match at
        // 0 takes 0 to 2 and the match at 1 is left with 2 to 3.
        const qsizetype start = std::max(at, drawn);
        const qsizetype end = std::min(at + queryLength, textLength);
        if (end <= start)
            continue;
        plain(drawn, start);
        // The style follows the match's own start, not the trimmed one, so a match that straddles
        // the boundary counts as final text. The current match takes precedence over both.
        const TranscriptStyle style = i == current ? TranscriptStyle::currentMatch
                                      : at >= boundary ? TranscriptStyle::temporaryMatch
                                                       : TranscriptStyle::match;
        spans.append({start, end - start, style});
        drawn = end;
    }
    plain(drawn, textLength);
    return spans;
}

// --- panel ----------------------------------------------------------------------------------------

int transcriptTextHeightCap(int availableHeight)
{
    if (availableHeight <= 0)
        return QWIDGETSIZE_MAX;
    return std::max(0, availableHeight * 9 / 10 - 60);
}

void TranscriptPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    text_->setMaximumHeight(transcriptTextHeightCap(height()));
}

TranscriptPanel::TranscriptPanel(PatientId patientId, QWidget* parent) : QFrame(parent), patientId_(std::move(patientId))
{
    setObjectName(QStringLiteral("transcriptPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    loading_ = new QProgressBar(this);
    loading_->setObjectName(QStringLiteral("transcriptLoading"));
    // An empty range turns the bar into a busy indicator without a percentage.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedSize(48, 6);
    layout->addWidget(loading_, 0, Qt::AlignCenter);

    listening_ = new QLabel(this);
    listening_->setObjectName(QStringLiteral("transcriptListening"));
    listening_->setAlignment(Qt::AlignCenter);
    layout->addWidget(listening_, 0, Qt::AlignCenter);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("transcriptCard"));
    card_->setStyleSheet(QStringLiteral("QFrame#transcriptCard { background: rgba(255,255,255,0.7); border-radius: 12px; }"));
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(10, 10, 10, 8);
    cardLayout->setSpacing(6);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(4);
    search_ = new QLineEdit(card_);
    search_->setObjectName(QStringLiteral("transcriptSearch"));
    // These texts stay as they are in every interface language.
    search_->setPlaceholderText(QStringLiteral("Text suchen..."));
    search_->setFixedHeight(36);
    search_->addAction(theme::icon(QStringLiteral("search"), theme::kSecondaryText), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(theme::inputStyle());
    // Lets eventFilter see Enter and Escape before the line edit does.
    search_->installEventFilter(this);
    bar->addWidget(search_, 1);
    counter_ = new QLabel(card_);
    counter_->setObjectName(QStringLiteral("matchCounter"));
    counter_->setFont(theme::font(10));
    bar->addWidget(counter_);
    previous_ = new QToolButton(card_);
    previous_->setObjectName(QStringLiteral("previousMatch"));
    previous_->setIcon(theme::icon(QStringLiteral("up")));
    previous_->setToolTip(QStringLiteral("Vorheriges"));
    previous_->setAccessibleName(previous_->toolTip());
    previous_->setAutoRaise(true);
    bar->addWidget(previous_);
    next_ = new QToolButton(card_);
    next_->setObjectName(QStringLiteral("nextMatch"));
    next_->setIcon(theme::icon(QStringLiteral("down")));
    next_->setToolTip(QStringLiteral("Nächstes"));
    next_->setAccessibleName(next_->toolTip());
    next_->setAutoRaise(true);
    bar->addWidget(next_);
    cardLayout->addLayout(bar);

    text_ = new QPlainTextEdit(card_);
    text_->setObjectName(QStringLiteral("transcriptView"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }").arg(theme::kText.name()));
    cardLayout->addWidget(text_, 1);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    copy_ = new QToolButton(card_);
    copy_->setObjectName(QStringLiteral("copyTranscript"));
    copy_->setIcon(theme::icon(QStringLiteral("copy")));
    copy_->setToolTip(QStringLiteral("Copy to clipboard"));
    copy_->setAccessibleName(copy_->toolTip());
    copy_->setAutoRaise(true);
    footer->addWidget(copy_);
    cardLayout->addLayout(footer);
    layout->addWidget(card_, 1);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = text;
        findMatches();
        render();
    });
    connect(next_, &QToolButton::clicked, this, &TranscriptPanel::nextMatch);
    connect(previous_, &QToolButton::clicked, this, &TranscriptPanel::previousMatch);
    connect(copy_, &QToolButton::clicked, this, &TranscriptPanel::copyTranscript);
    // While recording the view follows the end, unless the doctor scrolled away from it.
    connect(text_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!rendering_)
            followEnd_ = value >= text_->verticalScrollBar()->maximum() - 4;
    });
    // The range can still grow after a redraw, for example when the text is laid out anew, so the
    // end is followed here as well. During a search the view stays at the current match instead.
    connect(text_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (followEnd_ && inputs_.isRecording && !shownSearch_) {
            rendering_ = true;
            text_->verticalScrollBar()->setValue(maximum);
            rendering_ = false;
        }
    });
    // The font is set before the first drawing. setBodyTextSize redraws only once inputs have
    // arrived, so the constructor draws the empty state itself.
    setBodyTextSize(14);
    joinText();
    render();
}

// Sets the text size in pixels, where zero or less means 14. It goes into the document's default
// font, because the formats used by render carry no size of their own.
void TranscriptPanel::setBodyTextSize(int pixels)
{
    textSize_ = pixels > 0 ? pixels : 14;
    QFont font = theme::font(10);
    font.setPixelSize(textSize_);
    font.setWeight(QFont::Normal);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    text_->document()->setDefaultFont(font);
    QFont italic = font;
    italic.setItalic(true);
    listening_->setFont(italic);
    if (hasInputs_)
        render();
}

// Redraws only if something shown has changed, because a redraw rebuilds the document and drops
// the user's text selection. Changed text restarts the search at the first match, while a mere
// state change keeps the current one.
void TranscriptPanel::setInputs(const TranscriptPanelInputs& inputs)
{
    const bool textChanged = !hasInputs_ || inputs.transcript != inputs_.transcript ||
                             inputs.temporaryTranscript != inputs_.temporaryTranscript;
    const bool stateChanged = !hasInputs_ || inputs.isRecording != inputs_.isRecording ||
                              inputs.isConnecting != inputs_.isConnecting || inputs.isProcessing != inputs_.isProcessing ||
                              inputs.isPageLoading != inputs_.isPageLoading;
    // Must come before joinText and render, which read inputs_ and not the argument.
    inputs_ = inputs;
    hasInputs_ = true;
    if (textChanged) {
        joinText();
        findMatches();
        render();
    } else if (stateChanged) {
        render();
    }
}

// Builds the text that search and copy work on, and the offset where its temporary part begins.
// With only temporary text the boundary is 0, and with only final text it is the end.
void TranscriptPanel::joinText()
{
    const QString& transcript = inputs_.transcript;
    const QString& temporary = inputs_.temporaryTranscript;
    QString raw;
    qsizetype start = 0;
    if (!transcript.isEmpty() && !temporary.isEmpty()) {
        raw = transcript + QStringLiteral("\n\n") + temporary;
        // Counts the two separating newlines as part of the final text, so the boundary falls on
        // the first temporary character.
        start = transcript.size() + 2;
    } else if (!transcript.isEmpty()) {
        raw = transcript;
        start = transcript.size();
    } else {
        raw = temporary;
    }
    // The boundary follows the paragraphs inserted before it: the true end of the transcript part.
    boundary_ = start;
    joined_ = applySpeakerParagraphs(raw, &boundary_);
}

void TranscriptPanel::findMatches()
{
    // Read from the box itself, so query_ is current whichever path leads here.
    query_ = search_->text();
    matches_ = findMatchPositions(joined_, query_);
    // -1 means there is no match; otherwise current_ is a valid index into matches_.
    current_ = matches_.isEmpty() ? -1 : 0;
}

void TranscriptPanel::nextMatch()
{
    if (matches_.isEmpty())
        return;
    current_ = (current_ + 1) % int(matches_.size());
    showMatches();
}

// Adding count before the remainder keeps the value from going negative: with 3 matches, stepping
// back from 0 gives (0 + 3 - 1) % 3 = 2.
void TranscriptPanel::previousMatch()
{
    if (matches_.isEmpty())
        return;
    const int count = int(matches_.size());
    current_ = (current_ + count - 1) % count;
    showMatches();
}

// Clearing a filled box already resets the search through textChanged. An empty box emits no
// signal, so the state is reset and drawn here too.
void TranscriptPanel::clearSearch()
{
    search_->clear();
    query_.clear();
    matches_.clear();
    current_ = -1;
    render();
}

// Copies the joined text with its speaker paragraphs and the temporary part, even while the view
// shows the raw inputs. The usage event carries the text's length, not the text.
void TranscriptPanel::copyTranscript()
{
    QApplication::clipboard()->setText(joined_);
    logUsageEvent(json::Object{{QStringLiteral("event_type"), QStringLiteral("copy_field")},
                               {QStringLiteral("patient_id"), patientId_ ? patientId_() : QString()},
                               {QStringLiteral("category"), QStringLiteral("transcript")},
                               {QStringLiteral("char_count"), qint64(joined_.size())}});
    showSnackBar(this, QStringLiteral("Transcript copied to clipboard"), SnackBarColour::neutral, std::chrono::seconds(2));
}

// Enter steps forward through the matches and Shift+Enter back. Returning true consumes the key,
// so neither the line edit nor a surrounding window acts on it. Escape is consumed only while
// there is text to clear; otherwise it passes on.
bool TranscriptPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                previousMatch();
            else
                nextMatch();
            return true;
        }
        if (key->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
            clearSearch();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TranscriptPanel::updateSearchBar()
{
    const bool any = !matches_.isEmpty();
    counter_->setVisible(any);
    previous_->setVisible(any);
    next_->setVisible(any);
    // current_ counts from zero, the display from one: the first of three matches reads "1 / 3".
    if (any)
        counter_->setText(QStringLiteral("%1 / %2").arg(current_ + 1).arg(matches_.size()));
}

// Shows one of three states: the loading bar, the listening label or the card with the text. When
// there is no text and nothing is loading or running, all three stay hidden. The document is then
// rebuilt from scratch and the scroll position restored.
void TranscriptPanel::render()
{
    const bool empty = joined_.isEmpty();
    const bool busy = inputs_.isRecording || inputs_.isConnecting || inputs_.isProcessing;
    loading_->setVisible(empty && inputs_.isPageLoading);
    listening_->setVisible(empty && !inputs_.isPageLoading && busy);
    // isVisibleTo asks whether the label would show along with the panel, so the text is set even
    // if the panel itself isn't on screen yet.
    if (listening_->isVisibleTo(this))
        listening_->setText(AppTranslator::of(this).translate("ui.listening"));
    card_->setVisible(!empty);
    updateSearchBar();

    QScrollBar* bar = text_->verticalScrollBar();
    // Both values have to be read before the document is cleared, since clearing it moves the
    // scroll bar.
    const int before = bar->value();
    const bool follow = followEnd_ || before >= bar->maximum() - 4;
    // Keeps valueChanged from overwriting followEnd_ while the text is rebuilt, so the user's
    // choice to follow or not survives the redraw.
    rendering_ = true;
    QTextDocument* document = text_->document();
    QTextCharFormat base;
    base.setForeground(theme::kText);
    QTextCharFormat temporary;
    QColor faded = theme::kText;
    faded.setAlphaF(0.6f);
    temporary.setForeground(faded);
    temporary.setFontItalic(true);
    QTextBlockFormat block;
    block.setLineHeight(145, QTextBlockFormat::ProportionalHeight);

    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setBlockFormat(block);
    // Set before the text is inserted and before showMatches, which may mark offsets only if the
    // document holds the joined text.
    shownSearch_ = searchActive();
    if (shownSearch_) {
        // Each newline takes one document position, so offsets into joined_ also hold for the
        // document.
        cursor.insertText(joined_.left(boundary_), base);
        cursor.insertText(joined_.mid(boundary_), temporary);
    } else {
        cursor.insertText(inputs_.transcript, base);
        if (!inputs_.temporaryTranscript.isEmpty()) {
            if (!inputs_.transcript.isEmpty())
                cursor.insertText(QStringLiteral("\n\n"), base);
            cursor.insertText(inputs_.temporaryTranscript, temporary);
        }
    }
    cursor.endEditBlock();
    showMatches();
    // During a search showMatches has already scrolled to the current match. Otherwise the view
    // goes to the end while recording or back to its old place, limited to the new range: an old
    // value of 80 with a maximum of 50 becomes 50.
    if (!shownSearch_) {
        if (inputs_.isRecording && follow)
            bar->setValue(bar->maximum());
        else
            bar->setValue(std::min(before, bar->maximum()));
    }
    rendering_ = false;
}

// Marks the matches as extra selections over the existing text, so stepping from one match to the
// next needs no rebuild. Without a shown search the list is empty, which removes earlier marks.
void TranscriptPanel::showMatches()
{
    updateSearchBar();
    QList<QTextEdit::ExtraSelection> selections;
    if (shownSearch_) {
        QColor faded = theme::kText;
        faded.setAlphaF(0.6f);
        const QList<TranscriptSpan> spans =
            transcriptSearchSpans(joined_.size(), boundary_, matches_, query_.size(), current_);
        selections.reserve(matches_.size());
        for (const TranscriptSpan& span : spans) {
            // Plain spans already have their look from render and need no selection.
            if (span.style == TranscriptStyle::base || span.style == TranscriptStyle::temporary)
                continue;
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(text_->document());
            // The first call places both anchor and cursor, the second moves only the cursor,
            // which selects the span.
            selection.cursor.setPosition(int(span.start));
            selection.cursor.setPosition(int(span.start + span.length), QTextCursor::KeepAnchor);
            if (span.style == TranscriptStyle::currentMatch) {
                selection.format.setBackground(QColor(0xFF, 0x98, 0x00, 204));
                selection.format.setForeground(Qt::white);
                selection.format.setFontWeight(QFont::Bold);
            } else {
                selection.format.setBackground(QColor(0xFF, 0xEB, 0x3B, 153));
                selection.format.setFontWeight(QFont::Medium);
                selection.format.setForeground(span.style == TranscriptStyle::temporaryMatch ? QBrush(faded)
                                                                                            : QBrush(Qt::black));
            }
            selections.append(selection);
        }
    }
    text_->setExtraSelections(selections);
    if (shownSearch_)
        scrollToCurrent();
}

// Puts the text cursor at the start of the current match and scrolls it into view, which also
// drops any selection the user had made. Without a match current_ is -1 and nothing moves.
void TranscriptPanel::scrollToCurrent()
{
    if (current_ < 0 || current_ >= matches_.size())
        return;
    QTextCursor cursor(text_->document());
    cursor.setPosition(int(matches_[current_]));
    text_->setTextCursor(cursor);
    text_->ensureCursorVisible();
}

}  // namespace nuvra
