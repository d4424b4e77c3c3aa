#pragma once

#include "integration/api_integration_configuration.h"
#include "ui/app_page.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace nuvra {

class BusyButton;

inline constexpr const char* kApiIntegrationsRoute = "/api-integrations/configuration";

struct ApiIntegrationsPageOptions {
    // Called after every save of the configuration; empty: the cloud backup's "api_integration" trigger.
    std::function<void()> afterSave;
    // Lets the import-folder watcher re-read the mode; nothing when none runs.
    std::function<QCoro::Task<void>()> reloadWatcher;
};

// "/api-integrations/configuration": which API provider is active, and T2med's activation.
class ApiIntegrationsConfigurationPage : public AppPage {
    Q_OBJECT
public:
    explicit ApiIntegrationsConfigurationPage(ApiIntegrationsPageOptions options = {}, QWidget* parent = nullptr);

    bool isLoading() const { return loading_; }
    bool isActivating() const { return activating_; }
    bool t2medActive() const { return t2medActive_; }
    bool duriaActive() const { return duriaActive_; }
    ApiProvider shownProvider() const { return shownProvider_; }
    void showProvider(ApiProvider provider);

    QCoro::Task<void> loadState();
    QCoro::Task<void> activateT2med();

    BusyButton* activateT2medButton() const { return activateButton_; }
    QPushButton* segmentButton(ApiProvider provider) const;
    QLabel* activeBadge(ApiProvider provider) const;
    QWidget* card(ApiProvider provider) const;
    class DuriaConnectionSection* duriaSection() const;
    class FhirSettingsSection* fhirSection() const;

protected:
    void startPage() override;
    void retranslate() override;

private:
    void rebuild();

    ApiIntegrationsPageOptions options_;
    bool loading_ = true;
    bool activating_ = false;
    bool t2medActive_ = false;
    bool duriaActive_ = false;
    ApiProvider shownProvider_ = ApiProvider::t2med;

    QStackedWidget* body_;
    QLabel* overviewTitle_;
    QLabel* overviewText_;
    QPushButton* t2medSegment_;
    QPushButton* duriaSegment_;
    QWidget* t2medCard_;
    QWidget* duriaCard_;
    QLabel* t2medTitle_;
    QLabel* duriaTitle_;
    QLabel* t2medBadge_;
    QLabel* duriaBadge_;
    QLabel* t2medText_;
    QLabel* duriaText_;
    BusyButton* activateButton_;
    class PageTitleBar* titleBar_;
    QPointer<class DuriaConnectionSection> duriaSection_;
    QPointer<class FhirSettingsSection> fhirSection_;
    QPointer<class FhirTestSendSection> fhirTestSend_;
};

// Leads the patient list's title bar while Duria is the active provider: the practitioner in
// whose name documentation goes to Duria.
class DuriaPractitionerSwitcher : public QWidget {
    Q_OBJECT
public:
    // Empty afterSave: the cloud backup's "api_integration" trigger.
    explicit DuriaPractitionerSwitcher(std::function<void()> afterSave = {}, QWidget* parent = nullptr);

    void loadState();
    void selectPractitioner(const QString& id);

    bool isShown() const { return visible_; }
    std::optional<QString> selectedId() const { return selectedId_; }
    QString labelText() const;
    QToolButton* button() const { return button_; }

private:
    void rebuild();

    std::function<void()> afterSave_;
    bool visible_ = false;
    OrderedTextMap practitioners_;
    std::optional<QString> selectedId_;
    QToolButton* button_;
};

}  // namespace nuvra
