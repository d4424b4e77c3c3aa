// A patient the transfer hotkey names: created or found, its age stored, its window sent for
// recognition, and recorded by itself when the doctor asked for that.

#include "conversation/conversation_page.h"

#include "fakes/fake_screenshot_recognition.h"
#include "fakes/fake_speech_backend.h"
#include "conversation_bench.h"
#include "platform/channels/channel_bridge.h"
#include "platform/crypto.h"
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
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/toast.h"
#include "conversation/conversation_view_state.h"
#include "conversation/no_audio_warning.h"
#include "patients/patient_age.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"
#include "patients/screenshot_service.h"
#include "conversation/soft_cue_player.h"
#include "patients/usage_events_service.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

QCoro::Task<std::optional<QString>> tokenTask(std::optional<QString> token)
{
    co_return token;
}

QCoro::Task<std::expected<QList<InputDevice>, QString>> noDevices()
{
    co_return QList<InputDevice>{};
}

// A small window image as the practice system's desktop would give it.
QByteArray windowBmp()
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x60, 0xa0));
    image.setPixelColor(1, 2, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// ---- age from the identifier --------------------------------------------------------------------

TEST(PatientAgeTest, TheBirthDateIsTheIdentifiersThirdPart)
{
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"Muster, Max 03.04.1971", QStringLiteral("03.04.1971")},
        {"Muster | Max | 3.4.1971", QStringLiteral("3.4.1971")},
        {"Muster, Max, 3.4.1971", QStringLiteral("3.4.1971")},
        {"Muster, Max", std::nullopt},
        {"Muster, Max, 1971", std::nullopt},
        {"Muster", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [identifier, date] : cases)
        EXPECT_EQ(extractBirthDateFromIdentifier(QString::fromUtf8(identifier)), date) << identifier;
}

TEST(PatientAgeTest, AgesCountWholeYearsAndRefuseDatesThatCannotBeOne)
{
    const QDate second(2025, 4, 2);
    const QDate third(2025, 4, 3);
    EXPECT_EQ(ageFromBirthDate(QStringLiteral("03.04.1971"), second), 53);
    EXPECT_EQ(ageFromBirthDate(QStringLiteral("03.04.1971"), third), 54);
    EXPECT_EQ(ageFromBirthDate(QStringLiteral("3.4.1971"), third), 54);
    EXPECT_EQ(ageFromBirthDate(QStringLiteral("31.03.1971"), second), 54);
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"31.13.1980", std::nullopt},  {"00.01.1980", std::nullopt}, {"32.01.1980", std::nullopt},
        {"01.00.1980", std::nullopt},  {"01.01.1899", std::nullopt}, {"01.01.2026", std::nullopt},
        {"31.02.1980", 45},            {"01.01.1900", 125},          {"03.04.2024", std::nullopt},
        {"02.04.2024", 1},             {"a.b.1980", std::nullopt},   {"1.2", std::nullopt},
        {"1.2.3.1980", std::nullopt},  {"1.5.19x0", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& [date, age] : cases)
        EXPECT_EQ(ageFromBirthDate(QString::fromLatin1(date), second), age) << date;
}

// ---- the window image ---------------------------------------------------------------------------

class ScreenshotServiceIntegrationTest : public ::testing::Test {
protected:
    ScreenshotServiceIntegrationTest() { EXPECT_TRUE(backend.listen()); }

    ScreenshotServiceOptions options(std::optional<QString> token = QStringLiteral("token-1"))
    {
        return ScreenshotServiceOptions{.baseUrl = [this] { return backend.httpBase().toString(); },
                                        .http = &http,
                                        .tokenSource = [token] { return tokenTask(token); },
                                        .capture = [](qint64) { return std::optional<QByteArray>(windowBmp()); },
                                        .requestTimeout = 30s};
    }
    // Sends and waits for the upload's end; gives its status.
    int send(ScreenshotService& service, qint64 patientId)
    {
        std::optional<int> status;
        QObject::connect(&service, &ScreenshotService::uploadEnded, [&status](int s) { status = s; });
        service.sendScreenshot(windowBmp(), patientId);
        EXPECT_TRUE(test::waitUntil([&] { return status.has_value(); }));
        return status.value_or(-1);
    }

    fakes::FakeBackend backend;
    fakes::FakeScreenshotRecognition recognition{backend};
    HttpClient http;
};

TEST_F(ScreenshotServiceIntegrationTest, TheWindowIsCapturedOnAWorkerAndGoesOutAsOneMultipartUpload)
{
    std::atomic<QThread*> capturedOn = nullptr;
    std::atomic<qint64> handleSeen = 0;
    ScreenshotServiceOptions o = options();
    o.capture = [&](qint64 handle) {
        capturedOn = QThread::currentThread();
        handleSeen = handle;
        return std::optional<QByteArray>(windowBmp());
    };
    ScreenshotService service(o);
    const std::optional<QByteArray> image = test::await(service.captureWindow(4242));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(*image, windowBmp());
    EXPECT_EQ(handleSeen.load(), 4242);
    EXPECT_NE(capturedOn.load(), QThread::currentThread());

    EXPECT_EQ(send(service, 301), 200);
    ASSERT_EQ(recognition.uploads().size(), 1);
    const auto upload = recognition.uploads().first();
    EXPECT_EQ(upload.authorization, QByteArray("Bearer token-1"));
    ASSERT_TRUE(upload.parts.has_value());
    ASSERT_EQ(upload.parts->size(), 2);
    const fakes::FormPart& file = upload.parts->at(0);
    EXPECT_EQ(file.name, QByteArray("file"));
    EXPECT_EQ(file.fileName, std::optional<QByteArray>("screenshot.bmp"));
    EXPECT_EQ(file.contentType, QByteArray("application/octet-stream"));
    EXPECT_EQ(file.data, windowBmp());
    const fakes::FormPart& id = upload.parts->at(1);
    EXPECT_EQ(id.name, QByteArray("patient_id"));
    EXPECT_FALSE(id.fileName.has_value());
    EXPECT_EQ(id.data, QByteArray("301"));
}

TEST_F(ScreenshotServiceIntegrationTest, EveryAnswerAndEveryFailureIsOnlyLogged)
{
    const std::pair<fakes::FakeResponse, int> answers[] = {
        {fakes::FakeResponse::json(401, R"({"detail":"expired"})"), 401},
        {fakes::FakeResponse::json(404, R"({"detail":"Not Found"})"), 404},
        {fakes::FakeResponse::json(429, R"({"detail":"slow down"})"), 429},
        {fakes::FakeResponse::text(500, "<html>Internal Server Error</html>", "text/html"), 500},
        {fakes::FakeResponse::text(200, "\xff\xfe garbage", "application/json"), 200},
    };
    for (const auto& [answer, status] : answers) {
        recognition.setResponse(answer);
        ScreenshotService service(options());
        LogCapture logs;
        EXPECT_EQ(send(service, 7), status);
        EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: Screenshot request sent (status: %1)").arg(status)));
    }

    // A backend that never answers is given up at the limit.
    recognition.setResponse(fakes::FakeResponse::stalled());
    ScreenshotServiceOptions hanging = options();
    hanging.requestTimeout = 300ms;
    {
        ScreenshotService service(hanging);
        LogCapture logs;
        EXPECT_EQ(send(service, 7), 0);
        EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: Error sending screenshot request: ")));
    }

    // Without a token or an address nothing goes out.
    const int before = int(recognition.uploads().size());
    {
        ScreenshotService service(options(std::nullopt));
        LogCapture logs;
        EXPECT_EQ(send(service, 7), 0);
        EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: Not authenticated. Cannot send screenshot.")));
    }
    {
        ScreenshotServiceOptions empty = options();
        empty.baseUrl = [] { return QString(); };
        LogCapture logs;
        ScreenshotService service(empty);
        EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: WARNING - AppConfig.baseApiUrl is not set")));
        EXPECT_EQ(send(service, 7), 0);
        EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: Base URL is empty. Cannot send screenshot.")));
    }
    EXPECT_EQ(recognition.uploads().size(), before);
}

TEST_F(ScreenshotServiceIntegrationTest, ACaptureThatFailsOrIsMissingGivesNone)
{
    LogCapture logs;
    ScreenshotServiceOptions platform = options();
    platform.capture = {};
    ScreenshotService onThisDesktop(platform);
    EXPECT_EQ(test::await(onThisDesktop.captureWindow(99)), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: Screenshot capture is only supported on Windows.")));

    ScreenshotServiceOptions throwing = options();
    throwing.capture = [](qint64) -> std::optional<QByteArray> { throw std::runtime_error("no window"); };
    ScreenshotService failing(throwing);
    EXPECT_EQ(test::await(failing.captureWindow(99)), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("ScreenshotService: Error capturing window: no window")));

    ScreenshotServiceOptions blank = options();
    blank.capture = [](qint64) { return std::optional<QByteArray>(QByteArray()); };
    ScreenshotService empty(blank);
    EXPECT_EQ(test::await(empty.captureWindow(99)), std::nullopt);
}

// ---- the page -----------------------------------------------------------------------------------

class HotkeyCreationUiTest : public ::testing::Test,
                             protected test::ConversationBench,
                             protected test::TestAudioRecording {
protected:
    HotkeyCreationUiTest()
        : ConversationBench({.freshCategories = true}),
          TestAudioRecording(*this, [](QString) -> std::expected<QByteArray, QString> { return QByteArray(400 * 1024, '\x03'); })
    {
        test::showHome(navigator, 1100, 760);
        overlay = ToastOverlay::install(&navigator);
    }
    ~HotkeyCreationUiTest() override
    {
        test::popToHome(navigator);
        endRecording();
        SoftCuePlayer::resetForTesting();
    }

    ConversationPageOptions pageOptions()
    {
        ConversationPageOptions o = livePageOptions();
        o.listMicrophones = noDevices;
        o.screenshots = ScreenshotServiceOptions{
            .baseUrl = [this] { return backend.httpBase().toString(); },
            .http = &hosted.http,
            .tokenSource = [] { return tokenTask(QStringLiteral("token-1")); },
            .capture = [this](qint64 handle) {
                capturedHandles.fetch_add(1);
                lastHandle = handle;
                return std::optional<QByteArray>(windowBmp());
            }};
        o.today = [this] { return today; };
        o.autoRecordDelay = 20ms;
        o.autoRecordRetryWait = 150ms;
        return o;
    }
    ConversationPage* open(ConversationPageArguments arguments)
    {
        return pages.openPage(std::move(arguments), pageOptions(), test::PageWait::ready);
    }
    static ConversationPageArguments byHotkey(const QString& identifier, std::optional<qint64> window = 4242)
    {
        return {QString(), QString(), identifier, window, true, std::nullopt};
    }
    int inserts() const { return hosted.fake.count("POST", QStringLiteral("/rest/v1/patients")); }
    QStringList toastTitles() const
    {
        QStringList titles;
        for (ToastCard* card : overlay->cards())
            titles << card->titleText();
        return titles;
    }

    fakes::FakeScreenshotRecognition recognition{backend};
    QDate today{2025, 4, 2};
    std::atomic<int> capturedHandles = 0;
    std::atomic<qint64> lastHandle = 0;
    Navigator navigator;
    test::ConversationPageFixture pages{navigator, holder};
    ToastOverlay* overlay = nullptr;
};

TEST_F(HotkeyCreationUiTest, ANewPatientIsStoredEncryptedWithItsAgeAndItsWindowGoesForRecognition)
{
    const QString identifier = QStringLiteral("Neu, Nina 03.04.1971");
    ConversationPage* page = open(byHotkey(identifier));
    ASSERT_FALSE(page->patientId().isEmpty());
    EXPECT_EQ(inserts(), 1);
    EXPECT_TRUE(page->errorText().isEmpty());
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(holder.patientId(), page->patientId());

    // On 2 April the birthday of 3 April has not come yet.
    ASSERT_TRUE(test::waitUntil([&] { return hosted.patientRow(page->patientId()).contains(QStringLiteral("age")); }));
    const QJsonObject row = hosted.patientRow(page->patientId());
    EXPECT_EQ(row.value(QStringLiteral("age")).toInt(), 53);
    // The name is stored only in its encrypted form.
    const QString stored = row.value(QStringLiteral("patientnumber")).toString();
    EXPECT_FALSE(stored.contains(QStringLiteral("Nina")));
    EXPECT_FALSE(QJsonDocument(row).toJson().contains("Nina"));
    EXPECT_FALSE(QJsonDocument(row).toJson().contains("1971"));
    EXPECT_EQ(test::await(PatientNameCipher().decrypt(stored, hash)), identifier);
    for (const auto& request : hosted.fake.requests("POST", QStringLiteral("/rest/v1/patients")))
        EXPECT_FALSE(request.body.contains("Nina"));

    ASSERT_TRUE(test::waitUntil([&] { return recognition.uploads().size() == 1; }));
    EXPECT_EQ(lastHandle.load(), 4242);
    const auto parts = recognition.uploads().first().parts;
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2);
    EXPECT_EQ(parts->at(0).data, windowBmp());
    EXPECT_EQ(parts->at(1).data, page->patientId().toUtf8());
    test::await(page->leavePage());

    // On 3 April it has.
    today = QDate(2025, 4, 3);
    ConversationPage* next = open(byHotkey(QStringLiteral("Neu, Nils 03.04.1971"), std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return hosted.patientRow(next->patientId()).contains(QStringLiteral("age")); }));
    EXPECT_EQ(hosted.patientRow(next->patientId()).value(QStringLiteral("age")).toInt(), 54);
    // Without the practice system's window nothing is captured.
    test::spinFor(100ms);
    EXPECT_EQ(capturedHandles.load(), 1);
    EXPECT_EQ(recognition.uploads().size(), 1);
}

TEST_F(HotkeyCreationUiTest, AnIdentifierWithoutAUsableBirthDateStoresNoAge)
{
    const char* identifiers[] = {"Ohne, Datum", "Falsch, Monat 31.13.1980", "Zukunft, Zoe 01.01.2031",
                                 "Alt, Anna 01.01.1899"};
    for (const char* identifier : identifiers) {
        LogCapture logs;
        ConversationPage* page = open(byHotkey(QString::fromLatin1(identifier)));
        ASSERT_FALSE(page->patientId().isEmpty()) << identifier;
        ASSERT_TRUE(test::waitUntil([&] {
            return logs.contains(QStringLiteral("[PATIENT_AGE] Could not extract DOB from identifier")) ||
                   logs.contains(QStringLiteral("[PATIENT_AGE] Could not calculate age from DOB"));
        })) << identifier;
        EXPECT_FALSE(hosted.patientRow(page->patientId()).contains(QStringLiteral("age"))) << identifier;
        EXPECT_FALSE(logs.contains(QStringLiteral("1980"))) << "the birth date stays out of the log";
        EXPECT_TRUE(toastTitles().isEmpty()) << identifier;
        test::await(page->leavePage());
        navigator.pop();
    }
    EXPECT_EQ(hosted.fake.count("PATCH", QStringLiteral("/rest/v1/patients")), 0);
}

TEST_F(HotkeyCreationUiTest, AnAgeOrAWindowThatCannotBeSentShowsAWarning)
{
    // The table refuses the age: the row is there, the doctor is told.
    fakes::SupabaseFault refused;
    refused.method = "PATCH";
    refused.pathPrefix = QStringLiteral("/rest/v1/patients");
    refused.status = 500;
    refused.body = R"({"code":"XX000","message":"internal"})";
    hosted.fake.addFault(refused);
    ConversationPage* page = open(byHotkey(QStringLiteral("Fehler, Frida 01.02.1960")));
    ASSERT_TRUE(test::waitUntil([&] { return toastTitles().contains(tr("patient.age.updateFailed.title")); }));
    EXPECT_TRUE(page->errorText().isEmpty());
    hosted.fake.clearFaults();

    // An id that is no row number gives no age and no upload, each with its warning.
    QWidget* shown = page;
    test::await(savePatientAgeFromIdentifier(shown, QStringLiteral("p-7"), QStringLiteral("Frei, Fritz 01.02.1960"),
                                             PatientAgeOptions{.today = [this] { return today; }}));
    const auto warnings = [&](TextKey title) { return int(toastTitles().count(tr(title))); };
    EXPECT_EQ(warnings("patient.age.updateFailed.title"), 2);

    ConversationPage* unnumbered = pages.openPage({QStringLiteral("p-7"), QString(), std::nullopt, 77, true, std::nullopt},
                                                  pageOptions(), test::PageWait::ready);
    ASSERT_TRUE(unnumbered->patientReady());
    const int uploads = int(recognition.uploads().size());
    const auto sent = test::await(unnumbered->captureAndSendScreenshot());
    EXPECT_FALSE(sent.has_value());
    unnumbered->startScreenshotRecognition();
    EXPECT_TRUE(test::waitUntil([&] { return warnings("conversation.screenshotErrorTitle") == 1; }));
    EXPECT_EQ(recognition.uploads().size(), uploads);
}

TEST_F(HotkeyCreationUiTest, AKnownIdentifierOpensThatPatientAndCreatesNothing)
{
    QString stored;
    const QString identifier = QStringLiteral("Bekannt, Berta 05.06.1950");
    const QString id = hosted.addPatientRow(identifier, hash, 500,
                                            QJsonObject{{QStringLiteral("findings"), QStringLiteral("Trommelfell reizlos")}},
                                            &stored);
    PatientCache::instance().add(id, stored, identifier);
    ConversationPage* page = open(byHotkey(QStringLiteral("bekannt, berta 05.06.1950")));
    EXPECT_EQ(page->patientId(), id);
    EXPECT_EQ(holder.patientId(), id);
    EXPECT_EQ(holder.state().findings, QStringLiteral("Trommelfell reizlos"));
    test::spinFor(150ms);
    EXPECT_EQ(inserts(), 0);
    EXPECT_EQ(capturedHandles.load(), 0);
    EXPECT_TRUE(recognition.uploads().isEmpty());
    EXPECT_FALSE(hosted.patientRow(id).contains(QStringLiteral("age")));
}

TEST_F(HotkeyCreationUiTest, ADeletedPatientIsNotFoundByItsNameAgain)
{
    const QString identifier = QStringLiteral("Weg, Walter 07.08.1948");
    ConversationPage* page = open(byHotkey(identifier, std::nullopt));
    const QString first = page->patientId();
    ASSERT_EQ(PatientCache::instance().lookup(identifier), std::optional<QString>(first));
    test::await(page->deleteOpenPatient());
    ASSERT_TRUE(hosted.patientRow(first).isEmpty());
    // A list read still holding the row cannot bring it back for a while.
    PatientCache::instance().add(first, QStringLiteral("stale"), identifier);
    EXPECT_EQ(PatientCache::instance().lookup(identifier), std::nullopt);

    ConversationPage* again = open(byHotkey(identifier, std::nullopt));
    EXPECT_NE(again->patientId(), first);
    EXPECT_FALSE(hosted.patientRow(again->patientId()).isEmpty());
    EXPECT_EQ(inserts(), 2);
}

TEST_F(HotkeyCreationUiTest, ANameThatCannotBeEncryptedCreatesNoRow)
{
    // Key material that derives no key: the encryption gives no text.
    test::await(hosted.store->write(QStringLiteral("user_password"), QStringLiteral("not-a-hex-hash")));
    ConversationPage* page = open(byHotkey(QStringLiteral("Geheim, Gerd 01.01.1970")));
    EXPECT_EQ(page->errorText(), AppTranslator::of().translateWith(
                                     "error.patientInitialization",
                                     {{"error", QStringLiteral("Failed to encrypt patient identifier.")}}));
    EXPECT_TRUE(page->patientId().isEmpty());
    EXPECT_TRUE(page->isEditingLocked());
    test::spinFor(150ms);
    EXPECT_EQ(inserts(), 0);
    EXPECT_TRUE(recognition.uploads().isEmpty());
}

TEST_F(HotkeyCreationUiTest, ACreatedPatientIsRecordedAtOnceWhenTheDoctorAskedForIt)
{
    ASSERT_TRUE(preferences.setBool(QStringLiteral("auto_record_on_hotkey"), true).has_value());
    ConversationPage* page = open(byHotkey(QStringLiteral("Sofort, Sven 09.09.1999"), std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
    EXPECT_EQ(controller->state().patientId, std::optional<QString>(page->patientId()));
    EXPECT_TRUE(toastTitles().contains(tr("conversation.autoRecordTitle")));
    test::await(page->leavePage());
}

// The recording the doctor asked for starts after a short delay, and only into the record it was due
// for: when the holder has moved on meanwhile, nothing records into whatever it holds now.
TEST_F(HotkeyCreationUiTest, TheDelayedRecordingStartsOnlyForTheRecordItWasDueFor)
{
    ASSERT_TRUE(preferences.setBool(QStringLiteral("auto_record_on_hotkey"), true).has_value());
    struct Case {
        const char* name;
        const char* identifier;
        std::function<void(const QString& id)> meanwhile;
        bool records;
    };
    const Case cases[] = {
        {"nothing changed", "Warte, Wim 01.01.1980", [](const QString&) {}, true},
        {"another patient", "Warte, Wanda 02.02.1981", [&](const QString&) { holder.setPatientId(QStringLiteral("77")); },
         false},
        {"the same patient anew", "Warte, Willi 03.03.1982", [&](const QString& id) {
             holder.setPatientId(QStringLiteral("77"));
             holder.setPatientId(id);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        const int connectionsBefore = speech.connectionCount();
        // A timer of its own, started as the delay begins: it fires before the delay's.
        QTimer meanwhile;
        meanwhile.setSingleShot(true);
        QString createdId;
        QObject::connect(&meanwhile, &QTimer::timeout, [&] { c.meanwhile(createdId); });
        const LogSink previous = setLogSink({});
        setLogSink([&](const QString& line) {
            if (previous)
                previous(line);
            if (line.startsWith(QStringLiteral("[AUTO-RECORD] Starting: patient="))) {
                createdId = line.mid(line.indexOf(u'=') + 1);
                meanwhile.start(0);
            }
        });
        ConversationPage* page = open(byHotkey(QString::fromUtf8(c.identifier), std::nullopt));
        const bool ended = test::waitUntil([&] {
            return controller->state().state != RecordingState::idle ||
                   logs.contains(QStringLiteral("[AUTO-RECORD] Another record was opened during the delay"));
        });
        setLogSink(previous);
        ASSERT_TRUE(ended);
        if (c.records) {
            ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::recording; }));
            EXPECT_EQ(controller->state().patientId, std::optional<QString>(page->patientId()));
        } else {
            EXPECT_EQ(controller->state().state, RecordingState::idle);
            EXPECT_EQ(speech.connectionCount(), connectionsBefore);
        }
        test::await(page->leavePage());
        ASSERT_TRUE(test::waitUntil([&] { return controller->state().state == RecordingState::idle; }));
    }
}

TEST_F(HotkeyCreationUiTest, APatientWhoseDataFailedLooksOnceMoreAndNeverRecords)
{
    ASSERT_TRUE(preferences.setBool(QStringLiteral("auto_record_on_hotkey"), true).has_value());
    QString stored;
    const QString id = hosted.addPatientRow(QStringLiteral("Kaputt, Karl"), hash, 600, {}, &stored);
    fakes::SupabaseFault broken;
    broken.method = "GET";
    broken.pathPrefix = QStringLiteral("/rest/v1/patients");
    broken.times = -1;
    broken.status = 500;
    broken.body = R"({"code":"XX000","message":"internal"})";
    hosted.fake.addFault(broken);
    LogCapture logs;
    ConversationPage* page = open({id, stored, std::nullopt, std::nullopt, true, std::nullopt});
    ASSERT_FALSE(page->errorText().isEmpty());
    const auto skips = [&] {
        return int(logs.lines().filter(QStringLiteral("[AUTO-RECORD] Patient not ready or error occurred, skipping")).size());
    };
    ASSERT_TRUE(test::waitUntil([&] { return skips() == 2 && !page->autoRecordRetryScheduled(); }));
    // The retry schedules no other.
    test::spinFor(500ms);
    EXPECT_EQ(skips(), 2);
    EXPECT_FALSE(page->autoRecordRetryScheduled());
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    EXPECT_EQ(speech.connectionCount(), 0);
    test::await(page->leavePage());
    hosted.fake.clearFaults();

    // Opened from the list, a page never records by itself.
    LogCapture listLogs;
    ConversationPage* byHand = open({id, stored, std::nullopt, std::nullopt, false, std::nullopt});
    EXPECT_TRUE(test::waitUntil([&] { return listLogs.contains(QStringLiteral("Auto-record: Not triggered by hotkey, skipping")); }));
    test::spinFor(200ms);
    EXPECT_EQ(controller->state().state, RecordingState::idle);
    test::await(byHand->leavePage());
}

}  // namespace
}  // namespace nuvra
