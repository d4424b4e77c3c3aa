#include "shell/session_end_watcher.h"

#include "accounts/auth_service.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/supabase/supabase_client.h"
#include "recording/recording_providers.h"
#include "recording/recording_session_controller.h"
#include "shell/app_routes.h"
#include "shell/nuvra_app.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>


namespace nuvra {
namespace {

SessionEndWatcher::IdleWaiter& idleWaiter()
{
    static SessionEndWatcher::IdleWaiter waiter;
    return waiter;
}

}  // namespace

SessionEndWatcher::SessionEndWatcher(SupabaseAuth* auth, NavigatorLookup navigator, QObject* parent)
    : QObject(parent), navigator_(navigator ? std::move(navigator) : NavigatorLookup([] { return appNavigator(); }))
{
    if (auth == nullptr && SupabaseClient::instance() != nullptr) {
        auth = &SupabaseClient::instance()->auth();
    }
    if (auth != nullptr) {
        subscription_ = connect(auth, &SupabaseAuth::authStateChanged, this, &SessionEndWatcher::onAuthEvent);
    }
}

SessionEndWatcher::~SessionEndWatcher()
{
    dispose();
}

void SessionEndWatcher::dispose()
{
    disconnect(subscription_);
}

void SessionEndWatcher::setIdleRecordingWaiter(IdleWaiter waiter)
{
    idleWaiter() = std::move(waiter);
}

QCoro::Task<void> SessionEndWatcher::waitForIdleRecording()
{
    const IdleWaiter waiter = idleWaiter();
    if (waiter) {
        co_await waiter();
        co_return;
    }
    GlobalProviderContainer* container = globalProviderContainer();
    if (container == nullptr || container->isDisposed() || !container->exists(providers::recordingState)) {
        co_return;
    }
    QPointer<RecordingSessionController> controller = RecordingSessionController::of(*container);
    // A controller that goes (the container's disposal) ends the wait instead of leaving it open.
    while (controller && controller->state().state != RecordingState::idle) {
        if (!co_await PendingWork::nextSignal(controller.data(), &RecordingSessionController::changed)) {
            co_return;
        }
    }
}

void SessionEndWatcher::onAuthEvent(const AuthStateEvent& event)
{
    if (event.event != AuthChangeEvent::signedOut) {
        if (event.session) {
            sessionSeen_ = true;
        }
        return;
    }
    const bool startedInApp = AuthService::takeUserInitiatedSignOut();
    const bool seen = sessionSeen_;
    sessionSeen_ = false;
    if (startedInApp || !seen) {
        return;
    }
    Navigator* nav = navigator_();
    const std::size_t depth = nav != nullptr ? nav->routes().size() : 0;
    if (isQuietRoute(tracker_.currentRouteName(), depth)) {
        // Nothing to show on these pages, but nothing of the ended session may stay behind.
        clearQuietly();
        return;
    }
    if (handling_) {
        return;
    }
    runFlow();
}

QCoro::Task<void> SessionEndWatcher::clearQuietly()
{
    co_await AuthService().clearLocalData();
}

QCoro::Task<void> SessionEndWatcher::runFlow()
{
    QPointer<SessionEndWatcher> self(this);
    handling_ = true;
    bool shown = false;
    try {
        shown = co_await handleExternalSignOut();
    } catch (const std::exception& error) {
        log(QStringLiteral("[SESSION_END] session-ended flow failed: ") + QString::fromUtf8(error.what()));
    }
    if (self) {
        handling_ = false;
        emit flowFinished(shown);
    }
}

QCoro::Task<bool> SessionEndWatcher::handleExternalSignOut()
{
    QPointer<SessionEndWatcher> self(this);
    log(QStringLiteral("[SESSION_END] Session ended outside the app - to login"));
    try {
        co_await waitForIdleRecording();
    } catch (const std::exception& error) {
        log(QStringLiteral("[SESSION_END] waiting for idle recording failed: ") + QString::fromUtf8(error.what()));
    }
    co_await AuthService().clearLocalData();
    if (!self) {
        co_return false;
    }
    QPointer<Navigator> nav = navigator_();
    if (!nav) {
        co_return false;
    }
    // The message of the page that goes must not stay over the sign-in page.
    hideCurrentSnackBar(nav->currentPage());
    nav->pushNamedAndRemoveUntil(routes::kLogin, [](const RouteInfo&) { return false; });
    if (!nav) {
        co_return false;
    }
    const AppTranslator translator = AppTranslator::of(nav);
    QPointer<QDialog> dialog = new QDialog(nav->window());
    dialog->setObjectName(QStringLiteral("SessionEndedDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(translator.translate("auth.sessionEnded.title"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(translator.translate("auth.sessionEnded.title"));
    title->setObjectName(QStringLiteral("DialogTitle"));
    auto* message = new QLabel(translator.translate("auth.sessionEnded.message"));
    message->setObjectName(QStringLiteral("DialogMessage"));
    message->setWordWrap(true);
    auto* buttons = new QDialogButtonBox;
    QPushButton* login = buttons->addButton(translator.translate("auth.login"), QDialogButtonBox::AcceptRole);
    connect(login, &QPushButton::clicked, dialog, &QDialog::accept);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(buttons);
    co_await showDialog(dialog);
    co_return true;
}

}  // namespace nuvra
