#include "integration/dialog_scrim.h"

#include "ui/dialog_support.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>

namespace nuvra {

namespace {

class Scrim : public QWidget {
public:
    Scrim(QWidget* window, QDialog* dialog) : QWidget(window), dialog_(dialog)
    {
        setObjectName(QStringLiteral("dialogScrim"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QWidget#dialogScrim { background: rgba(0, 0, 0, 70); }"));
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

    void place()
    {
        if (dialog_) {
            dialog_->adjustSize();
            dialog_->move((width() - dialog_->width()) / 2, (height() - dialog_->height()) / 2);
        }
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (dialog_ && !dialog_->geometry().contains(event->position().toPoint()))
            dialog_->reject();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            place();
        }
        return false;
    }

private:
    QPointer<QDialog> dialog_;
};

}  // namespace

QCoro::Task<int> showOverWindow(QWidget* context, QDialog* dialog)
{
    QWidget* window = context ? context->window() : nullptr;
    QPointer<QDialog> guard(dialog);
    if (window == nullptr) {
        const int result = co_await showDialog(dialog);
        delete guard.data();
        co_return result;
    }
    QPointer<Scrim> scrim = new Scrim(window, dialog);
    dialog->setParent(scrim, Qt::Widget);
    scrim->place();
    scrim->show();
    scrim->raise();
    const int result = co_await showDialog(dialog);
    delete scrim.data();
    co_return result;
}

}  // namespace nuvra
