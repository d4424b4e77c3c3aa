#include "ui/app_page.h"

#include "ui/navigator.h"

#include <QEvent>
#include <QMetaObject>

namespace nuvra {

AppPage::AppPage(QWidget* parent) : QWidget(parent)
{
    // Queued, so that the derived page is complete when it starts.
    QMetaObject::invokeMethod(this, &AppPage::runStart, Qt::QueuedConnection);
}

void AppPage::runStart()
{
    if (started_) {
        return;
    }
    started_ = true;
    startPage();
}

Navigator* AppPage::navigator() const
{
    for (QWidget* parent = parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* found = qobject_cast<Navigator*>(parent)) {
            return found;
        }
    }
    return nullptr;
}

void AppPage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

}  // namespace nuvra
