/*
 * Lets the user pick one quick template from a searchable list. The constructor orders the
 * templates once, each refilter derives the visible rows from that order and the query, and a pick
 * is an index into the filtered list. That list and the rows shown must therefore be built
 * together, in the same order.
 */
#include "export/word_template_picker_dialog.h"

#include "export/word_picker_list.h"
#include "export/word_records.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"

#include <QLabel>
#include <QPointer>

namespace nuvra {

// Splits the list without reordering either group: "B", "allgemein ", "A" becomes "allgemein ",
// "B", "A", with the flag set.
WordTemplatePickerDialog::Ordered WordTemplatePickerDialog::orderTemplates(const QList<QuickTemplate>& templates)
{
    const QString general = QStringLiteral("Allgemein").toLower();
    Ordered ordered;
    QList<QuickTemplate> others;
    for (const QuickTemplate& candidate : templates) {
        if (candidate.name.trimmed().toLower() == general) {
            ordered.templates.append(candidate);
        } else {
            others.append(candidate);
        }
    }
    ordered.hasGeneralTemplate = !ordered.templates.isEmpty();
    ordered.templates.append(others);
    return ordered;
}

WordTemplatePickerDialog::WordTemplatePickerDialog(QList<QuickTemplate> templates, QWidget* parent)
    : WordPickerDialog(300, parent), ordered_(orderTemplates(templates))
{
    setObjectName(QStringLiteral("WordTemplatePickerDialog"));
    setMaximumWidth(360);
    setMinimumWidth(300);
    const AppTranslator tr = AppTranslator::of(this);
    hint_->setText(ordered_.hasGeneralTemplate ? tr.translate("wordCom.templatePickerHint")
                                               : tr.translate("wordCom.templatePickerHintNoFallback"));
    search_->setPlaceholderText(tr.translate("schnellvorlagen.searchHint"));
    // Fills the list for the empty query. The base constructor could not do this, because a
    // virtual call made there does not reach this override.
    refilter();
    search_->setFocus();
}

bool WordTemplatePickerDialog::highlights() const
{
    // With no general template and no query, the first row is merely the first in the list, so
    // Enter must not pick it.
    return ordered_.hasGeneralTemplate || !search_->text().trimmed().isEmpty();
}

void WordTemplatePickerDialog::refilter()
{
    // Filtering starts from the full ordered list, not the previous result, so shortening the
    // query brings rows back.
    filtered_ = filterItemsByQuery(ordered_.templates, search_->text(), [](const QuickTemplate& t) { return t.name; });
    QList<WordPickerRow> rows;
    for (const QuickTemplate& item : filtered_) {
        rows.append(WordPickerRow{item.name, std::nullopt, false});
    }
    list_->setRows(rows, highlights(), AppTranslator::of(this).translate("schnellvorlagen.searchNoMatches"));
}

void WordTemplatePickerDialog::pick(int index)
{
    // With no match the list is empty, and every index is turned away here.
    if (index < 0 || index >= filtered_.size()) {
        return;
    }
    chosen_ = filtered_.at(index);
    accept();
}

QCoro::Task<std::optional<QuickTemplate>> showWordTemplatePicker(QWidget* context, QList<QuickTemplate> templates)
{
    if (context == nullptr) {
        co_return std::nullopt;
    }
    // If the parent window destroys the dialog during the wait, the pointer is null and the answer
    // stays none.
    QPointer<WordTemplatePickerDialog> dialog = new WordTemplatePickerDialog(std::move(templates), context->window());
    const int result = co_await showDialog(dialog.data());
    std::optional<QuickTemplate> chosen;
    if (dialog) {
        if (result == QDialog::Accepted) {
            chosen = dialog->chosen();
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace nuvra
