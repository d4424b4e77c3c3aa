#pragma once

#include "export/word_records.h"

#include <QDialog>
#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;

namespace nuvra {

class WordPickerList;
class WordPickerSearchField;

// Which of several open patient letters the doctor means. Frameless; Enter in the search field
// picks the highlighted first row or nothing; Esc gives none.
class WordLetterPickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit WordLetterPickerDialog(QList<WordImportCandidate> candidates, QWidget* parent = nullptr);

    const std::optional<WordImportCandidate>& chosen() const { return chosen_; }
    QList<WordImportCandidate> filtered() const { return filtered_; }
    WordPickerSearchField* searchField() const { return search_; }
    WordPickerList* list() const { return list_; }

private:
    void refilter();
    void pick(int index);

    QList<WordImportCandidate> candidates_;
    QList<WordImportCandidate> filtered_;
    std::optional<WordImportCandidate> chosen_;
    QLabel* hint_;
    WordPickerSearchField* search_;
    WordPickerList* list_;
};

// None when the dialog is closed without a choice or the context goes.
QCoro::Task<std::optional<WordImportCandidate>> showWordLetterPicker(QWidget* context,
                                                                     QList<WordImportCandidate> candidates);

}  // namespace nuvra
