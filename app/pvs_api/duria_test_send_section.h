#pragma once

#include "integration/api_integration_configuration.h"
#include "pvs_api/duria_casefile_sender.h"
#include "pvs_api/test_send_widgets.h"
#include "ui/snack_bar_messenger.h"

#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

class BusyButton;

struct DuriaPatientHit {
    QString patientId;
    QString firstName;
    QString lastName;
    QString birthDate;

    static DuriaPatientHit fromSearchResult(const json::Object& result);
    // "last, first", or "(unnamed)".
    QString displayName() const;
    bool operator==(const DuriaPatientHit&) const = default;
};

// The mapped categories (key, topic) with a non-blank topic, sorted by key.
std::vector<std::pair<QString, QString>> mappedCategories(const DuriaConnectionSettings& settings);
// Every known field among the keys carries the text; other keys change nothing.
PatientFormData buildDuriaMockRecord(const QStringList& keys, const QString& text);

struct DuriaTestSendOptions {
    DuriaCasefileSenderOptions sender;
};

// Finds a Duria patient and sends mock documentation through the real case-file path. Its texts are
// fixed English, as for the other test pages.
class DuriaTestSendSection : public QWidget {
    Q_OBJECT
public:
    explicit DuriaTestSendSection(DuriaTestSendOptions options = {}, QWidget* parent = nullptr);

    QCoro::Task<void> search();
    QCoro::Task<void> testSend();
    void toggleCategory(const QString& key, bool ticked);
    void toggleAll();
    void pickHit(int index);

    bool isLoading() const { return loading_; }
    bool isSearching() const { return searching_; }
    bool isSending() const { return sending_; }
    const QSet<QString>& ticked() const { return ticked_; }
    const std::vector<DuriaPatientHit>& results() const { return results_; }
    const std::optional<DuriaCasefileOutcome>& lastOutcome() const { return lastOutcome_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // The last message shown and its colour.
    QString lastMessage() const { return lastMessage_; }
    SnackBarColour lastMessageColour() const { return lastColour_; }

    QLineEdit* lastNameField() const { return lastName_; }
    QLineEdit* firstNameField() const { return firstName_; }
    QLineEdit* patientIdField() const { return patientId_; }
    QPlainTextEdit* testTextField() const { return testText_; }
    QPushButton* toggleAllButton() const { return topics_->toggleAllButton(); }
    QLabel* outcomeHeadline() const { return outcomeHeadline_; }

private:
    void load();
    void reloadSettings();
    void rebuild();
    void message(const QString& text, SnackBarColour colour, std::chrono::milliseconds duration);

    DuriaTestSendOptions options_;
    bool loading_ = true;
    bool searching_ = false;
    bool sending_ = false;
    DuriaConnectionSettings settings_;
    std::vector<DuriaPatientHit> results_;
    QSet<QString> ticked_;
    std::optional<DuriaCasefileOutcome> lastOutcome_;
    std::optional<QString> errorText_;
    QString lastMessage_;
    SnackBarColour lastColour_ = SnackBarColour::neutral;

    QLabel* noTopics_;
    TestSendTickList* topics_;
    QLineEdit* lastName_;
    QLineEdit* firstName_;
    BusyButton* searchButton_;
    QWidget* resultsBox_;
    QVBoxLayout* resultsLayout_;
    QLineEdit* patientId_;
    QPlainTextEdit* testText_;
    BusyButton* sendButton_;
    QWidget* outcomeBox_;
    QLabel* outcomeHeadline_;
    QLabel* outcomeDetails_;
    QWidget* errorBox_;
    QLabel* errorLabel_;
};

}  // namespace nuvra
