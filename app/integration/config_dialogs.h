#pragma once

#include "integration/supabase_config_store.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace nuvra {

// Offers one configuration proposal; accepting applies it and reports "applied", declining reports
// "dismissed". A failed apply keeps the dialog open with its error and reports nothing.
class ConfigProposalDialog : public QDialog {
    Q_OBJECT
public:
    ConfigProposalDialog(ConfigProposal proposal, QString deviceId, QWidget* parent = nullptr);

    bool accepted() const { return accepted_; }
    bool isBusy() const { return busy_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* declineButton() const { return decline_; }
    QLabel* errorLabel() const { return error_; }

private:
    QCoro::Task<void> acceptProposal();
    QCoro::Task<void> declineProposal();
    void setBusy(bool busy);

    ConfigProposal proposal_;
    QString deviceId_;
    bool busy_ = false;
    bool accepted_ = false;
    QPushButton* accept_ = nullptr;
    QPushButton* decline_ = nullptr;
    QLabel* error_ = nullptr;
};

// True when the user accepted and the proposal was applied; a click beside gives false and sends
// nothing.
QCoro::Task<bool> showConfigProposalDialog(QWidget* context, QString deviceId, ConfigProposal proposal);

// The user's backups of one configuration type, this device's marked; closes with the chosen id.
class ConfigBackupsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfigBackupsDialog(QString configType, QWidget* parent = nullptr);

    std::optional<QString> chosenId() const { return chosen_; }
    QListWidget* list() const { return list_; }
    // "loading", "list", "empty" or "failed".
    QString state() const { return state_; }

signals:
    void loaded();

private:
    QCoro::Task<void> loadBackups();

    QString configType_;
    QString state_ = QStringLiteral("loading");
    std::optional<QString> chosen_;
    std::vector<ConfigBackupSummary> backups_;
    QStackedWidget* pages_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* message_ = nullptr;
};

// Opens the backups dialog for the type; the chosen backup's id, or none.
QCoro::Task<std::optional<QString>> restoreFromCloud(QWidget* context, QString configType);

// Five seconds after the home page opens: this device's pending proposals, one after another, while
// the home page is still shown on top.
QCoro::Task<void> checkConfigProposalsAtStart(QWidget* homePage, std::chrono::milliseconds delay = std::chrono::seconds(5));

}  // namespace nuvra
