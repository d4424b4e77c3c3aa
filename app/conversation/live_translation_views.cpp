/*
 * Shows a live translation in two ways: as German text in speaker blocks, and as a chat with one
 * bubble per turn. Both views receive the whole TranslationSession through setSession() and work
 * out what changed. The German panel rebuilds its blocks when its channel or the recording flag
 * differs, while the chat compares turn by turn and keeps unchanged bubbles. The chat starts with
 * the latest turns and adds earlier ones on request; throughout, rows_[i] shows turns_[start_ +
 * i]. Spoken text is escaped before it enters a rich-text label.
 */
#include "conversation/live_translation_views.h"

#include "recording/translation_languages.h"
#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>


namespace nuvra {

namespace {

const QColor kDoctorBackground{0xEE, 0xF3, 0xFF};
const QColor kPatientBackground{0xEA, 0xF7, 0xF0};
const QColor kDoctorMeta{0x3B, 0x6F, 0xD6};
const QColor kPatientMeta{0x5A, 0x6B, 0x7A};
// Kept as text, unlike the colours above, because it goes straight into style sheets and inline
// HTML.
const char* const kGrey = "#8A8D93";

QString waitingText(const QObject* context, bool recording)
{
    const AppTranslator tr = AppTranslator::of(context);
    return recording ? tr.translate("conversation.translate.waiting") : tr.translate("conversation.translate.empty");
}

QLabel* makePlaceholder(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("translationPlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = theme::font(14);
    font.setItalic(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1StringView(kGrey)));
    return label;
}

// The content follows the viewport's width, which the word-wrapped labels need as there is no
// horizontal scroll bar.
void prepareScrollArea(QScrollArea* area, QWidget* content)
{
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the content's background filling on.
    content->setAutoFillBackground(false);
}

// The paragraph carries its direction itself: a short Latin word in a Hebrew turn still stands
// at the right.
void setDirected(QLabel* label, const QString& html, Qt::LayoutDirection direction)
{
    const bool rtl = direction == Qt::RightToLeft;
    label->setLayoutDirection(direction);
    // AlignAbsolute keeps right as right. Without it Qt mirrors the alignment in a right-to-left
    // label, and Hebrew text would end up at the left.
    label->setAlignment((rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter);
    // The three values go in through one arg() call, so a "%1" within the spoken text is not taken
    // for a placeholder. The html must arrive escaped.
    label->setText(QStringLiteral("<div dir=\"%1\" align=\"%2\">%3</div>")
                       .arg(rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"),
                            rtl ? QStringLiteral("right") : QStringLiteral("left"), html));
}

}  // namespace

// --- German view ----------------------------------------------------------------------------------

LiveTranslationPanel::LiveTranslationPanel(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("liveTranslationPanel"));
    content_ = new QWidget(this);
    blocks_ = new QVBoxLayout(content_);
    blocks_->setContentsMargins(8, 8, 8, 8);
    blocks_->setSpacing(8);
    prepareScrollArea(this, content_);
    // Puts the placeholder in place before a first session arrives.
    rebuild();
}

void LiveTranslationPanel::setBodyTextSize(int pixels)
{
    // Zero or a negative size falls back to 14 pixels.
    textSize_ = pixels > 0 ? pixels : 14;
    rebuild();
}

void LiveTranslationPanel::setSession(const TranslationSession& session, bool recording)
{
    // A session without a German channel yields an empty one, which rebuild() shows as the
    // placeholder.
    const TranslationChannel channel = session.channels.value(QStringLiteral("de"));
    // Unchanged input leaves the labels alone, and with them any text the doctor has selected.
    if (built_ && channel == channel_ && recording == recording_)
        return;
    channel_ = channel;
    recording_ = recording;
    rebuild();
}

void LiveTranslationPanel::rebuild()
{
    built_ = true;
    // takeAt() hands over the layout item but not its widget, so both are deleted. The closing
    // stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = blocks_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (channel_.finalText.isEmpty() && channel_.partialText.isEmpty()) {
        QLabel* waiting = makePlaceholder(content_);
        waiting->setText(waitingText(this, recording_));
        blocks_->addWidget(waiting, 1);
        // A widget added to a parent that is already visible starts out hidden, hence the explicit
        // show() here and below.
        waiting->show();
        return;
    }
    const AppTranslator tr = AppTranslator::of(this);
    const QString source = channel_.sourceLanguage.value_or(QString());
    // The header names a foreign source: "tr" gets one, "de" or an unknown source does not.
    if (!source.isEmpty() && source != QLatin1StringView("de")) {
        auto* header = new QLabel(tr.translateWith("conversation.translate.sourceLanguage",
                                                   {{"language", languageDisplayName(source, tr.language())}}),
                                  content_);
        header->setObjectName(QStringLiteral("translationSourceLanguage"));
        header->setFont(theme::font(12, QFont::DemiBold));
        header->setStyleSheet(QStringLiteral("color: %1;").arg(kDoctorMeta.name()));
        blocks_->addWidget(header);
        header->show();
    }
    const auto addBlocks = [&](const QString& text, bool partial) {
        for (const SpeakerSegment& segment : splitSpeakerSegments(text)) {
            auto* block = new QLabel(content_);
            block->setObjectName(partial ? QStringLiteral("partialBlock") : QStringLiteral("finalBlock"));
            block->setWordWrap(true);
            block->setTextFormat(Qt::RichText);
            block->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QString html;
            if (segment.speaker) {
                html = QStringLiteral("<b>%1: </b>")
                           .arg(tr.translateWith("conversation.translate.speaker", {{"n", *segment.speaker}}).toHtmlEscaped());
            }
            // Escaping comes first; the other way round the inserted line breaks would be escaped
            // too and appear as text.
            html += segment.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
            if (partial)
                html = QStringLiteral("<i>%1</i>").arg(html);
            block->setText(html);
            QFont font = theme::font(textSize_);
            // The body size is in pixels, so it is set again as a pixel size on the theme's font.
            font.setPixelSize(textSize_);
            block->setFont(font);
            block->setStyleSheet(partial ? QStringLiteral("QLabel { color: %1; background: rgba(10,132,255,0.04); "
                                                          "border-left: 3px solid rgba(10,132,255,0.35); padding: 6px 8px; }")
                                               .arg(QLatin1StringView(kGrey))
                                         : QStringLiteral("QLabel { color: %1; background: rgba(10,132,255,0.08); "
                                                          "border-left: 3px solid #0A84FF; padding: 6px 8px; }")
                                               .arg(theme::kText.name()));
            blocks_->addWidget(block);
            block->show();
        }
    };
    // Final text comes first and the partial text, which may still change, below it in grey
    // italics.
    addBlocks(channel_.finalText, false);
    addBlocks(channel_.partialText, true);
    // Takes up the spare height, so that a few short blocks stay at the top.
    blocks_->addStretch(1);
}

// --- bubble ---------------------------------------------------------------------------------------

TranslationBubble::TranslationBubble(const TranslationTurn& turn, const QString& uiLanguage, QWidget* parent)
    : QFrame(parent), uiLanguage_(uiLanguage), doctor_(isDoctorTurn(turn))
{
    // Painted by hand and coloured through palettes: a style sheet per bubble would cost more than
    // the bubble itself in a long consultation.
    setObjectName(doctor_ ? QStringLiteral("doctorBubble") : QStringLiteral("patientBubble"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    // The speaker's role is fixed when the bubble is built: colours and the square corner do not
    // follow a later setTurn(). A turn that changes sides needs a new bubble, as
    // TranslationChatView::sync() makes.
    const QColor metaColour = doctor_ ? kDoctorMeta : kPatientMeta;
    meta_ = new QLabel(this);
    meta_->setObjectName(QStringLiteral("turnMeta"));
    // Plain text, so setTurn() can put the language codes in unescaped; the two rich-text labels
    // below need escaped text.
    meta_->setTextFormat(Qt::PlainText);
    meta_->setFont(theme::font(9, QFont::DemiBold));
    QPalette metaPalette = meta_->palette();
    metaPalette.setColor(QPalette::WindowText, metaColour);
    meta_->setPalette(metaPalette);
    layout->addWidget(meta_);
    main_ = new QLabel(this);
    main_->setObjectName(QStringLiteral("turnText"));
    main_->setWordWrap(true);
    main_->setTextFormat(Qt::RichText);
    main_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    main_->setFont(theme::font(11));
    layout->addWidget(main_);
    divider_ = new QFrame(this);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Plain);
    // A plain line is drawn in the WindowText colour; here that is black at an opacity of 30 out
    // of 255.
    QPalette dividerPalette = divider_->palette();
    dividerPalette.setColor(QPalette::WindowText, QColor(0, 0, 0, 30));
    divider_->setPalette(dividerPalette);
    layout->addWidget(divider_);
    original_ = new QLabel(this);
    original_->setObjectName(QStringLiteral("turnOriginal"));
    original_->setWordWrap(true);
    original_->setTextFormat(Qt::RichText);
    original_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    original_->setFont(theme::font(10));
    layout->addWidget(original_);
    // Comes last because it fills the labels and the divider created above.
    setTurn(turn);
}

void TranslationBubble::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(doctor_ ? kDoctorBackground : kPatientBackground);
    const QRectF r = QRectF(rect());
    constexpr double round = 14;
    constexpr double square = 3;
    // The corner at the speaker's side, at the bottom, is nearly square.
    const double bottomRight = doctor_ ? square : round;
    // The doctor's bubble stands at the right, so its bottom right corner gets radius 3 and the
    // others 14; for the patient it is the bottom left.
    const double bottomLeft = doctor_ ? round : square;
    // The outline runs clockwise from the top left; each quadTo() bends around the true corner of
    // the rectangle as its control point.
    QPainterPath path;
    path.moveTo(r.left() + round, r.top());
    path.lineTo(r.right() - round, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + round);
    path.lineTo(r.right(), r.bottom() - bottomRight);
    path.quadTo(r.right(), r.bottom(), r.right() - bottomRight, r.bottom());
    path.lineTo(r.left() + bottomLeft, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bottomLeft);
    path.lineTo(r.left(), r.top() + round);
    path.quadTo(r.left(), r.top(), r.left() + round, r.top());
    painter.drawPath(path);
}

void TranslationBubble::fitTo(int limit)
{
    limit_ = limit;
    const QMargins margins = layout()->contentsMargins();
    // The width the longest line needs without wrapping, plus margins and 8 spare pixels. A 200
    // pixel line wants 200 + 12 + 12 + 8 = 232: under a limit of 300 the minimum becomes 232,
    // while a 500 pixel line gets 300 and wraps. Without this minimum a word-wrapped label could
    // settle for less width than its text needs.
    const int wanted = std::max({QFontMetrics(main_->font()).horizontalAdvance(mainLine_),
                                 QFontMetrics(original_->font()).horizontalAdvance(originalLine_),
                                 QFontMetrics(meta_->font()).horizontalAdvance(meta_->text())}) +
                       margins.left() + margins.right() + 8;
    setMaximumWidth(limit);
    setMinimumWidth(std::min(wanted, limit));
}

void TranslationBubble::setTurn(const TranslationTurn& turn)
{
    // Kept so that sync() can compare it with the incoming turn and skip an unchanged bubble.
    turn_ = turn;
    const AppTranslator tr(uiLanguage_);
    QString meta = (isDoctorTurn(turn) ? tr.translate("conversation.translate.roleDoctor")
                                       : tr.translate("conversation.translate.rolePatient")) +
                   QStringLiteral("  ") + turn.source + QStringLiteral(" → ") + turn.target;
    if (turn.startMs)
        meta += QStringLiteral(" · ") + formatTurnTime(*turn.startMs);
    // Upper case applies to the whole line, so a turn from "de" to "tr" reads "DE → TR" after the
    // role, with the time added when the turn has a start.
    meta_->setText(meta.toUpper());

    const QString text = turn.text.trimmed();
    const QString partial = turn.partial.trimmed();
    QString html;
    // A turn with no translation yet shows a grey ellipsis, so the bubble does not stand empty.
    if (text.isEmpty() && partial.isEmpty()) {
        html = QStringLiteral("<span style=\"color:%1\">…</span>").arg(QLatin1StringView(kGrey));
        mainLine_ = QStringLiteral("…");
    } else {
        // Two versions grow side by side: html for display and mainLine_ as plain text for fitTo()
        // to measure. Final "Guten" with partial "Tag" gives "Guten Tag" in both, "Tag" being grey
        // on screen.
        html = text.toHtmlEscaped();
        mainLine_ = text;
        if (!partial.isEmpty()) {
            if (!text.isEmpty()) {
                html += QLatin1Char(' ');
                mainLine_ += QLatin1Char(' ');
            }
            html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(QLatin1StringView(kGrey), partial.toHtmlEscaped());
            mainLine_ += partial;
        }
    }
    // The translation runs in the target language's direction, the original below in that of the
    // source.
    setDirected(main_, html, translationTextDirection(turn.target));

    const QString original = turn.original.trimmed();
    const QString originalPartial = turn.originalPartial.trimmed();
    const bool hasOriginal = !turn.original.isEmpty() || !turn.originalPartial.isEmpty();
    divider_->setVisible(hasOriginal);
    original_->setVisible(hasOriginal);
    // Cleared even when there is no original, so that fitTo() does not measure the text of an
    // earlier state.
    originalLine_.clear();
    if (hasOriginal) {
        // The source language's badge, then what was said.
        QString originalHtml = QStringLiteral("<span style=\"color:%1; font-weight:700; font-size:8pt\">%2</span>&nbsp;&nbsp;")
                                   .arg((doctor_ ? kDoctorMeta : kPatientMeta).name(), turn.source.toUpper().toHtmlEscaped());
        originalHtml += original.toHtmlEscaped();
        originalLine_ = turn.source.toUpper() + QStringLiteral("  ") + original;
        if (!originalPartial.isEmpty()) {
            if (!original.isEmpty()) {
                originalHtml += QLatin1Char(' ');
                originalLine_ += QLatin1Char(' ');
            }
            originalHtml += QStringLiteral("<i style=\"color:%1\">%2</i>").arg(QLatin1StringView(kGrey), originalPartial.toHtmlEscaped());
            originalLine_ += originalPartial;
        }
        setDirected(original_, originalHtml, translationTextDirection(turn.source));
    }
    // Changed text can need another width. Until a first fitTo() has given a limit there is
    // nothing to fit to.
    if (limit_ > 0)
        fitTo(limit_);
}

// --- chat -----------------------------------------------------------------------------------------

TranslationChatView::TranslationChatView(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("translationChatView"));
    content_ = new QWidget(this);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(8, 8, 8, 8);
    column_->setSpacing(10);
    earlier_ = new QPushButton(content_);
    earlier_->setObjectName(QStringLiteral("earlierTurns"));
    earlier_->setStyleSheet(theme::textButtonStyle());
    earlier_->hide();
    connect(earlier_, &QPushButton::clicked, this, [this] { showEarlierTurns(kInitialTurns); });
    // The column's order is fixed: button, placeholder, rows, closing stretch. sync() inserts
    // before the last item and showEarlierTurns() right after the placeholder, so another widget
    // in between would shift the rows.
    column_->addWidget(earlier_, 0, Qt::AlignHCenter);
    placeholder_ = makePlaceholder(content_);
    placeholder_->setText(waitingText(this, false));
    column_->addWidget(placeholder_, 1);
    column_->addStretch(0);
    prepareScrollArea(this, content_);
    // New turns keep the view at the end unless the doctor scrolled up to read.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Within 4 pixels of the end still counts as being at the end.
        followEnd_ = value >= verticalScrollBar()->maximum() - 4;
    });
    // The range grows after new rows are laid out, so this is the moment at which the new end is
    // known and can be scrolled to.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (followEnd_)
            verticalScrollBar()->setValue(maximum);
    });
}

TranslationBubble* TranslationChatView::bubble(int index) const
{
    // The index counts the rows shown, not the turns: bubble(0) belongs to turns_[start_]. Outside
    // the range the result is null.
    return index >= 0 && index < int(rows_.size()) ? rows_[size_t(index)].bubble : nullptr;
}

int TranslationChatView::bubbleLimit() const
{
    const int width = viewport()->width() - column_->contentsMargins().left() - column_->contentsMargins().right();
    // At least 80 pixels, so a view that is very narrow or has no width yet still gives the
    // bubbles a usable limit.
    return std::max(80, int(width * kMaxBubbleShare));
}

TranslationChatView::Row TranslationChatView::makeRow(const TranslationTurn& turn)
{
    // The row is neither in the column nor shown yet; the caller inserts it, shows it and records
    // it in rows_.
    auto* row = new QWidget(content_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* bubble = new TranslationBubble(turn, AppTranslator::of(this).language(), row);
    bubble->fitTo(bubbleLimit());
    const bool doctor = isDoctorTurn(turn);
    // Left and right are the speakers' places, whatever the interface's direction.
    row->setLayoutDirection(Qt::LeftToRight);
    // A stretch before the bubble pushes the doctor to the right, one after it keeps the patient
    // at the left.
    if (doctor)
        line->addStretch(1);
    line->addWidget(bubble);
    if (!doctor)
        line->addStretch(1);
    return {row, bubble, doctor};
}

void TranslationChatView::setSession(const TranslationSession& session, bool recording)
{
    turns_ = session.allTurns();
    placeholder_->setText(waitingText(this, recording));
    // The placeholder stays in the layout and is merely hidden, because showEarlierTurns() takes
    // its position from it.
    placeholder_->setVisible(turns_.isEmpty());
    sync();
}

void TranslationChatView::sync()
{
    const qsizetype count = turns_.size();
    if (rows_.empty() || count < start_) {
        // A fresh chat, or another one: a long consultation opens with its latest turns.
        for (const Row& row : rows_)
            delete row.row;
        rows_.clear();
        // With ten turns more than kInitialTurns, start_ becomes 10: the first ten get no bubble
        // until they are asked for.
        start_ = std::max<qsizetype>(0, count - kInitialTurns);
    }
    // Walks the rows that still have a turn and leaves i at the first position without a pair.
    // With start_ 5 and three rows, nine turns leave i at 3 and one turn to append; seven turns
    // leave i at 2 and one row to remove.
    size_t i = 0;
    for (; i < rows_.size() && start_ + qsizetype(i) < count; ++i) {
        const TranslationTurn& turn = turns_[start_ + qsizetype(i)];
        if (rows_[i].bubble->turn() == turn)
            continue;
        // The same speaker keeps the bubble and gets new text. Another speaker needs a new row, as
        // side and colours are set when it is built.
        if (isDoctorTurn(turn) == rows_[i].doctor) {
            rows_[i].bubble->setTurn(turn);
            continue;
        }
        Row replacement = makeRow(turn);
        // The old row's layout item is ours to delete.
        delete column_->replaceWidget(rows_[i].row, replacement.row);
        replacement.row->show();
        delete rows_[i].row;
        rows_[i] = replacement;
    }
    while (rows_.size() > i) {
        // Deleting the row's widget also takes it out of the column; its bubble goes with it as a
        // child.
        delete rows_.back().row;
        rows_.pop_back();
    }
    for (qsizetype at = start_ + qsizetype(i); at < count; ++at) {
        Row row = makeRow(turns_[at]);
        // Before the closing stretch.
        column_->insertWidget(column_->count() - 1, row.row);
        row.row->show();
        rows_.push_back(row);
    }
    updateEarlierButton();
}

void TranslationChatView::showEarlierTurns(qsizetype howMany)
{
    // From start_ 10, a request for 4 gives 6: turns 6 to 9 are added above and start_ becomes 6.
    // A request beyond the beginning stops at 0.
    const qsizetype from = std::max<qsizetype>(0, start_ - howMany);
    if (from == start_)
        return;
    std::vector<Row> earlier;
    // After the button and the placeholder.
    int position = column_->indexOf(placeholder_) + 1;
    for (qsizetype at = from; at < start_; ++at) {
        Row row = makeRow(turns_[at]);
        column_->insertWidget(position++, row.row);
        row.row->show();
        earlier.push_back(row);
    }
    // rows_ and start_ must change together; otherwise sync() would compare the bubbles with the
    // wrong turns.
    rows_.insert(rows_.begin(), earlier.begin(), earlier.end());
    start_ = from;
    updateEarlierButton();
}

void TranslationChatView::updateEarlierButton()
{
    // start_ is also the number of turns not shown, which is the count on the button.
    earlier_->setVisible(start_ > 0);
    if (start_ > 0)
        earlier_->setText(AppTranslator::of(this).translateWith("conversation.translate.earlierTurns",
                                                               {{"count", QString::number(start_)}}));
}

void TranslationChatView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The limit is a share of the viewport's width, so existing bubbles are fitted again here; new
    // ones get theirs in makeRow().
    const int limit = bubbleLimit();
    for (const Row& row : rows_)
        row.bubble->fitTo(limit);
}

}  // namespace nuvra
