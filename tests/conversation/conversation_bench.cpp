/*
 * Builds the surroundings that tests of the conversation page share: a loopback backend, a
 * signed-in user with hosted patients, the record with its notifiers, and a recording controller
 * fed with test audio. ConversationBench owns the shared objects, while SendBench and
 * TestAudioRecording keep a reference to it, so they have to be built after it and go before it.
 * The free functions supply timings and options, or read back what the backend, the toasts and the
 * snack bars hold. Some services are process-wide, so the bench installs or empties them at its
 * start and again at its end.
 */
#include "conversation_bench.h"

#include "export/export_pickup_notifier.h"
#include "platform/channels/channel_bridge.h"
#include "platform/crypto.h"
#include "platform/preferences.h"
#include "platform/websocket_connector.h"
#include "record/patient_form_data.h"
#include "support/test_support.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/toast.h"
#include "conversation/conversation_page.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/usage_events_service.h"

#include <QJsonDocument>
#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra::test {
namespace {

// TestAudioRecording tells the speech backend to expect this same text, so the two literals have
// to change together.
QCoro::Task<std::optional<QString>> speechToken()
{
    co_return QStringLiteral("token-1");
}

// Answers with a value that holds an empty optional: the lookup succeeded and found nothing, which
// differs from the error text the type could carry.
QCoro::Task<std::expected<std::optional<qint64>, QString>> noStoredElapsed(QString)
{
    co_return std::optional<qint64>();
}

}  // namespace

PatientFormNotifierOptions quickSaves()
{
    return PatientFormNotifierOptions{
        .saveDebounce = 30ms, .maxSaveWait = 2s, .updateRow = {}, .retryFirstWait = 40ms, .retryMaxWait = 200ms};
}

// The retry waits are not named here, so they keep the defaults of the options type.
PatientFormNotifierOptions heldSaves()
{
    return PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}};
}

WebSocketCoordinatorOptions quickCoordinator()
{
    return WebSocketCoordinatorOptions{.pace = 1ms, .categoryKeys = {}, .nowMs = {}};
}

// The options keep pointers to the connector, the messenger and the preferences, and a reference
// to the backend inside a lambda, so all of these must outlive the controller built from them. The
// socket address is read at each call of the lambda, not while the options are filled.
RecordingSessionControllerOptions testAudioRecording(const fakes::FakeBackend& backend, WebSocketConnector& connector,
                                                     channels::ChannelBridge& bridge, Preferences& preferences)
{
    RecordingSessionControllerOptions o;
    // Long enough that only the backend's completion ends the wait.
    o.finalTranscriptWait = 5s;
    o.batchWindow = 2ms;
    o.elapsedTick = 20ms;
    o.testAudioSlicePause = 5ms;
    o.webSocketBase = [&backend] { return backend.wsBase().toString(); };
    o.tokenSource = speechToken;
    o.loadElapsedSeconds = noStoredElapsed;
    o.socketOptions.connector = &connector;
    o.audioOptions.messenger = &bridge.appMessenger();
    o.audioOptions.watchdogPeriod = 1h;
    o.preferences = &preferences;
    return o;
}

// A file that cannot be opened fails the test but does not stop it: the caller then gets a null
// pointer.
std::shared_ptr<Preferences> filePreferences(const QString& path)
{
    auto opened = FilePreferences::open(path);
    EXPECT_TRUE(opened.has_value());
    return opened ? *opened : nullptr;
}

std::unique_ptr<ExportPickupNotifier> quickPickup(std::shared_ptr<Preferences> preferences)
{
    ExportPickupNotifier::Options options;
    options.preferences = std::move(preferences);
    options.pollInterval = 5ms;
    return std::make_unique<ExportPickupNotifier>(std::move(options));
}

// The given settings are appended after the three folders. The function returns void because
// ASSERT_TRUE leaves it with a plain return; the calling test runs on after such a failure.
void storeExchange(Preferences& preferences, const QTemporaryDir& root, const QString& exportFolder,
                   const json::Object& settings)
{
    json::Object config{{"importFolder", root.filePath("import")},
                        {"exportFolder", exportFolder},
                        {"archiveFolder", root.filePath("archive")}};
    for (const auto& [key, value] : settings.fields())
        config.append(key, value);
    ASSERT_TRUE(preferences.setString("file_transfer_configuration", QString::fromUtf8(*json::write(config))).has_value());
}

void showHome(Navigator& navigator, int width, int height)
{
    // onlyHomeLeft recognises the home page by its type, so this route has to keep building a
    // QLabel.
    navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
    navigator.pushNamed(QStringLiteral("/home"));
    navigator.resize(width, height);
    navigator.show();
}

void popToHome(Navigator& navigator)
{
    while (navigator.canPop())
        navigator.pop();
}

// False as well when there is no current page, since qobject_cast turns null into null.
bool onlyHomeLeft(const Navigator& navigator)
{
    return !navigator.canPop() && qobject_cast<QLabel*>(navigator.currentPage()) != nullptr;
}

// An event without a mode adds an empty string, so the length of the list still equals the number
// of such events.
QStringList sentModes(const fakes::FakeBackend& backend)
{
    QStringList modes;
    for (const auto& request : backend.requests(QStringLiteral("/events"))) {
        const QJsonObject event = request.jsonBody().object();
        if (event.value("event_type").toString() == QStringLiteral("documentation_sent"))
            modes << event.value("mode").toString();
    }
    return modes;
}

QStringList toastTitles(const ToastOverlay& overlay)
{
    QStringList titles;
    for (ToastCard* card : overlay.cards())
        titles << card->toast().title;
    return titles;
}

QStringList toastTexts(const ToastOverlay& overlay)
{
    QStringList texts;
    for (ToastCard* card : overlay.cards())
        texts << card->toast().description;
    return texts;
}

// Null has two causes: the page has no messenger, or its messenger shows nothing at the moment.
SnackBarView* shownSnackBar(ConversationPage* page)
{
    SnackBarMessenger* messenger = SnackBarMessenger::of(page);
    return messenger ? messenger->current() : nullptr;
}

ConversationBench::ConversationBench() : ConversationBench(Options{}) {}

// The holder takes the addresses of protection, icd and voice, which the class declares before it;
// they are therefore built first and destroyed last.
ConversationBench::ConversationBench(Options options)
    : hash(options.hash),
      holder(&protection, &icd, &voice, options.saves),
      usageEvents_(options.usageEvents),
      freshCategories_(options.freshCategories)
{
    EXPECT_TRUE(backend.listen());
    // The service keeps a pointer to the hosted HTTP client and asks for the base address through
    // a lambda on this bench, so it must not stay installed longer than the bench lives.
    if (usageEvents_) {
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(BackendServiceOptions{
            .baseUrl = [this] { return backend.httpBase().toString(); }, .http = &hosted.http}));
    }
    me = hosted.signInForPatients(hash);
    if (freshCategories_)
        CategoryConfigurationService::instance().clearCache();
}

// The body runs before any member is destroyed, so the process-wide services let go of the bench
// while its backend and HTTP client still exist.
ConversationBench::~ConversationBench()
{
    if (usageEvents_)
        UsageEventsService::setInstance(nullptr);
    PatientKeyDerivation::setInstance(nullptr);
    PatientCache::instance().clear();
    if (freshCategories_)
        CategoryConfigurationService::instance().clearCache();
}

QString ConversationBench::defaultHash()
{
    return QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
}

// Each call overwrites lastStored; read it before adding the next patient if both names are
// needed.
QString ConversationBench::addPatient(const QString& name, qint64 firstId, QJsonObject columns)
{
    return hosted.addPatientRow(name, hash, firstId, std::move(columns), &lastStored);
}

// The controller gets plain pointers to the bench's members and has to be destroyed before the
// bench.
std::unique_ptr<RecordingSessionController> ConversationBench::recordingController(RecordingSessionControllerOptions options)
{
    return std::make_unique<RecordingSessionController>(&holder, &protection, &voice, &phase, &translation,
                                                        std::move(options));
}

// The hash is in the store before any page opens, and the preferences come before the pickup,
// which shares them.
SendBench::SendBench(ConversationBench& bench) : bench_(bench)
{
    EXPECT_TRUE(await(bench.hosted.store->write("user_password", bench.hash)).has_value());
    preferences = filePreferences(root.filePath("preferences.json"));
    pickup = quickPickup(preferences);
}

// Defined here because the header merely declares ExportPickupNotifier, and the unique_ptr needs
// the complete type to delete it.
SendBench::~SendBench() = default;

ConversationPage* SendBench::openPage(Navigator& navigator, ConversationPageArguments arguments,
                                      ConversationSendOptions send, std::vector<ExportMessage>& messages)
{
    ConversationPageFixture pages(navigator, bench_.holder);
    ConversationPageOptions options = pages.pageOptions();
    options.preferences = preferences.get();
    options.send = std::move(send);
    ConversationPage* page = pages.openPage(std::move(arguments), std::move(options));
    // Connected after the page is open, so messages shown during the opening are not collected.
    // The vector is held by reference and must outlive the page.
    QObject::connect(page->exportView(), &ConversationExportView::messageShown, page,
                     [&messages](const ExportMessage& message) { messages.push_back(message); });
    return page;
}

// The lambda uses connector, bridge and preferences, which the class declares before controller
// and which therefore exist already. It uses the parameter `bench`, because bench_ is initialised
// last.
TestAudioRecording::TestAudioRecording(ConversationBench& bench, AudioSource audio)
    : speech(bench.backend),
      controller(bench.recordingController([&] {
          RecordingSessionControllerOptions o = testAudioRecording(bench.backend, connector, bridge, preferences);
          o.loadTestAudio = std::move(audio);
          return o;
      }())),
      coordinator(controller.get(), &bench.holder, &bench.voice, &bench.phase, &bench.translation, quickCoordinator()),
      bench_(bench)
{
    WebSocketCoordinator::resetProcessStateForTesting();
    speech.setExpectedToken(QStringLiteral("token-1"));
    preferences.setBool(QStringLiteral("use_test_audio"), true);
}

// The wait lets the sockets close while the speech backend still exists. From here on `controller`
// is null, and so is what the page's `recording` getter returns.
void TestAudioRecording::endRecording()
{
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return speech.openConnectionCount() == 0; }));
}

// The getters look their objects up when called, through this object and the bench, so both must
// outlive a page that uses the options.
ConversationPageOptions TestAudioRecording::livePageOptions()
{
    ConversationBench* bench = &bench_;
    return ConversationPageOptions{.holder = [bench] { return &bench->holder; },
                                   .keys = nullptr,
                                   .recording = [this] { return controller.get(); },
                                   .coordinator = [this] { return &coordinator; },
                                   .translation = [bench] { return &bench->translation; },
                                   .sessionPhase = [bench] { return &bench->phase; },
                                   .voiceMode = [bench] { return &bench->voice; },
                                   .createRetryFirstWait = 300ms,
                                   .createRetryMaxWait = 1s,
                                   .view = [bench] { return &bench->view; },
                                   .noAudioWarning = [bench] { return &bench->noAudio; },
                                   .preferences = &preferences,
                                   .outputModes = OutputModeService()};
}

}  // namespace nuvra::test
