/*
 * Declares the form and the state behind the Duria connection settings. What the user types lives
 * in Qt widgets, while the address, chosen system, sign-in state, practitioners and last
 * diagnostics error live in plain members that the accessors return directly. Loading, saving and
 * the two list loads are coroutines, so a caller that needs their outcome has to await them. The
 * surrounding program hooks in through an options struct of callbacks.
 */
#pragma once

#include "integration/api_integration_configuration.h"
#include "pvs_api/duria_client.h"
#include "pvs_api/duria_test_send_section.h"
#include "pvs_api/url_scheme_registration.h"
#include "settings/category_configuration_service.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace nuvra {

class BusyButton;

// The fixed values of the Duria connection; the GUIDs and the test system's address are preferences
// with these defaults, so that a new vendor assignment needs no new build.
struct DuriaSystemSettings {
    QString productionClientGuid;  // "duria_production_client_guid"
    QString testClientGuid;        // "duria_test_client_guid"
    // "duria_test_system_base_url": no real test server is known until one is configured.
    QString testSystemBaseUrl;

    // Returned by value: a copy kept in system_ does not follow later preference changes until
    // current() is called again.
    static DuriaSystemSettings current();
};

// Text rather than a number, like the content of the port field. The same port is written again
// inside the default URL below, so change both together.
inline constexpr const char* kDuriaDefaultPort = "52773";
inline constexpr const char* kDuriaDefaultProductionUrl = "http://localhost:52773/api/duria";

// Each callback may be left empty, and calling an empty std::function throws, so test it before
// use.
struct DuriaConnectionSectionOptions {
    std::function<void()> changed;      // after every save of the connection and every topic load
    std::function<void()> afterSave;    // the cloud backup's "api_integration" trigger
    std::function<QCoro::Task<void>()> reloadWatcher;
    std::chrono::milliseconds requestTimeout = DuriaClient::kPageTimeout;
    // The mapping panel's report categories; the category service's when empty.
    std::function<QCoro::Task<QList<CategoryConfiguration>>()> categories;
};

// The Duria card's content: system, address, encoding, credentials and practitioner, and one button
// that saves, makes Duria active, signs in and loads topics and practitioners.
class DuriaConnectionSection : public QWidget {
    Q_OBJECT
public:
    explicit DuriaConnectionSection(DuriaConnectionSectionOptions options = {}, QWidget* parent = nullptr);

    QCoro::Task<void> loadState();
    void selectSystem(bool test);
    // The address exists twice, split over the host and port fields and whole in baseUrlText_, and
    // the two have to agree. For the default production URL the parts are localhost and 52773.
    void fillHostAndPort(const QString& url);
    void rebuildBaseUrl();
    QCoro::Task<void> saveAndConnect();
    QCoro::Task<void> loadTopics();
    QCoro::Task<void> loadPractitioners();
    QString recordDiagnosticsError(const QString& error);
    DuriaClient pageClient() const;

    // Host without "/", "@", "?", "#" or blanks, IPv6 in brackets; port 1-65535 or empty.
    static std::optional<TextKey> hostError(const QString& host);
    // Ports 1 and 65535 are still in range, 0 and 65536 are not. Being static, both checks work
    // without a widget.
    static std::optional<TextKey> portError(const QString& port);

    bool isLoading() const { return loading_; }
    bool isSaving() const { return saving_; }
    bool useTestSystem() const { return useTestSystem_; }
    bool allowInsecureTransport() const { return allowInsecureTransport_; }
    bool signedIn() const { return signedIn_; }
    QString baseUrlText() const { return baseUrlText_; }
    std::optional<QString> diagnosticsError() const { return diagnosticsError_; }
    std::optional<QString> selectedPractitionerId() const { return selectedPractitionerId_; }
    // A reference to the live list: a reload can invalidate it, so copy whatever must survive a
    // co_await.
    const std::vector<DuriaPractitioner>& practitioners() const { return practitioners_; }
    int mappingVersion() const { return mappingVersion_; }
    int testSendVersion() const { return testSendVersion_; }

    QLineEdit* hostField() const { return host_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* userNameField() const { return userName_; }
    QLineEdit* passwordField() const { return password_; }
    QComboBox* encodingChoice() const { return encoding_; }
    QComboBox* practitionerChoice() const { return practitioner_; }
    QPushButton* systemButton(bool test) const { return test ? testButton_ : productionButton_; }
    BusyButton* saveButton() const { return save_; }
    QLabel* diagnosticsLine() const { return diagLine_; }
    QLabel* fieldErrorLine() const { return fieldError_; }
    QLabel* registrationLine() const { return registrationLine_; }
    // Writing "class" here also declares the panel in this namespace, which saves a forward
    // declaration above; callers that use the panel need its full header.
    class DuriaTopicMappingPanel* mappingPanel() const { return mapping_; }
    // May be null: the QPointer behind it clears itself when the test section is destroyed, so do
    // not keep the raw pointer across a recreation.
    DuriaTestSendSection* testSendSection() const { return testSend_; }

private:
    void rebuild();
    void retranslate();
    void recreateTestSend();
    void message(const QString& text, SnackBarColour colour, std::chrono::milliseconds duration);

    DuriaConnectionSectionOptions options_;
    DuriaSystemSettings system_;
    QString baseUrlText_;
    // Starts as true, so a new section counts as loading until something clears the flag.
    bool loading_ = true;
    bool saving_ = false;
    bool loadingTopics_ = false;
    bool loadingPractitioners_ = false;
    bool useTestSystem_ = false;
    bool allowInsecureTransport_ = false;
    bool signedIn_ = false;
    std::optional<QString> diagnosticsError_;
    // No value means that no production URL is held, which differs from holding an empty one.
    std::optional<QString> rememberedProductionUrl_;
    std::optional<QString> selectedPractitionerId_;
    std::vector<DuriaPractitioner> practitioners_;
    int mappingVersion_ = 0;
    int testSendVersion_ = 0;

    // None of the raw widget pointers from here on has a default, so the constructor must set each
    // one before an accessor or rebuild() reads it.
    QWidget* content_;
    QWidget* spinner_;
    QLabel* title_;
    QLabel* hint_;
    QLabel* diagLine_;
    QLabel* diagError_;
    QToolButton* copyError_;
    QLabel* connectionTitle_;
    QLabel* systemLabel_;
    QPushButton* productionButton_;
    QPushButton* testButton_;
    QLabel* hostLabel_;
    QLabel* portLabel_;
    QLineEdit* host_;
    QLineEdit* port_;
    QLabel* fieldError_;
    QLabel* serverHelper_;
    QLabel* encodingLabel_;
    QComboBox* encoding_;
    QLabel* encodingHelper_;
    QLabel* credentialsTitle_;
    QLabel* userNameLabel_;
    QLineEdit* userName_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QLabel* secretsHint_;
    QLabel* practitionerLabel_;
    QComboBox* practitioner_;
    QLabel* practitionerHelper_;
    BusyButton* save_;
    class DuriaTopicMappingPanel* mapping_;
    QVBoxLayout* testSendHolder_;
    QLabel* registrationLine_;
    std::optional<UrlSchemeRegistrationStatus> registration_;
    QPointer<DuriaTestSendSection> testSend_;
};

}  // namespace nuvra
