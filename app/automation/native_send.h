#pragma once

#include "automation/sequence_executor.h"
#include "platform/ui_automation/ui_automation.h"
#include "record/patient_form_data.h"
#include "record/patient_type.h"
#include "record/session_protocol.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace nuvra {

class Preferences;

// The automation side of a send in the native mode, in the send flow's two steps. The page keeps
// its messages, its running flag and the ending after a success; these keep the sequence.

// The confirmation's check of the native mode: starts warming the element cache without waiting,
// then reads the stored sequence. Absent or empty: the caller warns "error.noAutomationSequence";
// unreadable: the caller shows `failureMessage()` as the validation error.
QCoro::Task<AutomationSequenceLoad> confirmNativeSend();

struct NativeSendRequest {
    PatientFormData form{};  // as sent: blanked sections, consent and duration lines
    std::optional<PatientType> patientType{};
    QString patientGender{};
    IcdProvenanceMap provenance{};
    WindowHandle window = 0;  // 0: detection found none
    // The PVS patient confirmed for this send: a window found again during the run must show them.
    std::optional<QString> confirmedPatient{};
    // The page's "automation running" flag: true just before the run, false after it on every way out.
    std::function<void(bool)> setRunning{};
};

struct NativeSendOutcome {
    enum class Kind { noSequence, succeeded, cancelled, failed };
    Kind kind = Kind::failed;
    QString message;  // the run's failure text: "{error}" of "automation.failed"
    bool operator==(const NativeSendOutcome&) const = default;
};

// The native branch of the send dispatch: the stored sequence, the record adjusted to the patient
// type, the group settings and the run, with the running flag set around it. A cancel request left
// from before is dropped on entering the run. Never throws.
QCoro::Task<NativeSendOutcome> runNativeSend(NativeSendRequest request, Preferences* preferences = nullptr);

inline constexpr const char* kClearCacheBeforeExecutionKey = "automation_clear_cache_before_execution";

}  // namespace nuvra
