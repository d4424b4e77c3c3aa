#pragma once

#include "cdp/browser_emr_config.h"
#include "cdp/cdp_client.h"
#include "platform/json_writer.h"
#include "settings/category_configuration_service.h"
#include "ui/app_page.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace nuvra {

class CdpConfigurationService;
class Preferences;

inline constexpr char kCdpConfigurationRoute[] = "/cdp/configuration";

struct CdpConfigurationPageOptions {
    Preferences* preferences = nullptr;          // the process-wide store when none
    CdpConfigurationService* service = nullptr;  // the container's holder, else the page's own
    CdpClientOptions client{};
    std::chrono::milliseconds connectDelay{500};
    std::chrono::milliseconds discoverySettle{500};
    // The category cache and its load; the process-wide service when not set.
    std::function<std::optional<QList<CategoryConfiguration>>()> cachedCategories{};
    std::function<QCoro::Task<QList<CategoryConfiguration>>()> loadCategories{};
};

// The set-up of a practice system that runs in the browser: preset, write mode, address,
// connection, field discovery and the mapping of sections and the patient name onto fields.
class CdpConfigurationPage : public AppPage {
    Q_OBJECT
public:
    using Options = CdpConfigurationPageOptions;

    explicit CdpConfigurationPage(Options options = {}, QWidget* parent = nullptr);
    ~CdpConfigurationPage() override;

    QCoro::Task<void> loadCdpConfigPage();
    QCoro::Task<void> connect();
    QCoro::Task<void> scrapeFields();
    void applyPreset(CDPPreset preset);
    void save();
    int countMappedFields() const;

    // The page state, read by tests and by the mapping list.
    CdpFieldMapping fieldMappings() const { return fieldMappings_; }
    QList<std::optional<QString>> patientNameSelectors() const { return nameSelectors_; }
    QString emrUrl() const;
    bool isConnected() const { return isConnected_; }
    bool isConnecting() const { return isConnecting_; }
    bool showsPresetChoice() const { return showPresetChoice_; }
    CDPPreset preset() const { return preset_; }
    CDPWriteMode writeMode() const { return writeMode_; }
    bool fillAllTabs() const { return fillAllTabs_; }
    QList<json::Object> scrapedFields() const { return scrapedFields_; }
    QString errorText() const { return errorText_.value_or(QString()); }
    QStringList brokenSettings() const { return broken_; }
    // Sets one mapping's selector or one name slot, as the mapping list does.
    void setMapping(const QString& key, const std::optional<QString>& selector);
    void setNameSelector(int slot, const std::optional<QString>& selector);
    void addNameSlot();
    void removeNameSlot(int slot);
    QString patientNameSeparator() const { return separator_; }
    void setPatientNameSeparator(const QString& separator);
    // The display name of the user's category with this key.
    std::optional<QString> categoryName(const QString& key) const;

protected:
    void startPage() override;

private:
    Preferences& preferences() const;
    void snack(const QString& text, int colour, std::chrono::milliseconds duration);
    void rebuild();
    void rebuildMappings();

    Options options_;
    std::unique_ptr<CdpConfigurationService> ownService_;
    CdpConfigurationService* service_ = nullptr;
    std::shared_ptr<CdpClient> client_;
    bool isConnecting_ = false;
    bool isConnected_ = false;
    bool isScraping_ = false;
    std::optional<QString> errorText_;
    CDPPreset preset_ = CDPPreset::custom;
    CDPWriteMode writeMode_ = CDPWriteMode::append;
    bool fillAllTabs_ = true;
    bool showPresetChoice_ = false;
    CdpFieldMapping fieldMappings_;
    QList<std::optional<QString>> nameSelectors_{std::nullopt};
    QString separator_ = QStringLiteral(" ");
    QList<json::Object> scrapedFields_;
    QStringList broken_;
    bool loadStarted_ = false;

    QWidget* presetChoice_ = nullptr;
    QRadioButton* customButton_ = nullptr;
    QRadioButton* libreOsteoButton_ = nullptr;
    QComboBox* writeModeBox_ = nullptr;
    QCheckBox* fillAllTabsBox_ = nullptr;
    QLineEdit* urlEdit_ = nullptr;
    QLabel* urlStatus_ = nullptr;
    class QProgressBar* connecting_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* brokenLabel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* scrapeButton_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* available_ = nullptr;
    class CdpFieldMappingEditor* editor_ = nullptr;
    QList<CategoryConfiguration> categories_;
};

}  // namespace nuvra
