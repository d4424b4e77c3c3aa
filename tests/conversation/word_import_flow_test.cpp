/*
 * Drives importFromWord end to end with an in-memory Word, a fake hosted database and in-memory
 * preferences, but a real worker, navigator and toast overlay. A test stores patients, starts the
 * flow as a coroutine and spins the event loop until the coroutine reports its end. The outcome is
 * then read from two places: the pending import in WordImportState and the toasts on the overlay.
 * A successful import leaves a pending value naming patient, template and document, while a
 * failure, a cancel or a passed limit leaves none. The last test goes further and fills the
 * imported letter through the worker that start-up creates.
 */
#include "conversation/word_import_flow.h"

#include "content/quick_template.h"

#include "export/word_import_state.h"
#include "export/word_letter_picker_dialog.h"
#include "export/word_picker_list.h"
#include "export/word_records.h"
#include "export/word_startup.h"
#include "export/word_template_apply.h"
#include "fakes/demo_word_letter.h"
#include "patients/hosted_workspace.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/in_memory_word.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/startup_hooks.h"
#include "platform/word_worker.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "ui/toast.h"
#include "patients/conversation_page_arguments.h"
#include "patients/patient_cache.h"
#include "patients/patient_import_service.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QCoreApplication>
#include "patients/workspace_fakes.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Belongs to the t-hno row. The first test expects the fixture letter to be matched to that row,
// since the other two have a null map or one whose doc_map_version is a string instead of a
// number.
const char* kDocMap = R"({"doc_map_version":1,"source_template_fingerprint":"fp-hno-1",
    "autorecognition":{"fragments":["Praxis Dr. Beispiel"],"headings":["Befund"]},
    "gaps":[{"category":"findings","gap_ordinal":2,"word_ordinal":14,"original_text":"[Befund]","kind":"text"}]})";

// Member order matters here: members die in reverse, so the service goes before the holder and
// navigator its callbacks return, and the holder goes before the three notifiers it points to.
class WordImportFlowIntegrationTest : public ::testing::Test {
protected:
    WordImportFlowIntegrationTest()
    {
        // Must come first, because templateRow() and store() write this user id into each row they
        // build.
        me = hosted.signInForPatients(hash);
        navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
        navigator.registerRoute(kConversationRoute, [](const QVariant&) { return new QLabel("conversation"); });
        navigator.pushNamed(QStringLiteral("/home"));
        navigator.resize(900, 700);
        navigator.show();
        overlay = ToastOverlay::install(&navigator, ToastTimings{.scale = 1.0});
        setAppNavigator(&navigator);
        // Navigator and holder are reached through lambdas on this fixture, so the service must
        // not outlive it.
        service = std::make_unique<PatientImportService>(
            PatientImportServiceOptions{.navigator = [this] { return &navigator; },
                                        .holder = [this] { return &holder; },
                                        .preferences = &preferences,
                                        .stopLimit = 100ms,
                                        .queryLimit = 5000ms});
        // Test and worker share this one object: a document or script changed through word is what
        // the worker's next job sees.
        auto letters = InMemoryWord::fromFile(QStringLiteral(NUVRA_FIXTURES_DIR "/word/letters.json"));
        word = std::shared_ptr<InMemoryWord>(std::move(*letters));
        worker = std::make_unique<WordWorker>(word);
        // The rows run from newest to oldest and cover the three shapes of doc_map: null, a
        // complete map, and a malformed one.
        hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                            QJsonArray{templateRow("t-plain", "Kurzbrief", QJsonValue::Null, "2024-05-03T08:00:00Z"),
                                       templateRow("t-hno", "HNO-Brief", QJsonDocument::fromJson(kDocMap).object(),
                                                   "2024-05-02T08:00:00Z"),
                                       templateRow("t-bad", "Alt", QJsonObject{{"doc_map_version", "1"}},
                                                   "2024-05-01T08:00:00Z")});
    }
    // Resets process-wide state so the next test starts without it. The body runs before the
    // members are destroyed, so the app navigator pointer is cleared while the navigator still
    // exists.
    ~WordImportFlowIntegrationTest() override
    {
        setAppNavigator(nullptr);
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
    }

    QJsonObject templateRow(const char* id, const char* name, const QJsonValue& docMap, const char* created)
    {
        return QJsonObject{{"id", id}, {"user_id", me}, {"name", name}, {"data", QJsonObject{{"findings", "Befund"}}},
                           {"doc_map", docMap}, {"created_at", created}};
    }

    // Adds a patient whose name is encrypted under the fixture's hash, and returns the id as text,
    // the form in which the import state reports it. Into an empty table the first call gives id
    // 500 and the date 2024-05-01, the second 501 and 2024-05-02. The day has a fixed leading
    // zero, so dates stay well formed for up to nine rows.
    QString store(const QString& name)
    {
        const QString stored = test::await(PatientNameCipher().encrypt(name, hash));
        QJsonArray rows = hosted.fake.rows(QStringLiteral("patients"));
        const qint64 id = 500 + rows.size();
        rows.append(QJsonObject{{"id", id}, {"user_id", me}, {"patientnumber", stored},
                                {"created_at", QStringLiteral("2024-05-0%1T08:00:00Z").arg(rows.size() + 1)}});
        hosted.fake.setRows(QStringLiteral("patients"), rows);
        return QString::number(id);
    }

    // Reads the raw pointers at call time, so a test that replaces the worker must do so before
    // calling this.
    WordImportFlowOptions options()
    {
        WordImportFlowOptions o;
        o.worker = worker.get();
        o.importer = service.get();
        o.container = &container;
        return o;
    }

    void start(WordImportFlowOptions o)
    {
        // Cleared before the coroutine is created: a QCoro task runs at once up to its first
        // suspension, so an import that ends without suspending would otherwise have its flag
        // overwritten.
        done = false;
        task.emplace(run(std::move(o)));
    }
    // Takes the options by value so that they live in the coroutine frame across suspensions.
    QCoro::Task<void> run(WordImportFlowOptions o)
    {
        co_await importFromWord(std::move(o));
        done = true;
    }
    bool finish() { return test::waitUntil([this] { return done; }); }

    // Gives nullopt for several cards as well as for none, so a test that expects one toast also
    // fails on a stray second one.
    std::optional<Toast> onlyToast() const
    {
        const auto cards = overlay->cards();
        return cards.size() == 1 ? std::optional<Toast>(cards.first()->toast()) : std::nullopt;
    }
    WordImportState* state() { return WordImportState::of(container); }

    // Polls the top-level widgets, because the flow opens the dialog itself while the test spins
    // the event loop. Hidden dialogs are skipped, so one closed by an earlier import is not picked
    // up. Returns null if none appears in time.
    WordLetterPickerDialog* picker()
    {
        WordLetterPickerDialog* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<WordLetterPickerDialog*>(widget); dialog && dialog->isVisible()) {
                    found = dialog;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    // Used both for sign-in and for encrypting names in store(), which ties the stored names to
    // the signed-in session.
    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    test::HostedWorkspace hosted;
    QString me;
    Navigator navigator;
    ToastOverlay* overlay = nullptr;
    InMemoryPreferences preferences;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // Row updates succeed at once and write nothing. The inner coroutine lambda captures nothing,
    // so its temporary closure may die before the task is awaited.
    PatientFormNotifier holder{
        &protection, &icd, &voice, PatientFormNotifierOptions{.updateRow = [](QString, json::Object) {
            return []() -> QCoro::Task<std::expected<void, AppError>> { co_return {}; }();
        }}};
    std::unique_ptr<PatientImportService> service;
    std::shared_ptr<InMemoryWord> word;
    std::unique_ptr<WordWorker> worker;
    GlobalProviderContainer container;
    std::optional<QCoro::Task<void>> task;
    bool done = false;
};

TEST_F(WordImportFlowIntegrationTest, TheLetterOpensItsPatientAndWaitsWithItsTemplate)
{
    const QString id = store(QStringLiteral("Muster, Max 01.02.1960"));
    int announcements = 0;
    QObject::connect(state(), &WordImportState::changed, [&] { ++announcements; });
    start(options());
    ASSERT_TRUE(finish());
    ASSERT_TRUE(state()->value());
    EXPECT_EQ(state()->value()->patientId, id);
    EXPECT_EQ(state()->value()->candidate.templateId, QStringLiteral("t-hno"));
    EXPECT_EQ(state()->value()->candidate.document.name, QStringLiteral("Brief Muster.docx"));
    // One import must announce itself exactly once, with no intermediate change.
    EXPECT_EQ(announcements, 1);
    // Other toasts are allowed on success; only the error kind is ruled out.
    for (ToastCard* card : overlay->cards()) {
        EXPECT_NE(card->toast().kind, ToastKind::error);
    }

    // The same letter again is a new import, announced again.
    start(options());
    ASSERT_TRUE(finish());
    EXPECT_EQ(announcements, 2);
    // Its page takes it, by patient id.
    EXPECT_FALSE(state()->takeForPatient(QStringLiteral("other"), {}, normalizePatientNameKey));
    // Succeeds only because the refused take above left the value in place; a successful take then
    // empties the state.
    EXPECT_TRUE(state()->takeForPatient(id, {}, normalizePatientNameKey));
    EXPECT_FALSE(state()->value());
}

TEST_F(WordImportFlowIntegrationTest, FailuresShowTheirMessageUnderTheImportTitle)
{
    const AppTranslator tr = AppTranslator::of();
    struct Row {
        const char* name;
        std::function<void()> setUp;
        QString message;
    };
    const std::vector<Row> rows{
        {"Word not running", [this] { InMemoryWordScript s; s.running = false; word->setScript(s); }, tr.translate("wordCom.noWord")},
        {"no letter with a patient", [this] {
             for (const WordDocumentInfo& d : word->openDocuments()) { word->closeDocument(d.id); }
             InMemoryWord::Document letter;
             letter.paragraphs = {{QStringLiteral("Praxis Dr. Beispiel")}, {QStringLiteral("Befund"), QStringLiteral("Heading 1"), 1}};
             word->addDocument(letter);
         }, tr.translate("wordCom.importPatientNotFound")},
        {"no Word over COM", [this] { worker = std::make_unique<WordWorker>(std::shared_ptr<WordCom>(createSystemWordCom())); },
         tr.translate("wordCom.failed")},
    };
    for (const Row& row : rows) {
        // A card left from the previous row would make onlyToast() return nullopt.
        for (ToastCard* card : overlay->cards()) {
            delete card;
        }
        LogCapture log;
        // Undoes the first row's running = false before the next set-up runs.
        word->setScript({});
        row.setUp();
        start(options());
        ASSERT_TRUE(finish()) << row.name;
        const auto toast = onlyToast();
        ASSERT_TRUE(toast) << row.name;
        EXPECT_EQ(toast->title, tr.translate("wordCom.importErrorTitle")) << row.name;
        EXPECT_EQ(toast->description, row.message) << row.name;
        EXPECT_EQ(toast->duration, 4000ms);
        EXPECT_FALSE(state()->value()) << row.name;
        if (QString::fromLatin1(row.name) == QLatin1String("no Word over COM")) {
            EXPECT_TRUE(log.contains(QStringLiteral("HotkeyService: Word import failed (UnsupportedOperationError)")));
        }
    }
}

TEST_F(WordImportFlowIntegrationTest, SeveralLettersAskTheDoctor)
{
    const QString erika = store(QStringLiteral("Beispiel | Erika | 03.03.1970"));
    InMemoryWord::Document second;
    second.info.name = QStringLiteral("Erika.docx");
    second.paragraphs = {{QStringLiteral("Kurz")}, {QStringLiteral("Beispiel | Erika | 03.03.1970")}};
    second.bookmarks = {{QStringLiteral("nuvra_patient"), 1, QString()}};
    // Copies the bookmark too; only the file name and the patient paragraph differ.
    InMemoryWord::Document third = second;
    third.info.name = QStringLiteral("Erika2.docx");
    third.paragraphs[1].text = QStringLiteral("Beispiel | Erik | 03.03.1971");
    // Neither of these has a template, nor would the first without one: all three are offered.
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"), QJsonArray{});
    word->addDocument(second);
    word->addDocument(third);

    // Closing the picker ends silently.
    start(options());
    WordLetterPickerDialog* dialog = picker();
    ASSERT_NE(dialog, nullptr);
    // The letter from the fixture file plus the two added above.
    EXPECT_EQ(dialog->filtered().size(), 3);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(finish());
    EXPECT_FALSE(state()->value());
    EXPECT_TRUE(overlay->cards().isEmpty());

    // A query by part of the first name, any case, then Enter picks the highlighted letter.
    start(options());
    dialog = picker();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->searchField(), QStringLiteral("ERIKA"));
    // Three letters shrink to one although the third file is named Erika2.docx, so the filter goes
    // by the patient's name and not the file name. "Erik" does not contain "ERIKA" and drops out.
    ASSERT_EQ(dialog->filtered().size(), 1);
    EXPECT_TRUE(dialog->list()->firstHighlighted());
    // Qt reports the keypad key as Key_Enter and the main one as Key_Return; this covers the
    // keypad.
    QTest::keyClick(dialog->searchField(), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(finish());
    ASSERT_TRUE(state()->value());
    EXPECT_EQ(state()->value()->patientId, erika);
    EXPECT_EQ(state()->value()->candidate.document.name, QStringLiteral("Erika.docx"));
}

TEST_F(WordImportFlowIntegrationTest, PassedLimitsSayBusyAndDropTheLateAnswer)
{
    store(QStringLiteral("Muster, Max 01.02.1960"));
    // Word answers late.
    QSemaphore gate;
    // The semaphore starts at zero, so this job occupies the worker until the test releases it,
    // and the flow's own request has to wait. Its 60 s limit keeps the blocker itself from timing
    // out.
    auto blocker = worker->run([&gate](WordCom&, const QByteArray&) -> std::expected<QByteArray, WordFailure> {
        gate.acquire();
        return QByteArray();
    }, {}, 60s);
    WordImportFlowOptions shortWord = options();
    shortWord.wordLimit = 30ms;
    start(shortWord);
    ASSERT_TRUE(finish());
    ASSERT_TRUE(onlyToast());
    EXPECT_EQ(onlyToast()->description, AppTranslator::of().translate("wordCom.busy"));
    gate.release();
    // The job holds a reference to the gate, so it must have ended before the gate leaves scope.
    test::await(std::move(blocker));
    // Gives the late answer time to arrive; it must not turn into a pending import.
    test::spinFor(20ms);
    EXPECT_FALSE(state()->value());

    // The patient import answers late.
    for (ToastCard* card : overlay->cards()) {
        delete card;
    }
    // With an empty cache the import has to ask the server for patients, where the held request
    // stops it.
    PatientCache::instance().clear();
    fakes::SupabaseFault hold;
    hold.method = "GET";
    hold.pathPrefix = QStringLiteral("/rest/v1/patients");
    hold.hold = true;
    hold.times = -1;
    hosted.fake.addFault(hold);
    WordImportFlowOptions shortImport = options();
    shortImport.importLimit = 30ms;
    start(shortImport);
    ASSERT_TRUE(finish());
    ASSERT_TRUE(onlyToast());
    EXPECT_EQ(onlyToast()->description, AppTranslator::of().translate("wordCom.busy"));
    // Cleared before the release, so that requests following the released one are not held again.
    hosted.fake.clearFaults();
    hosted.fake.releaseHeld();
    test::spinFor(50ms);
    EXPECT_FALSE(state()->value());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST_F(WordImportFlowIntegrationTest, TheDemoLetterImportsAndFillsOverTheStartUpWorker)
{
    // The worker start-up makes from the development option, through its own hook.
    StartupHooks::setCommandLine({QStringLiteral("nuvra"), QStringLiteral("--word-documents"),
                                  QStringLiteral(NUVRA_SOURCE_DIR "/assets/word/demo_letters.json")});
    const auto& hooks = StartupHooks::rootShownHooks();
    const auto wordHook = std::ranges::find_if(hooks, [](const auto& hook) { return hook.first == "wordWorker"; });
    ASSERT_NE(wordHook, hooks.end());
    // The worker instance is process-wide. This guard is set up before the hook runs, so the
    // instance is reset even when an assertion returns early.
    struct ResetWorker {
        ~ResetWorker() { WordWorker::setInstance(nullptr); }
    } resetWorker;
    wordHook->second(nullptr);
    // Restored once the hook has run, because the command line is shared with later tests.
    StartupHooks::setCommandLine(QCoreApplication::arguments());
    WordWorker* const demoWorker = WordWorker::instance();
    ASSERT_NE(demoWorker, nullptr);
    auto* demoWord = dynamic_cast<InMemoryWord*>(&demoWorker->word());
    ASSERT_NE(demoWord, nullptr);
    // Emptying the table leaves the seeded template as the only one, which the size check and
    // first() below rely on.
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"), QJsonArray{});
    fakes::seedDemoWordTemplate(hosted.fake, me);
    const QString id = store(QStringLiteral("Musterfrau | Erika | 12.08.1964"));

    WordImportFlowOptions o = options();
    o.worker = demoWorker;
    start(o);
    ASSERT_TRUE(finish());
    ASSERT_TRUE(state()->value());
    // Copied into a local, since taking the import clears the state and the identifier is still
    // needed for filling.
    const PendingWordImport pending = *state()->takeForPatient(id, {}, normalizePatientNameKey);
    EXPECT_EQ(pending.candidate.templateId, QStringLiteral("demo-word-hno"));

    const QList<QuickTemplate> templates = test::await(loadUserQuickTemplates());
    ASSERT_EQ(templates.size(), 1);
    const auto map = DocumentMap::fromQt(*templates.first().docMap);
    ASSERT_TRUE(map);
    PatientFormData data;
    data.history = QStringLiteral("Hörminderung links seit zwei Wochen");
    data.findings = QStringLiteral("Cerumen obturans links");
    data.diagnosis = QStringLiteral("H61.2 Zeruminalpfropf");
    data.recommendation = QStringLiteral("Ohrspülung");
    QWidget page;
    page.show();
    // Stays empty unless the success callback runs, so the check below tells a sent letter from a
    // silent return.
    std::optional<WordSendSuccess> sent;
    WordApplyOptions applyOptions;
    applyOptions.worker = demoWorker;
    applyOptions.normalizeName = normalizePatientNameKey;
    test::await(applyWordTemplate({}, QPointer<QWidget>(&page), map, data,
                                  [&sent](WordSendSuccess success) { sent = success; }, QStringLiteral("f"),
                                  pending.candidate.patientIdentifier, id, applyOptions));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->patientId, id);
    const QString letter = *demoWord->text(demoWord->openDocuments().first().id);
    // Paragraphs are joined by a carriage return, so this checks that each text lands directly
    // under its own heading.
    EXPECT_TRUE(letter.contains(QStringLiteral("Befund\rCerumen obturans links\rDiagnose\rH61.2 Zeruminalpfropf\r")));
    // Gaps are written in brackets, as with [Befund] in the map above, so a remaining bracket
    // would mean an unfilled gap.
    EXPECT_FALSE(letter.contains(QLatin1Char('[')));
}

}  // namespace
}  // namespace nuvra
