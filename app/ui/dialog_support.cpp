/*
 * Shows dialogs from coroutines and reports their result without running a nested event loop. A
 * DialogWatch turns the ways a dialog can end into one signal that the coroutines await, and it is
 * made before the dialog opens so that an early end is not missed. A dismissible dialog is
 * non-modal over a barrier widget, whose click rejects it. A separate wait holds code back until
 * the mouse buttons are up, using an event filter on the whole application.
 */
#include "ui/dialog_support.h"

#include "platform/pending_work.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace nuvra {

// The watch is not a child of the dialog, so it outlives a dialog that is destroyed while a
// coroutine still waits on it.
DialogWatch::DialogWatch(QDialog* dialog)
{
    connect(dialog, &QDialog::finished, this, [this](int result) { finish(result); });
    connect(dialog, &QObject::destroyed, this, [this] { finish(QDialog::Rejected); });
}

void DialogWatch::finish(int result)
{
    // A dialog that finishes and is then destroyed arrives here twice; the first result stands, so
    // an accepted dialog does not turn into a rejected one.
    if (done_) {
        return;
    }
    // Both fields are set before the signal, because a receiver may read them during the emission.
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
    // A signal emitted before the wait begins would never wake it, so a dialog that already ended
    // during open() must skip the wait.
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
        // A plain QWidget subclass paints its style sheet background only with this attribute.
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
        // Accepting the press keeps it from travelling on to the window underneath.
        event->accept();
        if (dialog_) {
            // reject() emits finished, which removes this barrier while its own handler is still
            // running; that works because the removal uses deleteLater().
            dialog_->reject();
        }
    }

private:
    QPointer<QDialog> dialog_;
};

// Wakes its wait on a later turn of the event loop once a mouse event shows no button held, so that
// the release reaches its own widget before the waiting code goes on.
class ReleaseWatch : public QObject {
public:
    explicit ReleaseWatch(PendingWork::Wait* wait) : wait_(wait) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // A move without buttons also counts, in case the release itself was not seen. With left
        // and right held, releasing right still reports left in buttons(), so the wait goes on.
        if (!woken_ && (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) &&
            static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
            woken_ = true;
            PendingWork::Wait* wait = wait_;
            // The wait is the timer's context object, so the call is dropped if the wait is
            // destroyed first.
            QTimer::singleShot(0, wait, [wait] { wait->wake(true); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    PendingWork::Wait* wait_;
    bool woken_ = false;
};

}  // namespace

bool pointerHeld()
{
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

QCoro::Task<bool> waitForPointerRelease(QPointer<QObject> owner)
{
    if (!pointerHeld() || qApp == nullptr) {
        co_return !owner.isNull();
    }
    auto wait = std::make_unique<PendingWork::Wait>();
    PendingWork::Wait* raw = wait.get();
    // Declared after the wait it points to, so it is destroyed first and its filter never sees a
    // dead wait.
    ReleaseWatch watch(raw);
    if (owner) {
        QObject::connect(owner, &QObject::destroyed, raw, [raw] { raw->wake(false); });
    }
    const bool released = co_await raw->ended();
    // The owner can still vanish between the wake and this line, hence the second look.
    co_return released && !owner.isNull();
}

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
    // A modal dialog would block the window behind it, and the barrier would then get no clicks.
    dialog->setModal(false);
    dialog->show();
    dialog->raise();
}

QCoro::Task<int> showDismissibleDialog(QDialog* dialog)
{
    if (dialog == nullptr) {
        co_return QDialog::Rejected;
    }
    // Needed before opening here too, since without a parent window the dialog goes through
    // open().
    auto watch = std::make_unique<DialogWatch>(dialog);
    openDismissibleDialog(dialog);
    if (!watch->isDone()) {
        co_await qCoro(watch.get(), &DialogWatch::done);
    }
    co_return watch->result();
}

}  // namespace nuvra
