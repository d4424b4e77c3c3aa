/*
 * Runs the sending of a patient's record into a Word letter from the call to the notice, with an
 * in-memory Word behind the real worker and a real window for toasts and the guard dialog. start()
 * launches applyWordTemplate as a coroutine and finish() waits for its end; in between, a test can
 * answer the dialog. A send begins with a guarded pass, and when the letter was edited by hand the
 * user's choices lead to a second one. payloads_ collects what each pass hands over, successes_
 * what the send reports, and the overlay what the user sees. The last test needs no window and
 * checks how worker outcomes become results.
 */
#include "export/word_send_guard_dialog.h"
#include "export/word_template_apply.h"
#include "platform/in_memory_word.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/word_worker.h"
#include "ui/toast.h"
#include "patients/patient_cache.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

// Has to fit the letter in letters.json: with another fingerprint the send ends in
// wordCom.templateMismatch, as a test below shows. The section bodies are the untouched texts; a
// letter whose section differs from them counts as edited.
DocumentMap hnoMap()
{
    DocumentMap map;
    map.sourceTemplateFingerprint = QStringLiteral("fp-hno-1");
    map.sections = {{"history", "Anamnese"}, {"findings", "Befund"}, {"diagnosis", "Diagnose"}};
    map.sectionBodies = {{"history", "[Anamnese]"}, {"findings", "Ohren: [Befund]"}};
    // The values are category, gap ordinal, word ordinal, original text and kind. The diagnosis
    // gap is a bookmark and has no original text to look for.
    map.gaps = {{"history", 1, 10, "[Anamnese]", "text"},
                {"findings", 2, 14, "[Befund]", "text"},
                {"diagnosis", 3, 20, "", "bookmark"}};
    return map;
}

// Fills the same three sections that hnoMap() has gaps for, which is why a complete send reports 3
// filled and 0 skipped.
PatientFormData record()
{
    PatientFormData data;
    data.history = QStringLiteral("Seit 3 Tagen Ohrenschmerzen");
    data.findings = QStringLiteral("Trommelfell gerötet");
    data.diagnosis = QStringLiteral("Otitis media");
    return data;
}

// A Word whose every call breaks in a way that is not Word's.
class ThrowingWord final : public WordCom {
public:
    // Leaves by an exception instead of through the returned result. The send has to turn that
    // into an ordinary failure notice and must not let it escape.
    WordResult<void> connect() override { throw std::runtime_error("COM object vanished"); }
    WordResult<QList<WordDocumentInfo>> documents() override { return {}; }
    WordResult<QList<WordParagraph>> paragraphs(int) override { return {}; }
    WordResult<std::optional<QString>> variable(int, const QString&) override { return std::optional<QString>{}; }
    WordResult<QList<WordNamedRange>> bookmarks(int) override { return {}; }
    WordResult<QList<WordNamedRange>> contentControls(int) override { return {}; }
    WordResult<QString> rangeText(int, int, int) override { return QString(); }
    WordResult<void> replaceRange(int, int, int, const QString&) override { return {}; }
    WordResult<void> beginUndoRecord(int, const QString&) override { return {}; }
    WordResult<void> endUndoRecord(int) override { return {}; }
    WordResult<void> undoRecord(int) override { return {}; }
};

// The test and the worker share one Word, so a test can edit the letter or script a failure and
// afterwards read what the send made of it.
class WordTemplateApplyUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto loaded = InMemoryWord::fromFile(QStringLiteral(NUVRA_FIXTURES_DIR "/word/letters.json"));
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which would
        // otherwise use a Word that was not loaded.
        ASSERT_TRUE(loaded);
        word_ = std::shared_ptr<InMemoryWord>(std::move(*loaded));
        worker_ = std::make_unique<WordWorker>(word_);
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 700);
        // Belongs to window_ through its Qt parent. A test that deletes it earlier takes it out of
        // the window, so it is not deleted twice.
        page_ = new QWidget(window_.get());
        overlay_ = ToastOverlay::install(window_.get(), ToastTimings{.scale = 1.0});
        window_->show();
        letter_ = word_->openDocuments().first().id;
    }

    void TearDown() override
    {
        // Reset by hand to fix the order. Left to the destructor, members go in reverse order of
        // declaration, and window_ would be gone before worker_.
        worker_.reset();
        window_.reset();
    }

    // Built anew for each run, because a test may have replaced worker_ since the last one.
    WordApplyOptions options()
    {
        WordApplyOptions o;
        o.worker = worker_.get();
        o.normalizeName = normalizePatientNameKey;
        o.onPayload = [this](const QByteArray& payload) { payloads_.append(payload); };
        return o;
    }

    void start(std::optional<DocumentMap> map, std::optional<QString> identifier = QStringLiteral("Muster, Max 01.02.1960"))
    {
        // Has to come before the coroutine is created. A QCoro task starts running at once, and a
        // send that ends without waiting, such as one without a template, sets done_ before
        // emplace returns; a reset afterwards would leave finish() waiting in vain.
        done_ = false;
        task_.emplace(run(map, identifier));
    }

    // Takes its arguments by value, since the coroutine lives on after start() has returned and
    // references to start()'s parameters would dangle.
    QCoro::Task<void> run(std::optional<DocumentMap> map, std::optional<QString> identifier)
    {
        std::map<QString, QString> names;
        names[QStringLiteral("history")] = QStringLiteral("Anamnese");
        names[QStringLiteral("findings")] = QStringLiteral("Befund");
        names[QStringLiteral("diagnosis")] = QStringLiteral("Diagnose");
        WordSendSuccessHook hook = [this](WordSendSuccess success) { successes_.append(success); };
        // Turns null by itself when the page is deleted, which lets the send notice a page that
        // closed while it was waiting.
        QPointer<QWidget> page(page_);
        WordApplyOptions applyOptions = options();
        co_await applyWordTemplate(names, page, map, record(), hook, std::nullopt, identifier,
                                   QStringLiteral("patient-7"), applyOptions);
        // Reached only when the send returns normally. An exception that got out of it would leave
        // done_ false and show up as a failed finish().
        done_ = true;
    }

    bool finish() { return test::waitUntil([this] { return done_; }); }

    // The send does not hand out its dialog, so it is looked for among the top-level windows. It
    // appears after the worker has answered the first pass, hence the waiting. Gives nullptr when
    // none shows up in time.
    WordSendGuardDialog* guard()
    {
        WordSendGuardDialog* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<WordSendGuardDialog*>(widget); dialog && dialog->isVisible()) {
                    found = dialog;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    // Empty for no toast and also for more than one, so a result proves that there was no second
    // notice. Tests that send several times have to clear the cards before each round.
    std::optional<Toast> onlyToast() const
    {
        const auto cards = overlay_->cards();
        if (cards.size() != 1) {
            return std::nullopt;
        }
        return cards.first()->toast();
    }

    void editHistoryInWord()
    {
        const QString text = *word_->text(letter_);
        // The placeholder is ten characters long, which is the at + 10 below.
        const int at = int(text.indexOf(QStringLiteral("[Anamnese]")));
        ASSERT_TRUE(word_->replaceRange(letter_, at, at + 10, QStringLiteral("vom Arzt in Word")));
        // Forgets the edit just made, so that the recorded calls are those of the send.
        word_->clearCalls();
    }

    std::shared_ptr<InMemoryWord> word_;
    std::unique_ptr<WordWorker> worker_;
    std::unique_ptr<QWidget> window_;
    QWidget* page_ = nullptr;
    ToastOverlay* overlay_ = nullptr;
    int letter_ = 0;
    // Grows by one with every pass, so its size tells whether a second pass took place.
    QList<QByteArray> payloads_;
    QList<WordSendSuccess> successes_;
    std::optional<QCoro::Task<void>> task_;
    bool done_ = false;
};

TEST_F(WordTemplateApplyUiTest, WithoutTemplateOrUsablePatientNothingReachesWord)
{
    const AppTranslator tr = AppTranslator::of();
    struct Row {
        std::optional<DocumentMap> map;
        std::optional<QString> identifier;
        QString message;
    };
    // The first row has a usable patient but no map. The others have a map, but a name with a
    // single part, a blank one or none at all, and these three share one message.
    for (const Row& row : {Row{std::nullopt, QStringLiteral("Muster | Max"), tr.translate("wordCom.templateNotApplied")},
                           Row{hnoMap(), QStringLiteral("Muster"), tr.translate("wordCom.invalidPatient")},
                           Row{hnoMap(), QStringLiteral("   "), tr.translate("wordCom.invalidPatient")},
                           Row{hnoMap(), std::nullopt, tr.translate("wordCom.invalidPatient")}}) {
        // Clears the card of the round before, since onlyToast() accepts exactly one.
        for (ToastCard* card : overlay_->cards()) {
            delete card;
        }
        start(row.map, row.identifier);
        ASSERT_TRUE(finish());
        const auto toast = onlyToast();
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->kind, ToastKind::error);
        EXPECT_EQ(toast->title, tr.translate("wordCom.errorTitle"));
        EXPECT_EQ(toast->description, row.message);
        EXPECT_EQ(toast->duration, 6000ms);
    }
    // Checked after the loop, so it holds for the four rows together: the refusal comes before
    // anything is handed to the worker.
    EXPECT_TRUE(word_->calls().isEmpty());
    EXPECT_TRUE(payloads_.isEmpty());
    EXPECT_TRUE(successes_.isEmpty());
}

TEST_F(WordTemplateApplyUiTest, SentLetterFinishesTheSendWithItsCounts)
{
    start(hnoMap());
    ASSERT_TRUE(finish());
    ASSERT_EQ(successes_.size(), 1);
    EXPECT_EQ(successes_[0].patientId, QStringLiteral("patient-7"));
    EXPECT_TRUE(overlay_->cards().isEmpty());  // the send's ending shows it
    // The send itself shows no success toast; it passes the notice along in the report for the
    // receiver to show when its own work is done.
    successes_[0].showNotice();
    const auto toast = onlyToast();
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->kind, ToastKind::success);
    EXPECT_EQ(toast->duration, 4000ms);
    EXPECT_EQ(toast->description, AppTranslator::of().translateWith("wordCom.sent", {{"filled", "3"}, {"skipped", "0"}}));
    // "Ohren: " belongs to the template and stays; just the placeholder after it is replaced.
    EXPECT_TRUE(word_->text(letter_)->contains(QStringLiteral("Ohren: Trommelfell gerötet")));
    // An untouched letter is filled by the guarded pass itself, so there is no second payload.
    ASSERT_EQ(payloads_.size(), 1);
    EXPECT_TRUE(payloads_[0].startsWith(R"({"patient":{"last_name":"Muster","first_name":"Max","date_of_birth":"01.02.1960"},"doc_map":{)"));
    EXPECT_TRUE(payloads_[0].contains(R"(,"guard":true)"));
}

TEST_F(WordTemplateApplyUiTest, CancelledGuardSendsNothingAndSaysNothing)
{
    editHistoryInWord();
    const QString edited = *word_->text(letter_);
    start(hnoMap());
    WordSendGuardDialog* dialog = guard();
    ASSERT_NE(dialog, nullptr);
    // One edited section is enough to bring up the dialog, and it then lists the untouched
    // sections too. These start ticked and the edited one does not, so confirming without a change
    // keeps the edit.
    ASSERT_EQ(dialog->rows().size(), 3);
    EXPECT_FALSE(dialog->rows()[0]->isChecked());  // edited in Word
    EXPECT_TRUE(dialog->rows()[1]->isChecked());
    EXPECT_EQ(dialog->rows()[0]->text(), QStringLiteral("Anamnese"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(finish());
    EXPECT_TRUE(successes_.isEmpty());
    EXPECT_TRUE(overlay_->cards().isEmpty());
    // Also shows that a guarded pass that meets an edit writes nothing before the user has
    // answered.
    EXPECT_EQ(*word_->text(letter_), edited);
    EXPECT_EQ(payloads_.size(), 1);
}

TEST_F(WordTemplateApplyUiTest, GuardChoicesShapeTheSecondPass)
{
    // Allowing every section: the second payload is the first without "guard".
    editHistoryInWord();
    start(hnoMap());
    WordSendGuardDialog* dialog = guard();
    ASSERT_NE(dialog, nullptr);
    // Ticking the edited section allows it to be overwritten, and with that nothing is left out of
    // the send.
    dialog->rows()[0]->setChecked(true);
    QTest::keyClick(dialog, Qt::Key_Enter);
    ASSERT_TRUE(finish());
    ASSERT_EQ(payloads_.size(), 2);
    QByteArray first = payloads_[0];
    // Taking the guard key out of the first payload gives the second exactly, so no "deselected"
    // key is written when every row is ticked.
    first.replace(R"(,"guard":true)", "");
    EXPECT_EQ(payloads_[1], first);
    ASSERT_EQ(successes_.size(), 1);
    EXPECT_FALSE(word_->text(letter_)->contains(QStringLiteral("vom Arzt in Word")));
}

TEST_F(WordTemplateApplyUiTest, KeptEditStaysAndEmptyChoiceCannotConfirm)
{
    editHistoryInWord();
    start(hnoMap());
    WordSendGuardDialog* dialog = guard();
    ASSERT_NE(dialog, nullptr);
    // The edited first row starts unticked, so with these two gone nothing is chosen and there is
    // nothing to confirm.
    dialog->rows()[1]->setChecked(false);
    dialog->rows()[2]->setChecked(false);
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    // Return and the keypad's Enter are different keys in Qt, and neither may get past the
    // disabled button.
    QTest::keyClick(dialog, Qt::Key_Return);
    QTest::keyClick(dialog, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(dialog->isVisible());
    dialog->rows()[2]->setChecked(true);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(finish());
    ASSERT_EQ(payloads_.size(), 2);
    // The names are sorted, findings before history, although the dialog shows history first.
    EXPECT_TRUE(payloads_[1].endsWith(R"(,"deselected":["findings","history"]})"));
    EXPECT_TRUE(word_->text(letter_)->contains(QStringLiteral("vom Arzt in Word")));
    // Word ends a paragraph with \r, so the diagnosis stands in the paragraph after its heading.
    EXPECT_TRUE(word_->text(letter_)->contains(QStringLiteral("Diagnose\rOtitis media")));
    ASSERT_EQ(successes_.size(), 1);
}

TEST_F(WordTemplateApplyUiTest, EachOtherOutcomeHasItsNotice)
{
    const AppTranslator tr = AppTranslator::of();
    struct Row {
        const char* name;
        // Changes the scripted Word or the map just before the send, to bring about the outcome of
        // its row.
        std::function<void(InMemoryWord&, DocumentMap&)> setUp;
        ToastKind kind;
        std::chrono::milliseconds duration;
        QString message;
    };
    // An unknown kind makes a gap unfillable, so the first row has nothing to write. The last two
    // rows are failures and keep their toast for 6000 ms, twice as long as the milder outcomes.
    const std::vector<Row> rows{
        {"nothing to fill", [](InMemoryWord&, DocumentMap& m) { for (auto& g : m.gaps) { g.kind = QStringLiteral("x"); } },
         ToastKind::information, 3000ms, tr.translate("wordCom.noFills")},
        {"rolled back", [](InMemoryWord& w, DocumentMap&) {
             InMemoryWordScript s;
             s.failCallName = QStringLiteral("replaceRange");
             // The first replacement has already reached the letter when the second one fails, so
             // there is something to roll back.
             s.failOccurrence = 2;
             w.setScript(s);
         }, ToastKind::warning, 3000ms, tr.translate("wordCom.rolledBack")},
        {"Word not running", [](InMemoryWord& w, DocumentMap&) { InMemoryWordScript s; s.running = false; w.setScript(s); },
         ToastKind::error, 6000ms, tr.translate("wordCom.noWord")},
        {"other template", [](InMemoryWord&, DocumentMap& m) { m.sourceTemplateFingerprint = QStringLiteral("zz"); },
         ToastKind::error, 6000ms, tr.translate("wordCom.templateMismatch")},
    };
    for (const Row& row : rows) {
        for (ToastCard* card : overlay_->cards()) {
            delete card;
        }
        // Takes away the failure scripted by the row before, which would otherwise spoil this one
        // too.
        word_->setScript({});
        DocumentMap map = hnoMap();
        row.setUp(*word_, map);
        start(map);
        ASSERT_TRUE(finish()) << row.name;
        const auto toast = onlyToast();
        ASSERT_TRUE(toast) << row.name;
        EXPECT_EQ(toast->kind, row.kind) << row.name;
        EXPECT_EQ(toast->duration, row.duration) << row.name;
        EXPECT_EQ(toast->description, row.message) << row.name;
    }
    EXPECT_TRUE(successes_.isEmpty());
}

TEST_F(WordTemplateApplyUiTest, ABrokenOrMissingWordSaysFailed)
{
    // Variant 0 uses the system's own Word access, variant 1 the class that throws. Both end in
    // the general message, unlike an in-memory Word that is not running, which gives
    // wordCom.noWord.
    for (int variant = 0; variant < 2; ++variant) {
        for (ToastCard* card : overlay_->cards()) {
            delete card;
        }
        worker_ = std::make_unique<WordWorker>(variant == 0 ? std::shared_ptr<WordCom>(createSystemWordCom())
                                                            : std::shared_ptr<WordCom>(std::make_shared<ThrowingWord>()));
        start(hnoMap());
        ASSERT_TRUE(finish());
        const auto toast = onlyToast();
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->description, AppTranslator::of().translate("wordCom.failed"));
        EXPECT_EQ(toast->duration, 6000ms);
    }
}

TEST_F(WordTemplateApplyUiTest, APageClosedDuringTheFillStillRecordsTheSend)
{
    // Starts without a permit, so the job below blocks the worker until release() is called.
    QSemaphore gate;
    // Hold the worker so that the page goes while the pass is queued.
    auto blocker = worker_->run([&gate](WordCom&, const QByteArray&) -> std::expected<QByteArray, WordFailure> {
        gate.acquire();
        return QByteArray();
    }, {}, 60s);
    start(hnoMap());
    // The send is waiting behind the blocked job at this point, so the page vanishes in the middle
    // of it.
    delete page_;
    page_ = nullptr;
    gate.release();
    ASSERT_TRUE(finish());
    // The letter was filled although the page is gone, so the send still has to be recorded for
    // the patient.
    ASSERT_EQ(successes_.size(), 1);
    EXPECT_EQ(successes_[0].patientId, QStringLiteral("patient-7"));
    // With no page left the notice stays silent and must not touch the deleted widget.
    successes_[0].showNotice();
    EXPECT_TRUE(overlay_->cards().isEmpty());

    // A failure after the page went shows nothing.
    page_ = new QWidget(window_.get());
    // A child made after its parent was shown stays hidden in Qt until it is shown itself.
    page_->show();
    InMemoryWordScript notRunning;
    notRunning.running = false;
    word_->setScript(notRunning);
    start(hnoMap());
    // This time the page is hidden and not deleted, which is already enough to hold back the error
    // toast.
    page_->hide();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(overlay_->cards().isEmpty());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

TEST(WordApplyAnswerTest, WhatTheWorkerGivesBecomesAnOutcomeAndNothingEscapes)
{
    using Kind = WordWorkerOutcome::Kind;
    struct Row {
        const char* name;
        WordWorkerOutcome outcome;
        WordComSendDisposition disposition;
        std::optional<QString> error;
    };
    // A passed time limit is the one worker problem reported as "busy"; the others become
    // "unexpected", including an answer that is valid JSON but no valid record. The readable row
    // shows that a good answer passes through unchanged, with no error added.
    const std::vector<Row> rows{
        {"limit passed", {Kind::timedOut, {}, {}}, WordComSendDisposition::failed, QStringLiteral("busy")},
        {"cancelled", {Kind::cancelled, {}, {}}, WordComSendDisposition::failed, QStringLiteral("unexpected")},
        {"worker failed", {Kind::failed, {}, wordComUnsupported()}, WordComSendDisposition::failed, QStringLiteral("unexpected")},
        {"not JSON", {Kind::answered, "{\"disposition\":", {}}, WordComSendDisposition::failed, QStringLiteral("unexpected")},
        {"unknown disposition", {Kind::answered, R"({"disposition":"done"})", {}}, WordComSendDisposition::failed,
         QStringLiteral("unexpected")},
        {"count of the wrong type", {Kind::answered, R"({"disposition":"sent","filled_count":"3"})", {}},
         WordComSendDisposition::failed, QStringLiteral("unexpected")},
        {"readable", {Kind::answered, R"({"disposition":"noFills","skipped_count":2})", {}}, WordComSendDisposition::noFills,
         std::nullopt},
    };
    // Has to exist before the loop, as it collects the messages of all rows for the two checks at
    // the end.
    LogCapture log;
    for (const Row& row : rows) {
        const WordTemplateApplyResult result = wordApplyResultOf(row.outcome);
        EXPECT_EQ(result.disposition, row.disposition) << row.name;
        EXPECT_EQ(result.error, row.error) << row.name;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[WORD_SEND] Unreadable Word answer: ")));
    // The log names the kind of failure, while the result carries just "unexpected".
    EXPECT_TRUE(log.contains(QStringLiteral("[WORD_SEND] Word apply failed (UnsupportedOperationError)")));
}

}  // namespace
}  // namespace nuvra
