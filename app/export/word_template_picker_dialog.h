#pragma once

#include "content/quick_template.h"

#include <QDialog>
#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;

namespace nuvra {

class WordPickerList;
class WordPickerSearchField;

// Which quick template an imported Word letter was made from. Templates named "Allgemein" come
// first; Enter picks the first row only while it is highlighted (a general template exists or a
// query is typed). Esc gives none.
class WordTemplatePickerDialog : public QDialog {
    Q_OBJECT
public:
    explicit WordTemplatePickerDialog(QList<QuickTemplate> templates, QWidget* parent = nullptr);

    struct Ordered {
        QList<QuickTemplate> templates;
        bool hasGeneralTemplate = false;
    };
    // Every template whose trimmed lower-case name is "allgemein" first, then the others, each
    // group in the given order.
    static Ordered orderTemplates(const QList<QuickTemplate>& templates);

    const std::optional<QuickTemplate>& chosen() const { return chosen_; }
    QList<QuickTemplate> filtered() const { return filtered_; }
    bool hasGeneralTemplate() const { return ordered_.hasGeneralTemplate; }
    QLabel* hintLabel() const { return hint_; }
    WordPickerSearchField* searchField() const { return search_; }
    WordPickerList* list() const { return list_; }

private:
    void refilter();
    void pick(int index);
    bool highlights() const;

    Ordered ordered_;
    QList<QuickTemplate> filtered_;
    std::optional<QuickTemplate> chosen_;
    QLabel* hint_;
    WordPickerSearchField* search_;
    WordPickerList* list_;
};

QCoro::Task<std::optional<QuickTemplate>> showWordTemplatePicker(QWidget* context, QList<QuickTemplate> templates);

}  // namespace nuvra
