#include "export/word_letter_picker_dialog.h"

#include "export/word_picker_list.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPointer>

namespace nuvra {

namespace {

QString searchText(const WordImportCandidate& candidate)
{
    return wordLetterLabel(candidate.patientIdentifier) + QLatin1Char(' ') + candidate.templateName.value_or(QString());
}

}  // namespace

WordLetterPickerDialog::WordLetterPickerDialog(QList<WordImportCandidate> candidates, QWidget* parent)
    : WordPickerDialog(320, parent), candidates_(std::move(candidates))
{
    setObjectName(QStringLiteral("WordLetterPickerDialog"));
    setMaximumWidth(460);
    setMinimumWidth(360);
    const AppTranslator tr = AppTranslator::of(this);
    hint_->setText(tr.translate("wordCom.letterPicker.hint"));
    search_->setPlaceholderText(tr.translate("wordCom.letterPicker.searchHint"));
    refilter();
    search_->setFocus();
}

void WordLetterPickerDialog::refilter()
{
    filtered_ = filterItemsByQuery(candidates_, search_->text(), searchText);
    const AppTranslator tr = AppTranslator::of(this);
    QList<WordPickerRow> rows;
    for (const WordImportCandidate& candidate : filtered_) {
        rows.append(WordPickerRow{wordLetterLabel(candidate.patientIdentifier),
                                  candidate.templateName.value_or(tr.translate("wordCom.letterPicker.noTemplate")),
                                  candidate.templateName.has_value()});
    }
    list_->setRows(rows, true, tr.translate("wordCom.letterPicker.empty"));
}

void WordLetterPickerDialog::pick(int index)
{
    if (index < 0 || index >= filtered_.size()) {
        return;
    }
    chosen_ = filtered_.at(index);
    accept();
}

QCoro::Task<std::optional<WordImportCandidate>> showWordLetterPicker(QWidget* context,
                                                                     QList<WordImportCandidate> candidates)
{
    if (context == nullptr) {
        co_return std::nullopt;
    }
    QPointer<WordLetterPickerDialog> dialog = new WordLetterPickerDialog(std::move(candidates), context->window());
    const int result = co_await showDialog(dialog.data());
    std::optional<WordImportCandidate> chosen;
    if (dialog) {
        if (result == QDialog::Accepted) {
            chosen = dialog->chosen();
        }
        dialog->deleteLater();
    }
    co_return chosen;
}

}  // namespace nuvra
