#include "ui/dialog_support.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace nuvra {

DialogWatch::DialogWatch(QDialog* dialog)
{
    connect(dialog, &QDialog::finished, this, [this](int result) { finish(result); });
    connect(dialog, &QObject::destroyed, this, [this] { finish(QDialog::Rejected); });
}

void DialogWatch::finish(int result)
{
    if (done_) {
        return;
    }
    done_ = true;
    result_ = result;
    emit done();
}

QCoro::Task<int> showDialog(QDialog* dialog)
{
    if (dialog == nullptr) {
        co_return QDialog::Rejected;
    }
    auto watch = std::make_unique<DialogWatch>(dialog);
    dialog->setModal(true);
    dialog->open();
    if (!watch->isDone()) {
        co_await qCoro(watch.get(), &DialogWatch::done);
    }
    co_return watch->result();
}

namespace {

// Dims the window and takes every click meant for the page behind a dismissible dialog.
class DismissBarrier : public QWidget {
public:
    DismissBarrier(QDialog* dialog, QWidget* window) : QWidget(window), dialog_(dialog)
    {
        setObjectName(QStringLiteral("dialog-barrier"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 60);"));
        setGeometry(window->rect());
        window->installEventFilter(this);
        raise();
        show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (dialog_) {
            dialog_->reject();
        }
    }

private:
    QPointer<QDialog> dialog_;
};

}  // namespace

void openDismissibleDialog(QDialog* dialog)
{
    if (dialog == nullptr) {
        return;
    }
    QWidget* window = dialog->parentWidget() != nullptr ? dialog->parentWidget()->window() : nullptr;
    if (window == nullptr) {
        dialog->open();
        return;
    }
    auto* barrier = new DismissBarrier(dialog, window);
    QPointer<DismissBarrier> guard(barrier);
    const auto remove = [guard] {
        if (guard) {
            guard->hide();
            guard->deleteLater();
        }
    };
    QObject::connect(dialog, &QDialog::finished, barrier, remove);
    QObject::connect(dialog, &QObject::destroyed, barrier, remove);
    dialog->setModal(false);
    dialog->show();
    dialog->raise();
}

QCoro::Task<int> showDismissibleDialog(QDialog* dialog)
{
    if (dialog == nullptr) {
        co_return QDialog::Rejected;
    }
    auto watch = std::make_unique<DialogWatch>(dialog);
    openDismissibleDialog(dialog);
    if (!watch->isDone()) {
        co_await qCoro(watch.get(), &DialogWatch::done);
    }
    co_return watch->result();
}

}  // namespace nuvra
