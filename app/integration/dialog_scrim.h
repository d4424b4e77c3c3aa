#pragma once

#include <QDialog>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace nuvra {

// Shows the dialog inside the context's window over a dimmed scrim; a click on the scrim beside the
// dialog rejects it. Completes with the dialog's result; the dialog and the scrim are deleted after.
// Without a window the dialog is shown as its own modal window.
QCoro::Task<int> showOverWindow(QWidget* context, QDialog* dialog);

}  // namespace nuvra
