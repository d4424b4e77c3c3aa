#include "automation/native_send.h"

#include "automation/automation_service.h"
#include "automation/group_execution_config.h"
#include "automation/patient_form_data_adapter.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace nuvra {

QCoro::Task<AutomationSequenceLoad> confirmNativeSend()
{
    fireAndForget(warmAutomationElementCache());
    AutomationSequenceLoad load = co_await loadAutomationSequence();
    using Status = AutomationSequenceLoad::Status;
    if (load.status == Status::unreadable)
        log(QStringLiteral("[SEND_CONFIRMATION] Error validating automation: ") + load.failureMessage());
    else if (load.status != Status::loaded)
        log(QStringLiteral("[SEND_CONFIRMATION] No automation sequence configured"));
    else
        log(QStringLiteral("[SEND_CONFIRMATION] Automation sequence loaded: %1 actions")
                .arg(load.actions.size()));
    co_return load;
}

QCoro::Task<NativeSendOutcome> runNativeSend(NativeSendRequest request, Preferences* preferences)
{
    using Kind = NativeSendOutcome::Kind;
    log(QStringLiteral("\U0001F4E4 [NATIVE] Entering native automation mode block"));
    // A second send while one runs would drop that run's cancel request and clear its running flag.
    if (SequenceExecutor::instance().isRunning()) {
        const QString busy = QStringLiteral("A sequence is already running");
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] Automation failed: ") + busy);
        co_return NativeSendOutcome{Kind::failed, busy};
    }
    const AutomationSequenceLoad sequence = co_await loadAutomationSequence();
    if (sequence.status == AutomationSequenceLoad::Status::unreadable) {
        // Never run as an empty sequence: that would report a send that typed nothing.
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] Automation failed: ") + sequence.failureMessage());
        co_return NativeSendOutcome{Kind::failed, sequence.failureMessage()};
    }
    if (sequence.actions.empty()) {
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] No automation sequence configured"));
        co_return NativeSendOutcome{Kind::noSequence, {}};
    }
    const PatientFormData form =
        PatientFormDataAdapter::applyPatientType(request.form, request.patientType, request.provenance);
    log(QStringLiteral("\U0001F4E4 [AUTOMATION] Generated %1 placeholders")
            .arg(PatientFormDataAdapter::toPlaceholderValues(form, request.patientType, request.patientGender)
                     .entries()
                     .size()));
    if (request.window != 0)
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] Using window handle: %1").arg(request.window));
    else
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] WARNING: No valid window handle available"));
    const std::optional<GroupExecutionConfig> groups = co_await loadGroupExecutionConfig();
    if (groups && groups->isNotEmpty())
        appendConversationDebugLog(
            QStringLiteral("Automation ready: %1 groups configured").arg(groups->groupIndices().size()));

    Preferences* store =
        preferences ? preferences : (Preferences::hasInstance() ? &Preferences::instance() : nullptr);
    const bool clearCache =
        store ? store->getBool(QLatin1String(kClearCacheBeforeExecutionKey)).value_or(true) : true;

    // An Escape from an earlier send must not stop this one; one pressed from now on does.
    SequenceExecutor::cancelRequested = false;
    struct Running {
        const std::function<void(bool)>& set;
        explicit Running(const std::function<void(bool)>& s) : set(s)
        {
            if (set)
                set(true);
        }
        ~Running()
        {
            if (set)
                set(false);
        }
    };
    ExecutionResult result;
    {
        Running running(request.setRunning);
        result = co_await SequenceExecutor::instance().executeSequence(
            sequence.actions, request.window, clearCache, form, groups, request.patientType,
            request.confirmedPatient);
    }
    if (result.success) {
        log(QStringLiteral("\U0001F4E4 [AUTOMATION] Automation completed successfully"));
        co_return NativeSendOutcome{Kind::succeeded, {}};
    }
    const QString message = result.errorMessage.value_or(QString());
    const bool cancelled = message.contains(QStringLiteral("cancel"), Qt::CaseInsensitive);
    log(QStringLiteral("\U0001F4E4 [AUTOMATION] Automation %1: %2")
            .arg(cancelled ? QStringLiteral("cancelled") : QStringLiteral("failed"), message));
    co_return NativeSendOutcome{cancelled ? Kind::cancelled : Kind::failed, message};
}

}  // namespace nuvra
