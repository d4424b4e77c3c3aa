#pragma once

#include "shell/error_report_navigation_observer.h"
#include "shell/nuvra_deep_link_service.h"
#include "shell/session_end_watcher.h"
#include "ui/navigator.h"
#include "ui/route_table.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace nuvra {

// The root component: the navigator with the route table, on the app's background.
class NuvraApp : public QWidget {
    Q_OBJECT
public:
    explicit NuvraApp(QWidget* parent = nullptr);
    ~NuvraApp() override;

    Navigator& navigator() { return *navigator_; }
    static QString title() { return QStringLiteral("Nuvra"); }
    SessionEndWatcher* sessionEndWatcher() const { return sessionEndWatcher_; }
    // The first step of the root's disposal: the watcher stops following the auth events.
    void disposeSessionEndWatcher();

signals:
    // Once, right after the first frame of the root has been drawn.
    void firstFramePainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The root's locale follows the language holder (dates, numbers, the toolkit's texts).
    void followLanguage();

    Navigator* navigator_;
    std::unique_ptr<DeepLinkReadinessObserver> readinessObserver_;
    ErrorReportNavigationObserver errorReportObserver_;
    QPointer<SessionEndWatcher> sessionEndWatcher_;
    bool painted_ = false;
};

}  // namespace nuvra
