/*
 * Feeds server texts into a WebSocketCoordinator and checks what arrives in the patient record,
 * the voice mode, session phase and translation holders, the captured log and the rows handed to a
 * fake save. One fixture wires real notifiers and a controller together, so a frame can be
 * followed from raw JSON to the stored row. All tests but the last pass texts straight to
 * handleMessage, mostly with a SessionStamp naming session and patient; the last goes through
 * enqueue and its pacing. The frames of a test act on shared state, so an expectation often
 * depends on the frames sent before it.
 */
#include "recording/websocket_coordinator.h"

#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

// Takes the place of a row store: patient id and row in the order the saves came in, so a test can
// count saves as well as look into them.
struct SavedRows {
    QList<std::pair<QString, json::Object>> rows;
};

// id and row come by value because a coroutine keeps its parameters in its own frame, where a
// reference could dangle after a suspension. sink is a bare pointer and has to outlive the task.
// The result is a success each time, so a save through here does not take the error path.
QCoro::Task<std::expected<void, AppError>> saveInto(SavedRows* sink, QString id, json::Object row)
{
    sink->rows.append({id, row});
    co_return std::expected<void, AppError>{};
}

// GoogleTest builds a new fixture for each test, so record, locks, voice mode and captured logs
// start fresh. State held per process is not covered by that and needs the reset in SetUp.
class WebSocketCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WebSocketCoordinator::resetProcessStateForTesting();
        // Form and controller are told the patient separately and have to agree. The stamp that
        // live() sends is for 42, and its texts are dropped as a patient mismatch as soon as the
        // form shows another id or none.
        form.setPatientId(QStringLiteral("42"));
        controller.onPatientChanged(QStringLiteral("42"));
    }

    // A text as the controller hands it on during session 1 of patient 42.
    void live(const QString& text) { coordinator.handleMessage(text, SessionStamp{1, QStringLiteral("42")}); }

    // A second coordinator over the same notifiers as the fixture's, differing only in its
    // category list. The lambda captures the list by value, since it is kept in the options and
    // may run after this function has returned.
    std::unique_ptr<WebSocketCoordinator> makeCoordinator(std::optional<QStringList> categories)
    {
        WebSocketCoordinatorOptions options;
        options.categoryKeys = [categories] { return categories; };
        return std::make_unique<WebSocketCoordinator>(&controller, &form, &voice, &phase, &translation, options);
    }

    // Declaration order matters from here on: members are built top to bottom and destroyed in
    // reverse. Each notifier stands above those that take its address, and saved outlives the form
    // whose save callback writes into it.
    SavedRows saved;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice{200ms};
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    // With both waits at an hour no timed save falls into a test. A row reaches saved only when a
    // test asks for it through savePatient or flushPendingSave, and a pending save stays pending
    // until then.
    PatientFormNotifier form{&protection, &icd, &voice,
                             PatientFormNotifierOptions{.saveDebounce = 1h,
                                                        .maxSaveWait = 1h,
                                                        .updateRow = [this](QString id, json::Object row) {
                                                            return saveInto(&saved, id, row);
                                                        }}};
    RecordingSessionController controller{&form, &protection, &voice, &phase, &translation};
    // Built with default options, hence without a category list. Tests that need a list or a pace
    // build their own coordinator beside this one.
    WebSocketCoordinator coordinator{&controller, &form, &voice, &phase, &translation};
    LogCapture logs;
};

TEST_F(WebSocketCoordinatorTest, AResultFrameFillsTheRecord)
{
    live(QStringLiteral(
        R"({"transcript":"Guten Tag","temporarytranscript":"und dann","temporaryTranscript":"ignored","history":"Halsschmerzen",)"
        R"("op_indikation":"keine","icd":"```json\n[{\"code\":\"J03.9\",\"description\":\"Tonsillitis\"}]\n```","ebmleistung":"[]",)"
        R"("findings":12,"billing_messages":["03230 braucht 10 Minuten"],"error":null,"zusatz":"x",)"
        R"("icd_provenance":{"J03.9":{"rule":"symptom"}}})"));
    const PatientFormData& record = form.state();
    EXPECT_EQ(record.transcript, QStringLiteral("Guten Tag"));
    // The frame carries this value under two spellings; the all-lower-case key wins over the
    // camel-case one.
    EXPECT_EQ(record.temporaryTranscript, QStringLiteral("und dann"));
    EXPECT_EQ(record.history, QStringLiteral("Halsschmerzen"));
    EXPECT_EQ(record.opIndikation, QStringLiteral("keine"));
    // The code fence and line breaks around the array are stripped, so the field holds plain JSON.
    EXPECT_EQ(record.icd, QStringLiteral(R"([{"code":"J03.9","description":"Tonsillitis"}])"));
    // An empty list sent as the text "[]" is stored as an empty string, not as two brackets.
    EXPECT_EQ(record.ebmleistung, QString());
    // A JSON number is taken over as its text: 12 becomes "12".
    EXPECT_EQ(record.findings, QStringLiteral("12"));
    // The key error is present but null. Its presence is enough to set a message, and as it brings
    // no text the fallback wording is used.
    EXPECT_EQ(record.errorMessage, QStringLiteral("Unknown server error"));
    // Goes into customFields as compact JSON text even without loaded categories, unlike the
    // unknown key zusatz checked next.
    EXPECT_EQ(record.customFields.value(QStringLiteral("billing_messages")).toString(),
              QStringLiteral(R"(["03230 braucht 10 Minuten"])"));
    EXPECT_FALSE(record.customFields.contains(QStringLiteral("zusatz"))) << "not a section without categories";
    // The frame names only the rule; "validator" is filled in on the way to the entry.
    EXPECT_EQ(icd.entries().at(QStringLiteral("J03.9")), (IcdProvenanceEntry{QStringLiteral("validator"), QStringLiteral("symptom")}));
    EXPECT_TRUE(form.hasPendingSave());

    // The next frame clears the error; a malformed provenance keeps the map.
    live(QStringLiteral(R"({"transcript":"Guten Tag, Frau Berger","icd_provenance":"kein json"})"));
    EXPECT_EQ(form.state().errorMessage, QString());
    EXPECT_EQ(icd.entries().size(), 1u);
    EXPECT_TRUE(logs.contains(QStringLiteral("[ICD_PROVENANCE] ignored malformed icd_provenance frame")));

    // The save keeps the running transcript in the stored one.
    await(form.savePatient());
    // ASSERT instead of EXPECT, because the next lines index rows[0] and must not run on an empty
    // list.
    ASSERT_EQ(saved.rows.size(), 1);
    EXPECT_EQ(saved.rows[0].first, QStringLiteral("42"));
    // The row joins transcript and temporary transcript with a line break. "und dann" is still
    // from the first frame: the second did not carry that key and so left it alone.
    EXPECT_EQ(json::textOf(*saved.rows[0].second.find(QStringLiteral("transcript"))),
              QStringLiteral("Guten Tag, Frau Berger\nund dann"));
    EXPECT_EQ(form.state().transcript, QStringLiteral("Guten Tag, Frau Berger")) << "the record itself is unchanged";
}

TEST_F(WebSocketCoordinatorTest, ReportCategoriesDecideWhichKeysAreSections)
{
    auto coordinatorWithCategories = makeCoordinator(
        QStringList{QStringLiteral("history"), QStringLiteral("zusatz"), QStringLiteral("opIndikation")});
    WebSocketCoordinator& withCategories = *coordinatorWithCategories;
    const SessionStamp stamp{1, QStringLiteral("42")};
    withCategories.handleMessage(
        QStringLiteral(R"({"transcript":"t","history":"H","findings":"F","zusatz":"Z","op_indikation":"OP"})"), stamp);
    EXPECT_EQ(form.state().history, QStringLiteral("H"));
    EXPECT_EQ(form.state().findings, QString()) << "not a loaded category";
    // The frame says op_indikation, the list opIndikation: the key is matched to the field's name
    // before the list decides.
    EXPECT_EQ(form.state().opIndikation, QStringLiteral("OP"));
    EXPECT_EQ(form.state().customFields.value(QStringLiteral("zusatz")).toString(), QStringLiteral("Z"));

    // A category frame names the one section it brings. findings is not in the list, so the frame
    // is refused with a log line and the section stays empty.
    withCategories.handleMessage(QStringLiteral(R"({"category":"findings","findings":"F2"})"), stamp);
    EXPECT_EQ(form.state().findings, QString());
    EXPECT_TRUE(logs.contains(QStringLiteral("[WebSocketCoordinator] Category not found in database: findings")));
    withCategories.handleMessage(QStringLiteral(R"({"category":"zusatz","zusatz":"Z2"})"), stamp);
    EXPECT_EQ(form.state().customFields.value(QStringLiteral("zusatz")).toString(), QStringLiteral("Z2"));
    // temporaryTranscript is not among the three listed categories and still gets through, so the
    // list does not hold back the running transcript. The category uses the camel-case name while
    // the value sits under the lower-case key.
    withCategories.handleMessage(QStringLiteral(R"({"category":"temporaryTranscript","temporarytranscript":"läuft"})"), stamp);
    EXPECT_EQ(form.state().temporaryTranscript, QStringLiteral("läuft"));

    // Without categories every category frame merges by the fixed keys.
    live(QStringLiteral(R"({"type":"category","category":"findings","findings":"Rachen gerötet"})"));
    // The same category as the one refused above, but sent through the fixture's coordinator,
    // which has no list. Both write to the same form.
    EXPECT_EQ(form.state().findings, QStringLiteral("Rachen gerötet"));
}

TEST_F(WebSocketCoordinatorTest, LockedSectionsKeepTheDoctorsTextBySource)
{
    // Typing by the doctor is what locks the section; the following frames for history run against
    // this lock.
    form.setSection(QStringLiteral("history"), QStringLiteral("Vom Arzt"), FieldUpdateSource::doctorTyping);
    ASSERT_TRUE(protection.isLocked(QStringLiteral("history")));

    live(QStringLiteral(R"({"history":"Vom Server","findings":"Befund"})"));
    EXPECT_EQ(form.state().history, QStringLiteral("Vom Arzt"));
    EXPECT_EQ(form.state().findings, QStringLiteral("Befund"));
    // The refused text is not lost but kept as a pending AI version beside the doctor's. The lock
    // works per section: findings from the same frame was merged.
    EXPECT_EQ(protection.state().pendingAiVersions.value(QStringLiteral("history")), QStringLiteral("Vom Server"));

    // Surrounding blanks do not count in the comparison: "  Vom Arzt " equals "Vom Arzt", so no
    // differing version is left to offer.
    live(QStringLiteral(R"({"history":"  Vom Arzt "})"));
    EXPECT_FALSE(protection.state().pendingAiVersions.contains(QStringLiteral("history"))) << "same text clears it";

    // The source command writes through the lock and leaves it in place. On diagnosis, which
    // nobody has typed in, it even sets one.
    live(QStringLiteral(R"({"history":"Per Sprachbefehl","source":"command"})"));
    EXPECT_EQ(form.state().history, QStringLiteral("Per Sprachbefehl"));
    EXPECT_TRUE(protection.isLocked(QStringLiteral("history")));
    live(QStringLiteral(R"({"diagnosis":"Tonsillitis","source":"command"})"));
    EXPECT_TRUE(protection.isLocked(QStringLiteral("diagnosis")));

    // regenerate also writes through the lock but, unlike command, takes it away, so history is
    // open to later server texts again.
    live(QStringLiteral(R"({"history":"Neu erzeugt","source":"regenerate"})"));
    EXPECT_EQ(form.state().history, QStringLiteral("Neu erzeugt"));
    EXPECT_FALSE(protection.isLocked(QStringLiteral("history")));

    // A section bound to a quick template takes only fills of its placeholders.
    form.setSection(QStringLiteral("therapy"), QStringLiteral("Ibuprofen [[Dosis]] mg"), FieldUpdateSource::system);
    protection.markTemplateKeys({QStringLiteral("therapy")});
    // This text changes the words around the placeholder, so the guard drops it and the template
    // stays as it was.
    live(QStringLiteral(R"({"therapy":"Paracetamol 500 mg"})"));
    EXPECT_EQ(form.state().therapy, QStringLiteral("Ibuprofen [[Dosis]] mg"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE] merge guard dropped non-marker update for \"therapy\"")));
    // Here "Ibuprofen " and " mg" are untouched and only [[Dosis]] has become [[=400]], which
    // counts as a fill.
    live(QStringLiteral(R"({"therapy":"Ibuprofen [[=400]] mg"})"));
    EXPECT_EQ(form.state().therapy, QStringLiteral("Ibuprofen [[=400]] mg"));
}

TEST_F(WebSocketCoordinatorTest, DuplicatesFiltersAndBadTextsNeverStopTheIntake)
{
    // A copy, so that any change to the form in the loop shows up in the comparison.
    const PatientFormData before = form.state();
    // The texts break off at different stages: blank, not JSON, an array instead of an object, an
    // unknown type, missing or empty content, and a number where voice_mode expects a string. None
    // may change the record or keep the next one from being handled.
    for (const QString& bad : {QStringLiteral(""), QStringLiteral("  "), QStringLiteral("kein json"), QStringLiteral("[1,2]"),
                               QStringLiteral(R"({"type":"unbekannt","x":1})"), QStringLiteral(R"({"type":"voice_attention"})"),
                               QStringLiteral(R"({"type":"transcription","content":""})"),
                               QStringLiteral(R"({"type":"voice_mode","mode":"directed","category":7})"),
                               QStringLiteral(R"({"type":"voice_mode","mode":"directed","patient_id":5})")}) {
        live(bad);
    }
    EXPECT_EQ(form.state(), before) << "nothing merged is lost";
    EXPECT_TRUE(logs.contains(QStringLiteral("[WebSocketCoordinator] Error parsing WebSocket message: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[WebSocketCoordinator] Raw message: kein json...")));
    // The two are the frames with the numeric category and the numeric patient_id; each is caught
    // on its own.
    EXPECT_EQ(logs.count(QStringLiteral("[WebSocketCoordinator] Error handling voice_mode message: ")), 2);
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Skipping empty message #")));
    const QString frame = QStringLiteral(R"({"transcript":"einmal"})");
    live(frame);
    // Changes the record between two identical frames, so that a second merge could show. The log
    // line checked below ties the unchanged text to the duplicate check.
    form.setSection(QStringLiteral("transcript"), QStringLiteral("vom Arzt geändert"), FieldUpdateSource::doctorTyping);
    live(frame);
    EXPECT_EQ(form.state().transcript, QStringLiteral("vom Arzt geändert")) << "the same frame merges once";
    EXPECT_TRUE(logs.contains(QStringLiteral("[WEBSOCKET] Skipping duplicate message. Hash: ")));

    live(QStringLiteral(R"({"type":"voice_mode","mode":"sweep"})"));
    // Puts the mode back, so that sweep can afterwards come only from the second, identical frame.
    voice.reset();
    live(QStringLiteral(R"({"type":"voice_mode","mode":"sweep"})"));
    EXPECT_EQ(voice.state().mode, VoiceMode::sweep) << "voice_mode is never de-duplicated";

    // Another patient's text is dropped, also when it arrives after the switch.
    coordinator.handleMessage(QStringLiteral(R"({"transcript":"von Patient 41"})"), SessionStamp{1, QStringLiteral("41")});
    // The stamp has session 1 like the others; the patient alone, 41 against 42 in the form, gets
    // the text dropped.
    EXPECT_TRUE(logs.contains(QStringLiteral("DROPPING message #")));
    EXPECT_TRUE(logs.contains(QStringLiteral("patient mismatch! Recording for: 41, Form showing: 42")));
    // A text of no recording is dropped while idle; a text that came in during a recording is not.
    coordinator.handleMessage(QStringLiteral(R"({"history":"ohne Sitzung"})"));
    // Without a stamp the current recording state decides, and no recording was started here. The
    // next live() text passes with the controller just as idle, because its stamp says which
    // session it came from.
    EXPECT_TRUE(logs.contains(QStringLiteral("- recording state is idle")));
    EXPECT_EQ(form.state().history, QString());
    live(QStringLiteral(R"({"history":"aus der Sitzung"})"));
    EXPECT_EQ(form.state().history, QStringLiteral("aus der Sitzung"));

    // And the intake goes on.
    live(QStringLiteral(R"({"type":"transcription","content":"weiter"})"));
    // Replaces "vom Arzt geändert" although the doctor typed that: the transcript is not held back
    // the way a locked section such as history is.
    EXPECT_EQ(form.state().transcript, QStringLiteral("weiter"));
}

TEST_F(WebSocketCoordinatorTest, ALateTextNeverFillsTheRecordOfAPatientStillToBeCreated)
{
    // A hotkey import of a new patient: the holder waits for her row while 42's last texts come in.
    form.setPatientId(QString());
    live(QStringLiteral(R"({"transcript":"Pat: Halsschmerzen.","history":"Seit drei Tagen Halsschmerzen."})"));
    // An empty id in the form counts as a mismatch as well; it is not read as a free record that
    // may take any text.
    EXPECT_EQ(form.state(), PatientFormData());
    EXPECT_TRUE(logs.contains(QStringLiteral("patient mismatch! Recording for: 42, Form showing: ")));
    // The new row's id arrives only now. Had the frame above been merged, the flush would write
    // 42's texts under 43.
    form.adoptCreatedPatient(QStringLiteral("43"));
    await(form.flushPendingSave());
    EXPECT_TRUE(saved.rows.isEmpty()) << "nothing of patient 42 is written into the new patient's row";
}

// The backend sends the same texts again for the next consultation: a repeat is dropped only within
// the recording it came in.
TEST_F(WebSocketCoordinatorTest, ARepeatedTextIsDroppedOnlyWithinItsRecordingSession)
{
    const QString frame = QStringLiteral(R"({"transcript":"Pat: Halsschmerzen.","history":"Seit drei Tagen Halsschmerzen."})");
    // One delivery of the same frame: the session and patient in its stamp, and whether it is
    // expected to merge.
    struct Step {
        quint64 session;
        const char* patient;
        bool merged;
    };
    const Step steps[] = {
        {1, "42", true}, {1, "42", false},  // a repeat within the recording
        {2, "42", true}, {2, "42", false},  // a second recording of the same patient
        {3, "43", true}, {3, "43", false},  // the next patient
    };
    for (const Step& step : steps) {
        const QString patient = QString::fromLatin1(step.patient);
        // Form and controller move on only when the patient differs, which happens once, at the
        // fifth step. The third step changes nothing but the session number, so it shows that a
        // new session alone lets the text in again.
        if (form.patientId() != patient) {
            form.setPatientId(patient);
            controller.onPatientChanged(patient);
        }
        // history is emptied and the log cleared before each delivery. Otherwise a text or a skip
        // line left by an earlier step would pass for the result of this one.
        form.setSection(QStringLiteral("history"), QString(), FieldUpdateSource::system);
        logs.clear();
        coordinator.handleMessage(frame, SessionStamp{step.session, patient});
        const QString label = QStringLiteral("session %1, patient %2").arg(step.session).arg(patient);
        EXPECT_EQ(form.state().history, step.merged ? QStringLiteral("Seit drei Tagen Halsschmerzen.") : QString())
            << label.toStdString();
        EXPECT_EQ(logs.contains(QStringLiteral("[WEBSOCKET] Skipping duplicate message. Hash: ")), !step.merged)
            << label.toStdString();
    }
}

TEST_F(WebSocketCoordinatorTest, VoiceModeSessionPhaseAndTranslationReachTheirHolders)
{
    live(QStringLiteral(R"({"type":"voice_mode","mode":"directed","category":"history","patient_id":"42"})"));
    EXPECT_EQ(voice.state(), (VoiceModeState{VoiceMode::directed, QStringLiteral("history")}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[VOICE_MODE] State change: idle → directed(history)")));
    // live() stamps this with 42, so the stamp check lets it through; the patient_id inside the
    // frame is compared separately and gets it dropped.
    live(QStringLiteral(R"({"type":"voice_mode","mode":"editing","patient_id":"41"})"));
    EXPECT_EQ(voice.state().mode, VoiceMode::directed);
    EXPECT_TRUE(logs.contains(QStringLiteral("[WebSocketCoordinator] Dropping voice_mode for patient 41 (current is 42)")));
    live(QStringLiteral(R"({"type":"voice_mode","mode":"category","category":"findings"})"));
    // The mode word "category" ends as idle, while the category sent along is still taken over.
    EXPECT_EQ(voice.state(), (VoiceModeState{VoiceMode::idle, QStringLiteral("findings")}));

    // A sweep that the server never ends is reset by the guard; a newer message cancels it.
    live(QStringLiteral(R"({"type":"voice_mode","mode":"sweep"})"));
    // No frame follows to end the sweep, so the return to idle has to come from the guard's timer
    // and is waited for.
    EXPECT_TRUE(voice.isSweepGuardArmed());
    ASSERT_TRUE(waitUntil([&] { return voice.isIdle(); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("[VOICE_MODE] Sweep guard timeout fired — forcing reset")));
    live(QStringLiteral(R"({"type":"voice_mode","mode":"sweep"})"));
    live(QStringLiteral(R"({"type":"voice_mode","mode":"directed","category":"icd"})"));
    EXPECT_FALSE(voice.isSweepGuardArmed());

    struct PhaseCase {
        const char* text;
        SessionPhase phase;
        std::optional<qint64> elapsed;
    };
    // The elapsed time may be a number or a numeric string: 90 and "91" both count, "bald" gives
    // no value. Phase names are case-sensitive, so "Ending_Soon" falls back to normal, and its 1.5
    // gives no value either.
    const std::vector<PhaseCase> phases = {
        {R"({"type":"session_phase","phase":"ending_soon","source":"duration","elapsed_seconds":90})", SessionPhase::endingSoon, 90},
        {R"({"type":"session_phase","phase":"ending_soon","source":"duration","elapsed_seconds":"91"})", SessionPhase::endingSoon, 91},
        {R"({"type":"session_phase","phase":"ending_soon","elapsed_seconds":"bald"})", SessionPhase::endingSoon, std::nullopt},
        {R"({"type":"session_phase","phase":"Ending_Soon","elapsed_seconds":1.5})", SessionPhase::normal, std::nullopt},
    };
    for (const PhaseCase& c : phases) {
        live(QString::fromUtf8(c.text));
        EXPECT_EQ(phase.state().phase, c.phase) << c.text;
        EXPECT_EQ(phase.state().elapsedSeconds, c.elapsed) << c.text;
    }
    phase.dismissWrapUpToast();
    live(QStringLiteral(R"({"type":"session_phase","phase":"normal"})"));
    EXPECT_TRUE(phase.state().wrapUpToastDismissed) << "a phase change keeps what the doctor closed";

    live(QStringLiteral(R"({"type":"translation_state","state":"unavailable"})"));
    EXPECT_TRUE(translation.state().unavailable);
    live(QStringLiteral(R"({"type":"translation_state","state":"whatever"})"));
    // An unknown state word clears the flag instead of leaving it as it was.
    EXPECT_FALSE(translation.state().unavailable);
    live(QStringLiteral(R"({"type":"translation_update","final":"Ich habe Schmerzen.","language":"tr",)"
                        R"("turns":[{"start_ms":4200.7,"source":"tr","target":"de","original":"Ağrım var.","text":"Ich habe Schmerzen."},3]})"));
    // The turns array holds one object and the bare number 3; the number is skipped without
    // spoiling the rest of the frame.
    ASSERT_EQ(translation.state().turns.size(), 1);
    // Fractions are cut off, not rounded: 4200.7 gives 4200, where rounding would give 4201.
    EXPECT_EQ(translation.state().turns[0].startMs, 4200);
    // The frame names only the source language at its top level, yet its final text is found in
    // the channel of the target language, de.
    EXPECT_EQ(translation.state().channels.value(QStringLiteral("de")).finalText, QStringLiteral("Ich habe Schmerzen."));
    EXPECT_EQ(translation.state().channels.value(QStringLiteral("de")).sourceLanguage, QStringLiteral("tr"));
}

TEST_F(WebSocketCoordinatorTest, TheQueueHandsOnOneTextPerPaceInOrder)
{
    // The coordinator's own clock, read last when it takes a text on: the record changes with the
    // time its handling started, whatever the machine's load adds before the change shows.
    QElapsedTimer timer;
    timer.start();
    qint64 lastRead = -1;
    WebSocketCoordinatorOptions options;
    options.pace = 30ms;
    // Stores and returns the reading in one step. The lambda refers to timer and lastRead, which
    // are declared before paced and so outlive it.
    options.nowMs = [&] { return lastRead = timer.elapsed(); };
    WebSocketCoordinator paced(&controller, &form, &voice, &phase, &translation, options);
    QList<qint64> handledAt;
    // Has to be connected before the first enqueue, since that call already merges a text. One
    // entry per merged text is expected, four in all.
    QObject::connect(&form, &PatientFormNotifier::changed, &form, [&] { handledAt.append(lastRead); });
    const SessionStamp stamp{1, QStringLiteral("42")};
    // The four texts go in back to back. The first is handled inside its own enqueue call, which
    // leaves three in the queue.
    for (int i = 0; i < 4; ++i) {
        paced.enqueue(QStringLiteral(R"({"transcript":"Teil %1"})").arg(i), stamp);
    }
    EXPECT_EQ(form.state().transcript, QStringLiteral("Teil 0")) << "the first goes on at once";
    EXPECT_EQ(paced.queueSize(), 3);
    // Waits for the draining to end as well as for an empty queue, so the last text is merged
    // before the record is read.
    ASSERT_TRUE(waitUntil([&] { return paced.queueSize() == 0 && !paced.isDraining(); }));
    EXPECT_EQ(form.state().transcript, QStringLiteral("Teil 3"));
    ASSERT_EQ(handledAt.size(), 4);
    // Four times give three gaps, hence the start at 1. Only the lower bound is checked: a loaded
    // machine may stretch a gap, but none may fall below the pace of 30 ms.
    for (int i = 1; i < handledAt.size(); ++i) {
        EXPECT_GE(handledAt[i] - handledAt[i - 1], 30) << i;
    }
}

}  // namespace
