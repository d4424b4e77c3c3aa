/*
 * Declares the T2med settings card together with the options that make its clock, refresh interval
 * and FHIR client replaceable. Users construct the widget, which starts loading by itself, and can
 * then call the same actions as the buttons and read back the lines, fields and last message. The
 * members divide into state, which the actions change, and widgets, which rebuild() derives from
 * that state.
 */
#pragma once

#include "integration/api_integration_configuration.h"
#include "pvs_api/fhir_client.h"
#include "pvs_api/url_scheme_registration.h"
#include "ui/app_translator.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace nuvra {

class BusyButton;

struct FhirSettingsSectionOptions {
    std::function<void()> afterSave;  // the cloud backup's "api_integration" trigger
    std::chrono::milliseconds refreshInterval = std::chrono::seconds(30);
    std::function<QDateTime()> clock;  // UTC; the system clock when empty
    FhirClientOptions fhir;
};

// The T2med card's settings: API key and trusted host, ICD description, billing Kürzel, and the
// state of the connection with a test against the latest T2med context.
class FhirSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit FhirSettingsSection(FhirSettingsSectionOptions options = {}, QWidget* parent = nullptr);

    // The coroutines here may be called without awaiting them; each reports its outcome through
    // the widgets and resets its own flag.
    QCoro::Task<void> loadState();
    QCoro::Task<void> saveCredentials();
    void updateSettings(const std::function<void(T2medSettings&)>& change);
    void chooseIcdMode(IcdDescriptionMode mode);
    void saveKuerzel();
    QCoro::Task<void> testConnection();
    QCoro::Task<void> registerUrlScheme();

    // "host" or "host:port", the host without scheme, path, user-info or blanks.
    static bool isValidTrustedHost(const QString& text);
    // Both savers return true only if the secure store reported success, and trim their argument
    // first.
    static QCoro::Task<bool> saveApiKey(QString key);
    static QCoro::Task<bool> saveTrustedHost(QString host);

    // The session-context line as shown.
    QString contextLine() const;
    QString lastSendLine() const;
    bool isLoading() const { return loading_; }
    bool isTesting() const { return testing_; }
    // The values last loaded or saved, not what is currently typed in the Kürzel fields.
    const T2medSettings& settings() const { return settings_; }
    // Stays readable after the snack bar has gone.
    QString lastMessage() const { return lastMessage_; }

    QLineEdit* apiKeyField() const { return apiKey_; }
    QLineEdit* trustedHostField() const { return trustedHost_; }
    QLineEdit* ebmField() const { return ebm_; }
    QLineEdit* privatField() const { return privat_; }
    QPushButton* icdModeButton(IcdDescriptionMode mode) const;
    QPushButton* testButton() const { return test_; }
    QLabel* apiKeyLine() const { return apiKeyLine_; }
    QLabel* registrationLine() const { return registrationLine_; }
    QLabel* contextLabel() const { return contextLine_; }
    QLabel* trustedHostError() const { return hostError_; }
    QTimer& refreshTimer() { return refresh_; }

private:
    void rebuild();
    void message(const QString& text);
    QDateTime now() const { return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc(); }

    FhirSettingsSectionOptions options_;
    // Starts true so that the first rebuild() hides the content; loadState() clears it.
    bool loading_ = true;
    bool savingCredentials_ = false;
    bool testing_ = false;
    bool registering_ = false;
    // Empty until the first status query has returned.
    std::optional<UrlSchemeRegistrationStatus> registration_;
    T2medSettings settings_;
    QString lastMessage_;
    QTimer refresh_;

    // Created in the constructor and owned through their Qt parents, so none is deleted by hand.
    QWidget* content_;
    QLineEdit* apiKey_;
    QLineEdit* trustedHost_;
    QLabel* hostError_;
    BusyButton* saveCredentials_;
    QPushButton* icdBoth_;
    QPushButton* icdDisplay_;
    QPushButton* icdText_;
    QLineEdit* ebm_;
    QLineEdit* privat_;
    QLabel* apiKeyLine_;
    QLabel* contextLine_;
    QLabel* lastSendLine_;
    QToolButton* copySend_;
    QPushButton* test_;
    QPushButton* register_;
    QLabel* registrationLine_;
};

}  // namespace nuvra
