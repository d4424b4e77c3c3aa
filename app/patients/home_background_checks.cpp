/*
 * Runs the home page's delayed checks for updates, announcements, referral milestones and pending
 * legal documents. startBackgroundChecks starts them as independent coroutines; the three written
 * here wait, look for something to show, wait again for the pointer to be released and ask
 * frontPageGuard just before opening a dialog. The referral check also needs the profile that
 * setProfile delivers. Each of these three holds a DecisionMark, which raises decided_ once,
 * whether or not a dialog was shown.
 */
#include "patients/home_background_checks.h"

#include "accounts/legal_acceptance_dialog.h"
#include "platform/error_reporter.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "settings/announcements.h"
#include "settings/referral_program.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QDialog>

namespace nuvra {
namespace {

std::optional<HomeCheckOptions>& appOptionsSlot()
{
    static std::optional<HomeCheckOptions> options;
    return options;
}

// Starts at the parent; null means that the page lies in no Navigator, and frontPageGuard then
// skips the current-page test.
Navigator* navigatorOf(QWidget* page)
{
    for (QWidget* w = page->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) {
            return navigator;
        }
    }
    return nullptr;
}

}  // namespace

// Counts a check as decided once, when it shows its dialog or when it ends without one.
class DecisionMark {
public:
    explicit DecisionMark(HomeBackgroundChecks* checks) : checks_(checks) {}
    ~DecisionMark() { fire(); }
    DecisionMark(const DecisionMark&) = delete;
    DecisionMark& operator=(const DecisionMark&) = delete;
    void fire()
    {
        // Clearing the pointer makes a second call do nothing, so the destructor adds nothing
        // after an explicit fire(). The pointer is also null once the checks object has been
        // destroyed.
        if (checks_) {
            ++checks_->decided_;
            checks_.clear();
        }
    }

private:
    QPointer<HomeBackgroundChecks> checks_;
};

HomeBackgroundChecks::HomeBackgroundChecks(QWidget* home, HomeCheckOptions options)
    : QObject(home), home_(home), options_(std::move(options))
{
}

void HomeBackgroundChecks::setAppOptions(std::optional<HomeCheckOptions> options)
{
    appOptionsSlot() = std::move(options);
}

const std::optional<HomeCheckOptions>& HomeBackgroundChecks::appOptions()
{
    return appOptionsSlot();
}

bool HomeBackgroundChecks::frontPageGuard() const
{
    if (!home_ || !home_->isVisible()) {
        return false;
    }
    if (Navigator* navigator = navigatorOf(home_); navigator != nullptr && navigator->currentPage() != home_) {
        return false;
    }
    if (QApplication::activeModalWidget() != nullptr) {
        return false;
    }
    // Catches open non-modal dialogs too. The dialogs opened below are children of the same
    // window, so one that is still visible holds back the next check.
    const QList<QDialog*> dialogs = home_->window()->findChildren<QDialog*>();
    return std::none_of(dialogs.begin(), dialogs.end(), [](const QDialog* dialog) { return dialog->isVisible(); });
}

void HomeBackgroundChecks::setProfile(HomeProfile profile)
{
    // Profile and flag are set before the signal, because a referral check resumed by it reads
    // profile_.
    profile_ = std::move(profile);
    profileLoaded_ = true;
    emit profileFinished();
}

void HomeBackgroundChecks::startBackgroundChecks()
{
    UpdateCheckSchedule update;
    update.delay = options_.updateDelay;
    update.check = options_.updateCheck;
    QPointer<HomeBackgroundChecks> self(this);
    // If this is called after the checks object is gone, the guarded pointer is null and the
    // answer is false.
    update.mayShow = [self](QWidget*) { return self && self->frontPageGuard(); };
    fireAndForget(scheduleUpdateCheck(home_, std::move(update)));
    fireAndForget(showAnnouncementIfAny());
    fireAndForget(showReferralMilestoneIfAny());
    fireAndForget(checkPendingLegalDocument());
}

QCoro::Task<void> HomeBackgroundChecks::showAnnouncementIfAny()
{
    DecisionMark mark(this);
    QPointer<HomeBackgroundChecks> self(this);
    const bool waited = co_await PendingWork::sleep(this, options_.announcementDelay);
    // The page may have been deleted during the wait, so self is tested before any member is used.
    if (!waited || !self) {
        co_return;
    }
    const AnnouncementService service(options_.client);
    const std::optional<Announcement> announcement = co_await service.fetchLatestUnseen();
    if (!self || !announcement) {
        co_return;
    }
    // A click under way lands where it was aimed first.
    if (const bool released = co_await waitForPointerRelease(this); !released || !frontPageGuard()) {
        co_return;
    }
    auto* dialog = new AnnouncementDialog(*announcement, home_->window(), options_.http);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDismissibleDialog(dialog);
}

QCoro::Task<void> HomeBackgroundChecks::showReferralMilestoneIfAny()
{
    DecisionMark mark(this);
    // Ending here still counts as decided, through the mark's destructor.
    if (!referralCheckPending()) {
        co_return;
    }
    // Taken before any wait: the check runs once per home page, then again after the next send.
    setReferralCheckPending(false);
    QPointer<HomeBackgroundChecks> self(this);
    const bool waited = co_await PendingWork::sleep(this, options_.referralDelay);
    if (!waited || !self) {
        co_return;
    }
    // The profile can arrive before or after the delay. Waiting for a signal that has already been
    // sent would miss it, hence the flag.
    if (!profileLoaded_) {
        const bool loaded = co_await PendingWork::nextSignal(this, &HomeBackgroundChecks::profileFinished);
        if (!loaded || !self) {
            co_return;
        }
    }
    if (!home_ || profile_.studienzentrum || !Preferences::hasInstance()) {
        co_return;
    }
    const std::optional<int> milestone = ReferralProgram::pendingMilestone(profile_.createdPatients, Preferences::instance());
    if (!milestone) {
        co_return;
    }
    // A wait that reports false ends the check before frontPageGuard() touches any member.
    if (const bool released = co_await waitForPointerRelease(this); !released || !frontPageGuard()) {
        co_return;
    }
    std::optional<QString> name = profile_.displayName;
    // The exact name "User" is treated as no name.
    if (name == QStringLiteral("User")) {
        name.reset();
    }
    auto* dialog = new ReferralDialog(milestone, name, home_->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    openDismissibleDialog(dialog);
}

QCoro::Task<void> HomeBackgroundChecks::checkPendingLegalDocument()
{
    DecisionMark mark(this);
    QPointer<HomeBackgroundChecks> self(this);
    const bool waited = co_await PendingWork::sleep(this, options_.legalDelay);
    if (!waited || !self) {
        co_return;
    }
    LegalService service(options_.http);
    const std::optional<LegalDocument> document = co_await service.fetchPendingDocument();
    if (!self || !document) {
        co_return;
    }
    if (const bool released = co_await waitForPointerRelease(this); !released || !frontPageGuard()) {
        co_return;
    }
    auto* dialog = new LegalAcceptanceDialog(*document, LegalService(options_.http), home_->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // QCoro tasks start at once, so showDialog is already running before the await. The mark fires
    // in between because leaving it to the destructor would hold back the count until the dialog's
    // task has finished.
    QCoro::Task<int> shown = showDialog(dialog);
    mark.fire();
    co_await std::move(shown);
}

}  // namespace nuvra
