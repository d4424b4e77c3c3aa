#pragma once

#include "content/quick_template.h"
#include "settings/category_configuration_service.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace nuvra {

class SupabaseClient;

struct QuickTemplateDialogOptions {
    // The user's categories; the category service's when empty.
    std::function<QCoro::Task<QList<CategoryConfiguration>>()> loadCategories{};
    // The process-wide client when null.
    SupabaseClient* client = nullptr;
};

// Creates a quick template from a record, or edits one. Accepted with the saved name.
class QuickTemplateDialog : public QDialog {
    Q_OBJECT
public:
    QuickTemplateDialog(PatientFormData prefill, std::optional<QuickTemplate> editing,
                        QuickTemplateDialogOptions options = {}, QWidget* parent = nullptr);

    // Loads the categories and builds the section fields.
    QCoro::Task<void> start();
    QCoro::Task<void> save();

    std::optional<QString> savedName() const { return savedName_; }
    QString title() const;
    bool isSaving() const { return saving_; }
    std::optional<QString> errorText() const { return errorText_; }
    bool sectionsSideBySide() const;

    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPlainTextEdit* sectionField(const QString& key) const { return sectionFields_.value(key); }
    QStringList sectionKeys() const { return sectionFields_.keys(); }
    QStringList codeSectionKeys() const { return codeEditors_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildSections(const QList<CategoryConfiguration>& categories);
    void updateButtons();
    void arrangeColumns();

    PatientFormData prefill_;
    std::optional<QuickTemplate> editing_;
    QuickTemplateDialogOptions options_;
    bool saving_ = false;
    std::optional<QString> errorText_;
    std::optional<QString> savedName_;
    QLineEdit* name_;
    QLabel* title_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
    QProgressBar* saveProgress_;
    QProgressBar* loading_;
    QBoxLayout* columns_;
    QVBoxLayout* textColumn_;
    QVBoxLayout* codeColumn_;
    QMap<QString, QPlainTextEdit*> sectionFields_;
    QStringList codeEditors_;
    // Code section key to its text: the prefill's for all three, following the shown editors.
    QMap<QString, QString> codeTexts_;
};

}  // namespace nuvra
