#pragma once

#include <QFont>
#include <QString>

#include <qcoro/qcorotask.h>

class QLabel;
class QWidget;

namespace nuvra {

struct RouteInfo;

namespace automation_parts {

// Window titles, target and class names come from outside: never rich text.
QLabel* plain(const QString& text, QWidget* parent, int size = 13, QFont::Weight weight = QFont::Normal);

// A destructive step asks first: Cancel ("cancelButton") or the named confirmation ("confirmButton").
struct Confirmation {
    QString objectName;
    QString title;
    QString heading = {};  // none when empty
    QString text;
    QString confirm;
    QString confirmStyle = {};
};
QCoro::Task<bool> askToConfirm(QWidget* parent, Confirmation confirmation);

// Leaving an automation page keeps the home page (and the gate below it) on the stack.
bool keepHome(const RouteInfo& route);
// Through the page's own navigator, else the app's.
void leaveTo(QWidget* page, const QString& route);
// The title bar of the pages after the sequence builder: the title and a button back to the setup page.
QWidget* titleBarBackToSetup(QWidget* page, const QString& title, int maxWidth);

}  // namespace automation_parts
}  // namespace nuvra
