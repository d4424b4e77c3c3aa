#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace nuvra {

// A question with a cancel and a confirm button; closing it otherwise answers no. The dialog's
// object name lets a test find it.
QCoro::Task<bool> askQuestion(QWidget* parent, QString objectName, QString title, QString text, QString cancelLabel,
                              QString confirmLabel, bool destructive);

}  // namespace nuvra
