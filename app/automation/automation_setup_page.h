#pragma once

#include "platform/config_paths.h"
#include "platform/ordered_json.h"
#include "platform/ui_automation/target_info.h"

#include <QDialog>
#include <QJsonObject>
#include <QPoint>

#include <functional>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

namespace nuvra {

// "/automatisierung/setup": the practice picks its PVS window and keeps the targets recorded in it.
// Its log lines begin "SetupScreen: ".
struct AutomationSetupPageOptions {
    // Where the pointer is when the transfer hotkey is pressed; the screen cursor unless replaced.
    std::function<QPoint()> pointer{};
    // The backup list and the restore confirmation; the dialogs unless replaced.
    std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString)> chooseBackup{};
    std::function<QCoro::Task<bool>(QWidget*)> confirmRestore{};
    // Null: the process-wide client.
    class SupabaseClient* client = nullptr;
};

class AutomationSetupPage : public QWidget {
    Q_OBJECT
public:
    explicit AutomationSetupPage(AutomationSetupPageOptions options = {}, QWidget* parent = nullptr);
    ~AutomationSetupPage() override;

    QCoro::Task<void> initializeAutomationService();
    QCoro::Task<void> selectEmrWindow();
    QCoro::Task<std::optional<QString>> askWindowSearchText();
    QCoro::Task<void> deleteTarget(QString id);
    QCoro::Task<void> testTarget(QString id);
    QCoro::Task<void> editTarget(QString id);
    // "patient_name", "insurance_type" or "generic"; the next transfer-hotkey press takes the element
    // under the pointer. `replacing` is the target a re-record replaces.
    void recordTarget(const QString& kind, const QString& replacing = {});
    QCoro::Task<void> captureTarget();
    void resetRecordingState();
    bool isRecording() const { return recording_; }
    QPushButton* recordButton(const QString& kind) const;
    // The id a new target of the kind gets among the stored ones.
    static QString nextTargetId(const QString& kind, const std::vector<std::pair<QString, QJsonObject>>& targets);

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

    // How the patient open in the PVS is read: targets joined by a text, else the window title.
    void loadWindowTitlePatternSet();
    void selectWindowTitlePatternSet(const QString& set);
    void testWindowTitlePattern();
    QCoro::Task<void> configurePatientNameTargets();
    QCoro::Task<void> updatePatientNamePreview();
    // Reads the stored targets and joining text of the patient's name; the card shows only its
    // loading line meanwhile.
    QCoro::Task<void> loadPatientNameConfig();
    bool isLoadingPatientName() const { return nameLoading_; }
    const QStringList& patientNameTargetIds() const { return nameTargetIds_; }
    const QString& concatenation() const { return concatenation_; }
    std::optional<QString> namePreview() const { return namePreview_; }
    std::optional<QString> previewInsuranceType() const { return previewInsurance_; }
    const QString& windowTitlePatternSet() const { return patternSet_; }
    QRadioButton* patternSetChoice(const QString& set) const;
    QLineEdit* testTitleField() const { return testTitle_; }
    QPushButton* testPatternButton() const { return testPattern_; }
    QPushButton* configureNameButton() const { return configureName_; }
    QPushButton* refreshPreviewButton() const { return refreshPreview_; }
    QWidget* patientNameCard() const { return nameCard_; }

    QCoro::Task<void> restoreNativeConfigFromCloud();
    // The ready-made native configuration of the practice's PVS, offered while no target is stored.
    QCoro::Task<void> loadPvsPreset();
    QCoro::Task<void> applyPvsPreset();
    bool hasPendingPreset() const { return pendingPreset_.has_value(); }
    bool isApplyingPreset() const { return applyingPreset_; }
    QWidget* presetOffer() const { return presetOffer_; }
    QPushButton* presetButton() const { return presetButton_; }
    QPushButton* restoreButton() const { return restore_; }
    QLabel* cloudText() const { return cloudText_; }

signals:
    void initialized();
    void targetRecorded();
    void windowSelectionFinished();
    void targetDeleted();
    void patientNameConfigFinished();
    void patientNameConfigLoaded();
    void restoreFinished();
    void presetLoaded();
    void presetFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void showState();
    void rebuildWindowCard();
    void rebuildTargets();
    QWidget* buildTargetRow(const QString& id, const QJsonObject& target, QWidget* parent);
    void buildPatientNameCard(class QVBoxLayout* column, QWidget* parent);
    void rebuildPatientNameCard();
    void refreshCloudCard();
    class SupabaseClient* client() const;

    bool loading_ = true;
    std::optional<QString> error_;
    std::optional<QJsonObject> emrWindow_;
    std::vector<std::pair<QString, QJsonObject>> targets_;
    bool searching_ = false;
    bool recording_ = false;
    QString recordingKind_;
    QString replacing_;
    AutomationSetupPageOptions options_;
    std::vector<QPushButton*> recordButtons_;
    QStringList nameTargetIds_;
    QString concatenation_ = QStringLiteral(" ");
    bool nameLoading_ = false;
    quint64 nameLoad_ = 0;
    std::optional<QString> namePreview_;
    std::optional<QString> previewInsurance_;
    QString patternSet_ = QStringLiteral("C");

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
    QWidget* nameCard_ = nullptr;
    QWidget* nameStatus_ = nullptr;
    QWidget* nameLoadingView_ = nullptr;
    QWidget* nameControls_ = nullptr;
    QVBoxLayout* nameStatusLayout_ = nullptr;
    QLabel* patternDescription_ = nullptr;
    std::vector<QRadioButton*> patternChoices_;
    QLineEdit* testTitle_ = nullptr;
    QPushButton* testPattern_ = nullptr;
    QPushButton* configureName_ = nullptr;
    QPushButton* refreshPreview_ = nullptr;
    std::optional<json::Object> pendingPreset_;
    bool applyingPreset_ = false;
    QWidget* presetOffer_ = nullptr;
    QPushButton* presetButton_ = nullptr;
    QLabel* cloudText_ = nullptr;
    QPushButton* restore_ = nullptr;
};

// Stores the targets whose texts make up the patient's name and the text between them, keeping
// every other section of the stored file; the error says why nothing was written.
QCoro::Task<std::expected<void, QString>> savePatientNameConfig(QString concatenation, QStringList targetIds,
                                                                QPointer<QObject> owner = {});

// The description shown for a window-title pattern set; "C"'s for any other name.
QString windowTitlePatternSetDescription(const QString& set);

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

// The values an edit of a target writes into its "nativeTarget".
struct EditedTargetValues {
    qint64 x = 0;
    qint64 y = 0;
    qint64 hwnd = 0;
    QString automationId;
    int identificationMethod = 0;
};

// Changes how a recorded target is found: coordinates, window handle, automation id and method.
class TargetEditDialog : public QDialog {
    Q_OBJECT
public:
    TargetEditDialog(const QString& name, const QJsonObject& nativeTarget, QWidget* parent = nullptr);

    // Closes with the values when X and Y fit 32 bits and HWND 64; says why otherwise.
    void saveChanges();
    QCoro::Task<void> validateTarget();
    std::optional<EditedTargetValues> result() const { return result_; }
    std::optional<QString> validationResult() const { return validation_; }
    std::optional<QString> errorText() const { return error_; }

    class QLineEdit* xField() const { return x_; }
    class QLineEdit* yField() const { return y_; }
    class QLineEdit* hwndField() const { return hwnd_; }
    class QLineEdit* automationIdField() const { return automationId_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* validateButton() const { return validate_; }
    void chooseMethod(int method);
    // "Re-record" closes without values and asks the page to record the target anew; shown only
    // where recording works.
    void offerRerecord(bool offered);
    bool rerecordRequested() const { return rerecord_; }
    QPushButton* rerecordButton() const { return rerecordButton_; }
    class TargetInspectorPanel* inspector() const { return inspector_; }

private:
    std::optional<EditedTargetValues> read(QString* why) const;
    void refresh();

    QJsonObject native_;
    int method_ = 0;
    bool validating_ = false;
    std::optional<QString> validation_;
    std::optional<QString> detail_;
    std::optional<QString> error_;
    std::optional<EditedTargetValues> result_;
    bool rerecord_ = false;
    QPushButton* rerecordButton_ = nullptr;
    class TargetInspectorPanel* inspector_ = nullptr;
    class QLineEdit* x_ = nullptr;
    class QLineEdit* y_ = nullptr;
    class QLineEdit* hwnd_ = nullptr;
    class QLineEdit* automationId_ = nullptr;
    QLabel* resultLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* validate_ = nullptr;
    std::vector<class QRadioButton*> methods_;
};

// The tree path of a recorded element in its stored form: controlType, className, index per level.
QByteArray treePathJson(const std::vector<TreePathLevel>& path);

// What a window search found: the record kept as the stored "emrWindow".
QJsonObject emrWindowRecord(const QString& searchText, qint64 handle, const QString& title, const QString& process,
                            const QDateTime& now);

}  // namespace nuvra
