/*
 * Sends a patient's record to Word in one or two passes and reports how it ended. The send checks
 * its input, runs a guarded pass and, if that answers with a conflict, asks which sections may be
 * overwritten and runs a second pass without the guard. Each pass builds a JSON payload, hands it
 * to the worker and has the outcome turned into a result; failures become results with a code, so
 * the send has one common ending. The page is held weakly and checked again before anything is
 * shown on it.
 */
#include "export/word_template_apply.h"

#include "export/word_letters.h"
#include "export/word_send_guard_dialog.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/word_worker.h"
#include "ui/app_translator.h"
#include "ui/toast.h"

namespace nuvra {

namespace {

const QString kLog = QStringLiteral("[WORD_SEND] ");

// The pointer turns null when the widget is destroyed. A page that still exists but is hidden
// counts as gone too.
bool pageShown(const QPointer<QWidget>& page)
{
    return page && page->isVisible();
}

}  // namespace

QCoro::Task<WordTemplateApplyResult> buildWordApplyRequest(DocumentMap map, std::optional<QString> gender,
                                                           QString patientIdentifier, OrderedTextMap rawFields,
                                                           bool guard, QSet<QString> deselected,
                                                           WordApplyOptions options)
{
    // The name is split first, so an identifier that cannot be split ends the pass before a
    // payload is built or onPayload is called.
    const auto patient = splitPatientNameForWord(patientIdentifier, options.normalizeName);
    if (!patient) {
        co_return WordTemplateApplyResult::failure(QStringLiteral("invalid_patient"));
    }
    json::Object fields;
    for (const auto& [key, value] : rawFields) {
        fields.set(key, value);
    }
    json::Object payload{{QStringLiteral("patient"), patient->toJson()},
                         {QStringLiteral("doc_map"), map.toJson()},
                         {QStringLiteral("raw_fields"), std::move(fields)}};
    // Optional keys are added when they apply and otherwise left out, not written as null or
    // false. A second pass with no refused section and no gender carries just patient, doc_map and
    // raw_fields.
    if (gender) {
        payload.append(QStringLiteral("patient_gender"), *gender);
    }
    if (guard) {
        payload.append(QStringLiteral("guard"), true);
    }
    if (!deselected.isEmpty()) {
        // A QSet has no dependable order. Sorting makes the same choice give the same bytes, which
        // matters to an onPayload hook that compares passes.
        QStringList keys(deselected.begin(), deselected.end());
        keys.sort();
        json::Array list;
        for (const QString& key : keys) {
            list.emplace_back(key);
        }
        payload.append(QStringLiteral("deselected"), std::move(list));
    }
    const QByteArray bytes = json::write(payload).value_or(QByteArray());
    if (options.onPayload) {
        options.onPayload(bytes);
    }
    WordWorker* worker = options.worker != nullptr ? options.worker : WordWorker::instance();
    if (worker == nullptr) {
        log(kLog + QStringLiteral("No Word worker"));
        co_return WordTemplateApplyResult::failure(QStringLiteral("unexpected"));
    }
    // The job captures nothing and receives the request as an argument, so it holds no reference
    // into this coroutine, whose wait may end before the fill does.
    WordWorker::Job job = [](WordCom& word, const QByteArray& request) -> std::expected<QByteArray, WordFailure> {
        return runWordApply(word, request);
    };
    const WordWorkerOutcome outcome = co_await worker->run(std::move(job), bytes, options.passLimit);
    co_return wordApplyResultOf(outcome);
}

WordTemplateApplyResult wordApplyResultOf(const WordWorkerOutcome& outcome)
{
    switch (outcome.kind) {
    case WordWorkerOutcome::Kind::cancelled:
        return WordTemplateApplyResult::failure(QStringLiteral("unexpected"));
    case WordWorkerOutcome::Kind::timedOut:
        log(kLog + QStringLiteral("Word did not answer in time"));
        return WordTemplateApplyResult::failure(QStringLiteral("busy"));
    case WordWorkerOutcome::Kind::failed:
        log(kLog + QStringLiteral("Word apply failed (") + outcome.failure.type + QStringLiteral(")"));
        return WordTemplateApplyResult::failure(QStringLiteral("unexpected"));
    case WordWorkerOutcome::Kind::answered:
        break;
    }
    // A parser error and a reader error are folded into one result, so the branch below handles
    // both: text that is not JSON brings the parser's message, JSON of the wrong shape brings the
    // reason from fromJson.
    const auto parsed = json::parse(outcome.answer);
    auto result = parsed ? WordTemplateApplyResult::fromJson(*parsed)
                         : std::expected<WordTemplateApplyResult, QString>(std::unexpected(parsed.error().message));
    if (!result) {
        // The answer's content is never logged: it may name sections of a patient's letter.
        log(kLog + QStringLiteral("Unreadable Word answer: ") + result.error());
        return WordTemplateApplyResult::failure(QStringLiteral("unexpected"));
    }
    return *result;
}

void showWordComSuccessToast(QWidget* context, const WordTemplateApplyResult& result)
{
    const AppTranslator tr = AppTranslator::of(context);
    showToast(context, Toast{ToastKind::success, tr.translate("wordCom.successTitle"),
                             tr.translateWith(wordComMessageKey(result),
                                              {{"filled", QString::number(result.filledCount)},
                                               {"skipped", QString::number(result.skippedCount)}}),
                             std::chrono::milliseconds(4000), ToastEntrance::fromTop});
}

void showWordComOutcomeToast(QWidget* context, const WordTemplateApplyResult& result)
{
    const AppTranslator tr = AppTranslator::of(context);
    const QString message = tr.translate(wordComMessageKey(result));
    switch (result.disposition) {
    case WordComSendDisposition::noFills:
        showToast(context, Toast{ToastKind::information, tr.translate("wordCom.infoTitle"), message,
                                 std::chrono::milliseconds(3000), ToastEntrance::fromTop});
        return;
    case WordComSendDisposition::rolledBack:
        showToast(context, Toast{ToastKind::warning, tr.translate("wordCom.warningTitle"), message,
                                 std::chrono::milliseconds(3000), ToastEntrance::fromTop});
        return;
    // Besides plain failures this takes a conflict that named no section to ask about, since the
    // send then keeps the guarded result. Errors stay up for 6 seconds, the other two notices for
    // 3.
    default:
        showToast(context, Toast{ToastKind::error, tr.translate("wordCom.errorTitle"), message,
                                 std::chrono::milliseconds(6000), ToastEntrance::fromTop});
        return;
    }
}

QCoro::Task<void> applyWordTemplate(std::map<QString, QString> displayNames, QPointer<QWidget> page,
                                    std::optional<DocumentMap> map, PatientFormData record,
                                    WordSendSuccessHook onSuccess, std::optional<QString> gender,
                                    std::optional<QString> patientIdentifier, QString patientId,
                                    WordApplyOptions options)
{
    WordTemplateApplyResult result;
    if (!map) {
        result = WordTemplateApplyResult::failure(QStringLiteral("template_not_applied"));
    } else if (!patientIdentifier || patientIdentifier->trimmed().isEmpty()) {
        result = WordTemplateApplyResult::failure(QStringLiteral("invalid_patient"));
    } else {
        // Taken once, so both passes send the same fields however long the dialog stays open.
        const OrderedTextMap raw = wordRawFields(record.toDatabaseRow());
        WordTemplateApplyResult guarded =
            co_await buildWordApplyRequest(*map, gender, *patientIdentifier, raw, true, {}, options);
        // Unless the answer is a conflict, this result is final: a guarded pass that reports sent
        // has no second pass after it.
        result = guarded;
        if (guarded.disposition == WordComSendDisposition::conflict) {
            // Without a visible page there is nobody to ask, so the send ends with no notice and
            // no call of onSuccess.
            if (!pageShown(page)) {
                co_return;
            }
            const QList<WordSectionConflict> conflicts = wordComConflictSections(guarded);
            if (conflicts.isEmpty()) {
                // Nothing the doctor could choose: no dead-end dialog.
                log(kLog + QStringLiteral("Conflict without sections to ask about"));
            } else {
                const std::optional<QSet<QString>> allowed =
                    co_await showWordComConflictDialog(page.data(), displayNames, conflicts);
                // Cancelling, or a page that went away while the dialog was open, ends the send
                // before the second pass. None differs from an empty set, which the dialog does
                // not accept.
                if (!allowed || !pageShown(page)) {
                    co_return;
                }
                // Word is told the refused sections, not the allowed ones. Conflicts A, B and C
                // with {A, C} allowed give {B}; if all are allowed the set is empty and the
                // payload has no "deselected" key.
                QSet<QString> deselected;
                for (const WordSectionConflict& conflict : conflicts) {
                    if (!allowed->contains(conflict.key)) {
                        deselected.insert(conflict.key);
                    }
                }
                // The guard is off because the choice has been made; with it on, the same edited
                // sections could be reported as a conflict again. This answer replaces the guarded
                // one.
                WordTemplateApplyResult second =
                    co_await buildWordApplyRequest(*map, gender, *patientIdentifier, raw, false, deselected, options);
                result = second;
            }
        }
    }
    if (result.disposition == WordComSendDisposition::sent) {
        // The letter is filled: the send is recorded even when the page has gone.
        if (onSuccess) {
            // The notice goes to the hook as a function, so the receiver decides when to show it.
            // It holds its own copy of the result and a weak page pointer, and tests the page when
            // called, not now. Without a hook no success notice appears.
            onSuccess(WordSendSuccess{patientId, [page, result] {
                                          if (pageShown(page)) {
                                              showWordComSuccessToast(page.data(), result);
                                          }
                                      }});
        }
        co_return;
    }
    if (!pageShown(page)) {
        co_return;
    }
    showWordComOutcomeToast(page.data(), result);
}

}  // namespace nuvra
