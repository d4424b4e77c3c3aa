#include "accounts/auth_gate_page.h"

#include "accounts/mfa_route_arguments.h"
#include "platform/log.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace nuvra {
namespace {

const bool registered = [] {
    RouteTable::registerRoute(routes::kGate, [](const QVariant&) -> QWidget* { return new AuthGatePage; });
    return true;
}();

// A fixed size in place of one from the font: the bar shows no text, and the first frame of the
// app then draws without waiting for the font database to load.
class GateProgressBar final : public QProgressBar {
public:
    QSize sizeHint() const override { return {95, 22}; }
    QSize minimumSizeHint() const override { return {95, 16}; }
};

}  // namespace

AuthGatePage::AuthGatePage(QWidget* parent) : AppPage(parent), progress_(new GateProgressBar)
{
    setObjectName(QStringLiteral("AuthGatePage"));
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(progress_, 0, Qt::AlignCenter);
    layout->addStretch(1);
}

void AuthGatePage::startPage()
{
    determineTargetRoute();
}

QCoro::Task<AuthGatePage::Target> AuthGatePage::decide(AuthService auth, qint64 nowSeconds)
{
    const auto fail = [](const QString& error) {
        log(QStringLiteral("Error determining route: ") + error);
        return Target{routes::kLogin, {}};
    };
    const auto session = auth.currentAuthSession();
    if (!session) {
        co_return Target{routes::kLogin, {}};
    }
    // Whole minutes, truncated; an expired session counts too. Without an expiry no refresh.
    if (session->expiresAt && (*session->expiresAt - nowSeconds) / 60 < kRefreshWithinMinutes) {
        const auto refreshed = co_await auth.refreshSession();
        if (!refreshed) {
            co_return fail(refreshed.error().toString());
        }
    }
    const auto level = auth.currentAssuranceLevel();
    if (!level) {
        co_return fail(level.error().toString());
    }
    if (level->currentLevel == QLatin1String("aal2")) {
        co_return Target{routes::kHome, {}};
    }
    const auto factors = co_await auth.listVerifiedFactors();
    if (!factors) {
        co_return fail(factors.error().toString());
    }
    QList<MfaFactorChoice> verified;
    for (const SupabaseFactor& factor : *factors) {
        if (factor.isVerifiedTotp()) {
            verified << MfaFactorChoice{factor.id, factor.friendlyName};
        }
    }
    if (verified.isEmpty()) {
        co_return Target{routes::kMfaSetup, {}};
    }
    MfaRouteArguments arguments{verified.first().id, verified.first().name, std::nullopt};
    if (verified.size() > 1) {
        arguments.allFactors = verified;
    }
    co_return Target{routes::kMfa, arguments.toVariant()};
}

QCoro::Task<void> AuthGatePage::determineTargetRoute()
{
    QPointer<AuthGatePage> self(this);
    SupabaseClient* hosted = authService_.client();
    const qint64 now = hosted != nullptr ? hosted->auth().now() : QDateTime::currentSecsSinceEpoch();
    const Target target = co_await decide(authService_, now);
    if (!self) {
        co_return;
    }
    targetRoute_ = target.route;
    targetArguments_ = target.arguments;
    isLoading_ = false;
    update();
    emit decided();
    // Looked at once the current events are through: a decision taken while the app is still
    // building its root comes before the root is shown.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) {
            leave();  // nothing will be drawn: no frame to wait for
            return;
        }
        // After the frame with the gradient, the target takes the gate's place; a window that is
        // never drawn (minimised) is left all the same.
        leaveAfterPaint_ = true;
        update();
        QTimer::singleShot(kFrameFallback, this, &AuthGatePage::leave);
    });
}

void AuthGatePage::leave()
{
    Navigator* nav = navigator();
    if (left_ || nav == nullptr || !targetRoute_) {
        return;
    }
    left_ = true;
    const QVariant arguments = *targetRoute_ == routes::kMfa ? targetArguments_ : QVariant();
    nav->pushReplacementNamed(*targetRoute_, arguments);
}

void AuthGatePage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (isLoading_) {
        painter.fillRect(rect(), theme::kPageBackground);
    } else {
        painter.fillRect(rect(), theme::pageGradient(rect()));
        if (leaveAfterPaint_) {
            leaveAfterPaint_ = false;
            // At the end of the frame, not inside it.
            QMetaObject::invokeMethod(this, &AuthGatePage::leave, Qt::QueuedConnection);
        }
    }
}

}  // namespace nuvra
