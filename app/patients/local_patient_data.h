#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace nuvra {

class PatientFormNotifier;

// How long sign-out waits for the last save of the documentation record.
inline constexpr std::chrono::milliseconds kSignOutSaveLimit{5000};

// The holder of the open patient's record in the process-wide container; null when there is no
// container or the holder was never made.
PatientFormNotifier* existingDocumentationHolder();

// Writes out what the holder has pending (its flush), waiting at most `limit`: the write itself goes
// on. Gives the number of records still not saved.
QCoro::Task<int> flushDocumentationRecords(QPointer<PatientFormNotifier> holder,
                                           std::chrono::milliseconds limit);

}  // namespace nuvra
