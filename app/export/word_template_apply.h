#pragma once

#include "export/word_records.h"
#include "record/patient_form_data.h"

#include <QByteArray>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace nuvra {

class WordWorker;
struct WordWorkerOutcome;

// What a sent letter hands to the send's ending: the patient the send began with, and the success
// notice, which shows nothing once the page is gone.
struct WordSendSuccess {
    QString patientId;
    std::function<void()> showNotice;
};
using WordSendSuccessHook = std::function<void(WordSendSuccess)>;

struct WordApplyOptions {
    WordWorker* worker = nullptr;  // null: the process-wide worker
    // How long one pass waits for Word; the fill itself is never cut off.
    std::chrono::milliseconds passLimit{60000};
    // The workspace's patient-name key; names that arrive as "Surname, Given 1.2.1960" need it.
    std::function<QString(const QString&)> normalizeName;
    // Sees each payload before it goes to the worker (tests compare the passes).
    std::function<void(const QByteArray&)> onPayload;
};

// One pass: the payload to the Word worker and its answer read back. Never fails: an answer that
// does not read, a failing worker or a missing one is "unexpected", a passed limit "busy".
QCoro::Task<WordTemplateApplyResult> buildWordApplyRequest(DocumentMap map, std::optional<QString> gender,
                                                           QString patientIdentifier, OrderedTextMap rawFields,
                                                           bool guard, QSet<QString> deselected,
                                                           WordApplyOptions options);

// The Word send: a guarded pass, the doctor's choice when sections were edited in Word, and the
// pass that fills. Reports its outcome itself; a sent letter always reaches `onSuccess`, even when
// the page has gone meanwhile, so that the send is recorded.
QCoro::Task<void> applyWordTemplate(std::map<QString, QString> displayNames, QPointer<QWidget> page,
                                    std::optional<DocumentMap> map, PatientFormData record,
                                    WordSendSuccessHook onSuccess, std::optional<QString> gender,
                                    std::optional<QString> patientIdentifier, QString patientId,
                                    WordApplyOptions options = {});

// A pass's answer as the send reads it: a passed limit is "busy"; a failing worker, a cancelled wait
// or an answer that does not read is "unexpected" (logged).
WordTemplateApplyResult wordApplyResultOf(const WordWorkerOutcome& outcome);

void showWordComSuccessToast(QWidget* context, const WordTemplateApplyResult& result);
// The notice of an outcome other than sent.
void showWordComOutcomeToast(QWidget* context, const WordTemplateApplyResult& result);

}  // namespace nuvra
