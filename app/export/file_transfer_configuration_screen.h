#pragma once

#include "export/file_transfer_page_state.h"
#include "export/file_transfer_page_store.h"
#include "record/patient_form_data.h"
#include "ui/app_page.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace nuvra {

class ExportSettingsPanel;
class PageTitleBar;
class Preferences;
class UrlOpener;
class SupabaseClient;

inline constexpr const char* kFileTransferConfigurationRoute = "/file-transfer/configuration";

struct FileTransferScreenOptions {
    Preferences* preferences = nullptr;  // null: the process-wide preferences
    // Where a copy of an unreadable stored configuration goes; empty: the configuration folder.
    QString configFolder;
    // The folder picker, given the prompt; none when cancelled. Empty: the platform's picker.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString prompt)> pickFolder;
    // HOME for the tomedo preset's folders; empty: the environment's.
    std::optional<QString> home;
    std::function<QDateTime()> now;
    // The sample documentation the test export writes; empty: the process-wide one. Without any,
    // the test export is not offered.
    std::function<std::optional<PatientFormData>()> sampleRecord;
    UrlOpener* opener = nullptr;  // null: the process-wide opener
    SupabaseClient* client = nullptr;  // null: the process-wide hosted client
    // The backups dialog, given the configuration type; the chosen backup's id. Empty: the
    // integration's dialog.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString configType)> chooseBackup;
    // The restore's confirmation; empty: the page's dialog.
    std::function<QCoro::Task<bool>(QWidget* parent)> confirmRestore;
    // After a save, so that a changed import folder or format is watched at once; empty: no watcher.
    std::function<QCoro::Task<void>()> reloadWatcher;
};

// The workspace's sample consultation, for the test export; set where that record lives.
void setFileTransferSampleRecord(std::function<PatientFormData()> sample);

// The exchange-file settings page. Its controls are built once and follow the page state in place,
// so that typing never loses focus, caret or scroll position; a format's card keeps its controls
// while hidden. Values of the settings that no control shows yet are kept from the stored
// configuration and saved back unchanged. Its texts are the fixed English and German ones of the
// practice systems' documentation; only the save button and the save messages are translated.
class FileTransferConfigurationScreen : public AppPage {
    Q_OBJECT
public:
    explicit FileTransferConfigurationScreen(FileTransferScreenOptions options = {}, QWidget* parent = nullptr);
    ~FileTransferConfigurationScreen() override;

    const FileTransferPageState& state() const { return state_; }
    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }

    QCoro::Task<void> loadConfiguration();
    QCoro::Task<void> saveConfiguration();
    QCoro::Task<void> browseFolder(int row);
    void selectFormat(FileTransferFormat format);
    QCoro::Task<void> testExport();
    QCoro::Task<void> applyPreset();
    QCoro::Task<void> restoreCloudBackup();
    const std::optional<json::Object>& pvsPreset() const { return pvsPreset_; }
    bool isApplyingPreset() const { return applyingPreset_; }
    QWidget* presetBanner() const { return presetBanner_; }
    QPushButton* presetButton() const { return presetButton_; }
    QFrame* cloudCard() const { return cloudCard_; }
    QPushButton* restoreButton() const { return restoreButton_; }
    QLabel* cloudText() const { return cloudText_; }
    void openExportFolder();
    void viewTestFile();
    bool isTestExporting() const { return testExporting_; }
    const std::optional<QString>& testExportMessage() const { return testMessage_; }
    const std::optional<QString>& testExportError() const { return testError_; }
    const std::optional<QString>& lastTestExportPath() const { return lastTestPath_; }
    QFrame* testExportCard() const { return testCard_; }
    QPushButton* testExportButton() const { return testButton_; }
    QList<QLineEdit*> testDataFields() const { return testFields_; }

    // For tests: the controls by their role.
    QList<QAbstractButton*> formatButtons() const;
    QLineEdit* folderField(int row) const;
    QAbstractButton* browseButton(int row) const;
    QLineEdit* filePrefixField() const { return filePrefix_; }
    QLineEdit* exportPrefixField() const { return exportPrefix_; }
    QLineEdit* receiverField() const { return receiver_; }
    QLineEdit* senderField() const { return sender_; }
    QLineEdit* satzartField() const { return satzart_; }
    QList<QAbstractButton*> importExtensionButtons() const;
    QList<QAbstractButton*> exportExtensionButtons() const;
    QList<QRadioButton*> encodingButtons() const;
    QLabel* importPatternLabel() const { return importPattern_; }
    QLabel* filenamePreviewLabel() const { return filenamePreview_; }
    QLabel* descriptionLabel() const { return description_; }
    QLabel* notice() const { return notice_; }
    QFrame* identifiersCard() const { return idsCard_; }
    QLabel* identifiersTitle() const { return idsTitle_; }
    QWidget* encodingRow() const { return encodingRow_; }
    QPushButton* saveButton() const { return save_; }
    // What the last save left missing for a send; hidden while nothing is.
    QLabel* sendReadinessNotice() const { return sendReadiness_; }
    // The format cards' own controls, found by object name in tests.
    QWidget* gdtSettings() const { return gdtExtras_; }
    QWidget* bdtSettings() const { return bdtExtras_; }
    QFrame* medisoftwareCard() const { return medisoftwareCard_; }
    QFrame* pegamedCard() const { return pegamedCard_; }
    ExportSettingsPanel* tomedoPanel() const { return tomedoPanel_; }

protected:
    void startPage() override;
    void retranslate() override;

private:
    void build();
    void buildGdtExtras(QWidget* parent);
    void buildBdtExtras(QWidget* parent);
    QFrame* buildMedisoftwareCard(QWidget* parent);
    QFrame* buildPegamedCard(QWidget* parent);
    QFrame* buildTestExportCard(QWidget* parent);
    std::optional<PatientFormData> sampleRecord() const;
    SupabaseClient* client() const;
    QString configFolder() const;
    void showMessage(const QString& text, bool error, std::chrono::milliseconds duration);
    // A text field bound to a state item; `item` finds the item in the current state.
    QLineEdit* boundField(QWidget* parent, const QString& hint, std::function<QString*()> item);
    QWidget* mappingRow(QWidget* parent, const QString& label, const QString& note, bool gdt, const QString& key);
    template <typename Mode>
    QWidget* multilineChoice(QWidget* parent, const QList<std::tuple<QString, QString, Mode>>& entries,
                             Mode FileTransferPageState::*item);
    void refresh();
    QString* mappingField(const QString& gdtKey);
    void setText(QLineEdit* edit, const QString& text);
    Preferences* preferences() const;

    FileTransferScreenOptions options_;
    FileTransferPageState state_;
    StoredFileTransferSettings stored_;
    bool loading_ = true;
    bool saving_ = false;
    bool testExporting_ = false;
    bool applyingPreset_ = false;
    std::optional<json::Object> pvsPreset_;
    QWidget* presetBanner_ = nullptr;
    QPushButton* presetButton_ = nullptr;
    QFrame* cloudCard_ = nullptr;
    QLabel* cloudText_ = nullptr;
    QPushButton* restoreButton_ = nullptr;
    std::optional<QString> testMessage_;
    std::optional<QString> testError_;
    std::optional<QString> lastTestPath_;
    QFrame* testCard_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QList<QLineEdit*> testFields_;
    QWidget* testSuccess_ = nullptr;
    QLabel* testMessageLabel_ = nullptr;
    QLabel* testErrorLabel_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QStackedWidget* stack_ = nullptr;
    PageTitleBar* titleBar_ = nullptr;
    QLabel* notice_ = nullptr;
    QButtonGroup* formats_ = nullptr;
    QLabel* description_ = nullptr;
    QList<QLineEdit*> folders_;
    QList<QAbstractButton*> browse_;
    QLineEdit* filePrefix_ = nullptr;
    QButtonGroup* importExtensions_ = nullptr;
    QLabel* importPattern_ = nullptr;
    QLineEdit* exportPrefix_ = nullptr;
    QButtonGroup* exportExtensions_ = nullptr;
    QLabel* filenamePreview_ = nullptr;
    QWidget* encodingRow_ = nullptr;
    QButtonGroup* encodings_ = nullptr;
    QFrame* idsCard_ = nullptr;
    QLabel* idsTitle_ = nullptr;
    QLabel* receiverLabel_ = nullptr;
    QLabel* senderLabel_ = nullptr;
    QLineEdit* receiver_ = nullptr;
    QLineEdit* sender_ = nullptr;
    QWidget* satzartRow_ = nullptr;
    QLineEdit* satzart_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* sendReadiness_ = nullptr;
    QStringList emptyFolders_;  // of the last save
    QWidget* gdtExtras_ = nullptr;
    QWidget* bdtExtras_ = nullptr;
    QFrame* medisoftwareCard_ = nullptr;
    QFrame* pegamedCard_ = nullptr;
    ExportSettingsPanel* tomedoPanel_ = nullptr;
    // Each sets its controls from the state; refresh runs them all.
    std::vector<std::function<void()>> refreshers_;
};

}  // namespace nuvra
