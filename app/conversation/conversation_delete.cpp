// Deleting the patient who is open on the conversation page.
#include "conversation/conversation_page.h"

#include "platform/log.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_link.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "ui/error_messages.h"
#include "ui/navigator.h"
#include "ui/question_dialog.h"
#include "ui/snack_bar_messenger.h"
#include "patients/patient_cache.h"
#include "patients/patient_tables.h"

#include <QPointer>

namespace nuvra {

QCoro::Task<void> ConversationPage::confirmDeletePatient()
{
    // The page can be destroyed while the question is open; self turns null then, and it has to be
    // tested before any member is read.
    QPointer<ConversationPage> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    // Named before the wait: GCC 12 cannot keep temporaries of a co_await's arguments.
    const QString title = tr.translate("conversation.deletePatientTitle");
    const QString message = tr.translateWith("conversation.deletePatientMessage", {{"patientName", patientName()}});
    const QString cancel = tr.translate("common.cancel");
    const QString confirm = tr.translate("common.delete");
    const bool yes = co_await askQuestion(this, QStringLiteral("deletePatient"), title, message, cancel, confirm, true);
    if (!self || self->disposed_ || !yes)
        co_return;
    co_await deleteOpenPatient();
}

// Runs in a fixed order: stop the recording, start a save, delete the row, then clear the cache
// and the record, and leave the page last. A failed delete returns before the cache, record and
// navigation are touched, so the patient stays open.
QCoro::Task<void> ConversationPage::deleteOpenPatient()
{
    QPointer<ConversationPage> self(this);
    // Held weakly, as the navigator may also go during the waits.
    QPointer<Navigator> nav = navigator();
    const AppTranslator tr = AppTranslator::of(this);
    log(QStringLiteral("[PATIENT_DELETE] Starting patient deletion process"));
    log(QStringLiteral("[PATIENT_DELETE] Patient ID: \"") + patientId_ + QStringLiteral("\""));
    if (patientId_.isEmpty()) {
        log(QStringLiteral("[PATIENT_DELETE] ERROR: Cannot delete patient - ID is empty"));
        if (isVisible())
            showSnackBar(this, tr.translate("error.deleteNotPossible"), SnackBarColour::orange, std::chrono::seconds(4));
        co_return;
    }
    // Nothing goes on recording for a patient that is about to be gone.
    if (QPointer<RecordingSessionController> controller = recording()) {
        if (controller->state().state != RecordingState::idle) {
            // Waited for, so the delete starts only after the stop has finished.
            co_await controller->stopRecording(true);
            if (!self || self->disposed_)
                co_return;
        }
    } else if (RecordingLink* link = RecordingLink::instance(); link && link->state() != RecordingState::idle) {
        co_await link->stopRecording(true);
        if (!self || self->disposed_)
            co_return;
    }
    PatientFormNotifier* form = holder();
    // Skipped while editing is locked, since the record then does not hold the stored text. The
    // save is not waited for, and the delete goes on whatever becomes of it.
    if (form && form->patientId() == patientId_ && !isEditingLocked()) {
        form->savePatient();
        log(QStringLiteral("[PATIENT_DELETE] Triggered fire-and-forget save before deletion"));
    }
    PatientTables* tables = PatientTables::instance();
    // Holds a text exactly when the delete failed; missing tables and a database error then share
    // the one path below.
    std::optional<QString> failure;
    if (!tables) {
        failure = QStringLiteral("no patient tables");
    } else {
        log(QStringLiteral("[PATIENT_DELETE] Attempting to delete from database..."));
        // The copy lives in the coroutine's frame, so the argument outlasts the wait.
        const QString id = patientId_;
        const auto deleted = co_await tables->deletePatient(id);
        if (!self || self->disposed_)
            co_return;
        if (!deleted)
            failure = errorMessageFor(this, deleted.error());
    }
    if (failure) {
        log(QStringLiteral("[PATIENT_DELETE] ERROR: Failed to delete patient"));
        log(QStringLiteral("[PATIENT_DELETE] Error: ") + *failure);
        // The log is written in any case; the message appears only while the page can be seen.
        if (isVisible()) {
            showSnackBar(this, tr.translateWith("error.deletePatientError", {{"error", *failure}}), SnackBarColour::red,
                         std::chrono::seconds(4));
        }
        co_return;
    }
    log(QStringLiteral("[PATIENT_DELETE] Database deletion successful"));
    log(QStringLiteral("[PATIENT_DELETE] Removing patient from cache..."));
    PatientCache::instance().remove(patientId_);
    log(QStringLiteral("[PATIENT_DELETE] Clearing PatientFormProvider state..."));
    // The holder is asked for again after the waits, and is reset only if it still serves this
    // patient and not one opened meanwhile.
    if (form = holder(); form && form->patientId() == patientId_)
        form->reset();
    // A page that is no longer shown leaves the recording state and the navigation alone.
    if (!isVisible() || !nav)
        co_return;
    clearRecordingState();
    AppNotice deleted;
    deleted.kind = ToastKind::success;
    deleted.title = tr.translate("patient.deleteSuccess");
    // Shown through the navigator, because this page is about to go.
    showAppSnackBar(nav, deleted);
    // With another page on top, pop would remove that one instead.
    if (nav->currentPage() != this)
        co_return;
    // With nothing below to return to, the whole stack gives way to the home page: the predicate
    // keeps no route.
    if (nav->canPop())
        nav->pop();
    else
        nav->pushNamedAndRemoveUntil(QStringLiteral("/home"), [](const RouteInfo&) { return false; });
}

}  // namespace nuvra
