// What a page opened by the transfer hotkey does beyond a list-opened one: it finds or creates its
// patient, stores the age from the identifier, sends the practice system's window for recognition and
// may start recording by itself.

#include "conversation/conversation_page.h"

#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "record/record_stamp.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "ui/toast.h"
#include "patients/patient_age.h"
#include "patients/patient_cache.h"

#include <QTimer>

namespace nuvra {
namespace {

// Held as QObject and cast: the capture can end while the page is half destroyed, and a typed
// pointer to it would then be a cast to what it no longer is.
QCoro::Task<void> runScreenshotRecognition(QPointer<QObject> alive)
{
    // A QCoro task starts at once and runs up to its first real wait, so this cast happens while
    // the caller is still on the stack.
    auto* started = qobject_cast<ConversationPage*>(alive.data());
    if (!started)
        co_return;
    const auto sent = co_await started->captureAndSendScreenshot();
    if (sent)
        co_return;
    log(QStringLiteral("Error in async screenshot handling: ") + sent.error());
    // Cast anew after the wait: started may point to a page that is gone by now.
    auto* page = qobject_cast<ConversationPage*>(alive.data());
    if (!page || page->isDisposed() || !page->isVisible())
        co_return;
    const AppTranslator tr = AppTranslator::of(page);
    showToast(page, Toast{.kind = ToastKind::warning,
                          .title = tr.translate("conversation.screenshotErrorTitle"),
                          .description = tr.translate("conversation.screenshotErrorDesc"),
                          .duration = std::chrono::milliseconds(3000),
                          .entrance = ToastEntrance::fromTop});
}

}  // namespace

// Returns true once the page has taken over a cached patient, and the caller must then not create
// one. The identifier is taken by value because it has to outlast the waits.
QCoro::Task<bool> ConversationPage::openKnownPatient(QString identifier)
{
    const std::optional<QString> known = PatientCache::instance().lookup(identifier);
    // A cached entry with an empty id counts as unknown.
    if (!known || known->isEmpty())
        co_return false;
    log(QStringLiteral("[PATIENT_CREATION] Patient already exists with ID: ") + *known);
    // The id is set first, since the steps below and loadInitialData all work on patientId_.
    patientId_ = *known;
    if (PatientFormNotifier* form = holder())
        form->setPatientId(patientId_);
    bindRecordingTo(patientId_);
    handlePatientSwitch();
    loadInitialDuration(patientId_);
    loadGenderAndTemplate(patientId_);
    co_await loadInitialData();
    co_return true;
}

// The age is stored only while the page is visible; the recognition is started either way.
void ConversationPage::afterHotkeyCreation(const QString& identifier)
{
    if (isVisible())
        savePatientAgeFromIdentifier(QPointer<QWidget>(this), patientId_, identifier,
                                     PatientAgeOptions{.today = options_.today});
    startScreenshotRecognition();
}

void ConversationPage::startScreenshotRecognition()
{
    // The task is dropped on purpose: it carries on by itself and reports its own failure in a
    // toast.
    runScreenshotRecognition(QPointer<QObject>(this));
}

// Success also covers having nothing to send: no window handle, a handle of 0, a closed page or a
// capture without an image. Only a patient id that is not a number comes back as an error and so
// leads to the warning.
QCoro::Task<std::expected<void, QString>> ConversationPage::captureAndSendScreenshot()
{
    QPointer<QObject> self(this);
    const std::optional<qint64> handle = arguments_.windowHandle;
    if (!handle || *handle == 0) {
        log(QStringLiteral("No window handle available for screenshot capture"));
        co_return std::expected<void, QString>{};
    }
    log(QStringLiteral("Capturing screenshot for window HWND: %1").arg(*handle));
    // The service is watched apart from the page, and both must still be there after the capture.
    QPointer<QObject> serviceAlive(screenshots_);
    const std::optional<QByteArray> image = co_await screenshots_->captureWindow(*handle);
    auto* page = qobject_cast<ConversationPage*>(self.data());
    auto* service = qobject_cast<ScreenshotService*>(serviceAlive.data());
    if (!page || page->disposed_ || !service)
        co_return std::expected<void, QString>{};
    if (!image) {
        log(QStringLiteral("Screenshot capture returned null"));
        co_return std::expected<void, QString>{};
    }
    log(QStringLiteral("Screenshot captured successfully (%1 bytes)").arg(image->size()));
    bool isInteger = false;
    // Read after the capture, so it is the id the page has now. "42" passes; "" or "4a" does not.
    const qint64 id = patientId_.toLongLong(&isInteger);
    if (!isInteger) {
        const QString error = QStringLiteral("patient id is not an integer");
        log(QStringLiteral("Error capturing screenshot: ") + error);
        co_return std::unexpected(error);
    }
    service->sendScreenshot(*image, id);
    co_return std::expected<void, QString>{};
}

QCoro::Task<void> ConversationPage::autoRecordIfTriggered(bool isRetry)
{
    if (!arguments_.triggeredByHotkey) {
        log(QStringLiteral("Auto-record: Not triggered by hotkey, skipping"));
        co_return;
    }
    co_await autoRecordWhenReady(isRetry);
}

// Skips the hotkey test of autoRecordIfTriggered and goes straight to the checks.
void ConversationPage::startAutoRecording()
{
    autoRecordWhenReady(false);
}

// Goes through readiness, the setting, a delay and the recording state before it starts anything.
// An attempt that finds the page not ready or a recording under way plans one retry; the retry
// itself, with isRetry true, plans none.
QCoro::Task<void> ConversationPage::autoRecordWhenReady(bool isRetry)
{
    QPointer<ConversationPage> self(this);
    if (disposed_ || !isVisible())
        co_return;
    const PatientFormNotifier* form = holder();
    // The record's error counts only if the holder is on this patient; otherwise the text shown on
    // the page is used.
    const QString error = form && form->patientId() == patientId_ ? form->state().errorMessage : errorText();
    log(QStringLiteral("[AUTO-RECORD] Checking conditions... patient=%1 isLoading=%2 hasError=%3")
            .arg(patientId_, loading_ ? QStringLiteral("true") : QStringLiteral("false"),
                 error.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")));
    // A record that is not on the page yet would be recorded over: that counts as not ready too.
    if (patientId_.isEmpty() || loading_ || !error.isEmpty() || isEditingLocked()) {
        log(QStringLiteral("[AUTO-RECORD] Patient not ready or error occurred, skipping"));
        if (!isRetry)
            scheduleAutoRecordRetry(patientId_);
        co_return;
    }
    Preferences* prefs = preferences();
    // Off unless the setting is there and true; missing preferences count as off too.
    const bool enabled = prefs && prefs->getBool(QStringLiteral("auto_record_on_hotkey")).value_or(false);
    log(QStringLiteral("[AUTO-RECORD] Enabled in settings: ") + (enabled ? QStringLiteral("true") : QStringLiteral("false")));
    if (!enabled) {
        log(QStringLiteral("[AUTO-RECORD] Feature disabled in settings, skipping"));
        co_return;
    }
    log(QStringLiteral("[AUTO-RECORD] Starting: patient=") + patientId_);
    // Taken before the delay, to be compared with the holder's record after it.
    const RecordStamp due(holder());
    const bool waited = co_await PendingWork::sleep(this, options_.autoRecordDelay);
    // self is tested before disposed_, because reading a member of a deleted page would be
    // undefined.
    if (!waited || !self || disposed_ || !isVisible())
        co_return;
    // A recording now would fill whatever record the holder has moved on to during the delay.
    if (!due.isCurrentIn(holder()) || due.patientId() != patientId_) {
        log(QStringLiteral("[AUTO-RECORD] Another record was opened during the delay, skipping"));
        co_return;
    }
    const RecordingSessionController* controller = recording();
    if (!controller)
        co_return;
    const RecordingState state = controller->state().state;
    log(QStringLiteral("[AUTO-RECORD] Current state before start: ") + toString(state));
    // toggleRecording stops a recording that is not idle, so calling it in any other state would
    // end what is running.
    if (state != RecordingState::idle) {
        log(QStringLiteral("[AUTO-RECORD] Recording already in state: ") + toString(state) + QStringLiteral(", skipping"));
        if (!isRetry)
            scheduleAutoRecordRetry(patientId_);
        co_return;
    }
    const AppTranslator tr = AppTranslator::of(this);
    showToast(this, Toast{.kind = ToastKind::information,
                          .title = tr.translate("conversation.autoRecordTitle"),
                          .description = tr.translate("conversation.autoRecordStarting"),
                          .duration = std::chrono::milliseconds(2000),
                          .entrance = ToastEntrance::fromTop});
    co_await toggleRecording();
    if (self)
        log(QStringLiteral("[AUTO-RECORD] Recording started successfully"));
}

void ConversationPage::scheduleAutoRecordRetry(const QString& patientId)
{
    // One timer at a time: a second request while one is waiting is dropped.
    if (autoRecordRetryScheduled_)
        return;
    autoRecordRetryScheduled_ = true;
    // With this as context the timer does not fire once the page is destroyed.
    QTimer::singleShot(options_.autoRecordRetryWait, this, [this, patientId] {
        autoRecordRetryScheduled_ = false;
        // The hotkey test means that a retry planned through startAutoRecording does nothing on a
        // page opened another way. A page that has moved to another patient is left alone too.
        if (!disposed_ && isVisible() && arguments_.triggeredByHotkey && patientId_ == patientId)
            autoRecordIfTriggered(true);
    });
}

}  // namespace nuvra
