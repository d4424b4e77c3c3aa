/*
 * Tests the conversation page and the parts around it, from small to large: texts, view state and
 * translation binding without a page, then the recording controller, the audio cue, the whole page
 * against loopback backends, and finally live messages through a provider container. The page
 * fixture joins ConversationBench with TestAudioRecording; its tests prepare rows and faults in
 * the hosted tables, drive the widgets and read the result from the shared notifiers, the rows or
 * the log. Most work behind the page is asynchronous, so tests wait for a condition before they
 * check it, and spin for a fixed time where something must not happen. Several services and
 * settings belong to the process, so a test that changes them has to put them back.
 */
#include "conversation/conversation_page.h"

#include "automation/sequence_executor.h"
#include "content/gender_toggle_segment.h"
#include "content/quick_template_bar.h"
#include "fakes/fake_speech_backend.h"
#include "conversation_bench.h"
#include "platform/channels/channel_bridge.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "settings/category_configuration_service.h"
#include "support/test_support.h"
#include "translation_turns.h"
#include "export/word_import_state.h"
#include "export/word_template_picker_dialog.h"
#include "fakes/demo_word_letter.h"
#include "settings/feedback_dialog.h"
#include "ui/app_translator.h"
#include "ui/elided_label.h"
#include "ui/language_setting.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/toast.h"
#include "conversation/conversation_view_state.h"
#include "conversation/no_audio_warning.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "conversation/section_card.h"
#include "conversation/section_card_entries.h"
#include "conversation/section_card_list.h"
#include "conversation/section_card_pieces.h"
#include "conversation/session_phase_card_slot.h"
#include "conversation/live_translation_views.h"
#include "conversation/transcript_panel.h"
#include "conversation/transcript_sidebar.h"
#include "conversation/translation_language_picker.h"
#include "conversation/soft_cue_player.h"
#include "patients/usage_events_service.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Asks for the current translator at each call and keeps none, so an expected text is built with
// the translator in force when the check runs.
QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// ---- pieces without a page ----------------------------------------------------------------------

TEST(ConversationTextsTest, RecordingDurationsReadAsMinutesBelowAnHourAndWithHoursFromOneOn)
{
    // The cases sit on the borders of the format. 59 min 59 s 999 ms reads 59:59, so the
    // milliseconds are cut off and not rounded up to an hour. From one hour on the hours stand
    // unpadded in front, and 25 h reads 25:00:00, so hours do not roll over into days.
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {0ms, "00:00"},           {5min + 7s, "05:07"},    {59min + 59s + 999ms, "59:59"},
        {1h, "1:00:00"},          {1h + 2min + 3s, "1:02:03"}, {25h, "25:00:00"},
    };
    for (const auto& [duration, text] : cases)
        EXPECT_EQ(formatRecordingDuration(duration), QString::fromLatin1(text)) << text;
}

TEST(ConversationTextsTest, RetentionPeriodsUseTheLargestUnitThatDividesThem)
{
    const AppTranslator de(QStringLiteral("de"));
    // Each amount pairs with its own text key, with separate keys for one and for several: 1440
    // minutes are one day and take the singular, 2880 are two days and take the plural. The same
    // split is checked for hours with 60 and 120 and for minutes with 1 and 59. 1500 is expected
    // in minutes.
    const std::pair<qint64, QString> cases[] = {
        {1440, de.translateWith("patient.expiration.day", {{"n", QStringLiteral("1")}})},
        {2880, de.translateWith("patient.expiration.days", {{"n", QStringLiteral("2")}})},
        {1500, de.translateWith("patient.expiration.minutes", {{"n", QStringLiteral("1500")}})},
        {120, de.translateWith("patient.expiration.hours", {{"n", QStringLiteral("2")}})},
        {60, de.translateWith("patient.expiration.hour", {{"n", QStringLiteral("1")}})},
        {59, de.translateWith("patient.expiration.minutes", {{"n", QStringLiteral("59")}})},
        {1, de.translateWith("patient.expiration.minute", {{"n", QStringLiteral("1")}})},
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(formatRetentionPeriod(minutes), text) << minutes;
}

// The first text holds one marker of each spelling, which makes two. In the second, two markers
// stand back to back between other letters and both count, so the count looks for the bare letters
// and asks for no brackets, spaces or word borders. Lower and mixed case count nothing, which
// keeps an ordinary word in a sentence from being taken for a marker.
TEST(ConversationTextsTest, UnclearMarkersCountInsideWordsButOnlyInCapitals)
{
    EXPECT_EQ(countUnclearMarkers(QStringLiteral("[UNKLAR] und [INCOMPREHENSIBLE]")), 2);
    EXPECT_EQ(countUnclearMarkers(QStringLiteral("XUNKLARUNKLARY")), 2);
    EXPECT_EQ(countUnclearMarkers(QStringLiteral("unklar Unklar")), 0);
}

TEST(ConversationTextsTest, TheSampleConsultationIsAGermanDialogueWithEmphasisedFindings)
{
    const QJsonObject row = sampleConsultationRow();
    const QString transcript = row.value(QStringLiteral("transcript")).toString();
    EXPECT_TRUE(transcript.startsWith(QStringLiteral("Doc: ")));
    EXPECT_TRUE(transcript.contains(QStringLiteral("\nPat: ")));
    EXPECT_TRUE(transcript.contains(QStringLiteral("zehn Tagen")));
    EXPECT_TRUE(row.value(QStringLiteral("findings")).toString().contains(QStringLiteral("**")));
    EXPECT_FALSE(row.contains(QStringLiteral("procedures")));
    // The sample goes through the same conversion as a stored row, which proves that its keys are
    // real column names. A misspelt key would not fail to parse; it would leave the section empty,
    // and that is what the checks below would catch.
    const PatientFormData data = PatientFormData::fromDatabaseRow(row);
    EXPECT_FALSE(data.history.isEmpty());
    EXPECT_FALSE(data.recommendation.isEmpty());
    EXPECT_TRUE(data.temporaryTranscript.isEmpty());
}

// Walks through the setters of the shared view state in one go, so the later steps build on the
// earlier ones. The spy counts the changed signals: a setter that is given the value already held
// must not emit, because whoever listens would react for nothing.
TEST(ConversationViewStateTest, SettersKeepTheirRules)
{
    ConversationViewStateNotifier view;
    QSignalSpy changes(&view, &ConversationViewStateNotifier::changed);
    EXPECT_EQ(view.state(), ConversationViewState{});
    EXPECT_TRUE(view.state().isLoading);
    EXPECT_TRUE(view.state().sidebarCollapsed);
    EXPECT_EQ(view.state().sidePanelWidth, 450.0);

    view.setTranslateLanguage(QStringLiteral("tr"));
    EXPECT_EQ(view.state().translateLanguage, QStringLiteral("tr"));
    // The count is taken after the first "tr", so the second call is measured by itself. "de" then
    // empties the field, which makes an empty language the one form of "no translation" that
    // readers have to handle.
    const int before = int(changes.size());
    view.setTranslateLanguage(QStringLiteral("tr"));
    EXPECT_EQ(changes.size(), before) << "the same language changes nothing";
    view.setTranslateLanguage(QStringLiteral("de"));
    EXPECT_EQ(view.state().translateLanguage, std::nullopt) << "German means no translation";

    // The gender was never set before, so an unchanged empty field shows that each of these values
    // was refused. Accepted values are written in small letters, as the "f" further down shows.
    for (const char* bad : {"w", "M", ""}) {
        view.setPatientGender(QString::fromLatin1(bad));
        EXPECT_EQ(view.state().patientGender, std::nullopt) << bad;
    }
    // The width is held between 250 and 700: 100 is raised to 250 and 900 is lowered to 700. A
    // value outside the range is thus moved to the nearest bound and not dropped.
    view.setSidePanelWidth(100);
    EXPECT_EQ(view.state().sidePanelWidth, 250.0);
    view.setSidePanelWidth(900);
    EXPECT_EQ(view.state().sidePanelWidth, 700.0);

    // All four fields are moved off their defaults first. Otherwise the reset could skip one of
    // its three fields unnoticed, and nothing would show that the patient type survives it.
    view.setPatientGender(QStringLiteral("f"));
    view.setTranslateLanguage(QStringLiteral("ar"));
    view.setTranscriptView(TranscriptView::chat);
    view.setPatientType(PatientType::privat);
    const int beforeReset = int(changes.size());
    view.resetForPatient();
    EXPECT_EQ(changes.size(), beforeReset + 1) << "one change for the three fields";
    EXPECT_EQ(view.state().transcriptView, TranscriptView::original);
    EXPECT_EQ(view.state().patientGender, std::nullopt);
    EXPECT_EQ(view.state().translateLanguage, std::nullopt);
    EXPECT_EQ(view.state().patientType, PatientType::privat) << "the insurance stays";
    EXPECT_FALSE(view.state().toString().contains(QStringLiteral("privat ")));
}

// Binding switches the notifier between per-patient sessions: the session of the patient who is
// left is put aside, and that of the new patient is taken back or started empty. The test follows
// p0 through a round trip, through a repeated binding and finally out of the limited store.
TEST(TranslationBindingTest, KeepsTheSessionsOfTwentyPatientsAndRestoresThem)
{
    TranslationNotifier translation;
    LogCapture logs;
    translation.bindToPatient(QStringLiteral("p0"));
    translation.startSession(QStringLiteral("tr"));
    translation.applyUpdate(std::nullopt, QStringLiteral("Merhaba"), QStringLiteral("tr"), QString(),
                            QList<TranslationTurn>{test::turn("tr", "de", "Merhaba", "Hallo", 0)});
    // A copy of the session as it was while p0 was bound. It must not be empty, because an empty
    // session would compare equal to a fresh one and the restore below would prove nothing.
    const TranslationSession first = translation.state();
    ASSERT_FALSE(first.allTurns().isEmpty());
    translation.bindToPatient(QStringLiteral("p1"));
    EXPECT_EQ(translation.state(), TranslationSession{}) << "a new patient starts empty";
    translation.bindToPatient(QStringLiteral("p0"));
    EXPECT_EQ(translation.state(), first);
    EXPECT_TRUE(logs.contains(QStringLiteral("[TRANSLATION] Bound to patient p0 (restored 1 turns)")));
    translation.bindToPatient(QStringLiteral("p0"));
    // The two lines come from the first binding and from the return after p1. The third call, made
    // while p0 is already bound, adds none.
    EXPECT_EQ(logs.count(QStringLiteral("Bound to patient p0")), 2) << "binding the bound patient does nothing";

    // 22 patients after p0: the one saved first (p0) goes, twenty stay.
    for (int i = 1; i <= 22; ++i)
        translation.bindToPatient(QStringLiteral("q%1").arg(i));
    EXPECT_EQ(translation.savedSessionCount(), TranslationNotifier::kMaxSavedSessions);
    // The loop left more patients behind than the store keeps: p0, then q1 to q21, while q22 is
    // still bound. p0 was dropped on the way, so it now starts with an empty session and not with
    // the turn recorded above.
    translation.bindToPatient(QStringLiteral("p0"));
    EXPECT_EQ(translation.state(), TranslationSession{});
    // An empty id unbinds: the bound patient is then no value at all rather than an empty string,
    // and the log writes a dash in its place.
    translation.bindToPatient(QString());
    EXPECT_EQ(translation.boundPatient(), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[TRANSLATION] Bound to patient -")));
}

// A real controller with its notifiers, but with no page, no backend and default options. The
// members are built in the order they are declared, and the holder and the controller take
// pointers to the ones above them, so anything they need has to stay above. The save waits of one
// and two hours keep the record from being written while a test runs.
class RecordingBindingTest : public ::testing::Test {
protected:
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}}};
    RecordingSessionController controller{&holder, &protection, &voice, &phase, &translation, {}};
};

// Setting the patient who is already set must lose nothing: one changed signal goes out, while the
// generation, the 90 seconds and the template binding stay. Another patient raises the generation
// by exactly one, sets the time to zero and drops the binding, so nothing of patient A can show up
// under patient B.
TEST_F(RecordingBindingTest, TheSamePatientOnlyPublishesAgainAnotherOneStartsAfresh)
{
    controller.setPatient(QStringLiteral("A"));
    controller.setElapsedIfIdle(90s);
    controller.bindTemplate(TemplateBinding{.templateId = QStringLiteral("t1"),
                                            .templateName = QStringLiteral("HNO"),
                                            .categoryKeys = {QStringLiteral("findings")},
                                            .patientId = QStringLiteral("A"),
                                            .documentMap = std::nullopt,
                                            .wordImport = std::nullopt});
    // Taken after the setup and before the spy, so the checks below measure the repeated
    // setPatient alone and not the calls that prepared the state.
    const quint64 generation = controller.generation();
    QSignalSpy published(&controller, &RecordingSessionController::changed);
    controller.setPatient(QStringLiteral("A"));
    EXPECT_EQ(published.size(), 1);
    EXPECT_EQ(controller.generation(), generation);
    EXPECT_EQ(controller.state().elapsed, 90s);
    EXPECT_TRUE(controller.templateBinding().has_value());

    controller.setPatient(QStringLiteral("B"));
    EXPECT_EQ(controller.generation(), generation + 1);
    EXPECT_EQ(controller.state().elapsed, 0ms);
    EXPECT_EQ(controller.state().patientId, QStringLiteral("B"));
    EXPECT_FALSE(controller.templateBinding().has_value());

    controller.setPatient(std::nullopt);
    EXPECT_EQ(controller.state().patientId, std::nullopt) << "a page that goes leaves no patient";
}

// Three restores in a row, whose order matters. The first names no category keys and binds
// nothing. The second binds t1 to patient 7 and puts its keys under the template guard of the
// field protection. The third comes when a binding of this same patient exists and is ignored, so
// a late load cannot replace a template already in force.
TEST_F(RecordingBindingTest, AStoredTemplateIsRestoredOnlyWhenItFillsSomethingAndNoneOfThisPatientIsBound)
{
    controller.setPatient(QStringLiteral("7"));
    controller.restoreTemplateBinding({}, std::nullopt, QStringLiteral("t0"), QStringLiteral("leer"));
    EXPECT_FALSE(controller.templateBinding().has_value());
    controller.restoreTemplateBinding({QStringLiteral("findings"), QStringLiteral("befund_hals")}, std::nullopt,
                                      QStringLiteral("t1"), QStringLiteral("Hals"));
    ASSERT_TRUE(controller.templateBinding().has_value());
    EXPECT_EQ(controller.templateBinding()->patientId, QStringLiteral("7"));
    EXPECT_EQ(controller.templateBinding()->templateName, QStringLiteral("Hals"));
    EXPECT_TRUE(protection.state().templateGuardKeys.contains(QStringLiteral("findings")));
    controller.restoreTemplateBinding({QStringLiteral("history")}, std::nullopt, QStringLiteral("t2"),
                                      QStringLiteral("Ohr"));
    EXPECT_EQ(controller.templateBinding()->templateId, QStringLiteral("t1")) << "this patient's binding stays";
}

// The reset is called although no field is being dictated. It has to be harmless in that case: the
// state is idle, no target field is named, and both log lines, for the beginning and the end, are
// written.
TEST_F(RecordingBindingTest, AForcedResetOfAReDictationLeavesTheStateIdle)
{
    LogCapture logs;
    controller.forceResetFieldRecording();
    EXPECT_EQ(controller.state().state, RecordingState::idle);
    EXPECT_EQ(controller.state().targetFieldName, std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[FIELD_RECORDING] Force resetting field recording state")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[FIELD_RECORDING] Field recording state force reset complete")));
}

// ---- the cue ------------------------------------------------------------------------------------

class SoftCueTest : public ::testing::Test {
protected:
    // Replaces the sound program with a shell script that writes its first argument into a file
    // named `played` beside itself, so a test can read which path the cue was played from. printf
    // adds no newline, so the text can be compared with a path as it stands. The script is closed
    // and made executable before it is set as the program; otherwise it could not be started.
    SoftCueTest()
    {
        // A player that writes what it was given.
        player = folder.filePath(QStringLiteral("player.sh"));
        QFile script(player);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/played\"\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SoftCuePlayer::setProgram(player);
    }
    ~SoftCueTest() override { SoftCuePlayer::resetForTesting(); }
    // Returns an empty string when the file does not exist, so "nothing was played" needs no case
    // of its own in the tests.
    QString played() const
    {
        QFile file(folder.filePath(QStringLiteral("played")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir folder;
    QString player;
};

// The cue is a resource inside the program, and an outside player cannot open a resource path, so
// it has to exist as a real file. The test compares the bytes of that file with the resource,
// checks who may open it, and plays twice to see that the second call uses the same copy.
TEST_F(SoftCueTest, TheCueIsCopiedOnceIntoAPrivateFolderAndPlayed)
{
    test::await(SoftCuePlayer::play());
    const QString file = played();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("nuvra_cue_")));
    QFile copy(file);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QFile resource(QStringLiteral(":/assets/sounds/no_audio_cue.wav"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), resource.readAll());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask 0777 keeps the permission bits and leaves out the file type that st_mode also
    // carries. 0600 means that the owner may read and write and nobody else may do anything.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &info), 0);
    // The mask 0077 picks the bits of the group and of all others, so zero leaves access to the
    // owner alone, whatever the owner's own bits are.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "nobody else may enter the folder";
    test::await(SoftCuePlayer::play());
    EXPECT_EQ(played(), file) << "the copy is made once per process";
}

// Fills the cue's folder beforehand with links under the names the cue would use, both pointing to
// a file with known content. Opening such a name for writing would follow the link and overwrite
// that file. The content has to be unchanged afterwards, and what was played has to be a regular
// file and no link.
TEST_F(SoftCueTest, APlantedLinkIsNeverWrittenThrough)
{
    QTemporaryDir shared;
    const QString target = shared.filePath(QStringLiteral("victim"));
    {
        QFile victim(target);
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
    }
    // Every name the cue could take in the shared folder points at the victim.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(SoftCuePlayer::kAssetPath), QCryptographicHash::Sha256).toHex().left(12));
    for (const QString& name : {QStringLiteral("nuvra_cue_") + hash + QStringLiteral(".wav"),
                                QStringLiteral("nuvra_cue_") + hash})
        ASSERT_TRUE(QFile::link(target, shared.filePath(name)));
    // Sends the cue into the prepared folder. The lambda refers to a local of this test, and the
    // fixture's destructor resets the player afterwards.
    SoftCuePlayer::setFolder([&] { return std::expected<QString, QString>(shared.path()); });
    test::await(SoftCuePlayer::play());
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(played()).isSymLink());
    EXPECT_TRUE(QFileInfo(played()).isFile());
}

// A program that does not exist must not disturb the caller: awaiting play() returns normally, and
// one log line names the asset. The line is compared up to the colon, since the reason behind it
// depends on the system.
TEST_F(SoftCueTest, APlayerThatFailsIsOnlyLogged)
{
    LogCapture logs;
    SoftCuePlayer::setProgram(QStringLiteral("/nonexistent/player"));
    test::await(SoftCuePlayer::play());
    EXPECT_TRUE(logs.contains(QStringLiteral("[SoftCuePlayer] failed to play assets/sounds/no_audio_cue.wav: ")));
}


// ---- the page -----------------------------------------------------------------------------------

QCoro::Task<std::expected<QList<InputDevice>, QString>> devicesTask(std::expected<QList<InputDevice>, QString> devices)
{
    // The parameter was taken by value and lives in the coroutine's own frame, so an answer under
    // way does not change when a test assigns a new list to `devices`.
    co_return devices;
}

// The page with a real recording controller in test-audio mode, the hosted tables and the speech
// backend on loopback, its own view state, settings and microphones.
class ConversationPageFrameUiTest : public ::testing::Test,
                                    protected test::ConversationBench,
                                    protected test::TestAudioRecording {
protected:
    // ConversationBench is the first base and so exists when TestAudioRecording receives it. The
    // audio lambda reads testAudio at the moment a recording asks for it, which lets a test
    // replace the bytes after construction, as long as it does so before it starts recording. The
    // category cache is emptied around each test, because the categories come from the hosted
    // tables that tests rewrite.
    ConversationPageFrameUiTest()
        : ConversationBench({.freshCategories = true}),
          TestAudioRecording(*this, [this](QString) -> std::expected<QByteArray, QString> { return testAudio; })
    {
        test::showHome(navigator, 1100, 760);
    }
    // The order matters. The pages go first, while the controller, the notifiers and the backend
    // they use still exist. Then the controller ends and its sockets are waited for, and last the
    // process-wide player is reset. The members and bases are destroyed only after this body.
    ~ConversationPageFrameUiTest() override
    {
        test::popToHome(navigator);
        endRecording();
        SoftCuePlayer::resetForTesting();
    }

    QString addRow(const QString& name, QJsonObject columns = {}) { return addPatient(name, 700, std::move(columns)); }
    // The microphone list is read from `devices` whenever the page asks, so a test can swap the
    // list, or put an error in its place, between two pages.
    ConversationPageOptions pageOptions()
    {
        ConversationPageOptions o = livePageOptions();
        o.listMicrophones = [this] { return devicesTask(devices); };
        return o;
    }
    // With waitReady false the page is pushed and returned while its loads may still be running.
    // Tests that hold back the answer of the patients table need this form, because waiting for
    // readiness would never end for them.
    ConversationPage* open(ConversationPageArguments arguments, bool waitReady = true)
    {
        auto* page = new ConversationPage(std::move(arguments), pageOptions());
        if (!waitReady) {
            navigator.push(page);
            return page;
        }
        return test::pushPage(navigator, page);
    }
    // Each call adds another row, so two calls open two different patients who happen to share a
    // name. lastStored is read directly after the row is added, before another row can overwrite
    // it.
    ConversationPage* openPatient(QJsonObject columns = {})
    {
        const QString id = addRow(QStringLiteral("Rahmen, Rita 04.05.1966"), std::move(columns));
        return open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    }
    // The navigator's picture, also saved as <name>.png in the folder.
    QImage screenshot(const QString& folder, const QString& name)
    {
        const QImage image = navigator.grab().toImage();
        EXPECT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
        return image;
    }
    // The bodies are returned as raw text. Tests look for an exact string in this list, so the
    // order of the keys and the spacing in their expected JSON have to match what is sent.
    QStringList eventBodies() const
    {
        QStringList bodies;
        for (const auto& request : backend.requests(QStringLiteral("/events")))
            bodies << QString::fromUtf8(request.body);
        return bodies;
    }

    // Enough for tests in which the audio itself plays no part. Tests that need the recording to
    // go on while they check something put 400 KiB here before they click the record button.
    QByteArray testAudio = QByteArray(64 * 1024, '\x11');
    std::expected<QList<InputDevice>, QString> devices =
        QList<InputDevice>{{QStringLiteral("usb-1"), QStringLiteral("USB-Headset")},
                           {QStringLiteral("int-0"), QStringLiteral("Eingebautes Mikrofon")}};
    // Declared last, so it is destroyed first among the members and before both bases; a page it
    // might still hold would find the devices, the audio and the bench alive.
    Navigator navigator;
};

// Opens the same patient with three insurance texts and compares the whole sequence of start
// steps. Only the exact spelling "Privat" makes a private patient; the small "privat" counts as
// gkv. Without an insurance text the step insuranceType is missing and the type already in the
// view is what gets reported.
TEST_F(ConversationPageFrameUiTest, TheStartRunsInItsOrderAndReportsTheInsurance)
{
    const QString id = addRow(QStringLiteral("Ordnung, Olga"));
    preferences.setBool(QStringLiteral("show_consent_checkbox"), true);
    preferences.setBool(QStringLiteral("show_duration_documentation"), true);
    const std::pair<std::optional<QString>, PatientType> insurances[] = {
        {QStringLiteral("Privat"), PatientType::privat},
        {QStringLiteral("privat"), PatientType::gkv},
        {std::nullopt, PatientType::gkv},
    };
    for (const auto& [insurance, type] : insurances) {
        // Puts the opposite type into the view first, so a right result cannot be left over from
        // before. In the third round this leaves privat in the view, and as no insurance text
        // overrides it, the expected event says privat although the table's type for that round is
        // gkv.
        view.setPatientType(type == PatientType::gkv ? PatientType::privat : PatientType::gkv);
        auto* page = new ConversationPage({id, lastStored, std::nullopt, std::nullopt, false, insurance}, pageOptions());
        QStringList steps;
        // Connected before the push, since the push is what sets the start in motion; connected
        // later, the list could miss its first steps.
        QObject::connect(page, &ConversationPage::startStep, [&steps](const QString& step) { steps << step; });
        navigator.push(page);
        ASSERT_TRUE(test::waitUntil([&] { return page->patientReady(); }));
        QStringList expected{QStringLiteral("bindPatientAfterFrame")};
        if (insurance)
            expected << QStringLiteral("insuranceType");
        expected << QStringLiteral("reportPatientType") << QStringLiteral("bindTranslation")
                 << QStringLiteral("resetStuckFieldRecording") << QStringLiteral("loadPagePreferences")
                 << QStringLiteral("loadOutputModes") << QStringLiteral("loadMicrophones")
                 << QStringLiteral("preparePatient") << QStringLiteral("patientReady");
        EXPECT_EQ(steps, expected);
        if (insurance) {
            EXPECT_EQ(view.state().patientType, type) << insurance->toStdString();
        }
        const QString event = QStringLiteral(R"({"event_type":"patient_type_set","patient_id":"%1","patient_type":"%2"})")
                                  .arg(id, enumName(view.state().patientType));
        EXPECT_TRUE(test::waitUntil([&] { return eventBodies().contains(event); })) << event.toStdString();
        EXPECT_TRUE(page->showConsentCheckbox());
        EXPECT_TRUE(page->consentCheckbox()->isVisible());
        EXPECT_TRUE(page->showDurationDocumentation());
        EXPECT_TRUE(view.state().useTestAudio);
        EXPECT_EQ(holder.patientId(), id);
        EXPECT_EQ(controller->state().patientId, id);
        navigator.pop();
        // The first and the third round expect the same event for the same patient, with privat in
        // both. Without this, the third round would find the event of the first and pass even if
        // nothing had been sent.
        backend.clearRequests();
    }
}

// Leaves the page while its row is still on the way. The going page must take its patient out of
// the recording at once, and the answer that comes later must neither reach the record nor be
// logged as a finished load.
TEST_F(ConversationPageFrameUiTest, APageClosedWhileItsPatientLoadsDoesNothingMore)
{
    const QString id = addRow(QStringLiteral("Zu, Zora"), {{QStringLiteral("findings"), QStringLiteral("alt")}});
    // Holds back every read of the patients table, and times = -1 keeps the fault in force. A
    // positive heldCount then proves that the request has really been sent before the page is
    // popped.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .hold = true});
    LogCapture logs;
    QPointer<ConversationPage> page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt}, false);
    ASSERT_TRUE(test::waitUntil([&] { return hosted.fake.heldCount() > 0; }));
    navigator.pop();
    EXPECT_EQ(controller->state().patientId, std::nullopt) << "the page's patient left with it";
    ASSERT_TRUE(test::waitUntil([&] { return page.isNull(); }));
    // The fault is removed before the held answers are let go, so a request made from now on is
    // answered normally and not held again.
    hosted.fake.clearFaults();
    hosted.fake.releaseHeld();
    // Nothing signals that a late answer was ignored, so the test gives it a fixed time to arrive
    // before it checks that the record is still empty.
    test::spinFor(100ms);
    EXPECT_FALSE(logs.contains(QStringLiteral("Initial data loaded successfully.")));
    EXPECT_TRUE(holder.state().findings.isEmpty()) << "a row that arrives late is not loaded";
}

// Destroys the record holder between the request and its answer. The getter in the options would
// still hand out the old address after that, so the page must not call the holder again in the
// rest of its life: the load still has to finish, loading has to end, and leaving and popping have
// to work.
TEST_F(ConversationPageFrameUiTest, AHolderThatGoesFirstIsNeverReachedAgain)
{
    // As at a test's or the app's end: the holder is destroyed while the page still waits for the row.
    auto own = std::make_unique<PatientFormNotifier>(
        &protection, &icd, &voice, PatientFormNotifierOptions{.saveDebounce = 30ms, .maxSaveWait = 2s, .updateRow = {}});
    const QString id = addRow(QStringLiteral("Ende, Emil"));
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .hold = true});
    ConversationPageOptions options = pageOptions();
    PatientFormNotifier* raw = own.get();
    // Replaces the bench's holder by the test's own, whose end the test controls. The pointer is
    // captured by value, so the lambda itself does not keep the holder alive.
    options.holder = [raw] { return raw; };
    QPointer<ConversationPage> page =
        new ConversationPage({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt}, options);
    navigator.push(page);
    ASSERT_TRUE(test::waitUntil([&] { return hosted.fake.heldCount() > 0; }));
    own.reset();
    hosted.fake.clearFaults();
    hosted.fake.releaseHeld();
    ASSERT_TRUE(test::waitUntil([&] { return page->patientReady(); }));
    EXPECT_FALSE(page->isLoading());
    test::await(page->leavePage());
    navigator.pop();
    EXPECT_TRUE(test::waitUntil([&] { return page.isNull(); }));
}

// Covers the loads that follow the first frame with a complete row and then with an almost empty
// one. The duration 125 becomes 125 seconds and reads 02:05 on the record button. The gender shows
// the toggle, and the stored template id leads to a binding.
TEST_F(ConversationPageFrameUiTest, TheLoadsAfterTheFirstFrameSetDurationGenderAndTemplate)
{
    // The template mixes values that bind with values that do not. findings and the custom field
    // ohr hold text and are bound. history and hals are empty, therapy is a number, and transcript
    // is left out although it holds text. The result is therefore findings and ohr.
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), 31},
                                               {QStringLiteral("user_id"), me},
                                               {QStringLiteral("name"), QStringLiteral("Tonsillen")},
                                               {QStringLiteral("data"),
                                                QJsonObject{{QStringLiteral("findings"), QStringLiteral("[[Befund]]")},
                                                            {QStringLiteral("history"), QString()},
                                                            {QStringLiteral("therapy"), 5},
                                                            {QStringLiteral("transcript"), QStringLiteral("Gespräch")},
                                                            {QStringLiteral("custom_fields"),
                                                             QJsonObject{{QStringLiteral("hals"), QString()},
                                                                         {QStringLiteral("ohr"), QStringLiteral("[[Seite]]")}}}}},
                                               {QStringLiteral("doc_map"), QJsonValue()}}});
    ConversationPage* page = openPatient({{QStringLiteral("dauer"), 125},
                                          {QStringLiteral("patient_gender"), QStringLiteral("f")},
                                          {QStringLiteral("word_template_id"), 31}});
    ASSERT_TRUE(test::waitUntil([&] { return controller->templateBinding().has_value(); }));
    EXPECT_EQ(controller->state().elapsed, 125s);
    EXPECT_EQ(view.state().patientGender, QStringLiteral("f"));
    EXPECT_EQ(controller->templateBinding()->templateName, QStringLiteral("Tonsillen"));
    // Only the keys the template fills with text are bound.
    QStringList bound = controller->templateBinding()->categoryKeys;
    // The order of the bound keys is not part of the promise, so the list is sorted before it is
    // compared.
    bound.sort();
    EXPECT_EQ(bound, (QStringList{QStringLiteral("findings"), QStringLiteral("ohr")}));
    EXPECT_TRUE(page->recordButton()->text().endsWith(QStringLiteral("02:05")));
    EXPECT_TRUE(page->genderToggle()->isVisible()) << "a set gender shows the toggle";
    EXPECT_TRUE(page->genderButton(QStringLiteral("f"))->isChecked());

    // Capital M and "w" are no genders; a null duration is zero.
    view.resetForPatient();
    ConversationPage* other = openPatient({{QStringLiteral("dauer"), QJsonValue()},
                                           {QStringLiteral("patient_gender"), QStringLiteral("M")}});
    // The expected values are also the defaults, so waiting for them would succeed at once. The
    // fixed time gives the loads a chance to set something wrong first.
    test::spinFor(100ms);
    EXPECT_EQ(controller->state().patientId, other->patientId());
    EXPECT_EQ(controller->state().elapsed, 0ms);
    EXPECT_EQ(view.state().patientGender, std::nullopt);
    EXPECT_FALSE(controller->templateBinding().has_value());
}

// After a reopen, another quick template empties only what the bound one filled: the dictated
// history it left empty stays.
TEST_F(ConversationPageFrameUiTest, AnotherQuickTemplateAfterAReopenKeepsTheSectionsTheBoundOneLeftEmpty)
{
    // Builds a template row of the signed-in user. `data` holds text per section; an empty text
    // marks a section that the template knows but does not fill, which is the difference this test
    // turns on.
    const auto stored = [&](const char* id, const char* name, QJsonObject data) {
        return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                           {QStringLiteral("user_id"), me},
                           {QStringLiteral("name"), QString::fromUtf8(name)},
                           {QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z")},
                           {QStringLiteral("data"), data}};
    };
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{stored("tpl-31", "Tonsillen",
                                          QJsonObject{{QStringLiteral("findings"), QStringLiteral("Tonsillen [[Befund]]")},
                                                      {QStringLiteral("history"), QString()},
                                                      {QStringLiteral("diagnosis"), QString()}}),
                                   stored("tpl-32", "Schmerz",
                                          QJsonObject{{QStringLiteral("therapy"), QStringLiteral("Ibuprofen 400 mg")}})});
    const QString dictated = QStringLiteral("Seit drei Tagen Halsschmerzen.");
    // The stored findings are the text of tpl-31, while history and diagnosis were written by the
    // doctor into sections that the same template leaves empty. Opening the row must restore a
    // binding that covers findings alone; if it covered the empty sections too, switching
    // templates would wipe the dictated texts.
    ConversationPage* page = openPatient({{QStringLiteral("history"), dictated},
                                          {QStringLiteral("diagnosis"), QStringLiteral("Akute Tonsillitis")},
                                          {QStringLiteral("findings"), QStringLiteral("Tonsillen [[Befund]]")},
                                          {QStringLiteral("word_template_id"), QStringLiteral("tpl-31")}});
    ASSERT_TRUE(test::waitUntil([&] { return controller->templateBinding().has_value(); }));
    ASSERT_EQ(holder.state().history, dictated);
    QuickTemplatesList* bar = page->quickTemplateBar();
    ASSERT_NE(bar, nullptr);
    QuickTemplateChip* other = nullptr;
    // The chips come with a load of their own, so the test keeps looking until the one with the
    // wanted name is there. `other` is set inside the condition and is valid once the wait has
    // succeeded.
    ASSERT_TRUE(test::waitUntil([&] {
        for (QuickTemplateChip* chip : bar->visibleChips())
            if (chip->quickTemplate().name == QStringLiteral("Schmerz"))
                other = chip;
        return other != nullptr;
    }));

    // She confirms replacing the bound template's findings.
    QTest::mouseClick(other, Qt::LeftButton);
    QDialog* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        question = page->findChild<QDialog*>(QStringLiteral("replaceTemplate"));
        return question && question->isVisible();
    }));
    question->accept();
    // therapy is the section that tpl-32 fills, so its text tells that the new template has been
    // applied. The checks below then see the record after the change: the old findings are gone,
    // and the two dictated sections are untouched.
    ASSERT_TRUE(test::waitUntil([&] { return holder.state().therapy == QStringLiteral("Ibuprofen 400 mg"); }));
    EXPECT_EQ(holder.state().findings, QString()) << "what the bound template filled goes with it";
    EXPECT_EQ(holder.state().history, dictated);
    EXPECT_EQ(holder.state().diagnosis, QStringLiteral("Akute Tonsillitis"));
    EXPECT_EQ(controller->templateBinding()->templateId, QStringLiteral("tpl-32"));
}

// Goes through rows with the wrong types, then through failing answers, then through an id that is
// not one. In each case the time stays zero and the gender unset. Failing answers additionally
// leave a log line for each of the two loads.
TEST_F(ConversationPageFrameUiTest, TheLoadsAfterTheFirstFrameKeepTheirDefaultsOnFaultsAndWrongTypes)
{
    ConversationPage* page = openPatient();
    const QString id = addRow(QStringLiteral("Falsch, Fritz"), {{QStringLiteral("dauer"), QStringLiteral("lang")},
                                                               {QStringLiteral("patient_gender"), 5},
                                                               {QStringLiteral("word_template_id"), 404}});
    // Makes the new row's patient the current one. Results for a patient who is not current are
    // dropped, so without this line the defaults would stay for the wrong reason.
    controller->setPatient(id);
    LogCapture logs;
    test::await(page->loadInitialDuration(id));
    test::await(page->loadGenderAndTemplate(id));
    EXPECT_EQ(controller->state().elapsed, 0ms);
    EXPECT_EQ(view.state().patientGender, std::nullopt);
    EXPECT_FALSE(controller->templateBinding().has_value()) << "a template that is gone binds nothing";

    const std::function<void(fakes::SupabaseFault&)> faults[] = {
        [](fakes::SupabaseFault& f) { f.status = 401; f.body = R"({"message":"JWT expired"})"; },
        [](fakes::SupabaseFault& f) { f.status = 500; f.body = R"({"message":"down"})"; },
        [](fakes::SupabaseFault& f) { f.malformedJson = true; },
    };
    for (const auto& set : faults) {
        // Faults are removed at the start of each round, so every round sees exactly the one it
        // sets, and the log is cleared so that a line from the round before cannot satisfy the
        // checks.
        hosted.fake.clearFaults();
        fakes::SupabaseFault fault{.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"),
                                         .times = -1};
        set(fault);
        hosted.fake.addFault(fault);
        logs.clear();
        test::await(page->loadInitialDuration(id));
        test::await(page->loadGenderAndTemplate(id));
        EXPECT_TRUE(logs.contains(QStringLiteral("[TIMER] Could not fetch initial dauer: ")));
        EXPECT_TRUE(logs.contains(QStringLiteral("[PATIENT_GENDER] Could not fetch gender: ")));
        EXPECT_EQ(controller->state().elapsed, 0ms);
    }
    hosted.fake.clearFaults();
    // An id that is no row id is not sent at all.
    const int reads = hosted.fake.count("GET", QStringLiteral("/rest/v1/patients"));
    logs.clear();
    // The blank in front makes the id invalid. It is refused before a request is made, which the
    // unchanged number of reads shows, and the log says why.
    test::await(page->loadInitialDuration(QStringLiteral(" 42")));
    EXPECT_EQ(hosted.fake.count("GET", QStringLiteral("/rest/v1/patients")), reads);
    EXPECT_TRUE(logs.contains(QStringLiteral("not a row id")));
}

// Starts both loads for one patient and changes the patient while they wait. Their answers carry
// 300 seconds and the gender "m"; if either were applied, the new patient would get values that
// belong to somebody else.
TEST_F(ConversationPageFrameUiTest, ALoadForAnEarlierPatientIsDropped)
{
    ConversationPage* page = openPatient();
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .delayMs = 150});
    const QString id = addRow(QStringLiteral("Später, Sven"), {{QStringLiteral("dauer"), 300},
                                                              {QStringLiteral("patient_gender"), QStringLiteral("m")}});
    // A QCoro task starts running when it is called, so both loads are under way for `id` before
    // the patient changes. Awaiting them here would let them finish first and defeat the test.
    auto duration = page->loadInitialDuration(id);
    auto gender = page->loadGenderAndTemplate(id);
    controller->setPatient(QStringLiteral("elsewhere"));
    test::await(std::move(duration));
    test::await(std::move(gender));
    EXPECT_EQ(controller->state().elapsed, 0ms);
    EXPECT_EQ(view.state().patientGender, std::nullopt);
}

// Goes through what the header can say. With a name and an error, both are shown, and the error is
// cut to its first 20 characters: the 25 given end at "j". With an error and no name, the stored
// form of the name stands in. With neither, a page without a patient says that the patient is new.
TEST_F(ConversationPageFrameUiTest, TheHeaderNamesThePatientOrSaysWhyItCannot)
{
    ConversationPage* page = openPatient();
    EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Rahmen, Rita 04.05.1966"));
    view.setPatientName(QStringLiteral("Rahmen"), QStringLiteral("0123456789abcdefghijKLMNO"));
    EXPECT_EQ(page->nameLabel()->toolTip(),
              AppTranslator::of().translateWith("conversation.patientNameWithError",
                                                {{"name", QStringLiteral("Rahmen")},
                                                 {"error", QStringLiteral("0123456789abcdefghij")}}));
    view.setPatientName(QString(), QStringLiteral("kaputt"));
    EXPECT_TRUE(page->nameLabel()->toolTip().startsWith(page->storedPatientName())) << "the stored form stands in";

    ConversationPage* fresh = open({QString(), QString(), std::nullopt, std::nullopt, false, std::nullopt});
    view.setPatientName(QString(), QString());
    EXPECT_EQ(fresh->nameLabel()->toolTip(), tr("conversation.newPatient"));
}

// Follows the panel's width through its states. Collapsed it is a rail of 56 without a handle,
// opened it takes the width from the view state, 450 by default, and dragging changes that stored
// width between the bounds 250 and 700.
TEST_F(ConversationPageFrameUiTest, TheSidePanelIsARailUntilOpenedAndKeepsItsWidthInBounds)
{
    ConversationPage* page = openPatient({{QStringLiteral("transcript"), QStringLiteral("Doc: Guten Tag")}});
    EXPECT_EQ(page->sidePanelExtent(), 56);
    EXPECT_EQ(page->sidePanel()->width(), 56);
    EXPECT_FALSE(page->resizeHandle()->isVisible());
    QTest::mouseClick(page->sidePanelToggle(), Qt::LeftButton);
    EXPECT_FALSE(view.state().sidebarCollapsed);
    EXPECT_EQ(page->sidePanel()->width(), 450);
    EXPECT_TRUE(page->resizeHandle()->isVisible());
    EXPECT_EQ(page->sidePanel()->findChild<QPlainTextEdit*>(QStringLiteral("transcriptView"))->toPlainText(),
              QStringLiteral("Doc: Guten Tag"));

    QWidget* grip = page->resizeHandle();
    const QPoint start = grip->rect().center();
    QTest::mousePress(grip, Qt::LeftButton, {}, start);
    // The event is built by hand so that it says the left button is held during the move. The
    // handle is pulled 400 to the left: 450 - 400 = 50, which is raised to the lower bound of 250.
    QMouseEvent move(QEvent::MouseMove, QPointF(start.x() - 400, start.y()), grip->mapToGlobal(QPointF(start.x() - 400, start.y())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &move);
    EXPECT_EQ(view.state().sidePanelWidth, 250.0);
    // 250 + 1000 passes the upper bound and stops at 700. The next step takes 300 off again, so
    // the panel stands at 400 for the checks on the chat view.
    page->dragSidePanelBy(1000);
    EXPECT_EQ(view.state().sidePanelWidth, 700.0);
    page->dragSidePanelBy(-300);
    view.setTranscriptView(TranscriptView::chat);
    EXPECT_EQ(page->sidePanel()->width(), 400) << "no chat shows without a patient language";
    translation.startSession(QStringLiteral("tr"));
    // The view already stands on chat, and setting the same value again might change nothing.
    // Going to the original and back makes the panel work its width out anew, now with a running
    // translation, and the 400 become 520.
    view.setTranscriptView(TranscriptView::original);
    view.setTranscriptView(TranscriptView::chat);
    EXPECT_EQ(page->sidePanel()->width(), 520) << "the live translation needs room";
}

// Takes the sidebar from choosing a language, through a live translation, to the chat and back.
// Choosing a language alone only arms it for the next recording; the switch between original and
// translation is checked once a session runs and a turn has arrived.
TEST_F(ConversationPageFrameUiTest, TheSidePanelArmsATranslationLanguageAndShowsTheLiveChat)
{
    ConversationPage* page = openPatient({{QStringLiteral("transcript"), QStringLiteral("Doc: Guten Tag Pat: Hallo")}});
    TranscriptSidebar* side = page->transcriptSidebar();
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(side->railLanguageButton()->isVisible()) << "the collapsed rail offers the language too";
    QTest::mouseClick(page->sidePanelToggle(), Qt::LeftButton);
    EXPECT_EQ(side->currentContent(), side->panel());
    EXPECT_TRUE(side->headerLanguageButton()->isVisible());

    // The last used language is kept for the whole process. It is emptied before the menu opens,
    // so that the choice does not depend on an earlier test, and again afterwards, so that this
    // choice does not reach a later one.
    TranslationLanguageButton::setLastUsedLanguage(std::nullopt);
    side->headerLanguageButton()->openLanguageMenu();
    ASSERT_NE(side->headerLanguageButton()->menu(), nullptr);
    for (QAction* action : side->headerLanguageButton()->menu()->actions()) {
        if (action->data().toString() == QLatin1String("tr"))
            action->trigger();
    }
    EXPECT_EQ(view.state().translateLanguage, QStringLiteral("tr")) << "the next recording translates";
    TranslationLanguageButton::setLastUsedLanguage(std::nullopt);

    translation.startSession(QStringLiteral("tr"));
    translation.applyUpdate(std::nullopt, QStringLiteral("Guten Tag"), QStringLiteral("de"), QString(),
                            QList<TranslationTurn>{test::turn("de", "tr", "Guten Tag", "İyi günler", 500)});
    EXPECT_TRUE(side->switcher()->isVisible());
    // The click goes through the shared view state: it sets the view to chat, and the sidebar then
    // shows the chat with its single turn, widened to 520. The second click leads back to the
    // transcript, whose text the translation must not have changed.
    QTest::mouseClick(side->switcher()->translatedSegment(), Qt::LeftButton);
    EXPECT_EQ(view.state().transcriptView, TranscriptView::chat);
    EXPECT_EQ(side->currentContent(), side->chatView());
    EXPECT_EQ(side->chatView()->bubbleCount(), 1);
    EXPECT_EQ(page->sidePanel()->width(), 520);
    QTest::mouseClick(side->switcher()->originalSegment(), Qt::LeftButton);
    EXPECT_EQ(side->currentContent(), side->panel());
    EXPECT_EQ(side->panel()->textView()->toPlainText(), QStringLiteral("Doc: Guten Tag Pat: Hallo"));

    // The header's title is cut to two lines at the header's width.
    auto* title = page->sidePanel()->findChild<ElidedLabel*>(QStringLiteral("transcriptTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->fullText(), QStringLiteral("Transkript"));
    // The expected text is computed with the label's own font and present width, because both
    // differ between machines; a fixed text would hold on one of them only.
    EXPECT_EQ(title->text(), elideToLines(title->fullText(), title->font(), title->contentsRect().width(), 2));

    // A narrow panel keeps its header's room empty.
    view.setSidePanelWidth(260);
    EXPECT_FALSE(side->headerLanguageButton()->isVisible());
    EXPECT_FALSE(page->sidePanel()->findChild<QToolButton*>(QStringLiteral("collapseSidebar"))->isVisible());
    view.setSidePanelWidth(300);
    EXPECT_TRUE(side->headerLanguageButton()->isVisible());
    EXPECT_TRUE(page->sidePanel()->findChild<QToolButton*>(QStringLiteral("collapseSidebar"))->isVisible());
}

// Turns on the general interface effect, which makes the panel glide to a new width. Straight
// after the click it is still narrower than 450 and reaches it within two seconds. A drag has to
// bypass the glide: 450 - 100 is 350 at once, or the handle would run ahead of the panel.
TEST_F(ConversationPageFrameUiTest, WithAnimationsOnThePanelGlidesToItsWidthAndADragFollowsAtOnce)
{
    const bool before = QApplication::isEffectEnabled(Qt::UI_General);
    QApplication::setEffectEnabled(Qt::UI_General, true);
    ConversationPage* page = openPatient();
    QTest::mouseClick(page->sidePanelToggle(), Qt::LeftButton);
    EXPECT_LT(page->sidePanel()->width(), 450) << "it starts from the rail";
    ASSERT_TRUE(test::waitUntil([&] { return page->sidePanel()->width() == 450; }, 2s));
    page->dragSidePanelBy(-100);
    EXPECT_EQ(page->sidePanel()->width(), 350) << "no glide while the handle is dragged";
    // The setting belongs to the application. Other tests read the panel's width straight after a
    // click and need the value it had before.
    QApplication::setEffectEnabled(Qt::UI_General, before);
}

// The stored id is set before the page opens, since the page reads it during its start. The whole
// menu is compared: header, system default, the devices in the order they were listed, a separator
// and the test data.
TEST_F(ConversationPageFrameUiTest, TheMicrophoneMenuListsTheDevicesAndKeepsTheChoice)
{
    preferences.setString(QStringLiteral("selected_mic_id"), QStringLiteral("int-0"));
    ConversationPage* page = openPatient();
    ASSERT_TRUE(page->selectedMicrophone().has_value());
    EXPECT_EQ(page->selectedMicrophone()->label, QStringLiteral("Eingebautes Mikrofon"));
    QStringList entries;
    for (QAction* action : page->microphoneMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("--") : action->text());
    EXPECT_EQ(entries, (QStringList{tr("microphone.header"), tr("microphone.systemDefault"), QStringLiteral("USB-Headset"),
                                    QStringLiteral("Eingebautes Mikrofon"), QStringLiteral("--"), tr("form.testData")}));

    test::await(page->selectMicrophone(QStringLiteral("usb-1")));
    EXPECT_EQ(preferences.getString(QStringLiteral("selected_mic_id")), QStringLiteral("usb-1"));
    // The system default has an id of its own, but it is not stored: choosing it removes the key.
    // A missing key and the system default are therefore the same state, and no reader has to know
    // the special id.
    test::await(page->selectMicrophone(QStringLiteral("system_default_microphone")));
    EXPECT_FALSE(preferences.contains(QStringLiteral("selected_mic_id"))) << "removed, not stored empty";
    EXPECT_FALSE(page->selectedMicrophone().has_value());
}

// Two ways to be without the chosen microphone. An id that no listed device has leads to no
// selection. A listing that fails gives an empty list, and the menu then says that none was found
// in place of the default and the devices, while the test data stays available.
TEST_F(ConversationPageFrameUiTest, WithoutDevicesOrWithAGoneChoiceTheDefaultStands)
{
    preferences.setString(QStringLiteral("selected_mic_id"), QStringLiteral("unplugged"));
    ConversationPage* page = openPatient();
    EXPECT_FALSE(page->selectedMicrophone().has_value());

    devices = std::unexpected(QStringLiteral("no recorder"));
    ConversationPage* bare = openPatient();
    EXPECT_TRUE(bare->microphones().isEmpty());
    QStringList entries;
    for (QAction* action : bare->microphoneMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("--") : action->text());
    EXPECT_EQ(entries, (QStringList{tr("microphone.header"), tr("microphone.notFound"), QStringLiteral("--"),
                                    tr("form.testData")}));
    EXPECT_EQ(bare->microphoneButton()->toolTip(),
              AppTranslator::of().translateWith("microphone.tooltip", {{"device", tr("microphone.notFound")}}));
}

// The number -1 stands for the test data entry of the microphone menu. An empty record is filled
// without a question; once the doctor has typed something, the same choice first asks, and
// refusing leaves the typed text alone.
TEST_F(ConversationPageFrameUiTest, TestDataFillsAnEmptyRecordAtOnceAndAsksBeforeOverwriting)
{
    ConversationPage* page = openPatient();
    test::await(page->selectMicrophone(-1));
    EXPECT_EQ(holder.state().transcript, sampleConsultationRow().value(QStringLiteral("transcript")).toString());
    holder.setSection(QStringLiteral("history"), QStringLiteral("eigener Text"), FieldUpdateSource::doctorTyping);
    // The task is kept and not awaited yet, because it finishes only when the dialog is answered.
    // Awaiting it here would block the very code that is about to answer.
    auto asked = page->selectMicrophone(-1);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        dialog = page->findChild<QDialog*>(QStringLiteral("overwriteConfirmDialog"));
        return dialog && dialog->isVisible();
    }));
    dialog->reject();
    test::await(std::move(asked));
    EXPECT_EQ(holder.state().history, QStringLiteral("eigener Text"));
}

// Checks three ways out of the overwrite question, then the click outside for the silence notice.
// Closing by a click outside or by Escape has to count as a refusal. After each way the barrier
// behind the dialog must be gone, since it would otherwise go on catching the clicks meant for the
// page.
TEST_F(ConversationPageFrameUiTest, TheOverwriteAndNoAudioDialogsCloseOnAClickOutside)
{
    ConversationPage* page = openPatient();
    QWidget* window = page->window();
    const auto barrier = [window]() -> QWidget* {
        for (QWidget* candidate : window->findChildren<QWidget*>(QStringLiteral("dialog-barrier")))
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    };
    // Waits until a dialog of this name is visible. If none appears it returns whatever the last
    // search found, possibly null, so the callers check the result before they use it.
    const auto shown = [page](const QString& name) {
        QDialog* dialog = nullptr;
        test::waitUntil([&] {
            dialog = page->findChild<QDialog*>(name);
            return dialog && dialog->isVisible();
        });
        return dialog;
    };
    const QString sample = sampleConsultationRow().value(QStringLiteral("history")).toString();
    ASSERT_FALSE(sample.isEmpty());
    for (const char* way : {"outside", "escape", "overwrite"}) {
        SCOPED_TRACE(way);
        // Each round sets the doctor's text again. The round "overwrite" replaces it with the
        // sample, and without a fresh start the rounds would depend on their order.
        holder.setSection(QStringLiteral("history"), QStringLiteral("eigener Text"), FieldUpdateSource::doctorTyping);
        auto asked = page->selectMicrophone(-1);
        QDialog* dialog = shown(QStringLiteral("overwriteConfirmDialog"));
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(barrier(), nullptr);
        if (QByteArrayView(way) == "outside")
            QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(5, 5));
        else if (QByteArrayView(way) == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->findChild<QPushButton*>(QStringLiteral("overwrite"))->click();
        test::await(std::move(asked));
        EXPECT_EQ(holder.state().history, QByteArrayView(way) == "overwrite" ? sample : QStringLiteral("eigener Text"));
        EXPECT_TRUE(test::waitUntil([&] { return barrier() == nullptr; }));
    }

    noAudio.setEnabled(true);
    // The program `true` ends successfully without making a sound, so the cue runs its normal way
    // and the test stays silent.
    SoftCuePlayer::setProgram(QStringLiteral("true"));
    controller->handleNoAudioWarning(QStringLiteral("warning"));
    QPointer<QDialog> notice = shown(QStringLiteral("noAudioDialog"));
    ASSERT_FALSE(notice.isNull());
    ASSERT_NE(barrier(), nullptr);
    QTest::mouseClick(barrier(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(test::waitUntil([&] { return notice.isNull() || !notice->isVisible(); }));
    EXPECT_TRUE(test::waitUntil([&] { return barrier() == nullptr; }));
    controller->handleNoAudioWarning(QStringLiteral("resolved"));
    SoftCuePlayer::resetForTesting();
}

// The warning depends on the number of markers in the transcript: 15 are tolerated, the 16th
// brings it up. 30 markers later in the same recording do not repeat it, which the log shows with
// a single line. A new recording takes the mark back, so that 31 markers warn a second time.
TEST_F(ConversationPageFrameUiTest, TheSixteenthUnclearMarkerWarnsOncePerRecording)
{
    ConversationPage* page = openPatient();
    const auto setMarkers = [&](int n) {
        // Written with the source `system`, not as typing by the doctor. The count n is the exact
        // number of markers, because the repeated text holds one marker and a space.
        holder.setSection(QStringLiteral("transcript"), QStringLiteral("UNKLAR ").repeated(n), FieldUpdateSource::system);
    };
    LogCapture logs;
    setMarkers(15);
    EXPECT_FALSE(page->audioQualityWarningShown());
    setMarkers(16);
    EXPECT_TRUE(page->audioQualityWarningShown());
    setMarkers(30);
    EXPECT_EQ(logs.count(QStringLiteral("[AUDIO_QUALITY] Showing UNKLAR warning")), 1);
    // A new recording counts again.
    testAudio = QByteArray(16 * 1024, '\x01');
    // The backend answers the stop with its completion message, so leaving the page at the end
    // does not have to sit out the five seconds the controller would wait for the last transcript.
    speech.addStep(fakes::SpeechStep::text(fakes::SpeechStep::Trigger::recordingStopped,
                                           R"({"status":"transcription_complete"})"));
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state != RecordingState::idle; }));
    // Checked once the state has left idle and before the markers change: it is the start of the
    // recording that clears the mark, not a new transcript.
    EXPECT_FALSE(page->audioQualityWarningShown());
    setMarkers(31);
    EXPECT_EQ(logs.count(QStringLiteral("[AUDIO_QUALITY] Showing UNKLAR warning")), 2);
    test::await(page->leavePage());
}

// Runs the same warning with the setting on and off. On, the indicator, the notice and one playing
// of the cue are expected; off, none of them, although the controller receives the same message.
// "resolved" has to hide the indicator in both cases.
TEST_F(ConversationPageFrameUiTest, SilenceShowsTheIndicatorTheNoticeAndTheCueUnlessSwitchedOff)
{
    QTemporaryDir folder;
    const QString player = folder.filePath(QStringLiteral("player.sh"));
    {
        QFile script(player);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Unlike the script of the cue tests, this one appends a line for each playing, so the
        // number of line breaks in the file is the number of times the cue was played.
        script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/played\"\n");
    }
    QFile::setPermissions(player, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SoftCuePlayer::setProgram(player);
    const auto playedCount = [&] {
        QFile file(folder.filePath(QStringLiteral("played")));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };
    for (const bool enabled : {true, false}) {
        noAudio.setEnabled(enabled);
        ConversationPage* page = openPatient();
        // Counted anew in each round, because the file keeps growing: the second round starts from
        // the one playing of the first and has to stay there.
        const int before = playedCount();
        controller->handleNoAudioWarning(QStringLiteral("warning"));
        EXPECT_EQ(page->noAudioIndicator()->isVisible(), enabled);
        QDialog* dialog = page->findChild<QDialog*>(QStringLiteral("noAudioDialog"));
        EXPECT_EQ(dialog != nullptr, enabled);
        if (enabled) {
            EXPECT_TRUE(test::waitUntil([&] { return playedCount() == before + 1; }));
            dialog->findChild<QPushButton*>(QStringLiteral("acknowledge"))->click();
        } else {
            test::spinFor(100ms);
            EXPECT_EQ(playedCount(), before);
        }
        controller->handleNoAudioWarning(QStringLiteral("resolved"));
        EXPECT_FALSE(page->noAudioIndicator()->isVisible());
        navigator.pop();
    }
}

// Two pages share one controller, and the upper one has taken it over for its own patient. When
// the lower page is destroyed, it must compare patients before it clears anything, or the page on
// top would lose its recording. Popping the page that does own the patient then clears it.
TEST_F(ConversationPageFrameUiTest, AGoingPageFreesOnlyItsOwnPatientFromTheRecording)
{
    QPointer<ConversationPage> first = openPatient();
    ConversationPage* second = openPatient();
    ASSERT_EQ(controller->state().patientId, second->patientId());
    LogCapture logs;
    // Deleted directly, since the navigator can pop only the page on top. The QPointer turns null
    // by itself.
    delete first.data();
    EXPECT_EQ(controller->state().patientId, second->patientId());
    EXPECT_TRUE(logs.contains(QStringLiteral("[CLEANUP] Skipping patient ID clear - provider already owned by another patient (")));
    navigator.pop();
    EXPECT_EQ(controller->state().patientId, std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[CLEANUP] Cleared patient ID from recordingStateProvider")));
}

// Three ways back are checked in a row: the system's back during a recording, the back button with
// another page in between, and the back button with no home page beneath. Each time the patient
// page has to be destroyed, which the QPointer shows, and the home route has to be the only one
// left.
TEST_F(ConversationPageFrameUiTest, BackGoesHomeAndASystemPopLeavesFirst)
{
    testAudio = QByteArray(400 * 1024, '\x22');
    ConversationPage* page = openPatient();
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    QPointer<ConversationPage> guard(page);
    // Alt+Left is the system's back: the page stops the recording before it goes.
    QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return guard.isNull(); }));
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_EQ(navigator.routes().size(), 1u);

    // Back returns to the very home page the patient was opened from: its start-up prompts are not
    // run again for every patient.
    const QPointer<QWidget> home = navigator.currentPage();
    navigator.registerRoute(QStringLiteral("/settings"),
                            [](const QVariant&) { return new QLabel("settings"); });
    navigator.pushNamed(QStringLiteral("/settings"));
    ConversationPage* again = openPatient();
    guard = again;
    QTest::mouseClick(again->findChild<QPushButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return guard.isNull(); }));
    ASSERT_EQ(navigator.routes().size(), 1u) << "home alone on the stack";
    EXPECT_EQ(navigator.routes().front().name, QStringLiteral("/home"));
    EXPECT_EQ(navigator.currentPage(), home.data());

    // Without a home page beneath, back builds one.
    navigator.pushReplacementNamed(QStringLiteral("/settings"));
    ConversationPage* lone = openPatient();
    guard = lone;
    QTest::mouseClick(lone->findChild<QPushButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return guard.isNull(); }));
    ASSERT_EQ(navigator.routes().size(), 1u);
    EXPECT_EQ(navigator.routes().front().name, QStringLiteral("/home"));
    EXPECT_NE(qobject_cast<QLabel*>(navigator.currentPage()), nullptr);
}

// The notice about the audio quality is already up when a save fails. The failure is the more
// important message and has to appear all the same, both in the snack bar and in the page's own
// problem line.
TEST_F(ConversationPageFrameUiTest, ASaveThatFailsIsToldAlsoAfterTheAudioWarning)
{
    ConversationPage* page = openPatient();
    holder.setSection(QStringLiteral("transcript"), QStringLiteral("UNKLAR ").repeated(20), FieldUpdateSource::system);
    ASSERT_TRUE(page->audioQualityWarningShown());
    // Waits until the save caused by the transcript is through. The fault is added after that, so
    // the failure belongs to the findings typed below and not to a write that was still on its
    // way.
    ASSERT_TRUE(test::waitUntil([&] { return !holder.hasPendingSave() && !holder.isSaving(); }));
    hosted.fake.addFault({.method = "PATCH", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .status = 500, .body = R"({"message":"unavailable"})"});
    holder.setSection(QStringLiteral("findings"), QStringLiteral("neu"), FieldUpdateSource::doctorTyping);
    ASSERT_TRUE(test::waitUntil([&] { return holder.lastSaveFailed(); }));
    const SnackBarView* notice = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        SnackBarMessenger* messenger = SnackBarMessenger::of(page);
        notice = messenger ? messenger->current() : nullptr;
        return notice && notice->bar().title == tr("error.autoSave");
    }));
    EXPECT_EQ(notice->bar().colour, SnackBarColour::red);
    EXPECT_EQ(page->problemText(), tr("conversation.saveFailed"));
    hosted.fake.clearFaults();
}

// A record that could not be loaded looks empty although its row holds text. Anything written from
// such a page would replace that text, so the page has to refuse recording and test data, and
// leaving must send no update. The row's findings are read back at the end to prove it.
TEST_F(ConversationPageFrameUiTest, AnUnloadedRecordRefusesRecordingAndIsNotSavedOver)
{
    const QString id = addRow(QStringLiteral("Weg, Wanda"), {{QStringLiteral("findings"), QStringLiteral("gespeichert")}});
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .status = 503, .body = R"({"message":"unavailable"})"});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    ASSERT_TRUE(page->isEditingLocked());
    EXPECT_TRUE(page->problemRetryButton()->isVisible());
    test::await(page->toggleRecording());
    const SnackBarView* bar = SnackBarMessenger::of(page) ? SnackBarMessenger::of(page)->current() : nullptr;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->messageText(), tr("conversation.recordNotLoaded"));
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_EQ(speech.connectionCount(), 0);
    // Test data would be saved over the stored text as well.
    test::await(page->selectMicrophone(-1));
    EXPECT_TRUE(holder.state().transcript.isEmpty());
    // Counted before leaving, since leaving is the moment at which a pending change would normally
    // be written. Equal counts afterwards mean that no write was sent.
    const int patches = hosted.fake.count("PATCH", QStringLiteral("/rest/v1/patients"));
    test::await(page->leavePage());
    test::spinFor(100ms);
    EXPECT_EQ(hosted.fake.count("PATCH", QStringLiteral("/rest/v1/patients")), patches);
    EXPECT_EQ(hosted.patientRow(id).value(QStringLiteral("findings")).toString(), QStringLiteral("gespeichert"));

    // A missing row keeps its message and offers the retry too.
    hosted.fake.clearFaults();
    // No row has this id. The request itself succeeds and finds nothing, which takes a different
    // path from the failing read above but ends in the same locked page with a retry button.
    ConversationPage* missing = open({QStringLiteral("9990"), QString(), std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_EQ(missing->errorText(), QStringLiteral("Patient nicht gefunden. Bitte erneut importieren."));
    EXPECT_TRUE(missing->isEditingLocked());
    EXPECT_TRUE(missing->problemRetryButton()->isVisible());
}

// First lets the category load fail and then succeed for a second page. The error text takes the
// place of the section cards, and without categories the selector for the patient type stays
// hidden. With a billing category the selector shows and decides which billing card is on the
// page.
TEST_F(ConversationPageFrameUiTest, ACategoryLoadErrorShowsInsteadOfTheSectionsAndBillingShowsTheTypeSelector)
{
    // times = 1 spends the fault on the first page's request, so the second page is answered from
    // the rows without the fault having to be removed.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_report_categories"),
                          .times = 1, .status = 500, .body = R"({"message":"kaputt"})"});
    ConversationPage* page = openPatient();
    ASSERT_TRUE(test::waitUntil([&] { return !page->cardList()->statusText().isEmpty(); }));
    EXPECT_EQ(page->cardList()->statusText(),
              AppTranslator::of().translateWith("error.loadingWithCategory",
                                                {{"error", AppTranslator::of().translate("error.loadingDataError")}}));
    EXPECT_TRUE(page->cardList()->cards().isEmpty());
    EXPECT_FALSE(page->patientTypeSelector()->isVisible());

    hosted.fake.setRows(QStringLiteral("user_report_categories"),
                        QJsonArray{QJsonObject{{QStringLiteral("user_id"), me},
                                               {QStringLiteral("category_key"), QStringLiteral("ebmleistung")},
                                               {QStringLiteral("display_name"), QStringLiteral("EBM")},
                                               {QStringLiteral("enabled"), true},
                                               {QStringLiteral("display_order"), 1}}});
    ConversationPage* billing = openPatient();
    ASSERT_TRUE(test::waitUntil([&] { return billing->patientTypeSelector()->isVisible(); }));
    EXPECT_TRUE(billing->cardList()->statusText().isEmpty());
    // Searches the cards that exist now, so the same check works while waiting for the card to
    // appear and, after the click, for seeing that it has gone.
    const auto showsEbm = [billing] {
        const QList<SectionCard*> cards = billing->cardList()->cards();
        return std::any_of(cards.cbegin(), cards.cend(),
                           [](const SectionCard* card) { return card->key() == QLatin1String("ebmleistung"); });
    };
    ASSERT_TRUE(test::waitUntil(showsEbm)) << "a statutory patient has the EBM card";
    QTest::mouseClick(billing->patientTypeButton(PatientType::privat), Qt::LeftButton);
    EXPECT_EQ(view.state().patientType, PatientType::privat);
    EXPECT_EQ(billing->cardList()->inputs().patientType, PatientType::privat);
    EXPECT_FALSE(showsEbm()) << "a private patient has no EBM card";
    const QString event = QStringLiteral(R"({"event_type":"patient_type_set","patient_id":"%1","patient_type":"privat"})")
                              .arg(billing->patientId());
    EXPECT_TRUE(test::waitUntil([&] { return eventBodies().contains(event); }));
}

// The slot shows one thing at a time. While recording it is the coach card, which gives way to a
// voice command and returns when that ends, until the doctor dismisses it. The note that the
// session ends soon has its own dismissal, so it shows although the coach card was dismissed.
TEST_F(ConversationPageFrameUiTest, ThePhaseSlotShowsTheCoachWhileRecordingAndTheWrapUpOnceItEndsSoon)
{
    using Shown = SessionPhaseCardSlot::Shown;
    testAudio = QByteArray(400 * 1024, '\x05');
    ConversationPage* page = openPatient();
    SessionPhaseCardSlot* slot = page->sessionPhaseSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->shown(), Shown::nothing) << "no coach card before a recording";
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    EXPECT_EQ(slot->shown(), Shown::coachCard);
    EXPECT_TRUE(slot->isVisible());
    voice.setMode(QStringLiteral("findings"), VoiceMode::directed);
    EXPECT_EQ(slot->shown(), Shown::nothing) << "a spoken command has the screen";
    // Ending the voice mode brings the coach card back; without that there would be no dismiss
    // button of the coach card to click in the next step.
    voice.reset();
    QTest::mouseClick(slot->dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(phase.state().coachCardDismissed);
    EXPECT_EQ(slot->shown(), Shown::nothing);

    phase.setPhase(600, SessionPhase::endingSoon, QStringLiteral("timer"));
    EXPECT_EQ(slot->shown(), Shown::wrapUpToast);
    test::await(page->leavePage());
    ASSERT_EQ(controller->state().state, RecordingState::idle);
    // Sent again after the recording has stopped, to show that the note depends on the phase
    // alone, unlike the coach card, which needs a running recording.
    phase.setPhase(610, SessionPhase::endingSoon, QStringLiteral("timer"));
    EXPECT_EQ(slot->shown(), Shown::wrapUpToast) << "the note does not look at the recording state";
    QTest::mouseClick(slot->dismissButton(), Qt::LeftButton);
    EXPECT_TRUE(phase.state().wrapUpToastDismissed);
    EXPECT_EQ(slot->shown(), Shown::nothing) << "and after it nothing, not the coach card either";
}

// The page's frame in its states, drawn offscreen into build/screenshots/conversation/; each picture
// is checked for what it must show.
TEST_F(ConversationPageFrameUiTest, ScreensOfTheFrameShowWhatEachStateSays)
{
    // The macro is a string literal and joins with the path behind it at compile time. The
    // pictures land in the source tree's build folder, whatever directory the test is started
    // from.
    const QString folder = QStringLiteral(NUVRA_SOURCE_DIR "/build/screenshots/conversation");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto save = [&](const QString& name) { return screenshot(folder, name); };
    // The pixel under a widget's centre, in the navigator's picture.
    const auto colourAt = [&](const QImage& image, QWidget* widget) {
        return image.pixelColor(widget->mapTo(&navigator, widget->rect().center()));
    };

    // Holding the read keeps the page in its loading state for as long as the picture takes. The
    // name is worked out separately from the record and may be ready by then, so the check accepts
    // either the loading text or the name.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .hold = true});
    const QString id = addRow(QStringLiteral("Bild, Berta"), {{QStringLiteral("transcript"), QStringLiteral("Doc: Guten Tag")}});
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt}, false);
    ASSERT_TRUE(test::waitUntil([&] { return hosted.fake.heldCount() > 0 && page->isLoading(); }));
    test::spinFor(20ms);
    save(QStringLiteral("loading"));
    EXPECT_TRUE(page->nameLabel()->text() == tr("conversation.loadingName") ||
                page->nameLabel()->text() == QStringLiteral("Bild, Berta"));
    hosted.fake.clearFaults();
    hosted.fake.releaseHeld();
    ASSERT_TRUE(test::waitUntil([&] { return page->patientReady() && !page->isLoading(); }));
    const QImage idle = save(QStringLiteral("ready"));
    // Compares the colour channels with each other and not with a fixed colour, so a change of
    // shade does not break the test while a swap of green and red does.
    EXPECT_EQ(colourAt(idle, page->recordButton()).green() > colourAt(idle, page->recordButton()).red(), true)
        << "the record button is green while idle";

    testAudio = QByteArray(400 * 1024, '\x07');
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    test::spinFor(30ms);
    const QImage recording = save(QStringLiteral("recording-before-sections"));
    const QColor stop = colourAt(recording, page->recordButton());
    EXPECT_GT(stop.red(), stop.green()) << "the stop button is red";

    QTest::mouseClick(page->sidePanelToggle(), Qt::LeftButton);
    test::spinFor(20ms);
    save(QStringLiteral("panel-open"));
    EXPECT_EQ(page->sidePanel()->width(), 450);
    test::await(page->leavePage());

    view.setPatientName(QStringLiteral("AAAA:BBBB"), tr("ui.nameCouldNotBeDecrypted"));
    test::spinFor(20ms);
    save(QStringLiteral("name-error"));
    EXPECT_TRUE(page->nameLabel()->toolTip().contains(QStringLiteral("AAAA:BBBB")));

    // Locked: the stored text could not be loaded.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                          .status = 503, .body = R"({"message":"unavailable"})"});
    ConversationPage* locked = openPatient();
    test::spinFor(20ms);
    save(QStringLiteral("locked"));
    EXPECT_TRUE(locked->problemRetryButton()->isVisible());
    EXPECT_FALSE(locked->recordButton()->isEnabled());
    hosted.fake.clearFaults();
    navigator.pop();

    // The language comes from the process's container, as in the app.
    LanguageSetting::registerDefault();
    // The container is set for this part only. At the end it is taken out again and disposed of,
    // so that later tests do not run with a language chosen here.
    setGlobalProviderContainer(std::make_unique<GlobalProviderContainer>());
    for (const char* language : {"fr", "en"}) {
        LanguageSetting::of(*globalProviderContainer())->setLanguage(QString::fromLatin1(language));
        ConversationPage* shown = openPatient();
        test::spinFor(20ms);
        save(QStringLiteral("ready-") + QString::fromLatin1(language));
        // The expected text comes from a translator made directly for the language. Asking the
        // current translator would compare the page with the same setting it uses itself, and a
        // language that was not taken over would go unnoticed.
        EXPECT_EQ(shown->recordButton()->text(), AppTranslator(QString::fromLatin1(language)).translate("recording.title"));
        EXPECT_EQ(shown->findChild<QPushButton*>(QStringLiteral("backButton"))->text(),
                  AppTranslator(QString::fromLatin1(language)).translate("conversation.back"));
        navigator.pop();
    }
    std::unique_ptr<GlobalProviderContainer> container = takeGlobalProviderContainer();
    container->dispose();
}

// The cards' states, drawn into the same folder: an empty record, cards filling live, the wait for the
// last words, an open editor, code rows and their editor, gap chips, a private patient's billing notes
// and a card addressed by voice.
TEST_F(ConversationPageFrameUiTest, ScreensOfTheCardsShowWhatEachStateSays)
{
    const QString folder = QStringLiteral(NUVRA_SOURCE_DIR "/build/screenshots/conversation");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto save = [&](const QString& name) { return screenshot(folder, name); };
    // Goes up through the parents to the nearest scroll area and makes it show the widget, then
    // lets the event loop run so that the scrolled content is painted before the picture is taken.
    // A widget outside any scroll area is left where it is.
    const auto bringIntoView = [](QWidget* widget) {
        for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(widget, 0, 0);
                break;
            }
        }
        test::spinFor(20ms);
    };

    // A practice whose only category is the transcript: the placeholder stands in for the cards.
    const QJsonArray categories = hosted.fake.rows(QStringLiteral("user_report_categories"));
    hosted.fake.setRows(QStringLiteral("user_report_categories"),
                        QJsonArray{QJsonObject{{QStringLiteral("user_id"), me},
                                               {QStringLiteral("category_key"), QStringLiteral("transcript")},
                                               {QStringLiteral("display_name"), QStringLiteral("Transkript")},
                                               {QStringLiteral("enabled"), true},
                                               {QStringLiteral("display_order"), 1}}});
    CategoryConfigurationService::instance().clearCache();
    ConversationPage* none = openPatient();
    const auto saysNoData = [&] {
        for (const QLabel* label : none->cardList()->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == tr("conversation.noDataMessage"))
                return true;
        return false;
    };
    ASSERT_TRUE(test::waitUntil(saysNoData));
    save(QStringLiteral("empty"));
    EXPECT_TRUE(none->cardList()->cards().isEmpty());
    test::await(none->leavePage());
    navigator.pop();
    hosted.fake.setRows(QStringLiteral("user_report_categories"), categories);
    CategoryConfigurationService::instance().clearCache();

    // Nothing recorded yet: every card of the practice is empty.
    const QString empty = addRow(QStringLiteral("Leer, Lena"));
    ConversationPage* page = open({empty, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    test::spinFor(20ms);
    for (const SectionCard* card : page->cardList()->cards())
        EXPECT_TRUE(card->text().isEmpty()) << card->key().toStdString();

    // Cards fill while the recording runs; the backend never acknowledges the stop, so the page waits.
    speech.setScript({fakes::SpeechStep::text(
        fakes::SpeechStep::Trigger::audioBytes,
        R"({"transcript":"Doc: Was führt Sie her?\nPat: Das rechte Ohr tut weh.","history":"Seit drei Tagen Otalgie rechts.","findings":"Trommelfell rechts gerötet, vorgewölbt."})",
        2048)});
    testAudio = QByteArray(400 * 1024, '\x09');
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] {
        SectionCard* findings = page->cardFor(QStringLiteral("findings"));
        return findings && findings->isVisible() && findings->text().contains(QStringLiteral("gerötet"));
    }));
    test::spinFor(30ms);
    save(QStringLiteral("live-cards"));
    EXPECT_TRUE(page->cardFor(QStringLiteral("history"))->isVisible());

    // A spoken command addresses the findings: the card says how to leave it.
    voice.setMode(QStringLiteral("findings"), VoiceMode::directed);
    test::spinFor(20ms);
    save(QStringLiteral("voice-mode"));
    QLabel* hint = page->cardFor(QStringLiteral("findings"))->findChild<QLabel*>(QStringLiteral("voiceModeHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    // The hint exists on both cards as a widget and is visible on the addressed one alone, so the
    // check asks for visibility and not for presence.
    EXPECT_FALSE(page->cardFor(QStringLiteral("history"))->findChild<QLabel*>(QStringLiteral("voiceModeHint"))->isVisible());
    voice.reset();

    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::waitingForTranscript; }));
    save(QStringLiteral("waiting"));
    EXPECT_TRUE(page->recordButton()->text().startsWith(tr("recording.waitingForTranscript")));
    EXPECT_FALSE(page->recordButton()->isEnabled());
    // With no completion message scripted, the way back to idle rests on the controller's own
    // limit, the five seconds set as finalTranscriptWait.
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::idle; }));

    // The doctor opens a card to type.
    SectionCard* history = page->cardFor(QStringLiteral("history"));
    history->enterEditMode();
    ASSERT_TRUE(test::waitUntil([&] { return history->editor()->hasFocus(); }));
    save(QStringLiteral("editing"));
    EXPECT_TRUE(history->isEditing());
    EXPECT_TRUE(history->editor()->isVisible());
    EXPECT_FALSE(history->editor()->isReadOnly());
    test::await(page->leavePage());
    navigator.pop();

    // Code rows as badges, their editor, and a template's gaps as chips.
    const QString coded = addRow(
        QStringLiteral("Kode, Karla"),
        {{QStringLiteral("icd"),
          QStringLiteral(R"([{"code":"H66.9","description":"Otitis media, nicht näher bezeichnet"},{"code":"H92.0","description":"Otalgie"}])")},
         {QStringLiteral("recommendation"),
          QStringLiteral("Kontrolle in [[=7 Tagen]], Ohr [[Seite: rechts | links]] trocken halten. [[?:Medikament]]")}});
    ConversationPage* codes = open({coded, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    SectionCard* icd = codes->cardFor(QStringLiteral("icd"));
    ASSERT_NE(icd, nullptr);
    bringIntoView(icd);
    save(QStringLiteral("icd-badges"));
    ASSERT_EQ(icd->entryList()->shownIndexes().size(), 2);
    EXPECT_TRUE(icd->entryList()->rowWidget(0)->isVisible());
    EXPECT_TRUE(icd->entryList()->rowText(0).contains(QStringLiteral("H66.9")));
    // Collects the widget's own text first, because findChildren returns descendants and never the
    // widget itself; a row that is a plain label would otherwise give nothing. Hidden labels below
    // it are skipped.
    const auto labelTexts = [](QWidget* widget) {
        QStringList texts;
        if (const auto* own = qobject_cast<QLabel*>(widget))
            texts << own->text();
        for (const QLabel* label : widget->findChildren<QLabel*>())
            if (label->isVisible())
                texts << label->text();
        return texts.join(u'|');
    };
    EXPECT_TRUE(labelTexts(icd->entryList()->rowWidget(0)).contains(QStringLiteral("H66.9")));

    icd->enterEditMode();
    ASSERT_TRUE(test::waitUntil([&] { return icd->codeEditor() && icd->codeEditor()->isVisible(); }));
    bringIntoView(icd);
    save(QStringLiteral("code-editor"));
    EXPECT_EQ(icd->codeEditor()->codeField(0)->text(), QStringLiteral("H66.9"));
    EXPECT_EQ(icd->codeEditor()->descriptionField(1)->text(), QStringLiteral("Otalgie"));
    // Takes the focus away from the code editor before the next card is looked at.
    codes->setFocus();
    test::spinFor(20ms);

    SectionCard* recommendation = codes->cardFor(QStringLiteral("recommendation"));
    ASSERT_NE(recommendation, nullptr);
    bringIntoView(recommendation);
    save(QStringLiteral("chips"));
    ASSERT_NE(recommendation->gapsChip(), nullptr);
    EXPECT_GT(recommendation->gapsChip()->count(), 0);
    EXPECT_TRUE(recommendation->gapsChip()->isVisible());
    test::await(codes->leavePage());
    navigator.pop();

    // A private patient: the GOÄ card with the notes the billing check left.
    const QString billed = addRow(
        QStringLiteral("Privat, Paul"),
        {{QStringLiteral("privatleistung"), QStringLiteral(R"([{"code":"1","description":"Beratung"},{"code":"1415","description":"Binokularmikroskopie"}])")},
         {QStringLiteral("custom_fields"),
          QJsonObject{{QStringLiteral("privat_billing_messages"),
                       QStringLiteral(R"(["Ziffer 1 ist neben 1415 nur einmal je Sitzung berechnungsfähig."])")}}}});
    ConversationPage* privat = open({billed, lastStored, std::nullopt, std::nullopt, false, QStringLiteral("Privat")});
    QWidget* notes = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        notes = privat->findChild<QWidget*>(QStringLiteral("billingNotes_privatleistung"));
        return notes != nullptr && notes->isVisibleTo(privat);
    }));
    bringIntoView(notes);
    save(QStringLiteral("private-notes"));
    EXPECT_EQ(view.state().patientType, PatientType::privat);
    EXPECT_TRUE(labelTexts(notes).contains(QStringLiteral("nur einmal je Sitzung")));
    EXPECT_EQ(privat->cardFor(QStringLiteral("ebmleistung")), nullptr) << "no EBM card for a private patient";
    test::await(privat->leavePage());
}

// Checks that a start under way blocks a second one, and that a page without a patient id cannot
// start at all. The count of connections is the proof: it has to be one after the double click and
// still one after the attempt without a patient.
TEST_F(ConversationPageFrameUiTest, ADoubleClickStartsOneSessionAndAPageWithoutPatientNone)
{
    testAudio = QByteArray(400 * 1024, '\x03');
    ConversationPage* page = openPatient();
    // Two clicks before the first one's start has got anywhere.
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    // Sent straight after the first click, before the test waits for anything, so the start is
    // still under way. Taken as a stop it would end the session, and taken as another start it
    // would open a second connection.
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    test::spinFor(50ms);
    EXPECT_EQ(speech.connectionCount(), 1);
    EXPECT_EQ(controller->state().state, RecordingState::recording) << "the second click is not a stop";
    test::await(page->leavePage());

    // A page still creating its patient has no id: it records nothing, however it is asked.
    test::await(hosted.store->remove(QStringLiteral("user_password")));
    ConversationPage* nobody = open({QString(), QString(), QStringLiteral("Neu, Nora"), std::nullopt, true, std::nullopt});
    test::await(nobody->toggleRecording());
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_EQ(speech.connectionCount(), 1);
}

// Recording by itself needs both the hotkey and the setting. The test tries the hotkey without the
// setting, the setting without the hotkey, and then both. The fifth page argument says whether the
// hotkey opened the patient.
TEST_F(ConversationPageFrameUiTest, APatientTheHotkeyOpenedIsRecordedAtOnceOnlyWhenTheDoctorAskedForIt)
{
    testAudio = QByteArray(400 * 1024, '\x03');
    // Opened by the hotkey without the setting: nothing starts.
    const QString first = addRow(QStringLiteral("Taste, Tina 01.01.1970"));
    ConversationPage* plain = open({first, lastStored, std::nullopt, std::nullopt, true, std::nullopt});
    // Gives an unwanted start 200 ms to show itself, since there is no signal for a recording that
    // does not begin.
    test::spinFor(200ms);
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    test::await(plain->leavePage());

    ASSERT_TRUE(preferences.setBool(QStringLiteral("auto_record_on_hotkey"), true).has_value());
    // Opened by hand with the setting: nothing starts either.
    ConversationPage* byHand = openPatient();
    test::spinFor(200ms);
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    test::await(byHand->leavePage());

    const QString id = addRow(QStringLiteral("Taste, Theo 02.02.1972"));
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, true, std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    EXPECT_EQ(controller->state().patientId, std::optional<QString>(id));
    test::await(page->leavePage());
}

// Takes the delete button through three outcomes on the same patient. Cancelling changes nothing;
// a refusal by the table keeps page and row and gives a message; a confirmed deletion during a
// recording ends the recording, removes the row, empties the record and closes the page.
TEST_F(ConversationPageFrameUiTest, DeletingTheOpenPatientStopsItsRecordingRemovesTheRowAndLeaves)
{
    testAudio = QByteArray(400 * 1024, '\x03');
    ConversationPage* page = openPatient();
    const QString id = page->patientId();
    ASSERT_FALSE(hosted.patientRow(id).isEmpty());
    // Waits for the question and clicks the button with the given object name. If no dialog turns
    // up the test fails at the wait, and the null check keeps it from going on with a missing
    // dialog.
    const auto answer = [&](const char* button) {
        QDialog* question = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            question = page->findChild<QDialog*>(QStringLiteral("deletePatient"));
            return question != nullptr && question->isVisible();
        }));
        if (question)
            question->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    };

    // Cancelled: nothing changes.
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    answer("cancel");
    test::spinFor(100ms);
    EXPECT_FALSE(hosted.patientRow(id).isEmpty());
    EXPECT_EQ(navigator.currentPage(), page);

    // The table refuses: the page stays and says why.
    hosted.fake.addFault({.method = "DELETE", .pathPrefix = QStringLiteral("/rest/v1/patients"), .status = 500,
                          .body = R"({"code":"XX000","message":"internal"})"});
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    answer("confirm");
    SnackBarMessenger* messenger = SnackBarMessenger::of(page);
    ASSERT_NE(messenger, nullptr);
    // The message is translated with an empty error to get the fixed text in front of the reason.
    // Comparing the beginning leaves the wording of the table's answer out of the test.
    const QString refusedPrefix = AppTranslator::of().translateWith("error.deletePatientError", {{"error", QString()}});
    EXPECT_TRUE(test::waitUntil([&] {
        return messenger->current() != nullptr && messenger->current()->messageText().startsWith(refusedPrefix);
    }));
    EXPECT_FALSE(hosted.patientRow(id).isEmpty());
    EXPECT_EQ(navigator.currentPage(), page);
    hosted.fake.clearFaults();

    // During a recording: the recording ends first, the row goes, the form is empty, the page closes.
    QTest::mouseClick(page->recordButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    QPointer<ConversationPage> guard(page);
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    answer("confirm");
    // Either sign is enough: the page may already be destroyed, or it may have left the top of the
    // stack and be waiting for its deletion.
    ASSERT_TRUE(test::waitUntil([&] { return guard.isNull() || navigator.currentPage() != page; }));
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_TRUE(hosted.patientRow(id).isEmpty());
    EXPECT_TRUE(holder.patientId().isEmpty());
    // The record has to be empty and without an id. With the old content still in it, a later save
    // could write the deleted patient's text somewhere.
    EXPECT_EQ(holder.state(), PatientFormData{});
}

// Both pages write to the same view state, so a page that is covered must keep its results to
// itself. The loads of the lower page are run on purpose while the other is on top: the shared
// name must not change, yet the lower page remembers its own and puts it back once it is
// uncovered.
TEST_F(ConversationPageFrameUiTest, ACoveredPageLeavesTheSharedViewToThePageOnTop)
{
    ConversationPage* below = openPatient();
    const QString id = addRow(QStringLiteral("Oben, Otto"));
    ConversationPage* top = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    ASSERT_EQ(view.state().patientName, QStringLiteral("Oben, Otto"));
    test::await(below->loadPatientName());
    test::await(below->loadInitialData());
    EXPECT_EQ(view.state().patientName, QStringLiteral("Oben, Otto"));
    EXPECT_FALSE(view.state().isLoading);
    EXPECT_EQ(below->patientName(), QStringLiteral("Rahmen, Rita 04.05.1966")) << "the page keeps its own";
    navigator.pop();
    ASSERT_TRUE(test::waitUntil([&] { return view.state().patientName == QStringLiteral("Rahmen, Rita 04.05.1966"); }));
    Q_UNUSED(top);
}

// The cancel request is a flag for the whole process. Escape raises it only while a sequence runs,
// and it ends the running mark at the same time. Starting a new run lowers the flag, so a request
// raised for the last run cannot stop the next.
TEST_F(ConversationPageFrameUiTest, EscapeCancelsARunningAutomationSequenceOnly)
{
    ConversationPage* page = openPatient();
    SequenceExecutor::cancelRequested = false;
    page->setFocus();
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_FALSE(SequenceExecutor::cancelRequested) << "nothing runs, nothing to cancel";
    page->setAutomationRunning(true);
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_TRUE(SequenceExecutor::cancelRequested);
    EXPECT_FALSE(page->automationRunning());

    // A cancel left over from the run before never stops the next one.
    page->setAutomationRunning(true);
    EXPECT_FALSE(SequenceExecutor::cancelRequested);
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_TRUE(SequenceExecutor::cancelRequested);
    // Left raised, the flag would carry over into whatever test runs next in this process.
    SequenceExecutor::cancelRequested = false;
}

// An import waits in a state of the global container until the page of its patient takes it. The
// test goes through a letter for somebody else, one with a known template, one without a template,
// and one whose template no longer exists. The last two bind nothing new but must tell the doctor
// why.
TEST_F(ConversationPageFrameUiTest, AWordLetterImportedForThePatientAppliesItsQuickTemplateOrTheOnePicked)
{
    setGlobalProviderContainer(std::make_unique<GlobalProviderContainer>());
    // A local object whose destructor takes the container out and disposes of it. A failing ASSERT
    // leaves the test early, and the container must not stay behind for the next test in that case
    // either.
    struct ContainerEnd {
        ~ContainerEnd()
        {
            if (std::unique_ptr<GlobalProviderContainer> container = takeGlobalProviderContainer())
                container->dispose();
        }
    } containerEnd;
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"), QJsonArray{});
    fakes::seedDemoWordTemplate(hosted.fake, me);
    const QString id = addRow(QStringLiteral("Musterfrau, Erika 12.08.1964"));
    WordImportState* imports = WordImportState::of(*globalProviderContainer());
    ASSERT_NE(imports, nullptr);
    PendingWordImport pending;
    pending.patientId = id;
    pending.candidate.patientIdentifier = QStringLiteral("Musterfrau | Erika | 12.08.1964");
    pending.candidate.templateId = QStringLiteral("demo-word-hno");
    pending.candidate.document = {QStringLiteral("Brief.docx"), QStringLiteral("/praxis/Brief.docx")};
    // Another patient's letter stays for that patient.
    PendingWordImport other = pending;
    // Appending a digit gives an id that differs from the open patient's. After the page has
    // opened the import must still be there, because taking it would lose the letter for its own
    // patient.
    other.patientId = id + QStringLiteral("9");
    imports->set(other);
    ConversationPage* page = open({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt});
    test::spinFor(50ms);
    EXPECT_TRUE(imports->value().has_value());

    // The letter's own template is applied with the letter bound to the session.
    imports->set(pending);
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->templateBinding() && controller->templateBinding()->templateId == QStringLiteral("demo-word-hno");
    }));
    EXPECT_FALSE(imports->value().has_value());
    ASSERT_TRUE(controller->templateBinding()->wordImport.has_value());
    EXPECT_EQ(controller->templateBinding()->wordImport->value(QStringLiteral("name")).toString(), QStringLiteral("Brief.docx"));
    EXPECT_TRUE(test::waitUntil([&] { return !page->isApplyingWordImport(); }));

    // Without a template of its own the doctor picks one; cancelling keeps the patient and says so.
    pending.candidate.templateId.reset();
    // The same letter without a template id opens the picker, which lists the one seeded template.
    // Rejecting it ends the import: the page is no longer applying anything and says that the
    // letter came in without a template.
    imports->set(pending);
    WordTemplatePickerDialog* picker = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        picker = page->findChild<WordTemplatePickerDialog*>(QStringLiteral("wordImportTemplatePicker"));
        return picker != nullptr && picker->isVisible();
    }));
    EXPECT_EQ(picker->filtered().size(), 1);
    picker->reject();
    SnackBarMessenger* messenger = SnackBarMessenger::of(page);
    ASSERT_NE(messenger, nullptr);
    EXPECT_TRUE(test::waitUntil([&] {
        return messenger->current() != nullptr &&
               messenger->current()->messageText() == AppTranslator::of().translate("wordCom.importedWithoutTemplate");
    }));
    EXPECT_FALSE(page->isApplyingWordImport());

    // A letter whose template is gone is told as such.
    pending.candidate.templateId = QStringLiteral("deleted-template");
    imports->set(pending);
    EXPECT_TRUE(test::waitUntil([&] {
        return messenger->current() != nullptr &&
               messenger->current()->messageText() == AppTranslator::of().translate("wordCom.importTemplateUnavailable");
    }));
    navigator.pop();
}

// The dialog has to receive the record as it stands in the form, with an edit that may not be
// saved yet. A click beside the dialog closes it and must not reach the page beneath, so the
// edited text is checked once more at the end.
TEST_F(ConversationPageFrameUiTest, TheFeedbackButtonOpensTheDialogWithTheOpenRecordAndAClickBesideClosesIt)
{
    ConversationPage* page = openPatient();
    ASSERT_TRUE(test::waitUntil([&] { return page->patientReady(); }));
    ASSERT_NE(page->feedbackButton(), nullptr);
    EXPECT_TRUE(page->feedbackButton()->isVisible());
    EXPECT_EQ(page->feedbackButton()->accessibleName(), AppTranslator::of().translate("feedback.tooltip"));
    EXPECT_FALSE(page->feedbackButton()->icon().isNull());
    PatientFormData edited = holder.state();
    edited.history = QStringLiteral("Seit gestern Halsschmerzen");
    holder.replaceState(edited);

    QTest::mouseClick(page->feedbackButton(), Qt::LeftButton);
    auto* dialog = page->findChild<FeedbackDialog*>(QStringLiteral("feedbackDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->patientId(), std::optional<QString>(page->patientId()));
    ASSERT_TRUE(dialog->record().has_value());
    EXPECT_EQ(dialog->record()->history, QStringLiteral("Seit gestern Halsschmerzen"));

    // A click beside the dialog closes it and leaves the page as it was.
    QPointer<FeedbackDialog> guard(dialog);
    QWidget* window = page->window();
    const QPoint beside(5, window->height() - 5);
    // Looks up the widget that really lies at the chosen point near the window's lower left corner
    // and sends the click there in its own coordinates. That way the click hits what covers the
    // page at this moment, as a real one would.
    QWidget* under = window->childAt(beside);
    ASSERT_NE(under, nullptr);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window, beside));
    EXPECT_TRUE(test::waitUntil([&] { return guard.isNull() || !guard->isVisible(); }));
    EXPECT_EQ(holder.state().history, QStringLiteral("Seit gestern Halsschmerzen"));
}

// Takes the gender from unset to "f" and back, then lets a save fail. The buttons act as a choice
// that can be taken back: a second tap on the checked one clears it, and every change goes to the
// patient's row.
TEST_F(ConversationPageFrameUiTest, TheGenderToggleClearsOnASecondTapAndSavesForAPatientWithARow)
{
    // The template's filled doc_map makes it a Word template, and its presence alone shows the
    // toggle although no gender is set. This differs from the earlier case, where a set gender did
    // so.
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), 5},
                                               {QStringLiteral("user_id"), me},
                                               {QStringLiteral("name"), QStringLiteral("Brief")},
                                               {QStringLiteral("doc_map"), QJsonObject{{QStringLiteral("a"), 1}}}}});
    ConversationPage* page = openPatient();
    ASSERT_TRUE(test::waitUntil([&] { return page->genderToggle()->isVisible(); })) << "a Word template shows it";
    // Re-sorting all sections is offered; without a transcript there is nothing to sort yet.
    EXPECT_TRUE(page->quickTemplateBar()->recategorizeButton()->isVisibleTo(page));
    EXPECT_FALSE(page->quickTemplateBar()->recategorizeButton()->isEnabled());
    EXPECT_EQ(page->genderButton(QStringLiteral("m"))->accessibleName(),
              AppTranslator::of().translate("conversation.patientGender.male"));
    EXPECT_EQ(page->genderButton(QStringLiteral("f"))->toolTip(),
              AppTranslator::of().translate("conversation.patientGender.female"));
    EXPECT_FALSE(page->genderButton(QStringLiteral("m"))->isChecked());
    EXPECT_FALSE(page->genderButton(QStringLiteral("f"))->isChecked());
    QTest::mouseClick(page->genderButton(QStringLiteral("f")), Qt::LeftButton);
    EXPECT_EQ(view.state().patientGender, QStringLiteral("f"));
    EXPECT_TRUE(page->genderButton(QStringLiteral("f"))->isChecked());
    EXPECT_FALSE(page->genderButton(QStringLiteral("m"))->isChecked());
    ASSERT_TRUE(test::waitUntil([&] {
        return hosted.patientRow(page->patientId()).value(QStringLiteral("patient_gender")) == QStringLiteral("f");
    }));
    QTest::mouseClick(page->genderButton(QStringLiteral("f")), Qt::LeftButton);
    EXPECT_EQ(view.state().patientGender, std::nullopt);
    EXPECT_FALSE(page->genderButton(QStringLiteral("f"))->isChecked());
    // isNull() is true for a stored JSON null and false for a missing key, so this proves that the
    // cleared gender was written to the row and not just removed from the view.
    EXPECT_TRUE(test::waitUntil(
        [&] { return hosted.patientRow(page->patientId()).value(QStringLiteral("patient_gender")).isNull(); }));

    // A save the table refuses is told, not only logged.
    hosted.fake.addFault({.method = "PATCH", .pathPrefix = QStringLiteral("/rest/v1/patients"), .status = 500,
                          .body = R"({"code":"XX000","message":"internal"})"});
    // The row held null before the refused save and must hold null after it, while the doctor gets
    // the general message for a failed save.
    QTest::mouseClick(page->genderButton(QStringLiteral("m")), Qt::LeftButton);
    SnackBarMessenger* messenger = SnackBarMessenger::of(page);
    ASSERT_NE(messenger, nullptr);
    EXPECT_TRUE(test::waitUntil([&] {
        return messenger->current() != nullptr &&
               messenger->current()->messageText() == AppTranslator::of().translate("error.save");
    }));
    EXPECT_TRUE(hosted.patientRow(page->patientId()).value(QStringLiteral("patient_gender")).isNull());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Feeds messages straight into the coordinator of a real container and looks at the record. Once
// the categories are loaded, they decide what is merged: the practice's own section goes into the
// custom fields, and the section that is switched off is ignored although the message carries text
// for it.
TEST(LiveCategoriesIntegrationTest, TheContainersDispatchMergesThePracticesOwnCategoriesAndNoSwitchedOffOne)
{
    test::HostedWorkspace hosted;
    const QString me = hosted.signIn();
    CategoryConfigurationService::instance().clearCache();
    WebSocketCoordinator::resetProcessStateForTesting();
    const auto category = [&](const char* key, const char* name, bool enabled, int order) {
        return QJsonObject{{QStringLiteral("user_id"), me},
                           {QStringLiteral("category_key"), QString::fromLatin1(key)},
                           {QStringLiteral("display_name"), QString::fromUtf8(name)},
                           {QStringLiteral("enabled"), enabled},
                           {QStringLiteral("display_order"), order}};
    };
    hosted.fake.setRows(QStringLiteral("user_report_categories"),
                        QJsonArray{category("findings", "Befund", true, 1), category("befund_hals", "Halsbefund", true, 2),
                                   category("history", "Anamnese", false, 3)});
    GlobalProviderContainer container;
    WebSocketCoordinator* coordinator = WebSocketCoordinator::of(container);
    PatientFormNotifier* form = PatientFormNotifier::of(container);
    RecordingSessionController* controller = RecordingSessionController::of(container);
    form->setPatientId(QStringLiteral("42"));
    controller->setPatient(QStringLiteral("42"));
    // The stamp names patient 42, who was set on both the record and the controller above, so the
    // messages count as belonging to the current session.
    const SessionStamp stamp{1, QStringLiteral("42")};

    // Before the categories are loaded every known section is merged, custom keys are not known yet.
    coordinator->handleMessage(QStringLiteral(R"({"findings":"Rachen gerötet","befund_hals":"früh"})"), stamp);
    EXPECT_EQ(form->state().findings, QStringLiteral("Rachen gerötet"));

    const QList<CategoryConfiguration> loaded = test::await(CategoryConfigurationService::instance().loadCategories(true));
    ASSERT_EQ(loaded.size(), 3);
    // The two raw strings are joined into one JSON text. findings replaces the earlier value,
    // befund_hals goes to the custom fields, and history is left out because its category is not
    // enabled.
    coordinator->handleMessage(QStringLiteral(R"({"findings":"Tonsillen vergrößert","befund_hals":"Lymphknoten tastbar",)"
                                              R"("history":"vom Server"})"),
                               stamp);
    EXPECT_EQ(form->state().findings, QStringLiteral("Tonsillen vergrößert"));
    EXPECT_EQ(form->state().customFields.value(QStringLiteral("befund_hals")).toString(),
              QStringLiteral("Lymphknoten tastbar"));
    EXPECT_TRUE(form->state().history.isEmpty()) << "a switched-off section is not filled";
    // The second form of message names its category and carries the text under that same key. It
    // has to end in the same custom field and replace what the first form put there.
    coordinator->handleMessage(QStringLiteral(R"({"type":"category","category":"befund_hals","befund_hals":"neu"})"),
                               stamp);
    EXPECT_EQ(form->state().customFields.value(QStringLiteral("befund_hals")).toString(), QStringLiteral("neu"));
    container.dispose();
    // The service lives as long as the process, and its cache would hand these three categories to
    // the next test.
    CategoryConfigurationService::instance().clearCache();
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Checks two loaders that must give a usable answer whatever the table says. The output modes fall
// back to "short" and the specialty to "hno_praxis", for wrong types, failed requests and a
// missing row alike.
TEST(ProfileLoadersIntegrationTest, OutputModesAndSpecialtyFallBackOnEveryFault)
{
    test::HostedWorkspace hosted;
    const QString me = hosted.signIn();
    const auto userRow = [&](QJsonObject values) {
        values.insert(QStringLiteral("user_id"), me);
        hosted.fake.setRows(QStringLiteral("users"), QJsonArray{values});
    };
    struct Modes {
        QJsonValue output;
        QJsonValue recommendation;
        const char* expectedOutput;
        const char* expectedRecommendation;
    };
    // A usable output mode stands as it is, and anything else becomes "short". The recommendation
    // falls back to the output mode and not to "short": with output "prosaic", both the unknown
    // "long" and a null give "prosaic". In the fourth row neither 42 nor true is a text, so the
    // fallback ends at "short" for both.
    const Modes modes[] = {
        {QJsonValue(), QStringLiteral("prosaic"), "short", "prosaic"},
        {QStringLiteral("prosaic"), QStringLiteral("long"), "prosaic", "prosaic"},
        {QStringLiteral("prosaic"), QJsonValue(), "prosaic", "prosaic"},
        {42, true, "short", "short"},
        {QStringLiteral("short"), QStringLiteral("short"), "short", "short"},
    };
    for (const Modes& m : modes) {
        userRow({{QStringLiteral("output_mode"), m.output}, {QStringLiteral("output_mode_recommendation"), m.recommendation}});
        const auto fetched = test::await(OutputModeService().load());
        EXPECT_EQ(fetched.first, QString::fromLatin1(m.expectedOutput)) << m.expectedOutput << "/" << m.expectedRecommendation;
        EXPECT_EQ(fetched.second, QString::fromLatin1(m.expectedRecommendation));
    }
    userRow({{QStringLiteral("specialty"), QStringLiteral("augen_praxis")}});
    EXPECT_EQ(test::await(CategoryConfigurationService().getUserSpecialty()), QStringLiteral("augen_praxis"));
    userRow({{QStringLiteral("specialty"), QJsonValue()}});
    EXPECT_EQ(test::await(CategoryConfigurationService().getUserSpecialty()), QStringLiteral("hno_praxis"));

    // 401, 500, an answer that is no JSON, no row at all: the defaults, and a line that says why.
    userRow({{QStringLiteral("output_mode"), QStringLiteral("prosaic")}, {QStringLiteral("specialty"), QStringLiteral("x")}});
    const std::function<void(fakes::SupabaseFault&)> faults[] = {
        [](fakes::SupabaseFault& f) { f.status = 401; f.body = R"({"message":"JWT expired"})"; },
        [](fakes::SupabaseFault& f) { f.status = 500; f.body = R"({"message":"down"})"; },
        [](fakes::SupabaseFault& f) { f.malformedJson = true; },
        [](fakes::SupabaseFault& f) { f.status = 200; f.body = R"([{"output_mode":"prosaic"},{"output_mode":"prosaic"}])"; },
    };
    for (const auto& set : faults) {
        hosted.fake.clearFaults();
        fakes::SupabaseFault fault{.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/users"),
                                         .times = -1};
        set(fault);
        hosted.fake.addFault(fault);
        // Created inside the loop, so the log lines that are checked belong to the fault of this
        // round.
        LogCapture logs;
        EXPECT_EQ(test::await(OutputModeService().load()), std::make_pair(QStringLiteral("short"), QStringLiteral("short")));
        EXPECT_TRUE(logs.contains(QStringLiteral("[OutputModeService] Falling back to short: ")));
        EXPECT_EQ(test::await(CategoryConfigurationService().getUserSpecialty()), QStringLiteral("hno_praxis"));
        EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Error getting user specialty: ")));
    }
    hosted.fake.clearFaults();
    hosted.fake.setRows(QStringLiteral("users"), QJsonArray{});
    EXPECT_EQ(test::await(CategoryConfigurationService().getUserSpecialty()), QStringLiteral("hno_praxis"));
    EXPECT_EQ(test::await(OutputModeService().load()).first, QStringLiteral("short"));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// The same through the container's own controller: the practice's custom category comes in over the
// speech backend's live session and lands in the record.
TEST(LiveCategoriesIntegrationTest, ACustomCategoryOverTheSpeechBackendReachesTheRecord)
{
    // The whole way without a page: test audio goes to the speech backend, its scripted answer
    // comes back over the socket, passes the message sink and the coordinator, and ends in the
    // record and on a card. Configuration, preferences and connector are process-wide here,
    // because a container's controller takes no options from the test.
    test::HostedWorkspace hosted;
    const QString me = hosted.signIn();
    CategoryConfigurationService::instance().clearCache();
    WebSocketCoordinator::resetProcessStateForTesting();
    fakes::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    fakes::FakeSpeechBackend speech(backend);
    // The first step answers once 2048 bytes have arrived and carries three keys: the transcript,
    // the enabled custom category, and history, which is switched off below. The second completes
    // the stop, so that stopRecording does not have to wait for its limit.
    speech.setScript({
        fakes::SpeechStep::text(fakes::SpeechStep::Trigger::audioBytes,
                                R"({"transcript":"Doc: Hals?","befund_hals":"Lymphknoten tastbar","history":"nicht gewählt"})",
                                2048),
        fakes::SpeechStep::text(fakes::SpeechStep::Trigger::recordingStopped, R"({"status":"transcription_complete"})"),
    });
    // Resets first, then points the local server mode at the loopback backend. Both the endpoint
    // and the mode are needed, since the address is chosen by the mode.
    AppConfig::resetForTesting();
    BackendEndpoints endpoints;
    endpoints.local = backend.httpBase();
    AppConfig::setEndpoints(endpoints);
    AppConfig::setServerModeInMemory(ServerMode::local);
    auto preferences = std::make_shared<InMemoryPreferences>();
    preferences->setBool(QStringLiteral("use_test_audio"), true);
    Preferences::setInstance(preferences);
    WebSocketConnector connector;
    WebSocketConnector::setInstance(&connector);
    hosted.fake.setRows(QStringLiteral("user_report_categories"),
                        QJsonArray{QJsonObject{{QStringLiteral("user_id"), me},
                                               {QStringLiteral("category_key"), QStringLiteral("befund_hals")},
                                               {QStringLiteral("display_name"), QStringLiteral("Halsbefund")},
                                               {QStringLiteral("enabled"), true},
                                               {QStringLiteral("display_order"), 1}},
                                   QJsonObject{{QStringLiteral("user_id"), me},
                                               {QStringLiteral("category_key"), QStringLiteral("history")},
                                               {QStringLiteral("display_name"), QStringLiteral("Anamnese")},
                                               {QStringLiteral("enabled"), false},
                                               {QStringLiteral("display_order"), 2}}});
    const QList<CategoryConfiguration> categories =
        test::await(CategoryConfigurationService::instance().loadCategories(true));
    ASSERT_EQ(categories.size(), 2);
    {
        // The inner block ends the container and the cards before the sockets are counted and the
        // process-wide objects are taken away below.
        GlobalProviderContainer container;
        PatientFormNotifier* form = PatientFormNotifier::of(container);
        RecordingSessionController* controller = RecordingSessionController::of(container);
        WebSocketCoordinator* coordinator = WebSocketCoordinator::of(container);
        // The page's card column, following the record as the page has it follow.
        SectionCardList cards({}, form);
        cards.setCategories({false, std::nullopt, categories});
        // The cards do not listen to the record by themselves; this passes every change on, as the
        // page does. It is connected before the recording starts, so the first merged section
        // already reaches them.
        QObject::connect(form, &PatientFormNotifier::changed, &cards, [&] { cards.setRecord(form->state()); });
        form->setPatientId(QStringLiteral("77"));
        controller->setPatient(QStringLiteral("77"));
        // Messages go into the coordinator's queue together with the stamp of the session they
        // came from. Without a sink here, nothing would carry the socket's text to the record.
        controller->setMessageSink([coordinator](const QString& text, const SessionStamp& stamp) {
            coordinator->enqueue(text, stamp);
        });
        test::await(controller->startRecording(QStringLiteral("77")));
        ASSERT_TRUE(test::waitUntil([&] {
            return !form->state().customFields.value(QStringLiteral("befund_hals")).toString().isEmpty();
        })) << "state " << toString(controller->state().state).toStdString();
        EXPECT_EQ(form->state().customFields.value(QStringLiteral("befund_hals")).toString(),
                  QStringLiteral("Lymphknoten tastbar"));
        EXPECT_TRUE(form->state().history.isEmpty()) << "a switched-off section is not filled";
        SectionCard* card = cards.cardFor(QStringLiteral("befund_hals"));
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->title(), QStringLiteral("Halsbefund"));
        EXPECT_EQ(card->text(), QStringLiteral("Lymphknoten tastbar"));
        // The path ends in the patient id given to startRecording, which shows that the stream was
        // opened for this patient.
        EXPECT_EQ(speech.connection(1).path, QStringLiteral("/stream-ambient/77"));
        test::await(controller->stopRecording(true));
        container.dispose();
    }
    // The connector is a local of this test, so the sockets have to be closed before it is taken
    // out of service and destroyed. The configuration, the preferences and the category cache are
    // then put back for the next test.
    EXPECT_TRUE(test::waitUntil([&] { return speech.openConnectionCount() == 0; }));
    WebSocketConnector::setInstance(nullptr);
    Preferences::setInstance(nullptr);
    AppConfig::resetForTesting();
    CategoryConfigurationService::instance().clearCache();
}

}  // namespace
}  // namespace nuvra
