#pragma once

#include "ui/app_page.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace nuvra {

class SupabaseClient;

// The specialties offered, in this order; a stored one outside them is offered as well.
QStringList specialtyChoices();

// The profile page at "/profile": the doctor's name and specialty in the users table.
class FindingsCategoriesScreen : public AppPage {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/profile";

    explicit FindingsCategoriesScreen(SupabaseClient* client = nullptr, QWidget* parent = nullptr);

    QCoro::Task<void> loadUserData();
    QCoro::Task<void> saveUserInfo();

    bool isLoadingUser() const { return isLoadingUser_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* specialtyChoice() const { return specialty_; }
    QPushButton* saveButton() const { return save_; }

protected:
    void startPage() override;

private:
    void afterProfileSaved(bool specialtyChanged);
    void refresh();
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
};

}  // namespace nuvra
