#pragma once

#include "patients/patient_cache.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}
class Navigator;
class PatientFormNotifier;
class PatientKeyDerivation;
class Preferences;

struct PatientImportServiceOptions {
    // Empty: the root navigator.
    std::function<Navigator*()> navigator = {};
    // The host's end of "nuvra/window"; none: the window is not brought forward (logged).
    channels::BinaryMessenger* messenger = nullptr;
    // Empty: the holder of the process-wide container.
    std::function<PatientFormNotifier*()> holder = {};
    // Null: the process-wide key derivation.
    PatientKeyDerivation* keys = nullptr;
    // Null: the process-wide preferences, when there are any.
    Preferences* preferences = nullptr;
    std::chrono::milliseconds stopLimit{3000};
    std::chrono::milliseconds queryLimit{5000};
};

// Opens a patient named from outside the list (hotkey, import folder, deep links): finds the stored
// patient among the decrypted names without storing any name in the clear, stops a recording of
// another patient and opens the conversation page. A patient that is not found is created by that
// page. Callers keep their imports from overlapping.
class PatientImportService {
public:
    explicit PatientImportService(PatientImportServiceOptions options = {});
    ~PatientImportService();

    // The instance start-up creates on the root navigator; null before that.
    static PatientImportService* instance();
    static void setInstance(std::shared_ptr<PatientImportService> service);

    // A stored patient that cannot be checked opens nothing and creates nothing: the notice with a
    // retry says so, and the result fails.
    QCoro::Task<PatientImportResult> importPatient(QString patientName,
                                                   std::optional<qint64> windowHandle = {},
                                                   std::optional<QString> insuranceType = {});
    // The stored patient's id, none when no stored patient has the name, or the reason the stored
    // patients could not be checked (never a name).
    QCoro::Task<std::expected<std::optional<QString>, QString>> findOrWarmCache(QString patientName);
    // Comparison key (lower-cased) to patient id of every stored patient whose name decrypts; the
    // reason when they could not be read at all (no user, no key material, the table failed or
    // timed out, not one name decrypted).
    QCoro::Task<std::expected<std::map<QString, QString>, QString>> fetchAndDecryptAll();
    QCoro::Task<bool> switchToPatient(std::optional<qint64> windowHandle,
                                      std::optional<QString> insuranceType, std::optional<QString> patientId,
                                      QString patientName);
    void bringAppToFront();
    void showPatientDetectedToast(const QString& patientName, bool existing);
    void showImportErrorToast(const QString& error);
    // "patients could not be checked", with a retry that runs the import again.
    void showPatientCheckFailed(QString patientName, std::optional<qint64> windowHandle,
                                std::optional<QString> insuranceType);

    const PatientImportServiceOptions& options() const { return *options_; }

private:
    Navigator* navigator() const;
    std::shared_ptr<PatientImportServiceOptions> options_;
    // Lets a retry pressed after the service is gone do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nuvra
