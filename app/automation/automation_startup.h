#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace nuvra {

// The backend of this run: the platform's, or with the development option "--automation-desktop PATH"
// the in-memory desktop described by that file, so that sequences run end to end on Linux. Then
// initialises it; gives the initialisation status.
QCoro::Task<int> startAutomationBackend(QStringList arguments);

}  // namespace nuvra
