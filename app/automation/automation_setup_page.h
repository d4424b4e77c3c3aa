#pragma once

#include "platform/config_paths.h"

#include <QDialog>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace nuvra {

// "/automatisierung/setup": the practice picks its PVS window and keeps the targets recorded in it.
// Its log lines begin "SetupScreen: ".
class AutomationSetupPage : public QWidget {
    Q_OBJECT
public:
    explicit AutomationSetupPage(QWidget* parent = nullptr);

    QCoro::Task<void> initializeAutomationService();
    QCoro::Task<void> selectEmrWindow();
    QCoro::Task<std::optional<QString>> askWindowSearchText();
    QCoro::Task<void> deleteTarget(QString id);

    bool isLoading() const { return loading_; }
    std::optional<QString> errorMessage() const { return error_; }
    std::optional<QJsonObject> emrWindow() const { return emrWindow_; }
    const std::vector<std::pair<QString, QJsonObject>>& targets() const { return targets_; }
    bool isSearchingWindow() const { return searching_; }

    QPushButton* retryButton() const { return retry_; }
    QPushButton* selectWindowButton() const { return selectWindow_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* backButton() const { return back_; }
    QLabel* errorLabel() const { return errorText_; }
    QWidget* targetRow(const QString& id) const;

    static QString targetName(const QString& id, const QJsonObject& target);

signals:
    void initialized();
    void windowSelectionFinished();
    void targetDeleted();

private:
    void build();
    void showState();
    void rebuildWindowCard();
    void rebuildTargets();
    QWidget* buildTargetRow(const QString& id, const QJsonObject& target, QWidget* parent);

    bool loading_ = true;
    std::optional<QString> error_;
    std::optional<QJsonObject> emrWindow_;
    std::vector<std::pair<QString, QJsonObject>> targets_;
    bool searching_ = false;

    QStackedWidget* states_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* windowInfo_ = nullptr;
    QVBoxLayout* windowInfoLayout_ = nullptr;
    QPushButton* selectWindow_ = nullptr;
    QWidget* targetList_ = nullptr;
    QVBoxLayout* targetLayout_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* back_ = nullptr;
};

// The window search dialog of the set-up page.
class EmrWindowSearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit EmrWindowSearchDialog(QWidget* parent = nullptr);
    QString searchText() const;
    class QLineEdit* field() const { return field_; }
    QPushButton* searchButton() const { return search_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    class QLineEdit* field_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// What a window search found: the record kept as the stored "emrWindow".
QJsonObject emrWindowRecord(const QString& searchText, qint64 handle, const QString& title, const QString& process,
                            const QDateTime& now);

}  // namespace nuvra
