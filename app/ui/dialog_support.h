#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace nuvra {

// Emits `done` once, when the dialog finishes or goes away without finishing.
class DialogWatch : public QObject {
    Q_OBJECT
public:
    explicit DialogWatch(QDialog* dialog);
    int result() const { return result_; }
    bool isDone() const { return done_; }

signals:
    void done();

private:
    void finish(int result);
    int result_ = QDialog::Rejected;
    bool done_ = false;
};

// Opens the dialog modally without a nested event loop and completes with its result when it is
// closed; a dialog destroyed before that counts as rejected. The caller resumes from the event
// loop, after deferred deletions: a dialog read afterwards must not delete itself on close.
QCoro::Task<int> showDialog(QDialog* dialog);

// Shows the dialog over a barrier that covers its window: the page behind takes no input, and a
// click on the barrier (outside the dialog) closes the dialog as rejected. Without a parent window
// the dialog opens modally as usual.
void openDismissibleDialog(QDialog* dialog);

// Awaits a dialog opened over that barrier: a click outside, Escape or a dialog that goes away
// answer as rejected, without a nested event loop.
QCoro::Task<int> showDismissibleDialog(QDialog* dialog);

// Whether a mouse button is held: a click is under way, and a dialog that opened now would take the
// release meant for what was pressed (or, modal, swallow the click altogether).
bool pointerHeld();

// Returns at once when no button is held; otherwise waits for the release and lets that click land
// first. False when `owner` went or pending work was cancelled meanwhile. Dialogs that open on their
// own (start-up prompts) wait here, then look again whether they may still open.
QCoro::Task<bool> waitForPointerRelease(QPointer<QObject> owner);

}  // namespace nuvra
