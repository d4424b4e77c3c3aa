#pragma once

#include "settings/update_service.h"

#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>

class QPushButton;

namespace nuvra {

// Offers an available update: its version and notes, "later" and "install now".
class UpdatePromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdatePromptDialog(UpdateInfo update, QWidget* parent = nullptr);

    const UpdateInfo& update() const { return update_; }
    QString contentText() const;
    QString notesText() const;
    QPushButton* laterButton() const { return later_; }
    QPushButton* installButton() const { return install_; }

private:
    UpdateInfo update_;
    class QLabel* content_ = nullptr;
    class QLabel* notes_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* install_ = nullptr;
};

// A spinner above "downloading"; it cannot be dismissed while the install runs.
class UpdateProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressDialog(QWidget* parent = nullptr);
    void reject() override {}  // Escape and the close button do nothing
};

// The prompt's install action: the progress dialog while the install runs, then, on failure and
// while the page is shown, the error snack bar with the failure's reason.
QCoro::Task<void> installFromPrompt(QPointer<QWidget> page, UpdateInfo update, UpdateInstallOptions options = {});

struct UpdateCheckSchedule {
    std::chrono::milliseconds delay{2000};
    // Whether the page may show a dialog now (it is shown, in front, no other dialog of ours open).
    std::function<bool(QWidget*)> mayShow;
    std::function<QCoro::Task<std::optional<UpdateInfo>>()> check;  // empty: UpdateService::checkForUpdate
    UpdateInstallOptions install{};
};

// Waits, checks, and offers what it found while the page may show it; "install now" installs. An
// update put off with "later" (or closed) is not offered again while the app runs.
QCoro::Task<void> scheduleUpdateCheck(QPointer<QWidget> page, UpdateCheckSchedule schedule = {});

// Whether the prompt for this update was put off in this run; tests start a run afresh.
bool isUpdatePostponed(const UpdateInfo& update);
void forgetPostponedUpdates();

}  // namespace nuvra
