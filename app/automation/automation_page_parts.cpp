#include "automation/automation_page_parts.h"

#include "automation/sequence_builder_page.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>

namespace nuvra::automation_parts {

QLabel* plain(const QString& text, QWidget* parent, int size, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::font(size, weight));
    return label;
}

bool keepHome(const RouteInfo& route)
{
    return route.name == routes::kHome || route.name == routes::kGate;
}

void leaveTo(QWidget* page, const QString& route)
{
    auto* nav = qobject_cast<Navigator*>(page->parentWidget());
    if (Navigator* root = nav ? nav : appNavigator())
        root->pushNamedAndRemoveUntil(route, keepHome);
}

QWidget* titleBarBackToSetup(QWidget* page, const QString& title, int maxWidth)
{
    auto* toAutomation = new QPushButton(QStringLiteral("Back to Automatisierung"), page);
    toAutomation->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    QObject::connect(toAutomation, &QPushButton::clicked, page,
                     [page] { leaveTo(page, QLatin1String(kAutomationSetupRoute)); });
    return buildPageTitleBar(title, maxWidth, {toAutomation}, false);
}

}  // namespace nuvra::automation_parts
