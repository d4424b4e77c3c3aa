/*
 * Builds and drives the settings page for a doctor's text modules: a card with two account
 * switches, a searchable list, and a detail panel that shows either a how-to or the editor. Data
 * comes in through load(), which puts the store's answers into fields, and rebuild() then sets the
 * widgets from those fields. Going the other way, saving, deleting and the per-module switch send
 * a write to the store and, once it succeeds, call load() again instead of patching modules_.
 * These operations are coroutines, so they check a QPointer after waiting before they touch the
 * page again.
 */
#include "content/text_modules_page.h"

#include "dictation/hotkey_preferences.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/question_dialog.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace nuvra {

namespace {

const QString kPrefix = QStringLiteral("[Textbausteine] ");
constexpr int kMaxWidth = 920;
// Measured on content_, not on the window. At exactly 760 px the panels stand side by side: 320
// for the list, 16 for the gap, and 424 left for the detail panel. At 759 they stack.
constexpr int kSideBySideWidth = 760;
constexpr int kListWidth = 320;
// With five modules the search field is hidden, with six it appears.
constexpr int kSearchFromCount = 6;

// Initialised when the program starts, only for the side effect: it ties the route to a factory
// that builds the page with default options. The value itself carries no information.
const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(TextModulesPage::kRoute),
                              [](const QVariant&) -> QWidget* { return new TextModulesPage(); });
    return true;
}();

// Plain text is forced because QLabel otherwise guesses the format, and a module name containing
// markup would be rendered instead of shown as typed.
QLabel* plain(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* keyChip(const QString& text, QWidget* parent)
{
    auto* chip = new QLabel(text, parent);
    chip->setTextFormat(Qt::PlainText);
    chip->setStyleSheet(QStringLiteral("background: #EEF1F6; border: 1px solid #D6DCE8; border-radius: 6px;"
                                       " padding: 2px 8px; font-weight: 600;"));
    return chip;
}

// The text before the first line feed, or the whole body if there is none: "a\nb" gives "a", and a
// body that starts with a line feed gives an empty string.
QString firstLine(const QString& body)
{
    const qsizetype newline = body.indexOf(QLatin1Char('\n'));
    return newline < 0 ? body : body.left(newline);
}

}  // namespace

// The store is built from options_.client, not from the parameter, which has already been moved
// from at that point.
TextModulesPage::TextModulesPage(TextModulesPageOptions options, QWidget* parent)
    : AppPage(parent),
      options_(std::move(options)),
      store_(options_.client),
      loadingIndicator_(new QProgressBar(this)),
      content_(new QWidget(this))
{
    setObjectName(QStringLiteral("TextModulesPage"));
    const ScrollingPage page = buildScrollingPage(this, {}, kMaxWidth, 24);
    page.titleBar->setTitle(text("textbausteine.title"));
    auto* column = qobject_cast<QVBoxLayout*>(page.column->layout());
    if (column == nullptr)
        column = new QVBoxLayout(page.column);
    // An empty range turns the bar into a busy indicator without a percentage, since the page
    // cannot tell how far a load has come.
    loadingIndicator_->setRange(0, 0);
    loadingIndicator_->setMaximumHeight(4);
    column->addWidget(loadingIndicator_);
    content_->setParent(page.column);
    column->addWidget(content_);
    column->addStretch(1);

    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(buildSwitchCard());
    panels_ = new QBoxLayout(QBoxLayout::LeftToRight);
    panels_->setSpacing(16);

    listPanel_ = new QFrame(content_);
    listPanel_->setObjectName(QStringLiteral("listPanel"));
    listPanel_->setStyleSheet(QStringLiteral("#listPanel { %1 }").arg(theme::cardStyle()));
    auto* list = new QVBoxLayout(listPanel_);
    auto* header = new QHBoxLayout;
    header->addWidget(plain(text("textbausteine.custom.title"), listPanel_), 1);
    auto* createNew = new QPushButton(theme::icon(QStringLiteral("add")), text("textbausteine.createNew"), listPanel_);
    createNew->setObjectName(QStringLiteral("createNew"));
    createNew->setStyleSheet(theme::textButtonStyle());
    connect(createNew, &QPushButton::clicked, this, &TextModulesPage::startNew);
    header->addWidget(createNew);
    list->addLayout(header);
    search_ = new QLineEdit(listPanel_);
    search_->setPlaceholderText(text("textbausteine.search"));
    search_->setClearButtonEnabled(true);
    search_->setStyleSheet(theme::inputStyle());
    // Only the list depends on the query, so typing rebuilds the tiles and leaves the editor and
    // the switches alone.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& query) {
        searchQuery_ = query;
        rebuildList();
    });
    list->addWidget(search_);
    tilesLayout_ = new QVBoxLayout;
    tilesLayout_->setSpacing(4);
    list->addLayout(tilesLayout_);
    empty_ = plain(text("textbausteine.empty"), listPanel_);
    empty_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    list->addWidget(empty_);
    list->addStretch(1);

    detailPanel_ = new QWidget(content_);
    auto* detail = new QVBoxLayout(detailPanel_);
    detail->setContentsMargins(0, 0, 0, 0);
    // Both cards are built once and live side by side in the detail panel. rebuild() shows one and
    // hides the other, so text in the editor fields survives the switch.
    howItWorks_ = buildHowItWorks();
    editor_ = buildEditor();
    detail->addWidget(howItWorks_);
    detail->addWidget(editor_);
    panels_->addWidget(listPanel_);
    panels_->addWidget(detailPanel_, 1);
    layout->addLayout(panels_);
    // Must come last: rebuild() dereferences the widgets created above. As loading_ starts out
    // true, it leaves only the busy bar visible until the first load has answered.
    rebuild();
}

QWidget* TextModulesPage::buildSwitchCard()
{
    auto* card = new QFrame(content_);
    card->setObjectName(QStringLiteral("switchCard"));
    card->setStyleSheet(QStringLiteral("#switchCard { %1 }").arg(theme::cardStyle()));
    auto* layout = new QVBoxLayout(card);
    // Adds one titled line with a checkbox at its right end. The toggle parameter is a reference
    // to the member pointer, so the new checkbox lands directly in normalSwitch_ or quickSwitch_;
    // extra may be null.
    const auto row = [&](TextKey title, TextKey subtitle, QCheckBox*& toggle, QWidget* extra) {
        auto* line = new QHBoxLayout;
        auto* texts = new QVBoxLayout;
        auto* heading = plain(text(title), card);
        heading->setFont(theme::font(14, QFont::DemiBold));
        texts->addWidget(heading);
        texts->addWidget(plain(text(subtitle), card));
        if (extra != nullptr)
            texts->addWidget(extra, 0, Qt::AlignLeft);
        line->addLayout(texts, 1);
        toggle = new QCheckBox(card);
        toggle->setAccessibleName(text(title));
        toggle->setToolTip(text(title));
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        layout->addLayout(line);
    };
    auto* viewTemplates = new QPushButton(text("textbausteine.viewTemplates") + QStringLiteral(" →"), card);
    viewTemplates->setObjectName(QStringLiteral("viewTemplates"));
    viewTemplates->setStyleSheet(theme::textButtonStyle());
    connect(viewTemplates, &QPushButton::clicked, this, [this] {
        if (Navigator* nav = navigator())
            nav->pushNamed(routes::kProfile);
    });
    row("textbausteine.normalbefund.title", "textbausteine.normalbefund.subtitle", normalSwitch_, viewTemplates);
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    row("textbausteine.schnellvorlagen.title", "textbausteine.schnellvorlagen.subtitle", quickSwitch_, nullptr);
    // Uses clicked, not toggled: clicked fires on user action only, so the setChecked() calls in
    // rebuild() do not send a write back to the store. The connections must follow the row()
    // calls, which create the checkboxes.
    connect(normalSwitch_, &QCheckBox::clicked, this, [this](bool value) { toggleNormalFindings(value); });
    connect(quickSwitch_, &QCheckBox::clicked, this, [this](bool value) { toggleQuickTemplates(value); });
    return card;
}

QWidget* TextModulesPage::buildHowItWorks()
{
    auto* card = new QFrame(content_);
    card->setObjectName(QStringLiteral("howItWorks"));
    card->setStyleSheet(QStringLiteral("#howItWorks { %1 }").arg(theme::cardStyle()));
    auto* layout = new QVBoxLayout(card);
    auto* title = plain(text("textbausteine.howItWorks"), card);
    title->setFont(theme::font(15, QFont::DemiBold));
    layout->addWidget(title);
    auto* first = new QHBoxLayout;
    first->addWidget(plain(QStringLiteral("1."), card));
    // Shows the placeholder "..." at first; rebuild() puts in the real label once a load has read
    // the preferences.
    hotkeyChip_ = keyChip(hotkeyLabel_, card);
    hotkeyChip_->setObjectName(QStringLiteral("hotkeyChip"));
    first->addWidget(hotkeyChip_);
    // Left empty here, like step 3 and the caption of the button below: their wording depends on
    // the trigger mode or on whether modules exist, so rebuild() fills them in.
    step1_ = plain(QString(), card);
    first->addWidget(step1_, 1);
    layout->addLayout(first);
    auto* second = new QHBoxLayout;
    second->addWidget(plain(QStringLiteral("2."), card));
    second->addWidget(plain(text("textbausteine.step2"), card), 1);
    layout->addLayout(second);
    auto* third = new QHBoxLayout;
    third->addWidget(plain(QStringLiteral("3."), card));
    step3_ = plain(QString(), card);
    third->addWidget(step3_, 1);
    layout->addLayout(third);
    auto* undo = new QHBoxLayout;
    undo->addWidget(plain(text("textbausteine.undoHint"), card));
    undo->addWidget(keyChip(QStringLiteral("Strg"), card));
    undo->addWidget(plain(QStringLiteral("+"), card));
    undo->addWidget(keyChip(QStringLiteral("Z"), card));
    undo->addStretch(1);
    layout->addLayout(undo);
    auto* example = new QFrame(card);
    example->setObjectName(QStringLiteral("example"));
    example->setStyleSheet(QStringLiteral("#example { background: #F4F6FA; border-radius: 10px; }"));
    auto* exampleLayout = new QVBoxLayout(example);
    exampleLayout->addWidget(plain(text("textbausteine.example.say"), example));
    auto* name = plain(QStringLiteral("„Normalbefund Audiometrie“"), example);
    QFont italic = name->font();
    italic.setItalic(true);
    name->setFont(italic);
    exampleLayout->addWidget(name);
    exampleLayout->addWidget(plain(text("textbausteine.example.get"), example));
    exampleLayout->addWidget(plain(text("textbausteine.example.result"), example));
    layout->addWidget(example);
    createFirst_ = new QPushButton(theme::icon(QStringLiteral("add"), Qt::white), QString(), card);
    createFirst_->setObjectName(QStringLiteral("createFirst"));
    createFirst_->setStyleSheet(theme::filledButtonStyle());
    connect(createFirst_, &QPushButton::clicked, this, &TextModulesPage::startNew);
    layout->addWidget(createFirst_, 0, Qt::AlignLeft);
    return card;
}

QWidget* TextModulesPage::buildEditor()
{
    auto* card = new QFrame(content_);
    card->setObjectName(QStringLiteral("editor"));
    card->setStyleSheet(QStringLiteral("#editor { %1 }").arg(theme::cardStyle()));
    auto* layout = new QVBoxLayout(card);
    editorTitle_ = plain(QString(), card);
    editorTitle_->setFont(theme::font(15, QFont::DemiBold));
    layout->addWidget(editorTitle_);
    layout->addWidget(plain(text("textbausteine.editor.name"), card));
    nameField_ = new QLineEdit(card);
    nameField_->setPlaceholderText(QStringLiteral("z. B. Aufklärung NNH-OP"));
    nameField_->setStyleSheet(theme::inputStyle());
    layout->addWidget(nameField_);
    layout->addWidget(plain(text("textbausteine.namingTip"), card));
    layout->addWidget(plain(text("textbausteine.editor.body"), card));
    bodyField_ = new QPlainTextEdit(card);
    // The height follows the font, between 6 and 14 lines plus 12 px. With a line spacing of 16 px
    // that is 108 to 236 px; longer text scrolls inside the field.
    const int line = bodyField_->fontMetrics().lineSpacing();
    bodyField_->setMinimumHeight(6 * line + 12);
    bodyField_->setMaximumHeight(14 * line + 12);
    layout->addWidget(bodyField_);
    layout->addWidget(plain(text("textbausteine.editor.boldHint"), card));
    auto* buttons = new QHBoxLayout;
    activeSwitch_ = new QCheckBox(text("textbausteine.editor.active"), card);
    // toggled also fires on setChecked(), so code that sets this box from editorEnabled_ blocks
    // its signals, as rebuild() does. The value reaches the store only with the next save.
    connect(activeSwitch_, &QCheckBox::toggled, this, [this](bool on) { editorEnabled_ = on; });
    buttons->addWidget(activeSwitch_);
    deleteButton_ = new QPushButton(text("textbausteine.editor.delete"), card);
    deleteButton_->setObjectName(QStringLiteral("delete"));
    deleteButton_->setStyleSheet(theme::textButtonStyle(theme::kError));
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteSelected(); });
    buttons->addWidget(deleteButton_);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text("common.cancel"), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &TextModulesPage::cancelEdit);
    buttons->addWidget(cancel);
    saveButton_ = new QPushButton(text("textbausteine.editor.save"), card);
    saveButton_->setObjectName(QStringLiteral("save"));
    saveButton_->setStyleSheet(theme::filledButtonStyle());
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    // The save button follows the text.
    connect(nameField_, &QLineEdit::textChanged, this, &TextModulesPage::updateEditor);
    // Connected last because updateEditor() uses saveButton_ and deleteButton_, which are null
    // until the lines above have created them.
    connect(bodyField_, &QPlainTextEdit::textChanged, this, &TextModulesPage::updateEditor);
    return card;
}

// The returned task is dropped on purpose: a QCoro task starts running when called and carries on
// without being awaited.
void TextModulesPage::startPage()
{
    load();
}

// Asks the store for both switches and the modules one after another, and applies the answers only
// if all three succeeded. The selection and the editor fields are not touched, so a reload does
// not discard text being typed.
QCoro::Task<void> TextModulesPage::load()
{
    QPointer<TextModulesPage> self(this);
    // Only the newest load's answer counts.
    const quint64 ticket = ++loadTicket_;
    // Preferences given in the options win over the process-wide ones. If neither exists, the
    // label stays "..." and the how-to describes hold-to-talk.
    Preferences* preferences = options_.preferences;
    if (preferences == nullptr && Preferences::hasInstance())
        preferences = &Preferences::instance();
    // Label and mode are kept in locals until the requests have succeeded, so a failed load leaves
    // the hotkey shown on the page as it was.
    const QString label = preferences ? formatHotkeyLabel(HotkeyPreferences::loadStcHotkey(*preferences),
                                                          AppTranslator::of(this))
                                      : QStringLiteral("...");
    const SpeechToCursorTriggerMode mode = preferences ? HotkeyPreferences::loadStcTriggerMode(*preferences)
                                                       : SpeechToCursorTriggerMode::holdToTalk;
    const auto normal = co_await store_.loadNormalFindingsAsTextModules();
    // The page may have been destroyed while the request was running. The QPointer is then null,
    // and no member may be read any more.
    if (!self)
        co_return;
    const auto quick = co_await store_.loadQuickTemplatesAsTextModules();
    if (!self)
        co_return;
    const auto modules = co_await store_.fetchTextModules();
    // If load 1 is still waiting when load 2 starts, loadTicket_ becomes 2 and load 1 leaves here
    // without changing anything, even if it answers last. self is tested first because loadTicket_
    // belongs to the page.
    if (!self || ticket != loadTicket_)
        co_return;
    // When several requests failed, the first in request order is the one logged.
    std::optional<AppError> failure;
    if (!normal)
        failure = normal.error();
    else if (!quick)
        failure = quick.error();
    else if (!modules)
        failure = modules.error();
    // modules_ and the switches keep their earlier values. loading_ must still be cleared, or the
    // page would go on showing only the busy bar.
    if (failure) {
        log(kPrefix + QStringLiteral("Load failed: ") + failure->toString());
        loading_ = false;
        rebuild();
        // A failed load must not pose as a doctor without modules.
        showMessage(text("error.load"), true);
        co_return;
    }
    hotkeyLabel_ = label;
    triggerMode_ = mode;
    useNormalFindings_ = *normal;
    useQuickTemplates_ = *quick;
    modules_ = *modules;
    loading_ = false;
    rebuild();
}

// Case-insensitive search in name and body; synonyms are not searched. The query "nnh" finds a
// module named "Aufklärung NNH-OP". Stored order is kept, and an empty query returns the full
// list.
QList<TextModule> TextModulesPage::filteredModules() const
{
    if (searchQuery_.isEmpty())
        return modules_;
    const QString query = searchQuery_.toLower();
    QList<TextModule> found;
    for (const TextModule& module : modules_) {
        if (module.name.toLower().contains(query) || module.body.toLower().contains(query))
            found.append(module);
    }
    return found;
}

// Looks at the text alone, so a field holding only spaces counts as empty. Whether a save is
// already running is checked separately by save() and updateEditor().
bool TextModulesPage::canSave() const
{
    return !nameField_->text().trimmed().isEmpty() && !bodyField_->toPlainText().trimmed().isEmpty();
}

// creating_ and selectedId_ are kept exclusive here, in select() and in cancelEdit(): one of them
// is set while the editor is open, neither while the how-to shows.
void TextModulesPage::startNew()
{
    creating_ = true;
    selectedId_.reset();
    nameField_->clear();
    bodyField_->clear();
    editorEnabled_ = true;
    rebuild();
}

// Copies the module into the form, so typing changes neither modules_ nor the tile until the
// module is saved and reloaded. Text typed before in the form is replaced.
void TextModulesPage::select(const TextModule& module)
{
    creating_ = false;
    selectedId_ = module.id;
    nameField_->setText(module.name);
    bodyField_->setPlainText(module.body);
    editorEnabled_ = module.enabled;
    rebuild();
}

void TextModulesPage::cancelEdit()
{
    creating_ = false;
    selectedId_.reset();
    nameField_->clear();
    bodyField_->clear();
    rebuild();
}

// Inserts when no module is selected and updates otherwise. saving_ stays set through the reload
// as well, so both buttons remain disabled until the form matches the stored state.
QCoro::Task<void> TextModulesPage::save()
{
    // One save at a time: a double click must not store the module twice.
    if (!canSave() || saving_)
        co_return;
    QPointer<TextModulesPage> self(this);
    saving_ = true;
    updateEditor();
    const QString name = nameField_->text().trimmed();
    const QString body = bodyField_->toPlainText();
    // Decided before the first wait, because the doctor can select or cancel while the request is
    // running.
    const bool isNew = !selectedId_.has_value();
    TextModuleResult<void> result;
    if (isNew) {
        result = co_await store_.insertTextModule(name, body, editorEnabled_);
    } else {
        // The editor has no field for synonyms, but the update takes them along with the other
        // values. Passing the loaded ones on keeps an edit of name or body from emptying them.
        QStringList synonyms;
        for (const TextModule& module : modules_) {
            if (module.id == *selectedId_)
                synonyms = module.synonyms;
        }
        result = co_await store_.updateTextModule(*selectedId_, name, synonyms, body, editorEnabled_);
    }
    if (!self)
        co_return;
    // The form stays open with its text, so the doctor can try again without typing it anew.
    if (!result) {
        log(kPrefix + QStringLiteral("Save failed: ") + result.error().toString());
        saving_ = false;
        updateEditor();
        showMessage(text("textbausteine.saveError"), true);
        co_return;
    }
    // Reported before the reload because the write itself has already succeeded; if the reload
    // fails, load() shows its own message.
    showMessage(text("textbausteine.saved"), false);
    co_await load();
    if (!self)
        co_return;
    saving_ = false;
    if (isNew) {
        // The insert does not return the new id, so the module is looked up in the reloaded list
        // by its trimmed name, and the first match is opened for editing. If there is none, for
        // instance because the reload failed, the form closes.
        const auto found = std::find_if(modules_.begin(), modules_.end(),
                                        [&](const TextModule& module) { return module.name == name; });
        if (found != modules_.end())
            select(*found);
        else
            cancelEdit();
    }
    // The rebuild inside load() ran while saving_ was still set and left the buttons disabled.
    // After an update this call is what enables them again.
    updateEditor();
}

QCoro::Task<void> TextModulesPage::deleteSelected()
{
    if (!selectedId_ || deleting_)
        co_return;
    QPointer<TextModulesPage> self(this);
    // Taken before the question is asked, so the deletion concerns the module that was open at the
    // click even if the selection changes meanwhile.
    const qint64 id = *selectedId_;
    const QString name = nameField_->text().trimmed();
    // Set before the question, not just before the request, so a second click cannot open a second
    // dialog.
    deleting_ = true;
    updateEditor();
    bool yes = false;
    // A callback from the options replaces the built-in dialog entirely.
    if (options_.confirmDelete) {
        yes = co_await options_.confirmDelete(this, name);
    } else {
        const QString objectName = QStringLiteral("deleteTextModule");
        const QString title = text("textbausteine.editor.delete");
        const QString question =
            AppTranslator::of(this).translateWith("textbausteine.deleteConfirm", {{QStringLiteral("name"), name}});
        const QString cancel = text("common.cancel");
        yes = co_await askQuestion(this, objectName, title, question, cancel, title, true);
    }
    if (!self)
        co_return;
    if (!yes) {
        deleting_ = false;
        updateEditor();
        co_return;
    }
    const auto removed = co_await store_.deleteTextModule(id);
    if (!self)
        co_return;
    if (!removed) {
        log(kPrefix + QStringLiteral("Delete failed: ") + removed.error().toString());
        deleting_ = false;
        updateEditor();
        showMessage(text("textbausteine.saveError"), true);
        co_return;
    }
    showMessage(text("textbausteine.deleted"), false);
    // Closes the editor before the reload, so selectedId_ no longer points to a row that is gone.
    cancelEdit();
    co_await load();
    if (!self)
        co_return;
    // cancelEdit() and load() both rebuilt with deleting_ still set, so the button state has to be
    // worked out once more.
    deleting_ = false;
    updateEditor();
}

// Shows the new value at once and puts the opposite back if the store refuses it. With value true,
// a failed write ends with the flag and the checkbox at false.
QCoro::Task<void> TextModulesPage::toggleNormalFindings(bool value)
{
    QPointer<TextModulesPage> self(this);
    useNormalFindings_ = value;
    rebuild();
    const auto saved = co_await store_.saveNormalFindingsAsTextModules(value);
    if (!self || saved)
        co_return;
    log(kPrefix + QStringLiteral("Toggle save failed: ") + saved.error().toString());
    useNormalFindings_ = !value;
    rebuild();
    showMessage(text("textbausteine.saveError"), true);
}

// Works like toggleNormalFindings(), for the other switch: change first, undo on failure.
QCoro::Task<void> TextModulesPage::toggleQuickTemplates(bool value)
{
    QPointer<TextModulesPage> self(this);
    useQuickTemplates_ = value;
    rebuild();
    const auto saved = co_await store_.saveQuickTemplatesAsTextModules(value);
    if (!self || saved)
        co_return;
    log(kPrefix + QStringLiteral("Schnellvorlagen toggle save failed: ") + saved.error().toString());
    useQuickTemplates_ = !value;
    rebuild();
    showMessage(text("textbausteine.saveError"), true);
}

// Unlike the two account switches, modules_ is not changed ahead of the answer. A success is
// picked up by the reload, and a failure needs no undo in the data.
QCoro::Task<void> TextModulesPage::toggleModuleEnabled(TextModule module, bool value)
{
    QPointer<TextModulesPage> self(this);
    const auto saved = co_await store_.setTextModuleEnabled(module.id, value);
    if (!self)
        co_return;
    if (!saved) {
        log(kPrefix + QStringLiteral("Enable toggle failed: ") + saved.error().toString());
        // The tile goes back to what is stored, and the doctor learns why.
        rebuildList();
        showMessage(text("textbausteine.saveError"), true);
        co_return;
    }
    co_await load();
}

void TextModulesPage::showMessage(const QString& message, bool error)
{
    showSnackBar(this, message, error ? SnackBarColour::red : SnackBarColour::neutral, std::chrono::seconds(2));
}

bool TextModulesPage::panelsSideBySide() const
{
    return panels_->direction() == QBoxLayout::LeftToRight;
}

// Switches the direction of one layout, so the widgets keep their state when the window is
// resized.
void TextModulesPage::arrangePanels()
{
    const bool wide = content_->width() >= kSideBySideWidth;
    panels_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide) {
        listPanel_->setFixedWidth(kListWidth);
    } else {
        // setFixedWidth() sets both the minimum and the maximum width, so both must be released;
        // otherwise the stacked list would stay 320 px wide.
        listPanel_->setMinimumWidth(0);
        listPanel_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void TextModulesPage::resizeEvent(QResizeEvent* event)
{
    AppPage::resizeEvent(event);
    arrangePanels();
}

// Brings the widgets in line with the fields and may be called repeatedly. Code that changes a
// field shown here calls it afterwards. The name and body fields are left out, since their text
// lives in the widgets themselves.
void TextModulesPage::rebuild()
{
    loadingIndicator_->setVisible(loading_);
    content_->setVisible(!loading_);
    normalSwitch_->setChecked(useNormalFindings_);
    quickSwitch_->setChecked(useQuickTemplates_);
    // Deleting one of six modules while a query is active leaves five, which hides the search
    // field and therefore also drops the query.
    const bool searchable = modules_.size() >= kSearchFromCount;
    if (!searchable && !searchQuery_.isEmpty()) {
        // A query the doctor can no longer see must not keep filtering.
        const QSignalBlocker blocker(search_);
        // With its signals blocked the field does not run the textChanged handler, so searchQuery_
        // is cleared by hand. This has to precede rebuildList(), which filters by it.
        search_->clear();
        searchQuery_.clear();
    }
    search_->setVisible(searchable);
    rebuildList();
    hotkeyChip_->setText(hotkeyLabel_);
    const bool hold = triggerMode_ == SpeechToCursorTriggerMode::holdToTalk;
    step1_->setText(hold ? text("textbausteine.step1.hold") : text("textbausteine.step1.toggle"));
    step3_->setText(hold ? text("textbausteine.step3.hold") : text("textbausteine.step3.toggle"));
    createFirst_->setText(modules_.isEmpty() ? text("textbausteine.createFirst") : text("textbausteine.createNew"));
    const bool editing = creating_ || selectedId_.has_value();
    howItWorks_->setVisible(!editing);
    editor_->setVisible(editing);
    editorTitle_->setText(selectedId_ ? text("textbausteine.editor.editTitle") : text("textbausteine.editor.newTitle"));
    {
        const QSignalBlocker blocker(activeSwitch_);
        // Blocked because this only mirrors editorEnabled_; it is not a choice made by the doctor.
        activeSwitch_->setChecked(editorEnabled_);
    }
    // A new module has no row to delete yet, and it starts out enabled, so both controls appear
    // only for a stored one.
    activeSwitch_->setVisible(selectedId_.has_value());
    deleteButton_->setVisible(selectedId_.has_value());
    updateEditor();
    arrangePanels();
}

void TextModulesPage::rebuildList()
{
    // Deleting a tile also destroys its labels and checkbox and takes it out of tilesLayout_. The
    // list must be cleared right after, as its pointers are then dangling.
    qDeleteAll(tiles_);
    tiles_.clear();
    const QList<TextModule> shown = filteredModules();
    for (const TextModule& module : shown) {
        auto* tile = new QPushButton(listPanel_);
        tile->setObjectName(QStringLiteral("tile"));
        tile->setProperty("moduleId", module.id);
        tile->setFlat(true);
        tile->setMinimumHeight(52);
        // A module without a name is announced by the first line of its body, so the tile still
        // has a label for screen readers and the tooltip.
        tile->setAccessibleName(module.name.isEmpty() ? firstLine(module.body) : module.name);
        tile->setToolTip(tile->accessibleName());
        // Comparing an empty optional with an id gives false, so no tile is highlighted while
        // nothing is selected.
        const bool selected = selectedId_ == module.id;
        tile->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 10px; background: %1; }")
                                .arg(selected ? QStringLiteral("#E3EEFF") : QStringLiteral("transparent")));
        auto* row = new QHBoxLayout(tile);
        auto* texts = new QVBoxLayout;
        auto* name = plain(module.name, tile);
        name->setObjectName(QStringLiteral("name"));
        name->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                                .arg(module.enabled ? theme::kText.name() : theme::kSecondaryText.name()));
        texts->addWidget(name);
        auto* preview = new QLabel(tile);
        preview->setTextFormat(Qt::PlainText);
        preview->setObjectName(QStringLiteral("preview"));
        // Shortened to 220 px, so a long first line cannot push the checkbox out of the 320 px
        // panel.
        preview->setText(QFontMetrics(preview->font()).elidedText(firstLine(module.body), Qt::ElideRight, 220));
        texts->addWidget(preview);
        row->addLayout(texts, 1);
        auto* toggle = new QCheckBox(tile);
        toggle->setObjectName(QStringLiteral("enabled"));
        toggle->setChecked(module.enabled);
        toggle->setAccessibleName(module.name.isEmpty() ? text("textbausteine.editor.active") : module.name);
        toggle->setToolTip(toggle->accessibleName());
        // The module is captured by value because the list it comes from is local to this method
        // and gone by the time of a click.
        connect(toggle, &QCheckBox::clicked, this, [this, module](bool value) { toggleModuleEnabled(module, value); });
        row->addWidget(toggle);
        connect(tile, &QPushButton::clicked, this, [this, module] { select(module); });
        tilesLayout_->addWidget(tile);
        tiles_.append(tile);
    }
    // Also appears when modules exist but none matches the query.
    empty_->setVisible(shown.isEmpty());
}

// Runs on each change of the name or body text and whenever saving_ or deleting_ changes. Deleting
// also waits for a running save, since both act on the selected module.
void TextModulesPage::updateEditor()
{
    saveButton_->setEnabled(canSave() && !saving_);
    deleteButton_->setEnabled(!deleting_ && !saving_);
}

}  // namespace nuvra
