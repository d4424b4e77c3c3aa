// The profile page's card "Befundkategorien verwalten": the doctor's normal-findings texts.

#include "settings/findings_categories_screen.h"

#include "platform/error_reporter.h"
#include "platform/log.h"
#include "settings/findings_templates.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/error_messages.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// Internal to this file, so it does not clash with the constant of the same name in the screen's
// other source file. Being static, it can still be used for logging by a coroutine that resumes
// after its page has closed.
const QString kPrefix = QStringLiteral("[FindingsCategoriesScreen] ");

// The format is fixed to plain text before the text is set, because these labels show what the
// doctor typed. With Qt's automatic detection, a template containing markup such as "<b>" could be
// rendered instead of shown literally.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// The value is set here, before a caller can connect to textChanged. Building a row therefore
// never writes back into the draft it was filled from; keep that order when adding fields.
QLineEdit* lineField(const QString& name, const QString& hint, const QString& value, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setStyleSheet(theme::inputStyle());
    field->setText(value);
    return field;
}

// As with lineField, the text is in place before any handler is connected. The fixed height keeps
// rows equally tall however long the template is, and the editor scrolls the rest.
QPlainTextEdit* textField(const QString& name, const QString& hint, const QString& value, QWidget* parent)
{
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setPlainText(value);
    field->setFixedHeight(90);
    return field;
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent)
{
    auto* out = new QPushButton(text, parent);
    out->setObjectName(name);
    out->setStyleSheet(theme::textButtonStyle());
    return out;
}

// At most four lines, the rest cut with an ellipsis.
QString firstLines(const QString& text)
{
    // Counts line breaks, not wrapped lines, so one long paragraph passes uncut. "a\nb\nc\nd" has
    // four parts and is returned unchanged; "a\nb\nc\nd\ne" has five and becomes "a\nb\nc\nd…".
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() <= 4) {
        return text;
    }
    return lines.mid(0, 4).join(QLatin1Char('\n')) + QStringLiteral("…");
}

void notice(QObject* context, ToastKind kind, const QString& title, const QString& message)
{
    showAppSnackBar(context, AppNotice{.kind = kind, .title = title, .message = message});
}

}  // namespace

// Builds the fixed frame once: the header with its button and an empty body that rebuildCategories
// fills again and again. The card is returned without a parent, and the caller's layout takes it
// over. templates_ must be set before the call, since it is connected to and read here.
QWidget* FindingsCategoriesScreen::buildCategoriesCard()
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("findings-categories"));
    card->setStyleSheet(theme::cardStyle());
    auto* layout = new QVBoxLayout(card);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(card);
    icon->setPixmap(theme::icon(QStringLiteral("description")).pixmap(20, 20));
    header->addWidget(icon);
    QLabel* title = plainLabel(QStringLiteral("Befundkategorien verwalten"), card);
    title->setFont(theme::font(16, QFont::Bold));
    header->addWidget(title, 1);
    newCategory_ = button(QStringLiteral("category-new"), QStringLiteral("Neue Kategorie"), card);
    newCategory_->setIcon(theme::icon(QStringLiteral("add")));
    header->addWidget(newCategory_);
    layout->addLayout(header);
    categoriesBody_ = new QWidget(card);
    // Constructed with the widget as parent, the layout installs itself on it, which is why it is
    // later reached through categoriesBody_->layout().
    new QVBoxLayout(categoriesBody_);
    categoriesBody_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(categoriesBody_);
    connect(newCategory_, &QPushButton::clicked, this, &FindingsCategoriesScreen::openAddRow);
    // The page as context object ends this connection when the page is destroyed. That matters
    // because the list may be the shared one, which lives on and can emit again later.
    connect(templates_, &FindingsTemplateList::changed, this, &FindingsCategoriesScreen::rebuildCategories);
    rebuildCategories();
    return card;
}

// Opens the input row above the list. The draft is not reset here, as closeAddRow already leaves
// an empty one behind.
void FindingsCategoriesScreen::openAddRow()
{
    addOpen_ = true;
    rebuildCategories();
}

// Serves both the cancel button and a successful add. The draft must be emptied before the
// rebuild, otherwise the next opened row would start with the old text.
void FindingsCategoriesScreen::closeAddRow()
{
    addOpen_ = false;
    addDraft_ = RowDraft{};
    rebuildCategories();
}

// Redraws the whole body from the state: the list, addOpen_, addDraft_, editing_, savingRows_ and
// drafts_. No widget survives a call, so whatever must outlast a redraw, such as half-typed text,
// has to be in one of these members. Methods here change the state first and then call this.
void FindingsCategoriesScreen::rebuildCategories()
{
    // newCategory_ is assigned before categoriesBody_, so a body that exists also means that the
    // button used below exists.
    if (categoriesBody_ == nullptr) {
        return;
    }
    newCategory_->setVisible(!addOpen_);
    QLayout* layout = categoriesBody_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once; deleted later, as a button of it may be handling its click.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting the item does not delete
        // its widget. Both are therefore released separately.
        delete item;
    }
    // Everything drawn below hangs under this one widget, so the loop above clears a complete
    // earlier state, nested layouts included, by removing a single child.
    auto* body = new QWidget(categoriesBody_);
    body->setObjectName(QStringLiteral("categories-content"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body);
    const AppTranslator tr = AppTranslator::of(this);
    // Loading and error return before any row is built. Open edits are not lost by that: their
    // drafts stay in the members, and the rows come back with the typed text once the list has
    // data again.
    switch (templates_->state()) {
    case FindingsTemplateList::State::loading: {
        auto* spinner = new QProgressBar(body);
        spinner->setObjectName(QStringLiteral("categories-spinner"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        column->addWidget(spinner);
        return;
    }
    case FindingsTemplateList::State::error: {
        auto* icon = new QLabel(body);
        icon->setPixmap(theme::icon(QStringLiteral("error"), theme::kError).pixmap(24, 24));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QString message = tr.translate("error.loadingWithCategory");
        message.replace(QStringLiteral("{error}"), errorMessageFor(this, templates_->error()));
        QLabel* text = plainLabel(message, body);
        text->setObjectName(QStringLiteral("categories-error"));
        column->addWidget(text);
        QPushButton* retry = button(QStringLiteral("categories-retry"), QStringLiteral("Erneut versuchen"), body);
        // The retry touches only the list. The card itself is redrawn through the changed signal
        // connected in buildCategoriesCard.
        connect(retry, &QPushButton::clicked, templates_, &FindingsTemplateList::invalidate);
        column->addWidget(retry, 0, Qt::AlignHCenter);
        return;
    }
    case FindingsTemplateList::State::data:
        break;
    }
    const QList<FindingsCategoryTemplate>& items = templates_->items();
    // The empty hint gives way as soon as the add row is open. With no items and addOpen_ true,
    // the column heads are drawn with the input row alone below them.
    if (items.isEmpty() && !addOpen_) {
        auto* icon = new QLabel(body);
        icon->setPixmap(theme::icon(QStringLiteral("description"), theme::kGrey).pixmap(32, 32));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel* none = plainLabel(tr.translate("error.noFindingCategories"), body);
        none->setObjectName(QStringLiteral("categories-empty"));
        none->setAlignment(Qt::AlignHCenter);
        column->addWidget(none);
        QLabel* hint = plainLabel(tr.translate("error.createFirstCategory"), body);
        hint->setAlignment(Qt::AlignHCenter);
        column->addWidget(hint);
        return;
    }
    auto* head = new QWidget(body);
    auto* headLayout = new QHBoxLayout(head);
    headLayout->setContentsMargins(0, 0, 0, 0);
    // The shares 2, 1 and 4 must equal the stretch factors used in buildAddRow and
    // buildTemplateRow, or the heads no longer stand over their columns. With about 800 pixels,
    // 100 go to the actions and the remaining 700 split into roughly 200, 100 and 400, spacing
    // aside.
    const struct {
        const char* title;
        const char* tip;
        int share;
    } columns[] = {
        {"Kategorie", "Name des Organs/Abschnitts (z. B. \"Ohren\"), unter dem der Befund im Transkript erkannt wird.", 2},
        {"Anzeige", "Kürzel oder Nummer für die Überschrift im Befund. Leer = vollständiger Kategoriename.", 1},
        {"Vorlage",
         "Standardtext für den Normalbefund dieser Kategorie - wird eingefügt, wenn nichts Auffälliges diktiert wurde.", 4},
    };
    for (const auto& entry : columns) {
        // The titles and tips are byte strings with umlauts, so they need decoding as UTF-8;
        // reading them as Latin-1 would garble them.
        QLabel* label = plainLabel(QString::fromUtf8(entry.title) + QStringLiteral(" ⓘ"), head);
        label->setFont(theme::font(12, QFont::Bold));
        label->setToolTip(QString::fromUtf8(entry.tip));
        headLayout->addWidget(label, entry.share);
    }
    QLabel* actions = plainLabel(QStringLiteral("Aktionen"), head);
    actions->setFont(theme::font(12, QFont::Bold));
    actions->setFixedWidth(100);
    actions->setAlignment(Qt::AlignHCenter);
    headLayout->addWidget(actions);
    column->addWidget(head);
    if (addOpen_) {
        column->addWidget(buildAddRow(body));
    }
    // item refers into the list's own storage during this loop, so building a row must not reload
    // or change the list. What a row needs later, it copies.
    for (const FindingsCategoryTemplate& item : items) {
        column->addWidget(buildTemplateRow(item, body));
    }
}

// The fields start from addDraft_ and write every change back to it. This way the typed text
// survives a redraw caused by something else, for instance when another row is opened for editing
// meanwhile.
QWidget* FindingsCategoriesScreen::buildAddRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("category-add-row"));
    auto* layout = new QHBoxLayout(row);
    QLineEdit* category = lineField(QStringLiteral("add-category"), QStringLiteral("Neue Kategorie"), addDraft_.category, row);
    QLineEdit* display = lineField(QStringLiteral("add-display"), QStringLiteral("Anzeige (optional)"), addDraft_.displayLabel, row);
    QPlainTextEdit* templ = textField(QStringLiteral("add-template"), QStringLiteral("Vorlage für Normalbefund"), addDraft_.templateText, row);
    layout->addWidget(category, 2);
    layout->addWidget(display, 1);
    layout->addWidget(templ, 4);
    auto* buttons = new QVBoxLayout;
    QPushButton* add = button(QStringLiteral("add-confirm"), QStringLiteral("Hinzufügen"), row);
    QPushButton* cancel = button(QStringLiteral("add-cancel"), QStringLiteral("Abbrechen"), row);
    buttons->addWidget(add);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(category, &QLineEdit::textChanged, this, [this](const QString& text) { addDraft_.category = text; });
    connect(display, &QLineEdit::textChanged, this, [this](const QString& text) { addDraft_.displayLabel = text; });
    // QPlainTextEdit::textChanged carries no text, unlike the signal of QLineEdit, so the editor
    // is captured and asked. It is the sender itself and hence alive whenever this runs.
    connect(templ, &QPlainTextEdit::textChanged, this, [this, templ] { addDraft_.templateText = templ->toPlainText(); });
    connect(add, &QPushButton::clicked, this, [this] { fireAndForget(addCategory()); });
    connect(cancel, &QPushButton::clicked, this, &FindingsCategoriesScreen::closeAddRow);
    return row;
}

// Draws one category in one of three forms: read-only, editable, or editable with a spinner in
// place of the buttons while its save runs. editing_ and savingRows_ choose the form by id, so
// several rows can be edited at the same time.
QWidget* FindingsCategoriesScreen::buildTemplateRow(const FindingsCategoryTemplate& item, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("category-row-") + item.id);
    auto* layout = new QHBoxLayout(row);
    const QString id = item.id;
    if (!editing_.contains(id)) {
        layout->addWidget(plainLabel(item.category, row), 2);
        QLabel* display = plainLabel(item.displayLabel.value_or(item.category), row);
        display->setObjectName(QStringLiteral("category-display"));
        // Without a label of its own the row shows the category name, set in grey italics to mark
        // it as a fallback. A category "Ohren" without a label reads "Ohren" in both columns, the
        // second one slanted.
        if (!item.displayLabel) {
            QFont italic = display->font();
            italic.setItalic(true);
            display->setFont(italic);
            display->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
        }
        layout->addWidget(display, 1);
        layout->addWidget(plainLabel(firstLines(item.templateText), row), 4);
        auto* buttons = new QVBoxLayout;
        QPushButton* edit = button(QStringLiteral("category-edit"), QStringLiteral("Bearbeiten"), row);
        QPushButton* remove = button(QStringLiteral("category-delete"), QStringLiteral("Löschen"), row);
        buttons->addWidget(edit);
        buttons->addWidget(remove);
        layout->addLayout(buttons);
        // item is captured by value, because the list element it refers to may be replaced by a
        // reload before the click comes.
        connect(edit, &QPushButton::clicked, this, [this, item] { startEdit(item); });
        connect(remove, &QPushButton::clicked, this,
                [this, id, category = item.category] { fireAndForget(deleteCategory(id, category)); });
        return row;
    }
    // The selector names this row, so the border is drawn around the row only. Without it the rule
    // would cascade to the labels, fields and buttons inside.
    row->setStyleSheet(QStringLiteral("#%1 { border: 2px solid %2; border-radius: %3px; }")
                           .arg(row->objectName(), theme::kPrimary.name())
                           .arg(theme::kControlRadius));
    // operator[] would insert an empty draft for an unknown id. That does not happen here, as
    // startEdit stores the draft together with the entry in editing_, and the two are also removed
    // together.
    RowDraft& draft = drafts_[id];
    QLineEdit* category = lineField(QStringLiteral("edit-category"), QStringLiteral("Kategorie"), draft.category, row);
    // The hint is the category name, the same text the read-only row displays when no label is
    // set.
    QLineEdit* display = lineField(QStringLiteral("edit-display"), item.category, draft.displayLabel, row);
    QPlainTextEdit* templ = textField(QStringLiteral("edit-template"), QStringLiteral("Vorlage"), draft.templateText, row);
    layout->addWidget(category, 2);
    layout->addWidget(display, 1);
    layout->addWidget(templ, 4);
    connect(category, &QLineEdit::textChanged, this, [this, id](const QString& text) {
        // The check stops a late signal from an old field from recreating, through operator[], a
        // draft that was already removed when the edit ended.
        if (drafts_.contains(id)) {
            drafts_[id].category = text;
        }
    });
    connect(display, &QLineEdit::textChanged, this, [this, id](const QString& text) {
        if (drafts_.contains(id)) {
            drafts_[id].displayLabel = text;
        }
    });
    connect(templ, &QPlainTextEdit::textChanged, this, [this, id, templ] {
        if (drafts_.contains(id)) {
            drafts_[id].templateText = templ->toPlainText();
        }
    });
    // The fields stay but the buttons are missing, so neither a second save nor a cancel can be
    // started from this row while the request runs.
    if (savingRows_.contains(id)) {
        auto* spinner = new QProgressBar(row);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedWidth(100);
        layout->addWidget(spinner);
        return row;
    }
    auto* buttons = new QVBoxLayout;
    QPushButton* save = button(QStringLiteral("edit-save"), QStringLiteral("Speichern"), row);
    QPushButton* cancel = button(QStringLiteral("edit-cancel"), QStringLiteral("Abbrechen"), row);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this, id] { fireAndForget(saveCategory(id)); });
    connect(cancel, &QPushButton::clicked, this, [this, id] { cancelEdit(id); });
    return row;
}

// Adds the drafted row and closes it only on success; after a failure it stays open with its text,
// so the doctor can try again. Category and template are required after trimming, the label is
// optional: "  Ohren " is sent as "Ohren", while a category of mere spaces ends in the warning.
QCoro::Task<void> FindingsCategoriesScreen::addCategory()
{
    const QString category = addDraft_.category.trimmed();
    const QString templ = addDraft_.templateText.trimmed();
    if (category.isEmpty() || templ.isEmpty()) {
        notice(this, ToastKind::warning, QStringLiteral("Unvollständig"), QStringLiteral("Bitte füllen Sie beide Felder aus"));
        co_return;
    }
    // The page may close while the request runs, and the list may outlive it or go with it. Both
    // get their own guarded pointer, and after the co_await members are used only if self is still
    // set.
    QPointer<FindingsCategoriesScreen> self(this);
    QPointer<FindingsTemplateList> templates(templates_);
    log(kPrefix + QStringLiteral("Adding new category: ") + addDraft_.category);
    const SupabaseResult<void> added = co_await templates->add(category, addDraft_.displayLabel, templ);
    if (!added) {
        log(kPrefix + QStringLiteral("Error adding new category: ") + added.error().toString());
        if (self) {
            notice(this, ToastKind::error, QStringLiteral("Fehler beim Hinzufügen"), errorMessageFor(this, added.error()));
        }
        co_return;
    }
    log(kPrefix + QStringLiteral("Successfully added new category"));
    if (self) {
        closeAddRow();
    }
}

// Takes a fresh copy of the stored values as draft, an absent label becoming an empty string.
// Typing changes only this copy, so cancelEdit can restore the old view by dropping it.
void FindingsCategoriesScreen::startEdit(const FindingsCategoryTemplate& item)
{
    drafts_[item.id] = RowDraft{item.category, item.displayLabel.value_or(QString()), item.templateText};
    editing_.insert(item.id);
    savingRows_.remove(item.id);
    rebuildCategories();
}

// id may be the string held by the clicked button's own handler. It stays valid through the
// rebuild because rebuildCategories deletes the old buttons later, not at once.
void FindingsCategoriesScreen::cancelEdit(const QString& id)
{
    editing_.remove(id);
    drafts_.remove(id);
    rebuildCategories();
}

// id is taken by value: the coroutine outlives the click, and the rebuild below discards the
// button whose handler held the string. A call without a draft, or for a row already being saved,
// does nothing.
QCoro::Task<void> FindingsCategoriesScreen::saveCategory(QString id)
{
    if (!drafts_.contains(id) || savingRows_.contains(id)) {
        co_return;
    }
    QPointer<FindingsCategoriesScreen> self(this);
    QPointer<FindingsTemplateList> templates(templates_);
    // A copy, not a reference, since the fields stay editable during the request and keep writing
    // into drafts_.
    const RowDraft draft = drafts_.value(id);
    const QString category = draft.category.trimmed();
    const QString templ = draft.templateText.trimmed();
    savingRows_.insert(id);
    rebuildCategories();
    log(kPrefix + QStringLiteral("Saving category ") + id + QStringLiteral(": category=\"") + category
        + QStringLiteral("\", template length=") + QString::number(templ.size()));
    const SupabaseResult<void> saved = co_await templates->update(id, category, draft.displayLabel, templ);
    if (!saved) {
        log(kPrefix + QStringLiteral("Error saving category ") + id + QStringLiteral(": ") + saved.error().toString());
        if (!self) {
            co_return;
        }
        // PostgREST reports this code when a request for exactly one row finds none.
        if (saved.error().kind == AppErrorKind::database && saved.error().code == QLatin1String("PGRST116")) {
            // The row is gone (replaced elsewhere): every edit ends and the list is read again.
            clearEditStates();
            templates_->invalidate();
            notice(this, ToastKind::warning, text("error.categoryReplaced.title"), text("error.categoryReplaced.description"));
            co_return;
        }
        // Only the saving mark goes. The row remains in editing_ with its draft, so it is redrawn
        // with buttons and the typed text for another attempt.
        savingRows_.remove(id);
        rebuildCategories();
        notice(this, ToastKind::error, text("error.savingWithCategory"), errorMessageFor(this, saved.error()));
        co_return;
    }
    log(kPrefix + QStringLiteral("Successfully saved category ") + id);
    if (!self) {
        co_return;
    }
    editing_.remove(id);
    savingRows_.remove(id);
    drafts_.remove(id);
    rebuildCategories();
}

// Asks first and removes only after a clear yes. Both arguments are values, because the coroutine
// suspends twice, at the dialog and at the request, and the row that started it may be redrawn
// meanwhile.
QCoro::Task<void> FindingsCategoriesScreen::deleteCategory(QString id, QString category)
{
    QPointer<FindingsCategoriesScreen> self(this);
    QPointer<FindingsTemplateList> templates(templates_);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("delete-category-dialog"));
    dialog->setWindowTitle(QStringLiteral("Kategorie löschen"));
    auto* layout = new QVBoxLayout(dialog);
    QLabel* title = plainLabel(QStringLiteral("Kategorie löschen"), dialog);
    title->setFont(theme::font(16, QFont::Bold));
    layout->addWidget(title);
    layout->addWidget(plainLabel(QStringLiteral("Möchten Sie die Kategorie \"") + category
                                     + QStringLiteral("\" wirklich löschen?"),
                                 dialog));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* no = button(QStringLiteral("delete-cancel"), QStringLiteral("Abbrechen"), dialog);
    QPushButton* yes = button(QStringLiteral("delete-confirm"), QStringLiteral("Löschen"), dialog);
    yes->setStyleSheet(theme::textButtonStyle(theme::kError));
    buttons->addWidget(no);
    buttons->addWidget(yes);
    layout->addLayout(buttons);
    connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog is a child of the page and dies with it. If the page closes while the question is
    // open, the guard is null and the dialog must not be deleted a second time.
    QPointer<QDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    if (guard) {
        guard->deleteLater();
    }
    // Rejecting the dialog and losing the page both end here, before any request is sent.
    if (!self || answer != QDialog::Accepted) {
        co_return;
    }
    log(kPrefix + QStringLiteral("Deleting category ") + id);
    const SupabaseResult<void> removed = co_await templates->remove(id);
    if (!removed) {
        log(kPrefix + QStringLiteral("Error deleting category ") + id + QStringLiteral(": ") + removed.error().toString());
        if (self) {
            notice(this, ToastKind::error, QStringLiteral("Fehler beim Löschen"), errorMessageFor(this, removed.error()));
        }
        co_return;
    }
    log(kPrefix + QStringLiteral("Successfully deleted category ") + id);
    if (!self) {
        co_return;
    }
    // The row may have been open for editing when it was deleted, so its state is dropped too.
    // Removing an id that is not present has no effect.
    editing_.remove(id);
    savingRows_.remove(id);
    drafts_.remove(id);
    rebuildCategories();
    notice(this, ToastKind::success, QStringLiteral("Gelöscht"),
           QStringLiteral("Kategorie \"") + category + QStringLiteral("\" wurde gelöscht"));
}

// Ends every row edit at once, for cases where the rows themselves are replaced. The add row is
// kept, as its draft belongs to no existing id.
void FindingsCategoriesScreen::clearEditStates()
{
    editing_.clear();
    savingRows_.clear();
    drafts_.clear();
    rebuildCategories();
}

}  // namespace nuvra
