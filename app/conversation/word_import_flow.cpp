/*
 * Carries a Word letter into the app as one coroutine: it gathers the templates, has the Word
 * worker look for letters with them, settles on one candidate, imports its patient and stores both
 * in WordImportState. Each step starts only when the one before gave a usable value, so an early
 * return leaves the stored state untouched. Some of these ends show a failure; a cancelled job or
 * a closed picker ends without one. The patient import runs as a separate coroutine that shares a
 * small heap object with its waiter, because it may outlast the time limit.
 */
#include "conversation/word_import_flow.h"

#include "content/quick_template.h"
#include "export/word_import_failure.h"
#include "export/word_import_state.h"
#include "export/word_letter_picker_dialog.h"
#include "export/word_letters.h"
#include "export/word_records.h"
#include "platform/global_provider_container.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/word_worker.h"
#include "ui/route_table.h"
#include "patients/patient_import_service.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace nuvra {

namespace {

const QString kLog = QStringLiteral("HotkeyService: ");

// The type reaches only the log; the user sees the general "unknown" failure. Timeouts bypass this
// function and show "busy" instead.
void failedWith(const QString& type)
{
    log(kLog + QStringLiteral("Word import failed (") + type + QStringLiteral(")"));
    showWordImportFailure(QStringLiteral("unknown"));
}

// Held through a shared_ptr by both coroutines, since either may end first: an import that answers
// after the limit still has a valid place to write to.
struct ImportExchange {
    std::optional<PatientImportResult> result;
    // Owned by importWithLimit and set only while it waits. Null tells runImport that there is
    // nobody to wake.
    PendingWork::Wait* waiter = nullptr;
};

QCoro::Task<void> runImport(PatientImportService* importer, QString identifier, std::shared_ptr<ImportExchange> exchange)
{
    PatientImportResult result = co_await importer->importPatient(identifier);
    // Stored before the wake, because the woken waiter reads it straight away.
    exchange->result = std::move(result);
    if (exchange->waiter != nullptr) {
        exchange->waiter->wake(true);
    }
}

// The patient import, waited for at most `limit`; none when the limit passed or work was cancelled.
// The import itself goes on.
QCoro::Task<std::optional<PatientImportResult>> importWithLimit(PatientImportService* importer, QString identifier,
                                                                std::chrono::milliseconds limit, bool* timedOut)
{
    auto exchange = std::make_shared<ImportExchange>();
    // Not awaited on purpose: the task runs on by itself up to its first suspension. If the import
    // never has to suspend, the result is already there and the check below skips the wait.
    runImport(importer, identifier, exchange);
    if (exchange->result) {
        co_return exchange->result;
    }
    auto wait = std::make_unique<PendingWork::Wait>();
    PendingWork::Wait* raw = wait.get();
    exchange->waiter = raw;
    // With `raw` as the context object, Qt drops the timer once the wait is destroyed, so after an
    // early answer neither pointer is touched. The flag is set before the wake because the caller
    // reads it to tell a timeout from a cancellation.
    QTimer::singleShot(limit, raw, [raw, timedOut] {
        *timedOut = true;
        raw->wake(false);
    });
    const bool answered = co_await raw->ended();
    // Cleared before `wait` is freed at the return; an import finishing later would otherwise wake
    // a destroyed object.
    exchange->waiter = nullptr;
    if (!answered) {
        co_return std::nullopt;
    }
    co_return exchange->result;
}

}  // namespace

QCoro::Task<void> importFromWord(WordImportFlowOptions options)
{
    WordWorker* worker = options.worker != nullptr ? options.worker : WordWorker::instance();
    PatientImportService* importer = options.importer != nullptr ? options.importer : PatientImportService::instance();
    if (worker == nullptr || importer == nullptr) {
        failedWith(QStringLiteral("StateError"));
        co_return;
    }
    // The worker may be destroyed while the templates load, so it is checked again before the job
    // is handed to it.
    QPointer<WordWorker> workerAlive(worker);

    // 1. The templates with a readable document map, in load order.
    const QList<QuickTemplate> templates = co_await loadUserQuickTemplates(options.client);
    json::Array request;
    for (const QuickTemplate& quick : templates) {
        if (!quick.docMap) {
            continue;
        }
        const auto map = DocumentMap::fromQt(*quick.docMap);
        if (!map) {
            continue;
        }
        request.emplace_back(WordTemplateInfo{quick.id, quick.name, map->autorecognition}.toJson());
    }
    if (!workerAlive) {
        co_return;
    }

    // 2. The Word reader, at most the Word limit.
    WordWorker::Job job = [](WordCom& word, const QByteArray& templatesJson) {
        // The job captures nothing and gets the templates as an argument, so it doesn't depend on
        // this coroutine's locals.
        return runWordImport(word, templatesJson);
    };
    // A request that can't be written becomes an empty list, and Word is still asked. The same
    // happens when no template has a usable map.
    const QByteArray requestText = json::write(json::Value(std::move(request))).value_or(QByteArray("[]"));
    const WordWorkerOutcome outcome = co_await worker->run(std::move(job), requestText, options.wordLimit);
    if (outcome.kind == WordWorkerOutcome::Kind::cancelled) {
        co_return;
    }
    if (outcome.kind == WordWorkerOutcome::Kind::timedOut) {
        showWordImportFailure(QStringLiteral("busy"));
        co_return;
    }
    if (outcome.kind == WordWorkerOutcome::Kind::failed) {
        failedWith(outcome.failure.type);
        co_return;
    }
    const auto parsed = json::parse(outcome.answer);
    // Broken JSON and JSON of the wrong shape end up in the same error branch, so one check covers
    // both. The parser's message isn't logged.
    auto read = parsed ? WordImportResult::fromJson(*parsed)
                       : std::expected<WordImportResult, QString>(std::unexpected(parsed.error().message));
    if (!read) {
        failedWith(QStringLiteral("FormatException"));
        co_return;
    }
    WordImportResult result = std::move(*read);

    // 3. Several letters: the doctor picks one.
    std::optional<WordImportCandidate> candidate = result.candidate;
    if (!candidate && result.hasCandidates()) {
        importer->bringAppToFront();
        QWidget* page = nullptr;
        if (options.pageOnScreen) {
            page = options.pageOnScreen();
        } else if (Navigator* navigator = appNavigator()) {
            page = navigator->currentPage();
        }
        // The picker needs a visible page as its parent; without one the flow ends and shows no
        // failure.
        if (page == nullptr || !page->isVisible()) {
            co_return;
        }
        const std::optional<WordImportCandidate> chosen = co_await showWordLetterPicker(page, result.candidates);
        if (!chosen) {
            co_return;
        }
        candidate = chosen;
    }
    // 4. Nothing found.
    if (!candidate) {
        showWordImportFailure(result.error.value_or(QStringLiteral("unknown")));
        co_return;
    }
    // 5. The patient, at most the import limit.
    bool timedOut = false;
    // An empty result has two causes: with `timedOut` set the user is told "busy", otherwise the
    // wait was cancelled and nothing is shown.
    const std::optional<PatientImportResult> imported =
        co_await importWithLimit(importer, candidate->patientIdentifier, options.importLimit, &timedOut);
    if (!imported) {
        if (timedOut) {
            showWordImportFailure(QStringLiteral("busy"));
        }
        co_return;
    }
    if (!imported->success) {
        co_return;
    }
    // 6. The letter waits for the patient's page.
    GlobalProviderContainer* container = options.container != nullptr ? options.container : globalProviderContainer();
    if (container == nullptr || container->isDisposed()) {
        failedWith(QStringLiteral("ContainerNotInitialized"));
        co_return;
    }
    // A successful import without a patient id is stored with an empty id.
    WordImportState::of(*container)->set(PendingWordImport{*candidate, imported->patientId.value_or(QString())});
}

}  // namespace nuvra
