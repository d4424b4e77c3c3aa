#pragma once

#include "platform/enumeration.h"
#include "platform/shared_task.h"
#include "ui/patient_list_banner_factory.h"
#include "patients/home_background_checks.h"
#include "patients/patient_page_opener.h"
#include "patients/usage_events_service.h"

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QJsonArray>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <map>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

class AppTranslator;
class ExportPickupNotifier;
class Navigator;
class PageTitleBar;
class PatientKeyDerivation;

NUVRA_ENUM(PatientSendBadge, sent, pickedUp)

// "HH:mm" today, the translation of "patients.yesterday" yesterday, else "dd.MM.yyyy".
QString formatPatientListDate(const QDateTime& localTime, const QDate& today, const AppTranslator& tr);

// One row of the list, built from a stored row when it is shown.
struct PatientRow {
    QString patientId;
    QString storedName;
    QString createdLine;
    std::optional<PatientSendBadge> badge;
    bool invalid = false;  // a row without id: only "patients.invalidData", no actions
};

// A yes/no question; answers no when it is dismissed or its page goes away.
class ConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmationDialog(const QString& title, const QString& message, const QString& cancelText,
                       const QString& confirmText, bool destructive, QWidget* parent);
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

    static QCoro::Task<bool> ask(QWidget* parent, QString title, QString message, QString cancelText,
                                 QString confirmText, bool destructive);

private:
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// The dialog that names a new patient. Refuses a name of blanks; while adding, it cannot be
// submitted or cancelled again.
class AddPatientDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddPatientDialog(QWidget* parent);
    QLineEdit* field() const { return field_; }
    QPushButton* addButton() const { return add_; }
    QString validationText() const;
    bool isAdding() const { return adding_; }
    void setAdding();
    // The add button and Enter in the field.
    void submit();

signals:
    void submitted(const QString& trimmedName);

private:
    QLineEdit* field_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* add_;
    bool adding_ = false;
};

// The month's numbers above the list, with the partner teaser while that offer runs. Nothing at
// all without numbers (loading, failed or refused).
class MonthStatsCard : public QFrame {
    Q_OBJECT
public:
    explicit MonthStatsCard(QWidget* parent = nullptr);
    void setStats(const std::optional<PatientMonthStats>& stats, const std::optional<QString>& specialty = std::nullopt,
                  const std::optional<QString>& displayName = std::nullopt);
    // The heading: "yyyy-MM" as month name and year in the app's language, else the text as it came.
    static QString monthLabel(const QString& month, const QLocale& locale);
    // Heading and the three counts, one line each; empty while hidden.
    QString text() const;
    QWidget* teaser() const { return teaser_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* heading_;
    QLabel* counts_[3];
    QWidget* teaser_ = nullptr;
    std::optional<QString> displayName_;
};

class PatientListRow : public QFrame {
    Q_OBJECT
public:
    PatientListRow(const PatientRow& row, QWidget* parent);
    const PatientRow& row() const { return row_; }
    QString title() const;
    QString subtitle() const;
    QString badgeText() const;
    void showName(const std::optional<QString>& name, const AppTranslator& tr);

    // The list's own delete flow (its confirmation included); a swipe past the threshold runs it.
    void setDeleteAction(std::function<QCoro::Task<void>()> action) { deleteAction_ = std::move(action); }
    // Runs the delete action to its end and answers that the tile is not dismissed: it goes only
    // when the list reloads after a completed deletion.
    QCoro::Task<bool> confirmSwipeDelete();
    // How far the tile is swiped towards the start, in pixels (0 at rest).
    int swipeOffset() const { return swipeOffset_; }
    bool isSwipeDeleting() const { return swipeDeleting_; }
    static constexpr double kDismissThreshold = 0.4;

signals:
    void openRequested();
    void deleteRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setSwipeOffset(int offset);

    PatientRow row_;
    std::function<QCoro::Task<void>()> deleteAction_;
    std::optional<QPointF> pressedAt_;
    bool swiping_ = false;
    bool dragged_ = false;
    bool swipeDeleting_ = false;
    int swipeOffset_ = 0;
    QMargins restMargins_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* badge_ = nullptr;
};

struct PatientListScreenOptions {
    // The documentation record of the pages the list opens and of its sign-out; empty: the
    // process-wide one.
    std::function<PatientFormNotifier*()> holder = {};
    // Null: the process-wide key derivation.
    PatientKeyDerivation* keys = nullptr;
    BackendServiceOptions backend = {};
    // Local time; empty: the system clock.
    std::function<QDateTime()> now = {};
    // Empty: the holder of the process-wide container, when there is one.
    std::function<ExportPickupNotifier*()> pickups = {};
    // The delayed checks of a new home page; none: the app's (none in tests unless given).
    std::optional<HomeCheckOptions> backgroundChecks = {};
};

// The home page ("/home"): the signed-in user's patients newest first with their names decrypted on
// the device; add, open, delete, refresh, settings and sign-out.
class PatientListScreen : public QWidget {
    Q_OBJECT
public:
    explicit PatientListScreen(PatientListScreenOptions options = {}, QWidget* parent = nullptr);
    ~PatientListScreen() override;

    enum class ListState { loading, failed, ready };
    ListState listState() const { return state_; }
    QString listError() const { return error_; }
    const QJsonArray& lastPatients() const { return lastPatients_; }
    std::optional<PatientMonthStats> monthStats() const { return monthStats_; }
    std::optional<QString> userName() const { return userName_; }
    std::optional<QString> specialty() const { return specialty_; }
    HomeBackgroundChecks* backgroundChecks() const { return checks_; }
    MonthStatsCard* monthStatsCard() const { return statsCard_; }
    QString greeting() const;
    QList<PatientListRow*> rowWidgets() const;
    QWidget* bodyWidget() const;
    int memoSize() const { return int(nameCache_.size()); }
    PageTitleBar* titleBar() const { return titleBar_; }

    // Reads the user's rows; also keeps them for the row builder.
    QCoro::Task<std::expected<QJsonArray, QString>> fetchPatients();
    QCoro::Task<void> loadUserProfile();
    // The memo's pending decryption of the patient's name (started on first ask).
    SharedTask<QString> nameFor(const QString& storedName, const QString& patientId);
    QCoro::Task<QString> decryptPatientNameForRow(QString storedName, QString patientId);
    PatientRow patientRowLabel(int index) const;

    void refresh();
    AddPatientDialog* openAddDialog();
    QCoro::Task<void> addPatient(QPointer<AddPatientDialog> dialog, QString name);
    QCoro::Task<void> deletePatient(QString patientId, QString storedName);
    void openPatient(const QString& patientId, const QString& storedName);
    void refreshAfterReturn();
    QCoro::Task<void> logout();

signals:
    // After each list read ended and the body was rebuilt.
    void listUpdated();

private:
    void reloadPatients(bool clearMemo);
    void reloadMonthStats();
    QCoro::Task<void> runFetch(quint64 serial);
    QCoro::Task<void> runMonthStats();
    QCoro::Task<void> fillRowName(QPointer<PatientListRow> row, SharedTask<QString> name);
    void rebuildBody();
    void retranslate();
    Navigator* navigator() const;
    QDateTime now() const;
    ExportPickupNotifier* pickups() const;
    void onPageUncovered(QWidget* page);

    PatientListScreenOptions options_;
    ListState state_ = ListState::loading;
    QString error_;
    QJsonArray lastPatients_;
    bool hasList_ = false;
    quint64 fetchSerial_ = 0;
    std::optional<PatientMonthStats> monthStats_;
    std::optional<QString> userName_;
    std::optional<QString> specialty_;
    HomeBackgroundChecks* checks_ = nullptr;
    std::map<QString, SharedTask<QString>> nameCache_;
    PatientMonthStatsService statsService_;

    PageTitleBar* titleBar_;
    QToolButton* refreshButton_;
    QToolButton* logoutButton_;
    QToolButton* settingsButton_;
    QStackedWidget* body_;
    QWidget* loadingView_;
    QLabel* loadingText_;
    QWidget* errorView_;
    QLabel* errorTitle_;
    QLabel* errorMessage_;
    QPushButton* retryButton_;
    QWidget* listView_;
    QProgressBar* refreshingBar_;
    MonthStatsCard* statsCard_;
    QLabel* emptyPrompt_;
    QVBoxLayout* rowsLayout_;
    QPushButton* addButton_;
    QPointer<Navigator> navigator_;
};

}  // namespace nuvra
