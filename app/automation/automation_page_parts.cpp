#include "automation/automation_page_parts.h"

#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QLabel>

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

}  // namespace nuvra::automation_parts
