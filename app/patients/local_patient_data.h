#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace nuvra {

class PatientFormNotifier;

// The holder of the open patient's record in the process-wide container; null when there is no
// container or the holder was never made.
PatientFormNotifier* existingDocumentationHolder();

// Writes out what the holder has pending, trying again while a save fails, for at most the holder's
// sign-out limit: a write still under way then goes on. Gives the number of records still not saved.
QCoro::Task<int> flushDocumentationRecords(QPointer<PatientFormNotifier> holder);

}  // namespace nuvra
