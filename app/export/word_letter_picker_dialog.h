#pragma once

#include "export/word_picker_list.h"
#include "export/word_records.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

// Which of several open patient letters the doctor means. Frameless; Enter in the search field
// picks the highlighted first row or nothing; Esc gives none.
class WordLetterPickerDialog : public WordPickerDialog {
    Q_OBJECT
public:
    explicit WordLetterPickerDialog(QList<WordImportCandidate> candidates, QWidget* parent = nullptr);

    const std::optional<WordImportCandidate>& chosen() const { return chosen_; }
    QList<WordImportCandidate> filtered() const { return filtered_; }

private:
    void refilter() override;
    void pick(int index) override;

    QList<WordImportCandidate> candidates_;
    QList<WordImportCandidate> filtered_;
    std::optional<WordImportCandidate> chosen_;
};

// None when the dialog is closed without a choice or the context goes.
QCoro::Task<std::optional<WordImportCandidate>> showWordLetterPicker(QWidget* context,
                                                                     QList<WordImportCandidate> candidates);

}  // namespace nuvra
