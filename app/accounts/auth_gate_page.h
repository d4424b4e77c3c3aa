#pragma once

#include "accounts/auth_service.h"
#include "ui/app_page.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QProgressBar;

namespace nuvra {

// The page at "/": decides once where a start leads (sign-in, factor set-up, factor check or
// home) and replaces itself with that route; it never stays on the stack.
class AuthGatePage : public AppPage {
    Q_OBJECT
public:
    // A session expiring within this many whole minutes is refreshed before its level is read.
    static constexpr qint64 kRefreshWithinMinutes = 5;

    explicit AuthGatePage(QWidget* parent = nullptr);

    bool isLoading() const { return isLoading_; }
    std::optional<QString> targetRoute() const { return targetRoute_; }
    QVariant targetArguments() const { return targetArguments_; }

    // The decision alone, without leaving the page.
    struct Target {
        QString route;
        QVariant arguments;
    };
    static QCoro::Task<Target> decide(AuthService auth, qint64 nowSeconds);

signals:
    void decided();

protected:
    void startPage() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> determineTargetRoute();
    void leave();

    AuthService authService_;
    static constexpr std::chrono::milliseconds kFrameFallback{2000};

    bool isLoading_ = true;
    bool leaveAfterPaint_ = false;
    bool left_ = false;
    std::optional<QString> targetRoute_;
    QVariant targetArguments_;
    QProgressBar* progress_;
};

}  // namespace nuvra
