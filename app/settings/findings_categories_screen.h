#pragma once

#include "ui/app_page.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QSet>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace nuvra {

class FindingsTemplateList;
class OutputModeNotifier;
class SupabaseClient;
class WritingStyleSection;
struct FindingsCategoryTemplate;

// The specialties offered, in this order; a stored one outside them is offered as well.
QStringList specialtyChoices();

// The profile page at "/profile": the doctor's name and specialty in the users table, the writing
// style and the normal-findings texts per category.
class FindingsCategoriesScreen : public AppPage {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/profile";

    // The holders are the process-wide container's unless given.
    explicit FindingsCategoriesScreen(SupabaseClient* client = nullptr, QWidget* parent = nullptr,
                                      FindingsTemplateList* templates = nullptr,
                                      OutputModeNotifier* outputMode = nullptr);

    QCoro::Task<void> loadUserData();
    QCoro::Task<void> saveUserInfo();
    void loadOutputModeIfIdle();

    // The findings-categories card. A row's typed values live here while it is edited, so that a
    // rebuild of the table never loses them.
    struct RowDraft {
        QString category;
        QString displayLabel;
        QString templateText;
    };
    void openAddRow();
    void closeAddRow();
    QCoro::Task<void> addCategory();
    void startEdit(const FindingsCategoryTemplate& item);
    void cancelEdit(const QString& id);
    QCoro::Task<void> saveCategory(QString id);
    QCoro::Task<void> deleteCategory(QString id, QString category);
    void clearEditStates();

    bool isAddRowOpen() const { return addOpen_; }
    RowDraft& addDraft() { return addDraft_; }
    bool isEditing(const QString& id) const { return editing_.contains(id); }
    bool isSavingRow(const QString& id) const { return savingRows_.contains(id); }
    RowDraft* draftOf(const QString& id) { return drafts_.contains(id) ? &drafts_[id] : nullptr; }
    WritingStyleSection* writingStyle() const { return writingStyle_; }
    QWidget* categoriesBody() const { return categoriesBody_; }

    bool isLoadingUser() const { return isLoadingUser_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* specialtyChoice() const { return specialty_; }
    QPushButton* saveButton() const { return save_; }

protected:
    void startPage() override;

private:
    void afterProfileSaved(bool specialtyChanged);
    void refresh();
    QWidget* buildCategoriesCard();
    void rebuildCategories();
    QWidget* buildAddRow(QWidget* parent);
    QWidget* buildTemplateRow(const FindingsCategoryTemplate& item, QWidget* parent);
    void fillSpecialties();
    SupabaseClient* client() const;

    SupabaseClient* client_;
    std::optional<QString> userId_;
    bool isLoadingUser_ = true;
    std::optional<QString> savedName_;
    bool nameChanged_ = false;
    std::optional<QString> savedSpecialty_;
    std::optional<QString> selectedSpecialty_;
    bool isSaving_ = false;
    QProgressBar* spinner_ = nullptr;
    QWidget* fields_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* specialty_ = nullptr;
    QPushButton* save_ = nullptr;

    FindingsTemplateList* templates_ = nullptr;
    OutputModeNotifier* outputMode_ = nullptr;
    WritingStyleSection* writingStyle_ = nullptr;
    QPushButton* newCategory_ = nullptr;
    QWidget* categoriesBody_ = nullptr;
    bool addOpen_ = false;
    RowDraft addDraft_;
    QSet<QString> editing_;
    QSet<QString> savingRows_;
    QMap<QString, RowDraft> drafts_;
};

}  // namespace nuvra
