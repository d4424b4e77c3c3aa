/*
 * Drives the patient form's holder against fake row updaters and checks when, under which id and
 * with what text a record is saved. An edit through setSection schedules a debounced save; a
 * patient switch, savePatient or flushPendingSave sends the record without that wait, and a record
 * whose save failed stays in memory for a retry. Field locks, code provenance and voice state live
 * in companions passed to the holder's constructor. Timing is real, so the tests pump the event
 * loop and pick waits that keep unrelated timers out of the result.
 */
#include "record/patient_form_notifier.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/record_providers.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Records every row written; a write may be held until released, or fail.
struct RowSink : QObject {
    struct Write {
        QString patientId;
        json::Object row;
        // Gives an empty string for a missing column and for a value that is not text, so an empty
        // result does not prove that the column was written.
        QString text(const QString& column) const
        {
            const json::Value* v = row.find(column);
            const auto* s = v ? std::get_if<QString>(&v->storage()) : nullptr;
            return s ? *s : QString();
        }
    };
    std::vector<Write> writes;
    bool hold = false;
    // Number of writes allowed to end while hold is set: write i ends once released is greater
    // than i, so 1 frees the first write and 2 also the second.
    int released = 0;
    std::optional<AppError> failure;

    // The returned function keeps a pointer to this sink, so the sink has to outlive each notifier
    // that was given it.
    PatientRowUpdater updater()
    {
        return [this](QString id, json::Object row) -> QCoro::Task<std::expected<void, AppError>> {
            return run(id, std::move(row));
        };
    }
    QCoro::Task<std::expected<void, AppError>> run(QString id, json::Object row)
    {
        const size_t index = writes.size();
        // The row is recorded before any waiting, so a test can see that a write has started while
        // it is still held.
        writes.push_back({id, std::move(row)});
        while (hold && released <= int(index))
            co_await QCoro::sleepFor(1ms);
        if (failure)
            co_return std::unexpected(*failure);
        co_return std::expected<void, AppError>{};
    }
};

class PatientFormNotifierTest : public ::testing::Test {
protected:
    PatientFormNotifierTest()
        : notifier(&protection, &icd, &voice,
                   PatientFormNotifierOptions{.saveDebounce = 20ms, .maxSaveWait = 10s, .updateRow = sink.updater()})
    {
    }
    std::unique_ptr<PatientFormNotifier> make(std::chrono::milliseconds debounce, std::chrono::milliseconds maxWait)
    {
        return std::make_unique<PatientFormNotifier>(
            &protection, &icd, &voice,
            PatientFormNotifierOptions{.saveDebounce = debounce, .maxSaveWait = maxWait, .updateRow = sink.updater()});
    }

    // Declared before the notifier, which takes the updater and the companions' addresses in its
    // constructor. Members are destroyed in reverse order, so the notifier goes first, while
    // everything it points to still exists.
    RowSink sink;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    PatientFormNotifier notifier;
};

// A lock depends on source, text and section. Typing locks when the text changes, a spoken
// correction even when it does not, while aiAccept and system updates leave the section open.
TEST_F(PatientFormNotifierTest, locksBySource) {
    notifier.setPatientId("7");
    notifier.setSection("history", "", FieldUpdateSource::doctorTyping);
    EXPECT_FALSE(protection.isLocked("history")) << "the same text does not lock";
    notifier.setSection("history", "", FieldUpdateSource::voiceCorrection);
    EXPECT_TRUE(protection.isLocked("history")) << "a spoken correction always locks";
    notifier.setSection("findings", "neu", FieldUpdateSource::aiAccept);
    notifier.setSection("diagnosis", "neu", FieldUpdateSource::system);
    EXPECT_FALSE(protection.isLocked("findings"));
    EXPECT_FALSE(protection.isLocked("diagnosis"));
    notifier.setSection("transcript", "x", FieldUpdateSource::doctorTyping);
    EXPECT_FALSE(protection.isLocked("transcript"));
    protection.markTemplateKeys({"therapy"});
    notifier.setSection("therapy", "y", FieldUpdateSource::voiceCorrection);
    EXPECT_FALSE(protection.isLocked("therapy")) << "template keys never lock";
    notifier.setSection("roentgen", "z", FieldUpdateSource::doctorTyping);
    EXPECT_TRUE(protection.isLocked("roentgen"));

    // A key with no section of its own lands in customFields. The copy taken beforehand has to
    // stay empty, so whoever holds an older state does not see later edits.
    const QJsonObject before = notifier.state().customFields;
    notifier.setSection("report_email_meta", "m", FieldUpdateSource::system);
    EXPECT_EQ(notifier.state().customFields.value("report_email_meta").toString(), QStringLiteral("m"));
    EXPECT_TRUE(before.isEmpty()) << "the old record's map is not changed";
    notifier.setSection("errorMessage", "", FieldUpdateSource::system);
    EXPECT_EQ(notifier.state().customFields.size(), 1);
}

TEST_F(PatientFormNotifierTest, aBurstSavesOnceWithTheLastText) {
    notifier.setPatientId("7");
    // The loop does not return to the event loop, so the 20 ms timer cannot fire between two
    // edits; the text that remains is 999.
    for (int i = 0; i < 1000; ++i)
        notifier.setSection("history", QString::number(i), FieldUpdateSource::doctorTyping);
    ASSERT_TRUE(test::waitUntil([&] { return !sink.writes.empty(); }));
    test::spinFor(60ms);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].patientId, QStringLiteral("7"));
    EXPECT_EQ(sink.writes[0].text("history"), QStringLiteral("999"));
    EXPECT_FALSE(sink.writes[0].text("updated_at").isEmpty());
}

TEST_F(PatientFormNotifierTest, aSteadyStreamStillSavesWithinTheMaximumWait) {
    // With a debounce of one hour, the 30 ms maximum wait is the timer that has to bring the save.
    auto live = make(1h, 30ms);
    live->setPatientId("7");
    for (int i = 0; i < 200 && sink.writes.empty(); ++i) {
        live->setSection("transcript", "Satz", FieldUpdateSource::system);
        live->setSection("temporaryTranscript", QString::number(i), FieldUpdateSource::system);
        test::spinFor(5ms);
    }
    ASSERT_FALSE(sink.writes.empty()) << "frames that keep restarting the debounce must not starve the save";
    EXPECT_TRUE(sink.writes[0].text("transcript").startsWith("Satz\n")) << "the live tail is folded into the transcript";
}

TEST_F(PatientFormNotifierTest, aSwitchSavesTheOldRecordUnderTheOldId) {
    notifier.setPatientId("A");
    notifier.setSection("history", "für A", FieldUpdateSource::doctorTyping);
    // The switch comes before the debounce has fired, so A's edit has to be taken along with A's
    // id before the state is emptied for B.
    notifier.setPatientId("B");
    EXPECT_TRUE(notifier.state() == PatientFormData());
    EXPECT_FALSE(protection.isLocked("history"));
    ASSERT_TRUE(test::waitUntil([&] { return !sink.writes.empty(); }));
    // Waits past the debounce to show that neither A's old timer nor the empty record of B adds a
    // write.
    test::spinFor(60ms);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].patientId, QStringLiteral("A"));
    EXPECT_EQ(sink.writes[0].text("history"), QStringLiteral("für A"));

    // The same id again keeps the pending save and the record.
    notifier.setSection("history", "für B", FieldUpdateSource::doctorTyping);
    notifier.setPatientId("B");
    EXPECT_TRUE(notifier.hasPendingSave());
    EXPECT_EQ(notifier.state().history, QStringLiteral("für B"));
}

// Whether an empty record is written depends on what was there before: a fresh patient's is
// skipped, but emptying a record that had text has to reach the row.
TEST_F(PatientFormNotifierTest, clearingEverythingIsSavedOnceSomethingWasStored) {
    notifier.setPatientId("7");
    notifier.setSection("history", "", FieldUpdateSource::doctorTyping);
    test::await(notifier.savePatient());
    EXPECT_TRUE(sink.writes.empty()) << "an empty record of a fresh patient is not written";

    notifier.loadFromRow(QJsonObject{{"history", "alt"}, {"vorderabschnitt", "Linse klar"}});
    test::await(notifier.savePatient());
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].text("vorderabschnitt"), QStringLiteral("Linse klar"));

    notifier.setSection("history", "", FieldUpdateSource::doctorTyping);
    notifier.setSection("vorderabschnitt", "", FieldUpdateSource::doctorTyping);
    test::await(notifier.savePatient());
    ASSERT_EQ(sink.writes.size(), 2u) << "cleared text must not come back on the next load";
    // An absent column would read as empty here too; the count of two writes above is what shows
    // that the cleared record went out.
    EXPECT_EQ(sink.writes[1].text("history"), QString());
    EXPECT_EQ(sink.writes[1].text("vorderabschnitt"), QString());
}

TEST_F(PatientFormNotifierTest, aFailedSaveKeepsTheRecordAndRetriesOnTheNextChange) {
    sink.failure = AppError::database("500", "boom");
    notifier.setPatientId("7");
    notifier.setSection("findings", "wichtig", FieldUpdateSource::doctorTyping);
    test::await(notifier.savePatient());
    EXPECT_TRUE(notifier.lastSaveFailed());
    EXPECT_TRUE(notifier.hasUnsavedChanges());
    EXPECT_EQ(notifier.state().findings, QStringLiteral("wichtig"));
    EXPECT_EQ(notifier.state().errorMessage, QString())
        << "the page shows the failure in the doctor's language";

    sink.failure.reset();
    // The change touches another section, yet the next write has to carry the findings that failed
    // before.
    notifier.setSection("errorMessage", "", FieldUpdateSource::system);
    ASSERT_TRUE(test::waitUntil([&] { return sink.writes.size() == 2; }));
    EXPECT_EQ(sink.writes[1].text("findings"), QStringLiteral("wichtig"));
    EXPECT_FALSE(notifier.lastSaveFailed());
    EXPECT_FALSE(notifier.hasUnsavedChanges());
}

// Writes refused until `failures` attempts have failed; the time of every attempt is kept.
struct FlakyRows {
    // Compared with the total number of attempts, not with those made since it was set: after two
    // attempts, a value of 3 refuses just the third.
    int failures = 0;
    std::chrono::milliseconds delay{0};                 // before each answer
    std::vector<std::pair<QString, QString>> attempts;  // patient id, findings
    std::vector<qint64> at;
    QElapsedTimer clock;
    // Starts the clock, so the times in at count from this call. A second call on the same rows
    // would restart it.
    PatientRowUpdater updater()
    {
        clock.start();
        // This lambda is no coroutine: it records the attempt at once and settles its refusal and
        // delay. Both go to the inner coroutine as parameters, which live in its frame, so later
        // changes to failures or delay do not reach an answer still on its way.
        return [this](QString id, json::Object row) -> QCoro::Task<std::expected<void, AppError>> {
            const json::Value* findings = row.find("findings");
            const auto* text = findings ? std::get_if<QString>(&findings->storage()) : nullptr;
            attempts.push_back({id, text ? *text : QString()});
            at.push_back(clock.elapsed());
            // The current attempt is already counted: with failures at 5, attempts 1 to 5 are
            // refused and the sixth is accepted.
            const bool refuse = int(attempts.size()) <= failures;
            return [](bool refused,
                      std::chrono::milliseconds wait) -> QCoro::Task<std::expected<void, AppError>> {
                if (wait.count() > 0)
                    co_await QCoro::sleepFor(wait);
                if (refused)
                    co_return std::unexpected(AppError::database("500", "unavailable"));
                co_return std::expected<void, AppError>{};
            }(refuse, delay);
        };
    }
};

class PatientFormRetryTest : public ::testing::Test {
protected:
    // The holder points to the fixture's rows and companions and is local to each test, so it is
    // destroyed before them. Passing one hour for both waits keeps its own retries out of a test.
    std::unique_ptr<PatientFormNotifier> make(std::chrono::milliseconds first, std::chrono::milliseconds max)
    {
        return std::make_unique<PatientFormNotifier>(&protection, &icd, &voice,
                                                     PatientFormNotifierOptions{.saveDebounce = 10ms,
                                                                                .maxSaveWait = 10s,
                                                                                .updateRow = rows.updater(),
                                                                                .retryFirstWait = first,
                                                                                .retryMaxWait = max});
    }
    FlakyRows rows;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
};

TEST_F(PatientFormRetryTest, aFailedSaveIsWrittenAgainOnItsOwnWaitingTwiceAsLongEachTime)
{
    rows.failures = 5;
    auto holder = make(40ms, 160ms);
    holder->setPatientId("7");
    holder->setSection("findings", "Trommelfell intakt", FieldUpdateSource::doctorTyping);
    ASSERT_TRUE(test::waitUntil([&] { return rows.attempts.size() == 6; }, 5s));
    test::spinFor(30ms);
    EXPECT_FALSE(holder->lastSaveFailed());
    EXPECT_FALSE(holder->hasUnsavedChanges());
    EXPECT_EQ(rows.attempts.size(), 6u) << "no write after the one that succeeded";
    // Waits of 40, 80, 160 and then 160 ms (the cap) between the attempts: each at least that long,
    // and the capped ones well short of another doubling.
    const std::vector<qint64> expected{40, 80, 160, 160, 160};
    // Gap i lies between attempt i and the next one. A tenth is allowed for timers that fire
    // early, so the 40 ms wait passes from 36 ms on; the capped gaps must stay under 300 ms, since
    // another doubling would give 320 ms.
    for (size_t i = 0; i < expected.size(); ++i) {
        const qint64 gap = rows.at[i + 1] - rows.at[i];
        EXPECT_GE(gap, expected[i] * 9 / 10) << "wait " << i;
        if (i >= 2) {
            EXPECT_LT(gap, 300) << "wait " << i;
        }
    }
    for (const auto& [id, findings] : rows.attempts) {
        EXPECT_EQ(id, QStringLiteral("7"));
        EXPECT_EQ(findings, QStringLiteral("Trommelfell intakt"));
    }
}

TEST_F(PatientFormRetryTest, aFlushWritesARecordWhoseSaveFailedAndOneLeftBehindByASwitch)
{
    rows.failures = 1;
    auto holder = make(1h, 1h);
    holder->setPatientId("A");
    holder->setSection("findings", "für A", FieldUpdateSource::doctorTyping);
    test::await(holder->savePatient());
    ASSERT_TRUE(holder->lastSaveFailed());
    EXPECT_FALSE(holder->hasPendingSave()) << "no timer runs: only the flush can write it now";
    // The flush must look for unsaved text and not just for a pending save, or A's record would
    // stay behind.
    test::await(holder->flushPendingSave());
    ASSERT_EQ(rows.attempts.size(), 2u);
    EXPECT_EQ(rows.attempts[1], (std::pair<QString, QString>{"A", "für A"}));
    EXPECT_FALSE(holder->lastSaveFailed());
    EXPECT_FALSE(holder->hasUnsavedChanges());

    // Leaving A while its save fails keeps A's record apart, not on screen.
    rows.failures = 3;
    // Two attempts have been made, so the limit of 3 refuses just the write caused by the switch;
    // attempts 4 and 5 get through.
    holder->setSection("findings", "für A, mehr", FieldUpdateSource::doctorTyping);
    holder->setPatientId("B");
    ASSERT_TRUE(test::waitUntil([&] { return rows.attempts.size() == 3; }));
    test::spinFor(10ms);
    EXPECT_EQ(holder->state(), PatientFormData());
    // The flag speaks for the record on screen, which is B's; A's failure shows up in the unsaved
    // count instead.
    EXPECT_FALSE(holder->lastSaveFailed());
    EXPECT_EQ(holder->unsavedRecordCount(), 1);
    holder->setSection("findings", "für B", FieldUpdateSource::doctorTyping);

    test::await(holder->flushPendingSave());
    EXPECT_EQ(holder->unsavedRecordCount(), 0);
    ASSERT_EQ(rows.attempts.size(), 5u);
    // Keeps the last text per patient, because the order of the two flushed writes is left open.
    std::map<QString, QString> last;
    for (const auto& [id, findings] : rows.attempts)
        last[id] = findings;
    EXPECT_EQ(last, (std::map<QString, QString>{{"A", "für A, mehr"}, {"B", "für B"}}));
}

TEST_F(PatientFormRetryTest, returningToAPatientWhoseSaveFailedShowsTheUnsavedRecord)
{
    rows.failures = 100;
    auto holder = make(1h, 1h);
    holder->setPatientId("A");
    holder->loadStoredRow(QJsonObject{{"findings", "alt"}});
    EXPECT_FALSE(holder->hasUnsavedChanges()) << "what was loaded is stored";
    holder->setSection("findings", "alt und neu", FieldUpdateSource::doctorTyping);
    holder->setPatientId("B");
    // The count includes a write still on its way, so the test also waits for isSaving to end; by
    // then A's write has been refused.
    ASSERT_TRUE(test::waitUntil([&] { return holder->unsavedRecordCount() == 1 && !holder->isSaving(); }));

    // Coming back restores the kept text together with its failed and unsaved state, instead of
    // starting with an empty record.
    holder->setPatientId("A");
    EXPECT_EQ(holder->state().findings, QStringLiteral("alt und neu"));
    EXPECT_TRUE(holder->hasUnsavedChanges()) << "a load must not replace it";
    EXPECT_TRUE(holder->lastSaveFailed());

    rows.failures = 0;
    test::await(holder->flushPendingSave());
    EXPECT_FALSE(holder->hasUnsavedChanges());
    EXPECT_EQ(rows.attempts.back(), (std::pair<QString, QString>{"A", "alt und neu"}));
}

TEST_F(PatientFormRetryTest, aCreatedPatientTakesTheRecordTypedWhileItsRowWasMade)
{
    auto holder = make(1h, 1h);
    // With an empty id there is no row to write to: the text is kept and counted as unsaved, and
    // savePatient returns without an attempt.
    holder->setPatientId("");
    holder->setSection("findings", "vor dem Anlegen", FieldUpdateSource::doctorTyping);
    test::await(holder->savePatient());
    EXPECT_TRUE(rows.attempts.empty()) << "no row to write to yet";
    EXPECT_TRUE(holder->hasUnsavedChanges());
    EXPECT_EQ(holder->unsavedRecordCount(), 1);

    // Gives the new id to the record on screen, whereas a switch through setPatientId would have
    // put another record in its place.
    holder->adoptCreatedPatient("900");
    EXPECT_EQ(holder->state().findings, QStringLiteral("vor dem Anlegen"));
    test::await(holder->flushPendingSave());
    ASSERT_EQ(rows.attempts.size(), 1u);
    EXPECT_EQ(rows.attempts[0], (std::pair<QString, QString>{"900", "vor dem Anlegen"}));
    EXPECT_FALSE(holder->hasUnsavedChanges());
}

TEST_F(PatientFormRetryTest, aRecordOnItsWayToTheRowStaysUnsavedUntilItsWriteEnds)
{
    rows.failures = 1;
    rows.delay = 20ms;
    auto holder = make(1h, 1h);
    holder->setPatientId("A");
    holder->setSection("findings", "für A", FieldUpdateSource::doctorTyping);
    holder->setPatientId("B");
    // What a closing window asks about while A's write is still out: A may yet be lost.
    EXPECT_EQ(holder->unsavedRecordCount(), 1);
    EXPECT_EQ(holder->unsavedPatientIds(), QStringList{"A"});
    ASSERT_TRUE(test::waitUntil([&] { return !holder->isSaving(); }));
    ASSERT_EQ(holder->unsavedRecordCount(), 1) << "the failed write keeps A apart";

    // A retry takes A out of the kept records; it is still unsaved until that write ends.
    auto retry = holder->flushPendingSave();
    // A QCoro task starts running as soon as it is called, so the write is out before anything is
    // awaited.
    EXPECT_TRUE(holder->isSaving());
    EXPECT_EQ(holder->unsavedPatientIds(), QStringList{"A"});
    test::await(std::move(retry));
    EXPECT_EQ(holder->unsavedRecordCount(), 0);
    EXPECT_EQ(rows.attempts.back(), (std::pair<QString, QString>{"A", "für A"}));
}

TEST_F(PatientFormRetryTest, signOutDropsEveryRecordAndKeepsNoLateFailure)
{
    rows.failures = 100;
    rows.delay = 15ms;
    auto holder = make(20ms, 20ms);
    holder->setPatientId("A");
    holder->setSection("findings", "für A", FieldUpdateSource::doctorTyping);
    holder->setPatientId("B");
    holder->setSection("findings", "für B", FieldUpdateSource::doctorTyping);
    test::await(holder->flushPendingSave());
    ASSERT_EQ(holder->unsavedRecordCount(), 2);
    holder->setSection("findings", "für B, noch einmal", FieldUpdateSource::doctorTyping);
    // Started but not awaited: with the 15 ms delay, its refusal arrives after the sign-out and
    // must not bring B's record back.
    auto late = holder->savePatient();

    LogCapture logs;
    // B has an unsaved record and a write on its way but counts once, so the log speaks of 2
    // records, A and B.
    holder->clearForSignOut();
    EXPECT_TRUE(holder->isSaving()) << "the last write is still on its way";
    test::await(std::move(late));
    EXPECT_TRUE(
        logs.contains("[PATIENT_SAVE] Sign-out drops 2 documentation records that could not be saved"));
    EXPECT_EQ(holder->state(), PatientFormData());
    EXPECT_TRUE(holder->patientId().isEmpty());
    EXPECT_EQ(holder->unsavedRecordCount(), 0);
    const size_t attempts = rows.attempts.size();
    // Four times the 20 ms retry wait, so a leftover retry timer would show as a further attempt.
    test::spinFor(80ms);
    EXPECT_EQ(rows.attempts.size(), attempts) << "nothing of the signed-out user is tried again";
    // Each text typed in this test contains this word, so a match would mean that patient text had
    // reached the log.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains("für")) << line.toStdString();
}

TEST_F(PatientFormNotifierTest, writesGoOutInOrderAndAFlushWaitsForThem) {
    sink.hold = true;
    notifier.setPatientId("7");
    notifier.setSection("history", "eins", FieldUpdateSource::doctorTyping);
    auto first = notifier.savePatient();
    notifier.setSection("history", "zwei", FieldUpdateSource::doctorTyping);
    auto second = notifier.savePatient();
    test::spinFor(10ms);
    EXPECT_EQ(sink.writes.size(), 1u) << "the second write waits for the first";
    bool flushed = false;
    // The coroutine takes its objects as parameters, not captures, because the lambda is gone
    // after this statement while the coroutine is still waiting. Dropping the returned task does
    // not stop it.
    [](PatientFormNotifier& n, bool& done) -> QCoro::Task<void> {
        co_await n.flushPendingSave();
        done = true;
    }(notifier, flushed);
    // Ends the first write, after which the second can begin. The flush must go on waiting, as the
    // second needs released to be 2.
    sink.released = 1;
    ASSERT_TRUE(test::waitUntil([&] { return sink.writes.size() == 2; }));
    EXPECT_FALSE(flushed);
    sink.released = 2;
    ASSERT_TRUE(test::waitUntil([&] { return flushed; }));
    EXPECT_EQ(sink.writes[1].text("history"), QStringLiteral("zwei"));
    test::await(std::move(first));
    test::await(std::move(second));
}

// An accepted regeneration replaces the doctor's text and lifts the lock, so it is refused unless
// the patient matches and the answer holds the requested field.
TEST_F(PatientFormNotifierTest, regenerationsAndServerMerges) {
    LogCapture logs;
    notifier.setPatientId("7");
    notifier.setSection("opIndikation", "Doktor", FieldUpdateSource::doctorTyping);
    EXPECT_TRUE(protection.isLocked("opIndikation"));

    EXPECT_FALSE(notifier.acceptRegenerated("opIndikation", {{"op_indikation", "neu"}}, "8"));
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] regenerate discarded - patient changed (now "7", requested for "8"))"));
    // The request matches the current patient, but the answer itself names patient 9, which is
    // enough to discard it.
    EXPECT_FALSE(notifier.acceptRegenerated("opIndikation", {{"op_indikation", "neu"}, {"patientID", "9"}}, "7"));
    EXPECT_FALSE(notifier.acceptRegenerated("history", {{"op_indikation", "neu"}}, "7"));
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] regenerate for "history" returned no such field - keeping the doctor version)"));
    EXPECT_EQ(notifier.state().opIndikation, QStringLiteral("Doktor"));

    // The section opIndikation is looked up in the answer as op_indikation. A null for another
    // field does not stand in the way.
    EXPECT_TRUE(notifier.acceptRegenerated("opIndikation", {{"op_indikation", "neu"}, {"findings", QJsonValue()}}, "7"));
    EXPECT_EQ(notifier.state().opIndikation, QStringLiteral("neu"));
    EXPECT_FALSE(protection.isLocked("opIndikation"));

    // A late answer after a switch changes nothing for the new patient.
    notifier.setPatientId("8");
    EXPECT_FALSE(notifier.acceptRegenerated("history", {{"history", "für 7"}}, "7"));
    EXPECT_EQ(notifier.state().history, QString());

    // An array cannot serve as the custom field map and is dropped, yet the logged number of 2
    // still counts its key.
    notifier.mergeServerFields({{"custom_fields", QJsonArray{1}}, {"augenhintergrund", "Fundus"}});
    EXPECT_TRUE(notifier.state().customFields.isEmpty());
    EXPECT_EQ(notifier.state().augenhintergrund, QStringLiteral("Fundus"));
    EXPECT_TRUE(logs.contains("[PATIENT_FORM_SERVICE] Merged 2 fields, scheduling save"));
}

TEST_F(PatientFormNotifierTest, sweepParksDifferingServerTextAndAcceptTakesIt) {
    LogCapture logs;
    notifier.setPatientId("7");
    notifier.setSection("history", "Doktor", FieldUpdateSource::doctorTyping);
    notifier.setSection("findings", "Befund", FieldUpdateSource::doctorTyping);
    QMap<QString, QString> texts{{"history", "Server"}, {"findings", "  Befund \n"}, {"therapy", "frei"}};
    QMap<QString, QJsonValue> others;
    // Works on texts in place: locked sections are taken out, and what remains may be merged. The
    // history text differs and is parked; the findings text equals the doctor's apart from outer
    // whitespace, so it is dropped without being parked.
    protection.sweepServerUpdate({"history", "findings", "therapy"}, texts, others, notifier.state());
    EXPECT_EQ(texts.keys(), QStringList{"therapy"}) << "locked sections leave the merge";
    EXPECT_EQ(protection.state().pendingAiVersions, (QMap<QString, QString>{{"history", "Server"}}));

    // The parked text goes into the notifier's record, and both the lock and the parked entry
    // disappear.
    protection.acceptAiVersion(notifier, "history");
    EXPECT_EQ(notifier.state().history, QStringLiteral("Server"));
    EXPECT_FALSE(protection.isLocked("history"));
    EXPECT_TRUE(protection.state().pendingAiVersions.isEmpty());
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] accept AI version for "history")"));

    // Findings is still locked from the typing above, so this different text is parked; unlocking
    // then throws it away.
    QMap<QString, QString> again{{"findings", "anders"}};
    protection.sweepServerUpdate({"findings"}, again, others, notifier.state());
    protection.unlock("findings");
    EXPECT_TRUE(protection.state().pendingAiVersions.isEmpty());
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] unlock "findings")"));

    notifier.setSection("rezept", "R", FieldUpdateSource::doctorTyping);
    protection.markTemplateKeys({"rezept", "icd"});
    EXPECT_FALSE(protection.isLocked("rezept"));
    EXPECT_EQ(protection.state().templateGuardKeys, (QSet<QString>{"rezept", "icd"}));
    notifier.reset();
    EXPECT_TRUE(protection.state().isEmpty());
    EXPECT_TRUE(notifier.patientId().isEmpty());
}

TEST(PatientFormProvidersTest, theContainerBuildsTheHolderWithItsCompanions) {
    GlobalProviderContainer container;
    PatientFormNotifier* holder = PatientFormNotifier::of(container);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->fieldProtection(), container.read<FieldProtection>(providers::fieldProtection));
    // Both companions are filled before the ids change, so the empty result below shows that the
    // holder clears the same instances the container hands out.
    container.read<IcdProvenanceNotifier>(providers::icdProvenance)
        ->applyFrame(nuvra::json::parse(R"({"J01.9":{"rule":"r","source":"live"}})").value());
    container.read<VoiceModeNotifier>(providers::voiceMode)->setMode(QStringLiteral("history"), VoiceMode::directed);
    holder->setPatientId("1");
    holder->setPatientId("2");
    EXPECT_TRUE(container.read<IcdProvenanceNotifier>(providers::icdProvenance)->entries().empty());
    EXPECT_TRUE(container.read<VoiceModeNotifier>(providers::voiceMode)->isIdle());
}

}  // namespace
}  // namespace nuvra
