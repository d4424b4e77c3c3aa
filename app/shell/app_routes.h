#pragma once

#include "ui/app_page.h"
#include "ui/navigator.h"
#include "ui/route_table.h"

#include <QString>

namespace nuvra {

// Installs the route table: the pages registered with RouteTable, and for a route whose page has
// not been built into this program a page that says so (and logs it).
void installAppRoutes(Navigator& navigator);

// Shown for a route without a page.
class UnknownRoutePage : public AppPage {
    Q_OBJECT
public:
    explicit UnknownRoutePage(QString routeName, QWidget* parent = nullptr);
    QString routeName() const { return routeName_; }

private:
    QString routeName_;
};

}  // namespace nuvra
