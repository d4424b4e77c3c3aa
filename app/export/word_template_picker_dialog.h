#pragma once

#include "content/quick_template.h"
#include "export/word_picker_list.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

// Which quick template an imported Word letter was made from. Templates named "Allgemein" come
// first; Enter picks the first row only while it is highlighted (a general template exists or a
// query is typed). Esc gives none.
class WordTemplatePickerDialog : public WordPickerDialog {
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

private:
    void refilter() override;
    void pick(int index) override;
    bool picksFirstOnEnter() const override { return highlights(); }
    bool highlights() const;

    Ordered ordered_;
    QList<QuickTemplate> filtered_;
    std::optional<QuickTemplate> chosen_;
};

QCoro::Task<std::optional<QuickTemplate>> showWordTemplatePicker(QWidget* context, QList<QuickTemplate> templates);

}  // namespace nuvra
