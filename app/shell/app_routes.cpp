#include "shell/app_routes.h"

#include "platform/log.h"
#include "ui/page_frame.h"

#include <QLabel>
#include <QVBoxLayout>

namespace nuvra {

UnknownRoutePage::UnknownRoutePage(QString routeName, QWidget* parent) : AppPage(parent), routeName_(std::move(routeName))
{
    log(QStringLiteral("Navigator: no page for the route ") + routeName_ + QStringLiteral(" in this build"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buildPageTitleBar(routeName_, 800));
    auto* label = new QLabel(routeName_);
    label->setObjectName(QStringLiteral("UnknownRoute"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(buildGradientPageBackground(label), 1);
}

void installAppRoutes(Navigator& navigator)
{
    const auto& registered = RouteTable::routes();
    for (const QString& name : appRouteNames()) {
        const auto it = registered.find(name);
        if (it != registered.end()) {
            navigator.registerRoute(name, it->second);
        } else {
            navigator.registerRoute(name, [name](const QVariant&) -> QWidget* { return new UnknownRoutePage(name); });
        }
    }
    for (const auto& [name, factory] : registered) {
        if (!navigator.hasRoute(name)) {
            navigator.registerRoute(name, factory);
        }
    }
}

}  // namespace nuvra
