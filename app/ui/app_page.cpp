/*
 * Starts a page once from the event loop and passes language changes and Enter presses on to it.
 * The constructor only queues runStart, so startPage dispatches to the derived class.
 */
#include "ui/app_page.h"

#include "ui/navigator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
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
    // Set before the call, so isStarted() already holds inside startPage and a nested runStart
    // returns at once.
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

void AppPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        // Focus is application-wide: a button outside this page is left to the base handler, as is
        // a disabled one.
        if (button != nullptr && isAncestorOf(button) && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

}  // namespace nuvra
