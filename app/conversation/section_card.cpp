/*
 * Shows one section of the patient form as a card and lets the doctor read, edit, clear, copy or
 * re-dictate it. Whether codeEntries_ is set splits the card into code sections, edited in rows,
 * and prose sections, edited as plain text. Record text enters through setSectionText() and
 * syncFromRecord(), and edits leave through onChanged_. refresh() derives the visible view from
 * the state, so code that changes editing_, the entries, the inputs or the recording state has to
 * call it afterwards. Swipes and recording states drive the re-dictation, which ends in a success
 * mark. Deferred work holds a QPointer and checks the state again before it acts.
 */
#include "conversation/section_card.h"

#include "ui/voice_phrases.h"
#include "recording/recording_session_controller.h"

#include "automation/patient_form_data_adapter.h"
#include "content/code_catalogs.h"
#include "content/icd_code_matcher.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "conversation/placeholder_token_edit_adapter.h"
#include "conversation/section_card_entries.h"
#include "conversation/section_card_pieces.h"
#include "conversation/section_card_read_view.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// Two thresholds keep a trembling hand from toggling the recording. On a card 400 pixels wide it
// starts beyond 120 pixels and ends below 40; in between nothing changes.
constexpr double kSwipeStart = 0.3;
constexpr double kSwipeStop = 0.1;
// Pixels the pointer must move to the right before a press counts as a swipe and no longer as a
// click.
constexpr int kDragSlop = 8;

const QColor kDirected{0x5A, 0xB0, 0xF5};
const QColor kEditing{0xFF, 0x98, 0x00};
const QColor kBorder{0xE3, 0xE7, 0xEF};

QProgressBar* busyRing(QWidget* parent, int size)
{
    auto* bar = new QProgressBar(parent);
    // A range of 0 to 0 puts QProgressBar into its busy state, which shows activity without a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(size, size);
    bar->hide();
    return bar;
}

QToolButton* headerButton(QWidget* parent, const QString& objectName, const QString& icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(theme::icon(icon, theme::kSecondaryText));
    // Starts hidden; refreshHeader() alone decides when a header button shows.
    button->hide();
    return button;
}

}  // namespace

// Picks the catalogue for a code section, an injected matcher going before the shared one. Returns
// null for sections without codes, which callers use as the test for whether there is a catalogue
// to load.
CodeMatcher* SectionCard::codeMatcherFor(const QString& key, const SectionCodeMatchers& matchers)
{
    if (key == QLatin1StringView("icd")) {
        IcdCodeMatcher* registerMatcher = matchers.icdRegister ? matchers.icdRegister : IcdCodeMatcher::instance();
        // A register without vocabulary could not match anything, so the bundled catalogue stands
        // in until there is one. The choice is made anew on each call and can therefore change
        // while the card exists.
        if (registerMatcher && registerMatcher->hasVocabulary())
            return registerMatcher;
        return matchers.icdCatalog ? matchers.icdCatalog : &AssetIcdCatalog::instance();
    }
    if (key == QLatin1StringView("ebmleistung"))
        return matchers.ebm ? matchers.ebm : &BillingCodeCatalog::ebm();
    if (key == QLatin1StringView("privatleistung"))
        return matchers.goae ? matchers.goae : &BillingCodeCatalog::goae();
    return nullptr;
}

// Builds the child widgets once and leaves their visibility to refresh(). The callbacks connected
// here run later and read the members at that time, so actions and inputs may be set after
// construction.
SectionCard::SectionCard(QString key, QString title, const QString& text, ChangeCallback onChanged,
                         PatientFormNotifier* holder, SectionCardOptions options, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), title_(std::move(title)), sectionValue_(text),
      onChanged_(std::move(onChanged)), holder_(holder), options_(options)
{
    setObjectName(key_ + QStringLiteral("_card"));
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(6);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("sectionCardHeader"));
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    titleLabel_ = new QLabel(header_);
    titleLabel_->setFont(theme::font(11, QFont::DemiBold));
    titleLabel_->setStyleSheet(QStringLiteral("color: %1; letter-spacing: 0.5px;").arg(theme::kSecondaryText.name()));
    headerRow->addWidget(titleLabel_);
    gapsChip_ = new OpenGapsChip(header_);
    headerRow->addWidget(gapsChip_);
    headerRow->addStretch(1);
    acceptButton_ = new QPushButton(header_);
    acceptButton_->setObjectName(QStringLiteral("acceptAiVersion"));
    acceptButton_->setStyleSheet(theme::textButtonStyle());
    acceptButton_->hide();
    connect(acceptButton_, &QPushButton::clicked, this, &SectionCard::acceptAiVersion);
    headerRow->addWidget(acceptButton_);
    regenerating_ = busyRing(header_, 18);
    headerRow->addWidget(regenerating_);
    retryButton_ = headerButton(header_, QStringLiteral("retryCategorization"), QStringLiteral("update"));
    connect(retryButton_, &QToolButton::clicked, this, [this] {
        // Looked up at the click, so setActions() can swap the actions without connecting again;
        // an unset action does nothing.
        if (actions_.retry)
            actions_.retry();
    });
    copyButton_ = headerButton(header_, QStringLiteral("copySection"), QStringLiteral("copy"));
    // A fixed text of the card.
    copyButton_->setToolTip(QStringLiteral("Copy to clipboard"));
    connect(copyButton_, &QToolButton::clicked, this, [this] {
        if (actions_.copy)
            actions_.copy();
    });
    clearButton_ = headerButton(header_, QStringLiteral("clearCategoryButton"), QStringLiteral("delete"));
    connect(clearButton_, &QToolButton::clicked, this, [this] {
        if (actions_.clear)
            actions_.clear();
    });
    for (QToolButton* button : {retryButton_, copyButton_, clearButton_})
        headerRow->addWidget(button);
    checkMark_ = new QLabel(QStringLiteral("\u2713"), header_);
    checkMark_->setObjectName(QStringLiteral("correctionCheck"));
    checkMark_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(theme::kGreen.name()));
    checkMark_->hide();
    headerRow->addWidget(checkMark_);
    processingRing_ = busyRing(header_, 14);
    headerRow->addWidget(processingRing_);
    // The filter sees events only of the objects it is installed on, so the title label needs it
    // as well as the header around it.
    header_->installEventFilter(this);
    titleLabel_->installEventFilter(this);
    column->addWidget(header_);

    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    readView_ = new SectionReadView(body_);
    bodyColumn->addWidget(readView_);
    entryList_ = new SectionEntryList(body_);
    connect(entryList_, &SectionEntryList::removeRequested, this, [this](int index) {
        // The entries may have changed since the row was drawn, so the index is checked against
        // the current list before anything is removed.
        if (!codeEntries_ || index < 0 || index >= codeEntries_->size() || inputs_.readOnly)
            return;
        QList<CodeEntry> entries = *codeEntries_;
        entries.removeAt(index);
        publishEntries(entries);
    });
    bodyColumn->addWidget(entryList_);
    editor_ = new QPlainTextEdit(body_);
    editor_->setObjectName(key_);
    editor_->setAccessibleName(key_);
    editor_->setMinimumHeight(96);
    editor_->setStyleSheet(theme::inputStyle());
    attachPlaceholderTokenGuard(editor_);
    new PlaceholderHighlighter(editor_->document());
    editor_->installEventFilter(this);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // Lets only typing in an open prose editor through. settingText_ marks text the card puts
        // in itself, which would otherwise be reported as the doctor's edit.
        if (settingText_ || !editing_ || codeEntries_)
            return;
        handOnEdit(editor_->toPlainText());
    });
    editor_->hide();
    bodyColumn->addWidget(editor_);
    codeEditor_ = new SectionCodeEditor(body_);
    codeEditor_->hide();
    connect(codeEditor_, &SectionCodeEditor::published, this, &SectionCard::publishEntries);
    connect(codeEditor_, &SectionCodeEditor::finished, this, &SectionCard::commitEdit);
    connect(codeEditor_, &SectionCodeEditor::codeChanged, this, [this](const QString& before, const QString& after) {
        // A code typed by hand was not added by a billing rule, and neither was the one it replaced.
        if (key_ == QLatin1StringView("icd") && holder_ && holder_->icdProvenance())
            holder_->icdProvenance()->remove({before, after});
    });
    // pressed comes before clicked, so editing_ is already set when a click is handled.
    // publishEntries() then only refreshes the header and does not read the entries back from the
    // text.
    connect(codeEditor_->addButton(), &QPushButton::pressed, this, [this] {
        // The empty list's editor is open without a tap; adding a row starts the edit.
        if (!editing_)
            editing_ = true;
    });
    bodyColumn->addWidget(codeEditor_);
    column->addWidget(body_);
    voiceHint_ = new VoiceModeHintLine(this);
    column->addWidget(voiceHint_);

    // Listens to the whole application, because the focus moves between several fields inside the
    // code editor and no single one of them can tell that the group was left.
    focusLink_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // A code edit ends when the focus leaves its group (checked after the frame).
        // No focus at all is the window going to the background, not the doctor leaving the field.
        if (!editing_ || !codeEntries_ || !old || !now || !codeEditor_->isAncestorOf(old))
            return;
        if (now && (now == codeEditor_ || codeEditor_->isAncestorOf(now)))
            return;
        QPointer<SectionCard> self(this);
        // Deferred by one turn of the event loop, since the focus may come straight back to a row.
        // All conditions are tested again then, as the card may be gone or the edit closed by
        // other means.
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->editing_ || !self->codeEntries_)
                return;
            QWidget* focus = QApplication::focusWidget();
            if (focus && (focus == self->codeEditor_ || self->codeEditor_->isAncestorOf(focus)))
                return;
            self->commitEdit();
        });
    });
    // A pending AI version can come or go without a change to the section text, so the accept
    // button follows this signal.
    if (holder_ && holder_->fieldProtection())
        connect(holder_->fieldProtection(), &FieldProtection::changed, this, &SectionCard::refreshHeader);
    if (key_ == QLatin1StringView("icd")) {
        // The register's rows change what the ICD card marks.
        if (IcdCodeMatcher* matcher = options_.matchers.icdRegister ? options_.matchers.icdRegister
                                                                    : IcdCodeMatcher::instance())
            connect(matcher, &IcdCodeMatcher::changeCountChanged, this, [this] { refresh(); });
    }

    // The editor takes the text when it opens: a closed card lays out its read view only.
    currentText_ = sectionValue_.trimmed();
    // Runs after all child widgets exist, because it ends in refresh(), which touches nearly all
    // of them.
    syncFromRecord();
    retranslate();
    // Every code section looks codes up and suggests them from its catalogue.
    if (codeMatcherFor(key_, options_.matchers))
        loadCodeCatalogue();
}

// Loads the section's catalogue in the background and redraws once it is there. The constructor
// drops the returned task; a QCoro task starts at once and runs on without its handle.
QCoro::Task<void> SectionCard::loadCodeCatalogue()
{
    QPointer<SectionCard> self(this);
    CodeMatcher* matcher = codeMatcherFor(key_, options_.matchers);
    if (!matcher || matcher->isLoaded())
        co_return;
    const CodeMatcher::LoadResult loaded = co_await matcher->ensureLoaded();
    // The card can be deleted while the load is awaited, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    if (!loaded)
        log(QStringLiteral("[SectionCard] Code catalogue of ") + key_ + QStringLiteral(" not loaded: ") +
            loaded.error().toString());
    // Redraws after a failed load too; the failure is only logged and the card stays usable
    // without the catalogue.
    refresh();
}

// Qt would cut the connection only in ~QObject, which runs after ~QWidget has deleted the
// children. A focus change in between would run the handler on members that are already destroyed.
SectionCard::~SectionCard()
{
    // The children's destructors hand the focus on, after this card's own part has gone.
    disconnect(focusLink_);
}

QString SectionCard::title() const
{
    return title_;
}

void SectionCard::setTitle(const QString& title)
{
    if (title_ == title)
        return;
    title_ = title;
    titleLabel_->setText(title_.toUpper());
}

// An open prose editor is ahead of currentText_, which is not updated until commitEdit(). Code
// sections need no such case, as publishEntries() updates currentText_ on each change.
QString SectionCard::text() const
{
    return editing_ && !codeEntries_ ? editor_->toPlainText() : currentText_;
}

bool SectionCard::hasContent() const
{
    return codeEntries_ ? !codeEntries_->isEmpty() : !currentText_.trimmed().isEmpty();
}

// Replaces the editor's text without reporting it as an edit. Equal text is left alone, because
// setPlainText() would throw away the cursor position and the undo history.
void SectionCard::setEditorText(const QString& text)
{
    if (editor_->toPlainText() == text)
        return;
    settingText_ = true;
    editor_->setPlainText(text);
    // The adapter's view of the placeholder tokens belongs to the previous text and is renewed
    // while settingText_ still mutes textChanged.
    if (auto* adapter = editor_->findChild<PlaceholderTokenEditAdapter*>())
        adapter->resync();
    settingText_ = false;
}

// Reads the entries and the shown text from the given text, or from the last record value when
// none is given. Callers that have just made a change pass their text, since sectionValue_ may
// still hold the older one.
void SectionCard::syncFromRecord(const std::optional<QString>& text)
{
    const QString trimmed = text.value_or(sectionValue_).trimmed();
    codeEntries_ = parseSectionCodes(key_, trimmed);
    currentText_ = trimmed;
    refresh();
}

// Takes a new value from the record. A closed card shows it at once; an open editor is never
// overwritten. For an open prose editor a differing value is remembered, so that commitEdit() or
// handOnEdit() can deal with it.
void SectionCard::setSectionText(const QString& value)
{
    if (value == sectionValue_)
        return;
    sectionValue_ = value;
    if (!editing_) {
        currentText_ = value.trimmed();
        syncFromRecord();
    } else if (!codeEntries_) {
        // Another text took the section while her editor is open (a frame of the live session): the
        // editor keeps hers, and her edit must not drop the other one unseen.
        if (value.trimmed() != editor_->toPlainText().trimmed())
            replacedWhileEditing_ = value;
        else
            replacedWhileEditing_.reset();
    }
    // The corrected text may arrive after the recording has gone idle. Its arrival announces the
    // success before the fallback timer of setRecordingState(), and clearing successPending_ makes
    // that timer do nothing.
    if (successPending_ && textAtStart_ && value.trimmed() != *textAtStart_) {
        successPending_ = false;
        textAtStart_.reset();
        QPointer<SectionCard> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible())
                self->announceCorrectionSuccess();
        });
    }
}

// Applies a new set of inputs, and returns early on equal ones to spare the redraw.
void SectionCard::setInputs(const SectionCardInputs& inputs)
{
    if (inputs_ == inputs)
        return;
    const bool becameReadOnly = inputs.readOnly && !inputs_.readOnly;
    // Stored before commitEdit(), whose refresh must already see the card as read-only. Text typed
    // up to then is still handed on, as commitEdit() does not look at readOnly.
    inputs_ = inputs;
    editor_->setReadOnly(inputs_.readOnly);
    if (becameReadOnly && editing_)
        commitEdit();
    refresh();
}

void SectionCard::setActions(SectionCardActions actions)
{
    actions_ = std::move(actions);
    refreshHeader();
}

// Applies to the ICD section only; other sections hide nothing. The result depends on the
// provenance and the patient type in inputs_, so it can change without a change to the entry.
bool SectionCard::hiddenEntry(const CodeEntry& entry) const
{
    return key_ == QLatin1StringView("icd") &&
           PatientFormDataAdapter::isEbmOnlyCode(entry.code, inputs_.provenance, inputs_.patientType);
}

// Works out from the state which view the body shows: the entry list, the code editor, the read
// view or the prose editor. The conditions exclude each other, so exactly one is visible, and a
// new view has to fit into them.
void SectionCard::refresh()
{
    // Live text needs a re-dictation or its processing under way. The card's own live text goes
    // before the content carried by the recording state.
    const bool ownLiveText = recording_.targetFieldName == key_ && liveText_ && !liveText_->isEmpty();
    const bool live = (dictating_ || processing_) &&
                      (ownLiveText || (recording_.fieldCurrentContent && !recording_.fieldCurrentContent->isEmpty()));
    SectionEntryMarks marks{key_, inputs_.provenance,
                            options_.matchers.icdRegister ? options_.matchers.icdRegister : IcdCodeMatcher::instance(),
                            [this](const CodeEntry& entry) { return hiddenEntry(entry); }};
    const bool showList = codeEntries_ && !codeEntries_->isEmpty() && !editing_ && !live;
    // An empty code section shows its editor without a tap. A read-only one falls through to the
    // read view, because there is nothing to add.
    const bool emptyCodeEditor = codeEntries_ && codeEntries_->isEmpty() && !live && !inputs_.readOnly;
    const bool showCodeEditor = (editing_ && codeEntries_) || (!editing_ && emptyCodeEditor);
    const bool showProse = !editing_ && !showList && !showCodeEditor;
    if (showProse)
        readView_->setContent(live ? (ownLiveText ? *liveText_ : *recording_.fieldCurrentContent) : currentText_,
                              inputs_.gender,
                              !inputs_.readOnly, live);
    readView_->setVisible(showProse);
    if (showList)
        entryList_->setEntries(*codeEntries_, marks, inputs_.readOnly);
    entryList_->setVisible(showList);
    // Opened only when hidden, as opening again would reset rows that are being typed in.
    // isHidden() is used because isVisible() is also false while the card itself is not on screen
    // yet.
    if (showCodeEditor && codeEditor_->isHidden())
        codeEditor_->open(*codeEntries_, marks, codeMatcherFor(key_, options_.matchers), !codeEntries_->isEmpty());
    codeEditor_->setVisible(showCodeEditor);
    editor_->setVisible(editing_ && !codeEntries_);

    const VoiceMode mode = inputs_.voiceMode.mode;
    // A voice mode concerns this card only when it names the card's key; the hint tells how to
    // leave it.
    const bool addressed = inputs_.voiceMode.category == key_ &&
                           (mode == VoiceMode::directed || mode == VoiceMode::editing);
    if (addressed) {
        const AppTranslator tr = AppTranslator::of(this);
        const bool directed = mode == VoiceMode::directed;
        // The mode labels are fixed texts of the card.
        const QString word = QString::fromUtf8(voice_phrases::spoken(tr.language()).exitWord);
        voiceHint_->setHint(tr.translateWith(directed ? TextKey("voice_mode.exit_directed") : TextKey("voice_mode.exit_editing"),
                                             {{"word", word}}),
                            directed ? kDirected : kEditing,
                            directed ? QStringLiteral("Diktiermodus") : QStringLiteral("Korrigiermodus"));
    }
    voiceHint_->setVisible(addressed);
    refreshHeader();
    update();
}

// Empty when there is no holder, no field protection or no stored version for this key, so callers
// need a single test for all three.
std::optional<QString> SectionCard::pendingAiVersion() const
{
    if (!holder_ || !holder_->fieldProtection())
        return std::nullopt;
    const auto& pending = holder_->fieldProtection()->state().pendingAiVersions;
    const auto it = pending.constFind(key_);
    return it == pending.constEnd() ? std::nullopt : std::optional<QString>(it.value());
}

// Decides what the header shows from editing, hovering, content and the running work. It is
// separate from refresh() so that a hover or a swipe does not rebuild the body.
void SectionCard::refreshHeader()
{
    // Counted in currentText_, which lags behind an open prose editor; the chip is therefore
    // hidden during an edit.
    const int open = countOpenTokens(currentText_, inputs_.gender);
    if (!editing_ && open > 0)
        gapsChip_->setCount(open);
    else
        gapsChip_->hide();
    acceptButton_->setVisible(!editing_ && pendingAiVersion().has_value() && !inputs_.readOnly);
    const bool regenerating = inputs_.regenerating || (inputs_.voiceMode.mode == VoiceMode::redoing &&
                                                       inputs_.voiceMode.category == key_);
    regenerating_->setVisible(!editing_ && regenerating);
    // Retry needs no content, so an empty section can be categorised again. Copy and clear also
    // need content and a card that is not read-only.
    retryButton_->setVisible(!editing_ && !regenerating && actions_.retry && hovered_);
    retryButton_->setEnabled(inputs_.retryEnabled);
    const bool withContent = !editing_ && hovered_ && hasContent() && !inputs_.readOnly;
    copyButton_->setVisible(withContent && actions_.copy);
    clearButton_->setVisible(withContent && actions_.clear);
    checkMark_->setVisible(successMark_);
    // The check mark wins over the ring, so the two never show together.
    processingRing_->setVisible(processing_ && !successMark_);
}

void SectionCard::retranslate()
{
    const AppTranslator tr = AppTranslator::of(this);
    titleLabel_->setText(title_.toUpper());
    acceptButton_->setText(tr.translate("fieldProtection.acceptAiVersion"));
    acceptButton_->setToolTip(tr.translate("fieldProtection.acceptAiVersionTooltip"));
    retryButton_->setToolTip(tr.translate("categorization.retryField"));
    clearButton_->setToolTip(tr.translate("category.clearTooltip"));
    refresh();
}

// Qt sends LanguageChange when a translator is installed or removed; the texts were set once and
// have to be fetched again.
void SectionCard::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void SectionCard::enterEditMode()
{
    if (editing_ || inputs_.readOnly)
        return;
    editing_ = true;
    replacedWhileEditing_.reset();
    if (codeEntries_) {
        // refresh() opens the code editor only when it is hidden, and an empty section already
        // shows it.
        codeEditor_->hide();  // opened again with the current entries
        refresh();
        if (codeEditor_->rowCount() > 0)
            codeEditor_->focusRowLater(codeEditor_->rowCount() - 1);
        return;
    }
    setEditorText(currentText_);
    refresh();
    QPointer<SectionCard> self(this);
    // Focus is set on the next turn, after the click that opened the editor has been handled, so
    // the click cannot take it away again. The edit may have ended by then, hence the second
    // check.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->editing_)
            return;
        self->editor_->setFocus(Qt::MouseFocusReason);
        self->editor_->moveCursor(QTextCursor::End);
    });
}

// Ends the edit and is the common way out for Escape, a click on the header, loss of focus and a
// switch to read-only. Several of these can follow one another for one gesture, so a second call
// returns at once.
void SectionCard::commitEdit()
{
    if (!editing_)
        return;
    if (codeEntries_) {
        // Cleared before the focus goes, so that the focus handler finds no open edit and does not
        // commit again. The rows were published as they changed and need no handing on here.
        editing_ = false;
        if (QWidget* focus = QApplication::focusWidget(); focus && codeEditor_->isAncestorOf(focus))
            focus->clearFocus();
        codeEditor_->hide();
        syncFromRecord(currentText_);
        return;
    }
    const QString text = editor_->toPlainText();
    // Against the card's own text: opening and closing an editor changes nothing.
    const bool changed = text != currentText_;
    // Called while editing_ is still set, so a setSectionText() that comes back from onChanged_
    // does not touch currentText_ in the middle of the commit.
    if (changed)
        handOnEdit(text);
    editing_ = false;
    // Unchanged, the card shows what the record now holds, not the text the editor opened with.
    currentText_ = !changed && replacedWhileEditing_ ? sectionValue_.trimmed() : text;
    replacedWhileEditing_.reset();
    if (editor_->hasFocus())
        editor_->clearFocus();
    syncFromRecord(currentText_);
}

// Reports the doctor's text and keeps a version it displaces, so that it can still be accepted
// later. It runs on each change in the prose editor as well as on commit.
void SectionCard::handOnEdit(const QString& text)
{
    // Taken out before onChanged_ runs, because the callback may lead back into setSectionText(),
    // which writes the same member. It also means one displaced version is kept once and not again
    // on the next keystroke.
    const std::optional<QString> replaced = std::exchange(replacedWhileEditing_, std::nullopt);
    if (onChanged_)
        onChanged_(text);
    FieldProtection* protection = holder_ ? holder_->fieldProtection() : nullptr;
    // Kept only if the record really took her text and the two differ by more than outer blanks.
    // If the record holds something else, nothing was displaced.
    if (replaced && protection && replaced->trimmed() != text.trimmed() &&
        holder_->state().sectionByKey(key_) == text)
        protection->keepAiVersion(key_, *replaced);
}

// Hands on prose that is still in the open editor without closing it. currentText_ stays as it
// was, so the later commitEdit() still sees a difference and hands the text on again.
void SectionCard::flushPendingEdit()
{
    if (!isVisible() || !editing_ || codeEntries_)
        return;
    const QString text = editor_->toPlainText();
    if (text == currentText_)
        return;
    log(QStringLiteral("[TitledMarkupField] Flushing pending edits for ") + key_);
    handOnEdit(text);
}

// Turns the entries into the section's text and reports it. Each change to the code rows passes
// through here, whether from the list or from the editor.
void SectionCard::publishEntries(const QList<CodeEntry>& entries)
{
    QList<CodeEntry> kept;
    // Rows without code and description are left out of the text but stay in codeEntries_. With
    // "J06.9" and a fresh blank row the record gets one entry while the card still counts two.
    for (const CodeEntry& entry : entries) {
        if (!entry.code.trimmed().isEmpty() || !entry.description.trimmed().isEmpty())
            kept << entry;
    }
    const QString text = formatCodeEntries(kept);
    codeEntries_ = entries;
    currentText_ = text;
    if (onChanged_)
        onChanged_(text);
    // A closed card reads its entries back from the text, which drops blank rows. During an edit
    // that would disturb the open rows, so only the header follows.
    if (!editing_)
        syncFromRecord(text);
    else
        refreshHeader();
}

void SectionCard::clearOrUndo()
{
    if (!codeEntries_) {
        setEditorText(QString());
        if (!editing_) {
            currentText_.clear();
            if (onChanged_)
                onChanged_(QString());
            syncFromRecord(QString());
        } else {
            commitEdit();
        }
        return;
    }
    if (codeEntries_->isEmpty())
        return;
    // On a closed card this already updates everything and commitEdit() returns at once; during an
    // edit commitEdit() closes the editor.
    publishEntries({});
    commitEdit();
}

void SectionCard::acceptAiVersion()
{
    if (!holder_ || !holder_->fieldProtection() || !pendingAiVersion())
        return;
    holder_->fieldProtection()->acceptAiVersion(*holder_, key_);
}

// Copies codes as summary lines and prose without its emphasis markers, so the clipboard gets
// plain text.
QString SectionCard::copyText() const
{
    return codeEntries_ ? summaryLines(*codeEntries_) : stripEmphasisMarkers(currentText_);
}

// Turns the swipe distance, a share of the card's width, into the start and end of a re-dictation.
// mouseMoveEvent() calls it for each step and mouseReleaseEvent() calls it with 0.
void SectionCard::onSwipeProgress(double progress)
{
    swipeProgress_ = std::clamp(progress, 0.0, 1.0);
    // swipeSpent_ allows one start per swipe: if the recording ends while the card is still held,
    // it must first come back below kSwipeStop. A correction still being processed blocks a new
    // start as well.
    if (!dictating_ && !swipeSpent_ && swipeProgress_ > kSwipeStart && !processing_ &&
        recording_.state != RecordingState::waitingForTranscript && hasRedictation()) {
        dictating_ = true;
        swipeSpent_ = true;
        // Kept so that setSectionText() can tell the corrected text from the one before the
        // dictation.
        textAtStart_ = currentText_;
        successPending_ = false;
        beginRedictation();
    } else if (swipeProgress_ < kSwipeStop) {
        swipeSpent_ = false;
        if (dictating_)
            endRedictation();
    }
    refreshHeader();
    update();
}

// Follows the recording, which all cards share, and reacts to the steps that concern this card's
// field. Both the previous and the next target are compared, because the end of a run arrives with
// the target already cleared.
void SectionCard::setRecordingState(const RecordingStateData& next)
{
    const RecordingStateData previous = recording_;
    recording_ = next;
    const bool wasTarget = previous.targetFieldName == key_;
    const bool isTarget = next.targetFieldName == key_;
    if (wasTarget) {
        // Still the target and now being transcribed: the ring replaces the recording tint.
        if (next.state == RecordingState::processing && isTarget) {
            processing_ = true;
            dictating_ = false;
        } else if (!isTarget || next.state == RecordingState::idle) {
            processing_ = false;
            dictating_ = false;
            swipeProgress_ = 0;
            // A swipe still held does not start again on its own.
            if (!swiping_)
                swipeSpent_ = false;
            // Only a step from processing to idle with the target cleared and the success flag set
            // counts as a correction. A cancelled run or a switch to another field ends without a
            // mark.
            if (previous.state == RecordingState::processing && next.state == RecordingState::idle &&
                !next.targetFieldName && next.fieldCorrectionSucceeded) {
                successPending_ = true;
                // The timer covers a correction that leaves the text as it was, or whose text came
                // before this state. The run number stops a stale timer: one started in run 1 does
                // nothing once a new recording has raised successRun_ to 2.
                const quint64 run = ++successRun_;
                QPointer<SectionCard> self(this);
                QTimer::singleShot(options_.successFallback, this, [self, run] {
                    if (!self || run != self->successRun_ || !self->successPending_ || !self->isVisible())
                        return;
                    self->successPending_ = false;
                    self->textAtStart_.reset();
                    self->announceCorrectionSuccess();
                });
            } else {
                successPending_ = false;
                textAtStart_.reset();
            }
        }
    }
    // Also reached when the recording was not started by a swipe, so the card shows it either way.
    if (isTarget && next.state == RecordingState::recording) {
        dictating_ = true;
        processing_ = false;
        // A new re-dictation cancels the mark of the one before.
        successPending_ = false;
        ++successRun_;
    }
    refresh();
}

// Shows the check mark and a toast, then takes the mark away after options_.successMark. It is
// reached from the arrival of the new text or from the fallback timer; successPending_ lets just
// one of them through per run.
void SectionCard::announceCorrectionSuccess()
{
    successMark_ = true;
    processing_ = false;
    dictating_ = false;
    refreshHeader();
    showToast(this, Toast{ToastKind::success, AppTranslator::of(this).translate("sectionCard.correctionSucceeded")});
    emit correctionAnnounced();
    QPointer<SectionCard> self(this);
    QTimer::singleShot(options_.successMark, this, [self] {
        if (!self)
            return;
        self->successMark_ = false;
        self->refreshHeader();
    });
}

// Fills one placeholder of the shown text and reports the result. An empty optional means no value
// was chosen; an empty string is a value and goes on to applyGapValue().
void SectionCard::applyGap(const PlaceholderTap& tap, const std::optional<QString>& value)
{
    // Checked here again because an edit may have begun, or the card become read-only, while the
    // dialog was open.
    if (editing_ || !value || inputs_.readOnly)
        return;
    const std::optional<QString> next = applyGapValue(currentText_, tap, *value);
    // Without a result the tapped gap was not replaced, and the text stays untouched and
    // unreported.
    if (!next)
        return;
    currentText_ = *next;
    if (onChanged_)
        onChanged_(*next);
    syncFromRecord(*next);
}

// Asks for the value of a gap in a dialog. The tap is taken by value, because the caller's copy is
// gone by the time the dialog closes.
QCoro::Task<void> SectionCard::askForGap(PlaceholderTap tap)
{
    QPointer<SectionCard> self(this);
    auto* dialog = new TemplateGapDialog(tap.label, tap.value, tap.kind == TemplateGapKind::filled, this);
    const int result = co_await showDialog(dialog);
    Q_UNUSED(result);
    // The dialog is a child of the card and is deleted with it, so this check must come before the
    // dialog is read.
    if (!self)
        co_return;
    const std::optional<QString> value = dialog->value();
    dialog->deleteLater();
    applyGap(tap, value);
}

// A click on a gap fills it or asks for its value; a click elsewhere in the body opens the editor.
// On a read-only card a gap swallows the click and enterEditMode() refuses the rest.
void SectionCard::onBodyClicked(const QPoint& inReadView, bool onReadView)
{
    if (editing_)
        return;
    if (onReadView) {
        if (const auto tap = readView_->tapAt(inReadView)) {
            if (inputs_.readOnly)
                return;
            // A tap that already names an option needs no dialog.
            if (tap->chosenOption)
                applyGap(*tap, tap->chosenOption);
            else
                askForGap(*tap);
            return;
        }
    }
    enterEditMode();
}

bool SectionCard::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == header_ || watched == titleLabel_) && event->type() == QEvent::MouseButtonRelease && editing_) {
        commitEdit();
        return true;
    }
    if (watched == editor_ && event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A context menu or another window taking the keyboard is not the doctor leaving the field.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            QPointer<SectionCard> self(this);
            // The focus may return within the same turn, so the editor is asked again before the
            // edit is closed.
            QTimer::singleShot(0, this, [self] {
                if (self && self->editing_ && !self->codeEntries_ && !self->editor_->hasFocus())
                    self->commitEdit();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SectionCard::enterEvent(QEnterEvent* event)
{
    // The buttons of the header depend on hovered_, so only a real change redraws it.
    if (!hovered_) {
        hovered_ = true;
        refreshHeader();
    }
    QWidget::enterEvent(event);
}

void SectionCard::leaveEvent(QEvent* event)
{
    if (hovered_) {
        hovered_ = false;
        refreshHeader();
    }
    QWidget::leaveEvent(event);
}

bool SectionCard::swipeEnabled() const
{
    // The swipe starts a re-dictation: without that action there is nothing to swipe for.
    return hasRedictation() && !editing_ && !inputs_.readOnly;
}

// Moves the content by shifting the margins. An offset of 10 gives 26 on the left and 6 on the
// right at the same width; from 16 on the right margin stays 0 and the content gets narrower.
void SectionCard::setSwipeOffset(int offset)
{
    if (auto* column = qobject_cast<QVBoxLayout*>(layout()))
        column->setContentsMargins(16 + offset, 12, std::max(0, 16 - offset), 12);
}

void SectionCard::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressAt_ = event->position().toPoint();
        swiping_ = false;
        // What the press was on counts: an editor that opens or closes on the same click moves
        // this card before the release arrives.
        if (header_->geometry().contains(*pressAt_)) {
            pressedOn_ = PressedOn::header;
        } else if (body_->geometry().contains(*pressAt_)) {
            pressedOn_ = PressedOn::body;
            // Translated at the press as well, since the layout may have moved the read view by
            // the time onBodyClicked() uses the point.
            pressInView_ = readView_->mapFrom(this, *pressAt_);
            pressOnView_ = readView_->isVisible() && readView_->rect().contains(pressInView_);
        } else {
            pressedOn_ = PressedOn::nothing;
        }
    }
    QWidget::mousePressEvent(event);
}

void SectionCard::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves the editor as leaving the field does: her text is kept.
    if (event->key() == Qt::Key_Escape && editing_)
        commitEdit();
    QWidget::keyPressEvent(event);
}

void SectionCard::mouseMoveEvent(QMouseEvent* event)
{
    if (pressAt_ && (event->buttons() & Qt::LeftButton)) {
        const QPoint delta = event->position().toPoint() - *pressAt_;
        // Nine pixels right and four down start a swipe; nine right and twelve down do not, which
        // leaves vertical movement alone. Once started, the swipe lasts until the button is
        // released.
        if (!swiping_ && swipeEnabled() && delta.x() > kDragSlop && std::abs(delta.x()) > std::abs(delta.y()))
            swiping_ = true;
        if (swiping_) {
            // A pull to the left of the press counts as no distance, which ends a running
            // re-dictation like letting go.
            const int offset = std::max(0, delta.x());
            setSwipeOffset(offset);
            onSwipeProgress(width() > 0 ? double(offset) / width() : 0.0);
        }
    }
    QWidget::mouseMoveEvent(event);
}

void SectionCard::mouseReleaseEvent(QMouseEvent* event)
{
    const std::optional<QPoint> pressed = pressAt_;
    pressAt_.reset();
    if (swiping_) {
        // Held while speaking; letting go springs back, which ends the re-dictation.
        swiping_ = false;
        setSwipeOffset(0);
        onSwipeProgress(0);
        // Returns before the click handling, so the end of a swipe never opens the editor.
        return;
    }
    if (event->button() == Qt::LeftButton && pressed) {
        if (pressedOn_ == PressedOn::header) {
            if (editing_)
                commitEdit();
        } else if (pressedOn_ == PressedOn::body) {
            onBodyClicked(pressInView_, pressOnView_);
        }
    }
    pressedOn_ = PressedOn::nothing;
    QWidget::mouseReleaseEvent(event);
}

// A voice mode that addresses this card goes before the colour of an ordinary edit.
QColor SectionCard::borderColour() const
{
    if (inputs_.voiceMode.category == key_) {
        if (inputs_.voiceMode.mode == VoiceMode::directed)
            return kDirected;
        if (inputs_.voiceMode.mode == VoiceMode::editing)
            return kEditing;
    }
    return editing_ ? theme::kPrimary : kBorder;
}

void SectionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the centre of a one-pixel line on the pixel grid, which keeps the border
    // sharp under antialiasing.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (swipeProgress_ > 0 || dictating_) {
        // What the swipe does, fading in with its distance.
        QColor tint = theme::kPrimary;
        // At a progress of 0.3 the opacity is 0.15 + 0.6 * 0.3 = 0.33; while dictating it stays at
        // 0.75 however far the card is pulled.
        tint.setAlphaF(0.15 + 0.6 * std::max(swipeProgress_, dictating_ ? 1.0 : 0.0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, theme::kControlRadius, theme::kControlRadius);
        drawMicrophoneOutline(painter, QRectF(16, height() / 2.0 - 12, 24, 24), Qt::white);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(48, 0, width() - 56, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         dictating_ ? QStringLiteral("Aufnahme läuft...") : QStringLiteral("Nach rechts wischen zum Aufnehmen"));
        return;
    }
    painter.setBrush(Qt::white);
    const QColor border = borderColour();
    // The resting border is one pixel wide and a coloured one two, so an active card stands out by
    // more than its hue.
    painter.setPen(QPen(border, border == kBorder ? 1 : 2));
    painter.drawRoundedRect(box, theme::kControlRadius, theme::kControlRadius);
    // The sweep names no single card here, so each card gets the tint whatever the category.
    if (inputs_.voiceMode.mode == VoiceMode::sweep) {
        QColor sweep = kDirected;
        sweep.setAlphaF(0.12);
        painter.fillRect(box, sweep);
    }
}

}  // namespace nuvra
