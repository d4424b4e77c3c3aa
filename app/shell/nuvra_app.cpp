#include "shell/nuvra_app.h"

#include "platform/global_provider_container.h"
#include "shell/app_routes.h"
#include "ui/language_setting.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace nuvra {
NuvraApp::NuvraApp(QWidget* parent)
    : QWidget(parent), navigator_(new Navigator(this)),
      readinessObserver_(std::make_unique<DeepLinkReadinessObserver>(NuvraDeepLinkService::instance()))
{
    setObjectName(QStringLiteral("NuvraApp"));
    setWindowTitle(title());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator_);
    installAppRoutes(*navigator_);
    sessionEndWatcher_ = new SessionEndWatcher(nullptr, {}, this);
    // In this order: page coverage, deep-link readiness, error-report breadcrumbs, the current route.
    PageRouteObserver::instance().attach(navigator_);
    navigator_->addObserver(readinessObserver_.get());
    navigator_->addObserver(&errorReportObserver_);
    navigator_->addObserver(&sessionEndWatcher_->routeTracker());
    setAppNavigator(navigator_);
    followLanguage();
    if (navigator_->hasRoute(QStringLiteral("/"))) {
        navigator_->pushNamed(QStringLiteral("/"));
    }
}

NuvraApp::~NuvraApp()
{
    if (sessionEndWatcher_) {
        navigator_->removeObserver(&sessionEndWatcher_->routeTracker());
    }
    PageRouteObserver::instance().detach(navigator_);
    navigator_->removeObserver(&errorReportObserver_);
    navigator_->removeObserver(readinessObserver_.get());
}

void NuvraApp::disposeSessionEndWatcher()
{
    if (sessionEndWatcher_) {
        sessionEndWatcher_->dispose();
    }
}

void NuvraApp::followLanguage()
{
    GlobalProviderContainer* container = globalProviderContainer();
    if (container == nullptr || container->isDisposed()) {
        return;
    }
    LanguageSetting* language = nullptr;
    try {
        language = LanguageSetting::of(*container);
    } catch (const std::exception&) {
        return;  // no language holder: the toolkit's default locale
    }
    if (language == nullptr) {
        return;
    }
    setLocale(language->locale());
    QPointer<LanguageSetting> watched(language);
    connect(language, &StateHolderBase::changed, this, [this, watched] {
        if (watched) {
            setLocale(watched->locale());
        }
    });
}

void NuvraApp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::pageGradient(rect()));
    if (!painted_) {
        painted_ = true;
        // At the end of the frame, not inside it.
        QMetaObject::invokeMethod(this, &NuvraApp::firstFramePainted, Qt::QueuedConnection);
    }
}

}  // namespace nuvra
