/*
 * Runs patient imports against a fake hosted table and watches which page opens, whether a
 * recording is stopped and what reaches the window channel. An import first asks the process-wide
 * cache, then reads and decrypts the patients table, and finally opens a conversation page with
 * the stored id or, for a new person, with the raw identifier. If the table cannot be checked, the
 * import fails and opens nothing instead of treating the person as new. The cache outlives a
 * single call, so tests that need a table read clear it first.
 */
#include "patients/patient_import_service.h"

#include "hosted_workspace.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_link.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "patients/conversation_page_arguments.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"
#include "workspace_fakes.h"

#include <QJsonArray>
#include <QLabel>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// A recording controller whose stop can be made to never finish.
class ScriptedRecording final : public RecordingLink {
public:
    RecordingState current = RecordingState::idle;
    QString patient;
    bool stopHangs = false;
    int stops = 0;
    RecordingState state() const override { return current; }
    QString patientId() const override { return patient; }
    QCoro::Task<void> stopRecording(bool) override { return stop(); }
    void setPatient(std::optional<QString> id) override { patient = id.value_or(QString()); }

private:
    // Counts the call before waiting, so a stop that hangs is still visible in stops. The wait
    // polls stopHangs every 5 ms, which lets a test release the coroutine later; the state turns
    // idle only after that.
    QCoro::Task<void> stop()
    {
        ++stops;
        while (stopHangs)
            co_await QCoro::sleepFor(5ms);
        current = RecordingState::idle;
    }
};

// Stands in for the conversation page: shows which arguments the route got.
struct OpenedPage : QLabel {
    // The initialiser reads the parameter, which hides the member of the same name.
    // QVariant::value gives default-constructed arguments when the variant holds an unrelated
    // type, so a wrongly typed push shows up as empty fields.
    explicit OpenedPage(const QVariant& arguments) : arguments(arguments.value<ConversationPageArguments>())
    {
    }
    ConversationPageArguments arguments;
};

// Each test gets its own signed-in workspace, navigator, channel bridge and form holder. The
// recording link, key derivation and patient cache are process-wide, so the destructor resets
// them.
class PatientImportIntegrationTest : public ::testing::Test {
protected:
    PatientImportIntegrationTest()
    {
        me = hosted.signInForPatients(hash);
        RecordingLink::setInstance(recording);

        navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
        navigator.registerRoute(kConversationRoute, [](const QVariant& a) { return new OpenedPage(a); });
        // A home route lies at the bottom of the stack, so tests can tell replacing a page from
        // adding one.
        navigator.pushNamed(QStringLiteral("/home"));

        // The channel object is a temporary, but its handler stays registered with the messenger.
        // It records each window call and answers true, so the caller gets a result.
        channels::MethodChannel(&bridge.hostMessenger(), QStringLiteral("nuvra/window"))
            .setMethodCallHandler(
                [this](const channels::MethodCall& call, channels::MethodResultSink result) {
                    windowCalls.push_back(call);
                    result.success(channels::EncodableValue(true));
                });
        // The short limits let the timeout tests end quickly: a hanging stop is given up after 100
        // ms and a slow table read after 300 ms. The callbacks return pointers to fixture members,
        // so the service is declared last and is destroyed before them.
        service = std::make_unique<PatientImportService>(
            PatientImportServiceOptions{.navigator = [this] { return &navigator; },
                                        .messenger = &bridge.appMessenger(),
                                        .holder = [this] { return &holder; },
                                        .preferences = &preferences,
                                        .stopLimit = 100ms,
                                        .queryLimit = 300ms});
    }
    ~PatientImportIntegrationTest() override
    {
        // Without these resets the next test would start with this test's recording, key
        // derivation and cached names.
        RecordingLink::setInstance(nullptr);
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
    }

    // Encrypts the name with the fixture's key and appends it as a row of the signed-in user. Ids
    // and dates follow the row count: in an empty table the first row gets id 500 and 2024-05-01,
    // the second 501 and 2024-05-02. The day has one variable digit, so the helper suits up to
    // nine rows.
    QString store(const QString& name)
    {
        const QString stored = test::await(PatientNameCipher().encrypt(name, hash));
        QJsonArray rows = hosted.fake.rows(QStringLiteral("patients"));
        const qint64 id = 500 + rows.size();
        rows.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("user_id"), me},
            {QStringLiteral("patientnumber"), stored},
            {QStringLiteral("created_at"), QStringLiteral("2024-05-0%1T08:00:00Z").arg(rows.size() + 1)}});
        hosted.fake.setRows(QStringLiteral("patients"), rows);
        return QString::number(id);
    }
    // Counts since the last clearRequests(), so a test must read it before clearing.
    int patientQueries() const { return hosted.fake.count("GET", QStringLiteral("/rest/v1/patients")); }
    // Null when the current page is something else, such as the home label or a page pushed by
    // hand.
    const OpenedPage* top() const { return dynamic_cast<const OpenedPage*>(navigator.currentPage()); }
    // A page pushed as a bare widget has no route name and appears here as an empty string.
    QStringList routeNames() const
    {
        QStringList names;
        for (const RouteInfo& route : navigator.routes())
            names << route.name;
        return names;
    }

    // The hex digest is the key material itself: store() encrypts with it, and the same text is
    // what the workspace keeps under user_password.
    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    test::HostedWorkspace hosted;
    QString me;
    std::shared_ptr<ScriptedRecording> recording = std::make_shared<ScriptedRecording>();
    Navigator navigator;
    channels::ChannelBridge bridge;
    std::vector<channels::MethodCall> windowCalls;
    InMemoryPreferences preferences;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    PatientFormNotifier holder{
        &protection, &icd, &voice, PatientFormNotifierOptions{.updateRow = [](QString, json::Object) {
            // The inner lambda is the coroutine and is called at once. It captures nothing, so the
            // returned task does not depend on a closure that is already gone; co_return {}
            // reports a successful save.
            return []() -> QCoro::Task<std::expected<void, AppError>> { co_return {}; }();
        }}};
    std::unique_ptr<PatientImportService> service;
};

TEST_F(PatientImportIntegrationTest, NamesMatchWholeAndBlindToLetterCaseOnly)
{
    const QString mueller = store(QStringLiteral("Müller, Hans 03.04.1980"));
    store(QStringLiteral("Özdemir, Ümit 01.02.1970"));
    store(QStringLiteral("Weber | Jan | 05.06.1990 | 0042"));
    struct Case {
        const char* detected;
        std::optional<int> expectedIndex;  // 0 Müller, 1 Özdemir, 2 Weber
    };
    // store() numbers rows consecutively, so the other two ids are Müller's plus one and plus two.
    const QStringList ids = {mueller, QString::number(mueller.toInt() + 1),
                             QString::number(mueller.toInt() + 2)};
    for (const Case& c :
         {Case{"Müller, Hans 03.04.1980", 0}, Case{"MÜLLER, HANS 03.04.1980", 0},
          Case{"müller,hans 03.04.1980", 0}, Case{"ÖZDEMIR, ÜMIT 01.02.1970", 1},
          Case{"weber | jan | 05.06.1990 | 0042", 2}, Case{"Hans, Müller 03.04.1980", std::nullopt},
          Case{"Müller, Hans 3.4.1980", std::nullopt}, Case{"Weber | Jan | 05.06.1990 | 42", std::nullopt}}) {
        // Otherwise the first match would warm the cache and the later cases would no longer test
        // the table path.
        PatientCache::instance().clear();
        // The result has two layers. The outer one says whether the list could be checked at all;
        // an empty inner value means it was checked and the person is not stored.
        const auto found = test::await(service->findOrWarmCache(QString::fromUtf8(c.detected)));
        ASSERT_TRUE(found.has_value()) << c.detected;
        EXPECT_EQ(*found, c.expectedIndex ? std::optional<QString>(ids[*c.expectedIndex]) : std::nullopt)
            << c.detected;
    }
}

TEST_F(PatientImportIntegrationTest, AMatchWarmsTheCacheSoTheNextImportAsksNothing)
{
    const QString id = store(QStringLiteral("Schulz, Eva 02.02.1960"));
    const auto first = test::await(service->importPatient(QStringLiteral("Schulz, Eva 02.02.1960")));
    EXPECT_EQ(first, PatientImportResult::succeeded(id));
    // Taken before clearRequests(), which would reset the count to zero.
    const int queries = patientQueries();
    hosted.fake.clearRequests();
    const auto second = test::await(service->importPatient(QStringLiteral("SCHULZ, EVA 02.02.1960")));
    EXPECT_EQ(second, PatientImportResult::succeeded(id));
    EXPECT_GE(queries, 2) << "the list and the warming read";
    EXPECT_EQ(hosted.fake.requests().size(), 0) << "a cache hit reads no table";
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->arguments.initialPatientId, id);
    EXPECT_EQ(top()->arguments.initialPatientName, QString());
    // The page gets the identifier exactly as the second import detected it, in capitals, while
    // the id comes from the entry cached under the first spelling.
    EXPECT_EQ(top()->arguments.initialRawPatientIdentifier, QStringLiteral("SCHULZ, EVA 02.02.1960"));
    EXPECT_TRUE(top()->arguments.triggeredByHotkey);
    EXPECT_EQ(holder.patientId(), id);
}

TEST_F(PatientImportIntegrationTest, ANewPatientOpensTheSlowPathWithItsIdentifier)
{
    // One readable row is needed: when no name in the list decrypts, the check counts as failed
    // and the import opens nothing.
    store(QStringLiteral("Kurz, Eva"));
    // A name that does not decrypt never reaches the map as a name.
    QJsonArray rows = hosted.fake.rows(QStringLiteral("patients"));
    rows.append(QJsonObject{{QStringLiteral("id"), 900},
                            {QStringLiteral("user_id"), me},
                            {QStringLiteral("patientnumber"), QStringLiteral("AAAA:BBBB:CCCC")}});
    hosted.fake.setRows(QStringLiteral("patients"), rows);
    // The detected name is worded like a decryption failure. If row 900 were filed under such a
    // text, this import would open it; instead the result succeeds without an id and the page
    // receives the raw identifier, window handle and insurance.
    const auto result = test::await(
        service->importPatient(QStringLiteral("Error Decrypting"), 4711, QStringLiteral("Privat")));
    EXPECT_EQ(result, PatientImportResult::succeeded(std::nullopt));
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->arguments,
              (ConversationPageArguments{QString(), QString(), QStringLiteral("Error Decrypting"), 4711, true,
                                         QStringLiteral("Privat")}));
}

TEST_F(PatientImportIntegrationTest, AnImportedPageIsReplacedAndAListOpenedPageStays)
{
    const QString a = store(QStringLiteral("Alpha, Anna"));
    const QString b = store(QStringLiteral("Beta, Bert"));
    test::await(service->importPatient(QStringLiteral("Alpha, Anna")));
    // The second import replaces the first one's page, so the stack stays at home plus one
    // conversation.
    test::await(service->importPatient(QStringLiteral("Beta, Bert")));
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("/home"), kConversationRoute}));
    EXPECT_EQ(top()->arguments.initialPatientId, b);

    // This page was not opened by an import, so the next import must go on top of it: home, Beta's
    // conversation, the unnamed page, Alpha's conversation.
    navigator.push(new QLabel("opened from the list"));
    test::await(service->importPatient(QStringLiteral("Alpha, Anna")));
    EXPECT_EQ(routeNames(),
              (QStringList{QStringLiteral("/home"), kConversationRoute, QString(), kConversationRoute}));
    EXPECT_EQ(top()->arguments.initialPatientId, a);
}

TEST_F(PatientImportIntegrationTest, TheOpenPatientKeepsItsPageAndRecording)
{
    const QString id = store(QStringLiteral("Alpha, Anna"));
    test::await(service->importPatient(QStringLiteral("Alpha, Anna")));
    // The recording belongs to the patient being imported again. The changed letter case must not
    // make that look like a switch, which would stop the recording and rebuild the page.
    recording->patient = id;
    recording->current = RecordingState::recording;
    const auto before = navigator.routes();
    EXPECT_EQ(test::await(service->importPatient(QStringLiteral("alpha, anna"))),
              PatientImportResult::succeeded(id));
    EXPECT_EQ(navigator.routes(), before);
    EXPECT_EQ(recording->stops, 0);
    EXPECT_EQ(recording->current, RecordingState::recording);
}

TEST_F(PatientImportIntegrationTest, ARecordingThatWillNotStopDoesNotBlockTheSwitch)
{
    store(QStringLiteral("Alpha, Anna"));
    const QString b = store(QStringLiteral("Beta, Bert"));
    // Recording another patient is what makes this import ask for a stop, and the stop then hangs
    // past the 100 ms limit.
    recording->patient = QStringLiteral("other");
    recording->current = RecordingState::recording;
    recording->stopHangs = true;
    LogCapture logs;
    EXPECT_EQ(test::await(service->importPatient(QStringLiteral("Beta, Bert"))),
              PatientImportResult::succeeded(b));
    EXPECT_EQ(recording->stops, 1);
    EXPECT_TRUE(logs.contains(
        QStringLiteral("PatientImportService: stopRecording timed out - proceeding with switch")));
    EXPECT_EQ(top()->arguments.initialPatientId, b);
    // Releases the waiting coroutine, then spins for longer than its 5 ms poll so that it can
    // finish before the fixture goes away.
    recording->stopHangs = false;
    test::spinFor(20ms);
}

TEST_F(PatientImportIntegrationTest, AnUncheckablePatientListOpensNothingAndCreatesNothing)
{
    // A second row for the same person would split the documentation: an unanswered question is
    // never taken for "not stored".
    store(QStringLiteral("Alpha, Anna"));
    navigator.show();
    // Builds a lasting fault on reading patients. Each case reads the table twice, through
    // fetchAndDecryptAll() and through importPatient(), so a fault that served one request would
    // let the second read succeed.
    const auto tableFault = [](auto tweak) {
        fakes::SupabaseFault fault;
        fault.method = "GET";
        fault.pathPrefix = QStringLiteral("/rest/v1/patients");
        fault.times = -1;
        tweak(fault);
        return fault;
    };
    // A case breaks either the server, through fault, or the local key material, through before.
    // For errors with details, logLine holds only the fixed beginning of the message.
    struct Case {
        const char* name;
        std::optional<fakes::SupabaseFault> fault;
        std::function<void()> before;
        const char* logLine;
    };
    // The slow table answers after 1000 ms, well past the fixture's queryLimit of 300 ms. The
    // wording of its log line is fixed and does not follow that limit.
    const std::vector<Case> cases{
        {"slow table",
         tableFault([](fakes::SupabaseFault& f) { f.delayMs = 1000; }),
         {},
         "[PATIENT_IMPORT] Supabase query timed out after 5s"},
        {"table error",
         tableFault([](fakes::SupabaseFault& f) {
             f.status = 503;
             f.body = "{}";
         }),
         {},
         "[PATIENT_IMPORT] Error fetching/decrypting patients: "},
        {"connection cut",
         tableFault([](fakes::SupabaseFault& f) { f.cut = true; }),
         {},
         "[PATIENT_IMPORT] Error fetching/decrypting patients: "},
        {"no key material", std::nullopt,
         [this] { test::await(hosted.store->remove(QStringLiteral("user_password"))); },
         "[PATIENT_IMPORT] Cannot decrypt without password"},
        {"no name decrypts", std::nullopt,
         [this] {
             // A well-formed key from another password: the rows arrive, but none of them can be
             // read. That counts as an unanswered check, not as an empty list.
             const QString other = QString::fromLatin1(crypto::sha256("Anderes-Passwort").toHex());
             test::await(hosted.store->write(QStringLiteral("user_password"), other));
         },
         "[PATIENT_IMPORT] Failed to decrypt patient "},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty cache, no faults and the right key. The key must be
        // written back before the case's own step runs, or this would undo the removal or
        // replacement made there.
        PatientCache::instance().clear();
        hosted.fake.clearFaults();
        test::await(hosted.store->write(QStringLiteral("user_password"), hash));
        if (c.fault)
            hosted.fake.addFault(*c.fault);
        if (c.before)
            c.before();
        hosted.fake.clearRequests();
        const auto before = navigator.routes();
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        LogCapture logs;

        EXPECT_FALSE(test::await(service->fetchAndDecryptAll()).has_value()) << c.name;
        const auto result = test::await(service->importPatient(QStringLiteral("Alpha, Anna")));
        EXPECT_EQ(result,
                  PatientImportResult::failed(QStringLiteral("Existing patients could not be checked")))
            << c.name;
        EXPECT_TRUE(logs.contains(QString::fromLatin1(c.logLine))) << c.name;
        EXPECT_EQ(navigator.routes(), before) << c.name << ": nothing opens, so no page creates a patient";
        // Besides the closed page, the table itself is checked: no insert was sent and the single
        // stored row is still alone.
        EXPECT_EQ(hosted.fake.count("POST", QStringLiteral("/rest/v1/patients")), 0) << c.name;
        EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), 1) << c.name;
        SnackBarMessenger* messenger = SnackBarMessenger::of(navigator.currentPage());
        ASSERT_NE(messenger, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return messenger->current() != nullptr; })) << c.name;
        const AppTranslator tr(QStringLiteral("de"));
        EXPECT_EQ(messenger->current()->titleText(), tr.translate("hotkey.toast.patientCheckFailed.title"))
            << c.name;
        EXPECT_EQ(messenger->current()->messageText(),
                  tr.translate("hotkey.toast.patientCheckFailed.description"))
            << c.name;
        // A message left standing would satisfy the next case's wait before its own message
        // appears.
        messenger->clear();
        test::spinFor(20ms);
    }
}

TEST_F(PatientImportIntegrationTest, TheRetryOfAFailedCheckOpensTheStoredPatient)
{
    const QString id = store(QStringLiteral("Alpha, Anna"));
    navigator.show();
    // The number of times is left at its default, which covers the first read; the retry further
    // down then gets a normal answer.
    fakes::SupabaseFault down;
    down.method = "GET";
    down.pathPrefix = QStringLiteral("/rest/v1/patients");
    down.status = 503;
    down.body = "{}";
    hosted.fake.addFault(down);
    EXPECT_FALSE(test::await(service->importPatient(QStringLiteral("Alpha, Anna"), 4711)).success);
    SnackBarMessenger* messenger = SnackBarMessenger::of(navigator.currentPage());
    ASSERT_NE(messenger, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return messenger->current() != nullptr; }));
    EXPECT_EQ(messenger->current()->bar().action->label,
              AppTranslator(QStringLiteral("de")).translate("ui.retry"));

    messenger->current()->triggerAction();
    // Until the retry succeeds the current page is the home label, for which top() is null.
    ASSERT_TRUE(test::waitUntil([&] { return top() != nullptr; }));
    EXPECT_EQ(top()->arguments.initialPatientId, id);
    // The retry keeps the window handle of the failed import, so the opened page still knows which
    // window it came from.
    EXPECT_EQ(top()->arguments.windowHandle, std::optional<qint64>(4711));
    EXPECT_EQ(hosted.fake.count("POST", QStringLiteral("/rest/v1/patients")), 0);
}

TEST_F(PatientImportIntegrationTest, TheWindowIsMaximisedUnlessTheSettingSaysNo)
{
    // The unset case has to come first because the preference stays stored between rounds. Unset
    // behaves like true, so maximize is expected as true, true, false.
    for (const std::optional<bool> setting :
         {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
        windowCalls.clear();
        if (setting) {
            ASSERT_TRUE(preferences.setBool(QStringLiteral("maximize_nuvra_enabled"), *setting).has_value());
        }
        service->bringAppToFront();
        ASSERT_TRUE(test::waitUntil([&] { return !windowCalls.empty(); }));
        EXPECT_EQ(windowCalls.front().method, QStringLiteral("bringToFront"));
        const channels::EncodableValue* maximize = windowCalls.front().arguments.find(u"maximize");
        ASSERT_NE(maximize, nullptr);
        EXPECT_EQ(*maximize, channels::EncodableValue(setting.value_or(true)));
    }
}

TEST_F(PatientImportIntegrationTest, WithoutANavigatorNothingOpens)
{
    // The failure names the missing navigator rather than the patient check, so callers can tell
    // the two apart.
    PatientImportService headless(
        PatientImportServiceOptions{.navigator = [] { return static_cast<Navigator*>(nullptr); }});
    const auto result = test::await(headless.importPatient(QStringLiteral("Alpha, Anna")));
    EXPECT_EQ(result, PatientImportResult::failed(QStringLiteral("Navigation context not available")));
}

}  // namespace
}  // namespace nuvra
