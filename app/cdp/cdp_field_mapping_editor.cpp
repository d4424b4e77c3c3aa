/*
 * Lets the user tie fields found on a web page to form keys and to the parts of a patient name.
 * The editor draws itself from the page object: rebuild() reads its selectors, mappings and
 * scraped fields and makes the name card and one row per mapping. A click on a row's button opens
 * the picker dialog, whose answer travels through a callback to a setter of the page. The rows
 * hold copies of what they were built from, so a changed mapping shows only after rebuild() has
 * run again. An absent selector stands for "no mapping" in both classes.
 */
#include "cdp/cdp_field_mapping_editor.h"

#include "cdp/cdp_configuration_page.h"
#include "cdp/css_selector_detail_view.h"
#include "platform/ordered_json.h"
#include "record/patient_form_data.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// A missing key reads as empty text, so callers can test with isEmpty() alone.
QString textOf(const json::Object& field, const char* key)
{
    const json::Value* value = field.find(QLatin1String(key));
    return value ? json::textOf(*value) : QString();
}

// Tells a missing key from one present with empty text, which textOf() can't. patientNamePreview()
// depends on the difference.
bool has(const json::Object& field, const char* key)
{
    return field.find(QLatin1String(key)) != nullptr;
}

// The dots come on top of the limit: with length 20, a text of 25 characters becomes 23 long, and
// one of exactly 20 stays whole.
QString cut(const QString& text, int length)
{
    return text.size() > length ? text.left(length) + QStringLiteral("...") : text;
}

// An absent selector and an empty one both count as not chosen. Callers test this before they
// dereference the optional.
bool filled(const std::optional<QString>& selector)
{
    return selector && !selector->isEmpty();
}

// Each pair is the label shown and the separator itself. patientNameCard() compares the second
// part exactly, blanks included.
const QList<std::pair<QString, QString>> kSeparators = {{QStringLiteral("Space"), QStringLiteral(" ")},
                                                         {QStringLiteral("Comma + Space"), QStringLiteral(", ")},
                                                         {QStringLiteral("Dash"), QStringLiteral(" - ")},
                                                         {QStringLiteral("Slash"), QStringLiteral(" / ")}};

}  // namespace

// The result points into the caller's list, which must outlive it unchanged. List order decides:
// an early field that matches by "selector" wins over a later one that matches by
// "stableSelector". Callers must expect null, as a stored selector need not be among the scraped
// fields.
const json::Object* CdpFieldMappingEditor::matchingField(const QList<json::Object>& fields, const QString& selector)
{
    for (const json::Object& field : fields) {
        if (textOf(field, "stableSelector") == selector || textOf(field, "selector") == selector) {
            return &field;
        }
    }
    return nullptr;
}

// Fills two places in order of preference: label, placeholder, current text, name, model and last
// the type. A field with the label "Last name", no placeholder and the current text "Lee" gives
// just these two, and its name is not used.
QStringList CdpFieldMappingEditor::fieldSummary(const json::Object& field)
{
    QStringList chips;
    if (!textOf(field, "label").isEmpty()) {
        chips.append(cut(textOf(field, "label"), 20));
    }
    for (const char* key : {"placeholder", "currentText", "name", "ngModel"}) {
        if (chips.size() < 2 && !textOf(field, key).isEmpty()) {
            chips.append(cut(textOf(field, key), 20));
        }
    }
    const QString type = textOf(field, "type");
    // The input type is added only where it says more than the type: INPUT with "text" gives
    // "INPUT:text", while BUTTON with "button" stays "BUTTON". "SAVED" is what rebuild() sets for
    // a selector without a scraped field; it is passed over so that the selector itself is shown.
    if (chips.size() < 2 && !type.isEmpty() && type != QLatin1String("SAVED")) {
        const QString inputType = textOf(field, "inputType");
        chips.append(cut(!inputType.isEmpty() && inputType != type.toLower() ? type + QLatin1Char(':') + inputType : type, 20));
    }
    if (!chips.isEmpty()) {
        return chips;
    }
    // Without chips, the first id in the selector serves as the name: "div > input#last-name.wide"
    // becomes "#last-name". Failing that, its first 30 characters are used, so the result has at
    // least one entry.
    const QString selector = textOf(field, "selector");
    static const QRegularExpression id(QStringLiteral("#[A-Za-z0-9_-]+"));
    const QRegularExpressionMatch match = id.match(selector);
    return {match.hasMatch() ? match.captured(0) : cut(selector, 30)};
}

// Unlike fieldSummary(), this does not look for an id when no field matches: "form > input#dob" is
// shown as it is, not as "#dob".
QStringList CdpFieldMappingEditor::selectedFieldSummary(const QList<json::Object>& fields, const QString& selector)
{
    if (const json::Object* field = matchingField(fields, selector)) {
        return fieldSummary(*field);
    }
    return {cut(selector, 30)};
}

// An empty result means that no slot is chosen, while "No preview available" means that slots are
// chosen but none gives a text. "Lee" and "Ann" with the separator ", " give "Lee, Ann".
QString CdpFieldMappingEditor::patientNamePreview(const QList<json::Object>& fields, const QList<std::optional<QString>>& nameSlots,
                                                  const QString& separator)
{
    QStringList texts;
    bool any = false;
    for (const auto& slot : nameSlots) {
        if (!filled(slot)) {
            continue;
        }
        any = true;
        const json::Object* field = matchingField(fields, *slot);
        QString text = QStringLiteral("[Field]");
        if (field != nullptr) {
            // Presence decides here, not content: a current text that is present but empty is
            // taken, and the placeholder is not tried. A selector without a matching field keeps
            // "[Field]", so its place in the name stays visible.
            text = has(*field, "currentText") ? textOf(*field, "currentText")
                   : has(*field, "placeholder") ? textOf(*field, "placeholder")
                                                : QStringLiteral("[Field]");
        }
        // A text skipped here leaves no stray separator, since join() sees only the texts kept.
        if (!text.isEmpty() && text != QLatin1String("undefined")) {
            texts.append(text);
        }
    }
    if (!any) {
        return {};
    }
    return texts.isEmpty() ? QStringLiteral("No preview available") : texts.join(separator);
}

// rebuild() fills layout_ and reads page_, so the layout must exist before the call. The page is
// used by handlers for as long as the editor lives and must outlive it.
CdpFieldMappingEditor::CdpFieldMappingEditor(CdpConfigurationPage* page, QWidget* parent) : QWidget(parent), page_(page)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// An index out of range gives null. The pointer is good only until the next rebuild(), which
// replaces the widgets.
QWidget* CdpFieldMappingEditor::mappingRow(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

// Knows nothing of what is being mapped: apply receives the new selector, or nullopt to clear it,
// which lets name slots and mapping rows share this box. The summary is shown only if a selector
// is set.
QWidget* CdpFieldMappingEditor::choiceBox(const QString& title, const std::optional<QString>& current, const QStringList& summary,
                                          std::function<void(std::optional<QString>)> apply, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* choice = new QPushButton(box);
    choice->setObjectName(QStringLiteral("choice"));
    choice->setText(filled(current) ? summary.join(QStringLiteral(" | ")) : QStringLiteral("Click to select field"));
    choice->setIcon(theme::icon(QStringLiteral("more")));
    // Right-to-left layout moves the icon to the right of the text.
    choice->setLayoutDirection(Qt::RightToLeft);
    choice->setStyleSheet(filled(current) ? QStringLiteral("text-align: left; border: 2px solid %1; border-radius: 8px; padding: 6px;")
                                                .arg(theme::kPrimary.name())
                                          : QStringLiteral("text-align: left; border: 1px solid #DADCE0; border-radius: 8px; padding: 6px;"));
    row->addWidget(choice, 1);
    // This list is copied into the click handler, so the dialog offers the fields known when the
    // box was built. Newly scraped ones appear after a rebuild().
    const QList<json::Object> fields = page_->scrapedFields();
    // With box as context, the connection ends when the box is destroyed. The dialog belongs to
    // the window instead and has its own copy of apply, so it can stay open while a rebuild()
    // replaces the box.
    QObject::connect(choice, &QPushButton::clicked, box, [box, title, fields, current, apply] {
        auto* dialog = new CdpFieldPickerDialog(
            title, fields, current,
            [apply](std::optional<json::Object> field) {
                if (!field) {
                    apply(std::nullopt);
                    return;
                }
                // The stable selector is stored where there is one. The plain selector is the
                // fallback, also for the object that confirm() makes from a bare selector.
                const QString stable = textOf(*field, "stableSelector");
                apply(stable.isEmpty() ? textOf(*field, "selector") : stable);
            },
            box->window());
        // open() returns at once, so the dialog must live on the heap; this attribute frees it
        // when it closes.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
    if (filled(current)) {
        auto* clear = new QToolButton(box);
        clear->setObjectName(QStringLiteral("clear"));
        clear->setIcon(theme::icon(QStringLiteral("close")));
        clear->setToolTip(QStringLiteral("Clear selection"));
        QObject::connect(clear, &QToolButton::clicked, box, [apply] { apply(std::nullopt); });
        row->addWidget(clear);
    }
    return box;
}

QWidget* CdpFieldMappingEditor::patientNameCard()
{
    auto* card = new QFrame(this);
    card->setStyleSheet(theme::cardStyle());
    auto* layout = new QVBoxLayout(card);
    auto* heading = new QLabel(QStringLiteral("Patient Name (Multiple Fields)"), card);
    heading->setFont(theme::font(13, QFont::DemiBold));
    layout->addWidget(heading);
    const QList<std::optional<QString>> nameSlots = page_->patientNameSelectors();
    const QList<json::Object> fields = page_->scrapedFields();
    if (std::any_of(nameSlots.cbegin(), nameSlots.cend(), filled)) {
        const QString preview = patientNamePreview(fields, nameSlots, page_->patientNameSeparator());
        auto* line = new QLabel(QStringLiteral("Preview: ") + preview, card);
        line->setObjectName(QStringLiteral("namePreview"));
        line->setTextFormat(Qt::PlainText);
        QFont font = line->font();
        font.setItalic(preview == QLatin1String("No preview available"));
        line->setFont(font);
        layout->addWidget(line);
    }
    auto* separatorRow = new QHBoxLayout();
    separatorRow->addWidget(new QLabel(QStringLiteral("Separator:"), card));
    auto* separator = new QComboBox(card);
    separator->setObjectName(QStringLiteral("nameSeparator"));
    // Stays -1 if no preset equals the page's separator exactly.
    int current = -1;
    for (int i = 0; i < kSeparators.size(); ++i) {
        separator->addItem(kSeparators[i].first, kSeparators[i].second);
        current = kSeparators[i].second == page_->patientNameSeparator() ? i : current;
    }
    if (current == -1) {
        // A stored separator that is none of the four stays as it is until another is chosen.
        separator->addItem(QLatin1Char('"') + page_->patientNameSeparator() + QLatin1Char('"'), page_->patientNameSeparator());
        current = separator->count() - 1;
    }
    separator->setCurrentIndex(current);
    // activated() fires only on a choice by the user, so setting the index in code writes nothing
    // back to the page. The value comes from the item data because a label such as "Dash" is not
    // the separator " - ".
    QObject::connect(separator, &QComboBox::activated, this,
                     [this, separator](int index) { page_->setPatientNameSeparator(separator->itemData(index).toString()); });
    separatorRow->addWidget(separator);
    separatorRow->addStretch();
    layout->addLayout(separatorRow);
    // With two slots, the first row offers "Remove field" and the second "Add another field". A
    // single slot is the last one, so it cannot be removed here, only cleared.
    for (int slot = 0; slot < nameSlots.size(); ++slot) {
        auto* row = new QWidget(card);
        row->setObjectName(QStringLiteral("nameSlot%1").arg(slot));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new QLabel(QStringLiteral("Field %1:").arg(slot + 1), row));
        const QStringList summary = filled(nameSlots[slot]) ? selectedFieldSummary(fields, *nameSlots[slot]) : QStringList{};
        rowLayout->addWidget(choiceBox(QStringLiteral("Patient Name Field %1").arg(slot + 1), nameSlots[slot], summary,
                                       [this, slot](std::optional<QString> selector) { page_->setNameSelector(slot, selector); }, row),
                             1);
        const bool last = slot == nameSlots.size() - 1;
        auto* action = new QPushButton(last ? QStringLiteral("Add another field") : QStringLiteral("Remove field"), row);
        action->setObjectName(last ? QStringLiteral("addNameField") : QStringLiteral("removeNameField"));
        // The captured slot and last describe the list at build time. Once a slot is added or
        // removed they no longer fit, so the card must be rebuilt before the next click.
        QObject::connect(action, &QPushButton::clicked, this, [this, slot, last] {
            if (last) {
                page_->addNameSlot();
            } else {
                page_->removeNameSlot(slot);
            }
        });
        rowLayout->addWidget(action);
        layout->addWidget(row);
    }
    return card;
}

void CdpFieldMappingEditor::rebuild()
{
    // deleteLater() keeps a widget alive until its own click handler has returned, should that
    // handler lead here. Until then the old widgets would show beside the new ones, hence hide().
    for (QWidget* item : items_) {
        item->hide();
        item->deleteLater();
    }
    items_.clear();
    // The card must be appended first, because mappingRow() promises it at index 0 and the
    // mappings from 1 on.
    items_.append(patientNameCard());
    layout_->addWidget(items_.back());
    const QList<json::Object> fields = page_->scrapedFields();
    for (const auto& [key, selector] : page_->fieldMappings()) {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("mapping_") + key);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        const QString label = PatientFormData::displayNameForKey(key, [this](const QString& k) { return page_->categoryName(k); });
        auto* name = new QLabel(label, row);
        name->setTextFormat(Qt::PlainText);
        rowLayout->addWidget(name, 2);
        QStringList summary;
        if (filled(selector)) {
            if (const json::Object* field = matchingField(fields, *selector)) {
                summary = fieldSummary(*field);
            } else {
                // A stored selector that no scraped field carries still needs a summary. With the
                // type "SAVED" and empty texts, fieldSummary() falls through to the selector's id
                // or its first 30 characters.
                summary = fieldSummary(json::Object{{QStringLiteral("selector"), *selector},
                                                    {QStringLiteral("stableSelector"), *selector},
                                                    {QStringLiteral("type"), "SAVED"},
                                                    {QStringLiteral("label"), ""},
                                                    {QStringLiteral("placeholder"), ""},
                                                    {QStringLiteral("ngModel"), ""}});
            }
        }
        // The handler runs long after this loop has ended, so it needs its own copy of the key.
        const QString mappingKey = key;
        rowLayout->addWidget(choiceBox(label, selector, summary,
                                       [this, mappingKey](std::optional<QString> chosen) { page_->setMapping(mappingKey, chosen); }, row),
                             3);
        items_.append(row);
        layout_->addWidget(row);
    }
}

// The match ignores case and looks for the query anywhere in the text; blanks in the query count.
// An empty query keeps the whole list.
QList<json::Object> CdpFieldPickerDialog::filteredFields(const QList<json::Object>& fields, const QString& query)
{
    if (query.isEmpty()) {
        return fields;
    }
    const QString wanted = query.toLower();
    QList<json::Object> out;
    for (const json::Object& field : fields) {
        for (const char* key : {"label", "placeholder", "ngModel", "selector"}) {
            if (textOf(field, key).toLower().contains(wanted)) {
                out.append(field);
                // One hit is enough; without the break, a field matching by label and selector
                // would be listed twice.
                break;
            }
        }
    }
    return out;
}

// Builds the fixed parts once and leaves the list, the count and the button texts to rebuild(),
// which must come last since it uses the widgets made here.
CdpFieldPickerDialog::CdpFieldPickerDialog(QString title, QList<json::Object> fields, std::optional<QString> current,
                                           OnSelected onSelected, QWidget* parent)
    : QDialog(parent), title_(std::move(title)), fields_(std::move(fields)), onSelected_(std::move(onSelected)),
      selection_(std::move(current))
{
    setObjectName(QStringLiteral("cdpFieldPicker"));
    // The parameters have been moved from, so the body has to use the members.
    setWindowTitle(QStringLiteral("Select Field for ") + title_);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QWidget* host = parent != nullptr ? parent->window() : nullptr;
        // Takes 80 percent of the host window, or of the screen without a parent: 1000 by 700
        // gives 800 by 560.
        const QSize area = host != nullptr ? host->size() : screen->availableSize();
        resize(area.width() * 8 / 10, area.height() * 8 / 10);
    }
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    auto* heading = new QLabel(QStringLiteral("Select Field for ") + title_, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(theme::font(14, QFont::DemiBold));
    auto* close = new QToolButton(this);
    close->setIcon(theme::icon(QStringLiteral("close")));
    close->setToolTip(QStringLiteral("Close"));
    QObject::connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(heading, 1);
    header->addWidget(close);
    layout->addLayout(header);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("pickerSearch"));
    search_->setPlaceholderText(QStringLiteral("Search by label, placeholder, model, or selector..."));
    search_->setClearButtonEnabled(true);
    QObject::connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        query_ = text;
        rebuild();
    });
    layout->addWidget(search_);
    auto* infoRow = new QHBoxLayout();
    info_ = new QLabel(this);
    clearSelection_ = new QPushButton(QStringLiteral("Clear Selection"), this);
    QObject::connect(clearSelection_, &QPushButton::clicked, this, [this] { select(std::nullopt); });
    infoRow->addWidget(info_, 1);
    infoRow->addWidget(clearSelection_);
    layout->addLayout(infoRow);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    list_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(list_);
    scroll->setWidget(list_);
    layout->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("pickerConfirm"));
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    rebuild();
}

// Goes through the search box so that its text and query_ agree; textChanged then rebuilds the
// list. Setting the same text again emits no signal.
void CdpFieldPickerDialog::setQuery(const QString& query)
{
    search_->setText(query);
}

// Changes only the pending choice. The caller hears of it in confirm(), so Cancel leaves the
// mapping as it was.
void CdpFieldPickerDialog::select(const std::optional<QString>& selector)
{
    selection_ = selector;
    rebuild();
}

QString CdpFieldPickerDialog::confirmLabel() const
{
    return selection_ ? QStringLiteral("Select Field") : QStringLiteral("Clear Mapping");
}

// Calls onSelected_ exactly once and then closes, so the callback must not be empty. nullopt asks
// for the mapping to be cleared.
void CdpFieldPickerDialog::confirm()
{
    if (!selection_) {
        onSelected_(std::nullopt);
    } else if (const json::Object* field = CdpFieldMappingEditor::matchingField(fields_, *selection_)) {
        onSelected_(*field);
    } else {
        // The current selector may belong to no listed field. Passing it on in an object of its
        // own lets the user confirm without losing it.
        onSelected_(json::Object{{QStringLiteral("selector"), *selection_}});
    }
    accept();
}

void CdpFieldPickerDialog::rebuild()
{
    const QList<json::Object> shown = filteredFields(fields_, query_);
    info_->setText(QStringLiteral("%1 fields available").arg(shown.size()));
    clearSelection_->setVisible(selection_.has_value());
    confirm_->setText(confirmLabel());
    // takeAt() hands over the layout item, which must be deleted here, while its widget is a
    // separate object. The widget goes by deleteLater() because a click on a card or on "None"
    // leads here through select().
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto* none = new QPushButton(QStringLiteral("None (Clear mapping)"), list_);
    none->setCheckable(true);
    none->setChecked(!selection_);
    QObject::connect(none, &QPushButton::clicked, this, [this] { select(std::nullopt); });
    listLayout_->addWidget(none);
    // Searched in all fields rather than in those shown, so the choice is still recognised while
    // the query hides it.
    const json::Object* chosen = selection_ ? CdpFieldMappingEditor::matchingField(fields_, *selection_) : nullptr;
    for (const json::Object& field : shown) {
        const QString selector = textOf(field, "selector");
        // The pending choice may be a stable selector, whereas cards carry the plain one. If
        // "#dob" is stored for a field with the selector "input:nth-child(3)", chosen is that
        // field and its card is marked by the plain selector.
        const bool selected = chosen != nullptr && textOf(*chosen, "selector") == selector;
        auto* card = new CssSelectorDetailView(
            CssSelectorDetailView::Inputs{selector, textOf(field, "label"), textOf(field, "placeholder"), textOf(field, "ngModel"),
                                          textOf(field, "currentText"), textOf(field, "nearbyLabel"), selected,
                                          [this, selector] { select(selector); }},
            list_);
        listLayout_->addWidget(card);
    }
    // Keeps a short list at the top. The stretch has no widget, which is why the clearing loop
    // tests for one.
    listLayout_->addStretch();
}

}  // namespace nuvra
