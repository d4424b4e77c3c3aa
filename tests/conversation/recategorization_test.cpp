/*
 * Tests running the categorisation again, first through RerunCategorizationService alone against a
 * fake backend, then through a ConversationPage that uses this service. On the page an answer
 * travels from the fake route through the service into the record holder, where field protection
 * decides whether a section is overwritten or the new text is set aside, and a snack bar tells the
 * outcome. The page fixture shares holder, protection and controller with the page, so tests
 * change them directly and watch the page react. A page has to have loaded its patient and be
 * unlocked before a re-sort does anything. Two further fixtures build on the page fixture for card
 * wiring and template filling.
 */
#include "conversation/rerun_categorization_service.h"

#include "content/quick_template_bar.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_documentation_routes.h"
#include "conversation_bench.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "settings/category_configuration_service.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "conversation/conversation_page.h"
#include "conversation/conversation_view_state.h"
#include "conversation/no_audio_warning.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "conversation/quick_template_actions.h"
#include "conversation/section_card.h"
#include "patients/usage_events_service.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QJsonDocument>
#include <QLabel>
#include <QStringEncoder>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

using fakes::DocumentationFault;
using fakes::FakeResponse;
using test::await;

// The token is taken by value, so the coroutine keeps its own copy in its frame. The lambdas that
// call this are plain functions returning the task, so nothing in the frame refers to their
// captures.
QCoro::Task<std::optional<QString>> tokenOf(std::optional<QString> token)
{
    co_return token;
}

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// --- the client ----------------------------------------------------------------------------------

class RecategorizationServiceTest : public ::testing::Test {
protected:
    RecategorizationServiceTest() { EXPECT_TRUE(backend.listen()); }

    // Builds a client for one situation: a token of nullopt stands for nobody signed in, and a
    // base of nullopt means the fake backend's address, read when the client asks for it. The 400
    // ms timeout is what ends the case in which the backend never answers. The client keeps
    // pointers into the fixture and must not outlive it.
    RerunCategorizationService service(std::optional<QString> token = QStringLiteral("tok-7"),
                                       std::optional<QString> base = std::nullopt)
    {
        return RerunCategorizationService(RerunCategorizationOptions{
            .timeout = 400ms,
            .backendBase = [this, base] { return base.value_or(backend.httpBase().toString()); },
            .token = [token] { return tokenOf(token); },
            .http = &http});
    }

    // The routes are built on the backend by reference, so backend has to be declared before them.
    fakes::FakeBackend backend;
    fakes::FakeDocumentationRoutes routes{backend};
    HttpClient http;
};

TEST_F(RecategorizationServiceTest, TheRequestCarriesItsQueryInOrderAndNoBody)
{
    routes.setCategorizedRow(QStringLiteral("42"),
                             QJsonObject{{"history", "Anamnese"},
                                         {"op_indikation", "OP"},
                                         {"custom_fields", QJsonObject{{"a&b=c", "Wert"}, {"andere", "x"}}}});
    struct Case {
        const char* name;
        std::optional<QStringList> keys;
        QString mode;
        QString recommendation;
        QByteArray query;
        QJsonObject answer;
    };
    // The parameters come in a fixed order: one categories entry per key, then the output mode,
    // then the mode of the recommendation. A missing list and an empty one both leave categories
    // out, which asks for everything. A mode such as "lang" is sent as short. The key a&b=c goes
    // out as a%26b%3Dc; unescaped it would split into a key "a" and a second parameter "b".
    const QList<Case> cases = {
        {"one key", QStringList{"history"}, "prosaic", "short",
         "categories=history&output_mode=prosaic&output_mode_recommendation=short", {{"history", "Anamnese"}}},
        {"all, other modes are short", std::nullopt, "lang", "prosaic",
         "output_mode=short&output_mode_recommendation=prosaic",
         {{"history", "Anamnese"}, {"op_indikation", "OP"}, {"custom_fields", QJsonObject{{"a&b=c", "Wert"}, {"andere", "x"}}}}},
        {"an empty list asks for all", QStringList{}, "short", "short", "output_mode=short&output_mode_recommendation=short",
         {{"history", "Anamnese"}, {"op_indikation", "OP"}, {"custom_fields", QJsonObject{{"a&b=c", "Wert"}, {"andere", "x"}}}}},
        // A custom key with the query's own delimiters stays one value.
        {"delimiters in a key", QStringList{"a&b=c", "opIndikation"}, "short", "short",
         "categories=a%26b%3Dc&categories=opIndikation&output_mode=short&output_mode_recommendation=short",
         {{"op_indikation", "OP"}, {"custom_fields", QJsonObject{{"a&b=c", "Wert"}}}}},
    };
    RerunCategorizationService client = service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests add up on the backend, so they are cleared for each case; otherwise the size of
        // 1 checked below would hold for the first case alone.
        backend.clearRequests();
        const auto answer = await(client.rerun(QStringLiteral("42"), c.mode, c.recommendation, c.keys));
        ASSERT_TRUE(answer.has_value()) << answer.error().message.toStdString();
        // The whole object is compared, so the client hands on the backend's own names:
        // opIndikation is asked for, op_indikation comes back, and turning one into the other is
        // left to the page.
        EXPECT_EQ(*answer, c.answer);
        const auto requests = backend.requests(QStringLiteral("/categorize/42"));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].query, c.query);
        EXPECT_TRUE(requests[0].body.isEmpty());
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-7");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
}

TEST_F(RecategorizationServiceTest, EveryFailureIsOneMessageAndTheErrorBodyIsNotLogged)
{
    routes.setCategorizedRow(QStringLiteral("42"), QJsonObject{{"history", "Anamnese"}});
    struct Case {
        const char* name;
        DocumentationFault fault;
        QString message;
    };
    // Only 401 and 404 have a text of their own in this table; 429 and 500 fall to the general one
    // with the status in it. A 200 whose body is not JSON reads like a backend that cannot be
    // reached, and so does a request that runs into the timeout.
    const QList<Case> cases = {
        {"401", DocumentationFault::unauthorized, "Authentication expired. Please log in again."},
        {"404", DocumentationFault::notFound, "Patient not found or no transcript available."},
        {"429", DocumentationFault::rateLimited, "Server error: 429"},
        {"500 with a page", DocumentationFault::serverError, "Server error: 500"},
        {"200 without JSON", DocumentationFault::garbage, "Network error: Unable to reach server"},
        {"no answer", DocumentationFault::hang, "Network error: Unable to reach server"},
    };
    RerunCategorizationService client = service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routes.setCategorizeFault(c.fault);
        // A fresh capture in each round keeps the log lines of one fault from being counted
        // against the next.
        LogCapture logs;
        const auto answer = await(client.rerun(QStringLiteral("42"), "short", "short"));
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message, c.message);
        EXPECT_FALSE(logs.contains(QStringLiteral("Internal Server Error")));
        EXPECT_FALSE(logs.contains(QStringLiteral("Too many")));
    }
    routes.setCategorizeFault(DocumentationFault::serverError);
    LogCapture logs;
    (void)await(client.rerun(QStringLiteral("42"), "short", "short"));
    // What is logged of an error answer is its status and the size of its body, here 500 and 60
    // bytes, and not the text, which could carry patient data.
    EXPECT_TRUE(logs.contains(QStringLiteral("[RerunCategorizationService] Error 500: (60 bytes)")));

    // An answer of another shape, a patient without a row, no backend, no sign-in, no patient.
    routes.setCategorizeFault(DocumentationFault::none);
    // This body is valid JSON with status 200, but its top level is an array. The client needs an
    // object, so the case ends in the same message as a body that cannot be parsed.
    backend.addRoute("POST", QStringLiteral("/categorize/7"),
                     [](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray(R"(["history"])")); });
    EXPECT_EQ(await(client.rerun(QStringLiteral("7"), "short", "short")).error().message,
              "Network error: Unable to reach server");
    EXPECT_EQ(await(client.rerun(QStringLiteral("43"), "short", "short")).error().message,
              "Patient not found or no transcript available.");
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(fakes::closedPort());
    // The temporary service lives until the end of the full expression, so it is still there while
    // await runs. Storing the task and awaiting it in a later statement would leave the task with
    // a destroyed service.
    EXPECT_EQ(await(service(QStringLiteral("tok"), closed).rerun(QStringLiteral("42"), "short", "short")).error().message,
              "Network error: Unable to reach server");
    // From here the count starts at zero, so that the final check covers just the call without a
    // token and the one without a patient.
    backend.clearRequests();
    EXPECT_EQ(await(service(std::nullopt).rerun(QStringLiteral("42"), "short", "short")).error().message,
              "Not authenticated");
    EXPECT_EQ(await(client.rerun(QString(), "short", "short")).error().message, "Patient ID is required");
    EXPECT_EQ(backend.requests().size(), 0) << "nothing is sent without a sign-in or a patient";
}

TEST_F(RecategorizationServiceTest, TheAnswerIsReadInTheCharsetItDeclares)
{
    // In Latin-1 the letter Ö is the single byte D6, which followed by "d" is not valid UTF-8.
    // Reading this body as UTF-8 would therefore lose the umlauts, and the comparison below would
    // fail.
    QStringEncoder latin1(QStringConverter::Latin1);
    const QByteArray body = latin1.encode(QStringLiteral(R"({"findings":"Ödem, Rötung"})"));
    backend.addRoute("POST", QStringLiteral("/categorize/42"), [body](const fakes::RecordedRequest&) {
        return FakeResponse{.status = 200, .headers = {{"Content-Type", "application/json; charset=ISO-8859-1"}}, .body = body};
    });
    const auto answer = await(service().rerun(QStringLiteral("42"), "short", "short"));
    ASSERT_TRUE(answer.has_value()) << answer.error().message.toStdString();
    EXPECT_EQ(answer->value("findings").toString(), QStringLiteral("Ödem, Rötung"));
    // Without a declaration the bytes are UTF-8.
    backend.addRoute("POST", QStringLiteral("/categorize/43"), [](const fakes::RecordedRequest&) {
        return FakeResponse::json(200, QStringLiteral(R"({"findings":"Ödem"})").toUtf8());
    });
    EXPECT_EQ(await(service().rerun(QStringLiteral("43"), "short", "short"))->value("findings").toString(),
              QStringLiteral("Ödem"));
}

// --- the page ------------------------------------------------------------------------------------

class RecategorizationPageTest : public ::testing::Test, protected test::ConversationBench {
protected:
    RecategorizationPageTest() : ConversationBench({.saves = test::heldSaves(), .freshCategories = true})
    {
        test::showHome(navigator, 1100, 760);
    }
    // Pages hold lambdas that capture this and pointers to service and preferences. They are
    // popped and the pending work is ended here, in the destructor's body, because afterwards the
    // members and then the bench underneath are destroyed.
    ~RecategorizationPageTest() override
    {
        test::popToHome(navigator);
        test::endPendingWork();
    }

    // Stores a patient with the given columns, pushes its page and waits until the record is
    // loaded and editing is unlocked; before that a re-sort would send nothing. The wait is
    // checked with EXPECT because GoogleTest's ASSERT macros need a function returning void. After
    // a timeout the page is therefore returned all the same, and the test goes on with a failure
    // noted.
    ConversationPage* openPatient(QJsonObject columns)
    {
        const QString id = addPatient(QStringLiteral("Sortier, Sina 01.02.1970"), 900, std::move(columns));
        ConversationPageOptions options = pageOptions();
        options.translation = [this] { return &translation; };
        options.sessionPhase = [this] { return &phase; };
        options.voiceMode = [this] { return &voice; };
        options.outputModes = OutputModeService();
        auto* page = pages.openPage(test::ConversationPageFixture::patient(id, lastStored), std::move(options),
                                    test::PageWait::pushed);
        EXPECT_TRUE(test::waitUntil([&] { return page->patientReady() && !page->isEditingLocked(); }));
        return page;
    }
    // The record, its controller, view and re-sort; without categories, so that the page asks the
    // categorisation's own.
    ConversationPageOptions pageOptions()
    {
        ConversationPageOptions options = pages.pageOptions();
        options.categories = {};
        options.recording = [this] { return &controller; };
        options.view = [this] { return &view; };
        options.noAudioWarning = [this] { return &noAudio; };
        options.preferences = &preferences;
        options.recategorization = &service;
        return options;
    }
    // Null while no bar is shown; tests use this to show that an answer was dropped without a word
    // to the user.
    SnackBarView* snack(ConversationPage* page) const { return test::shownSnackBar(page); }
    // Without a bar this gives an empty text, so a message that did not come fails a comparison
    // instead of dereferencing null.
    QString snackText(ConversationPage* page) const
    {
        SnackBarView* view = snack(page);
        return view ? view->bar().message : QString();
    }

    fakes::FakeDocumentationRoutes routes{backend};
    HttpClient http;
    // Two seconds are long enough for the answer that one test delays by 150 ms, and still end a
    // request the backend leaves hanging, which the test of the controls relies on to see the busy
    // state go away.
    RerunCategorizationService service{RerunCategorizationOptions{
        .timeout = 2s, .backendBase = [this] { return backend.httpBase().toString(); },
        .token = [] { return tokenOf(QStringLiteral("tok-7")); }, .http = &http}};
    Navigator navigator;
    test::ConversationPageFixture pages{navigator, holder};
    InMemoryPreferences preferences;
    RecordingSessionController controller{&holder, &protection, &voice, &phase, &translation};
};

// Each entry has a part to play: history gets locked by typing, findings gets replaced, therapy is
// missing from the answer or empty in it, and the transcript is what permits a re-sort. Of the
// custom fields, zusatz is overwritten, while ebm_billing_messages appears in no answer and has to
// survive the merge.
const QJsonObject kStored{{"transcript", "Patientin klagt über Halsschmerzen."},
                          {"history", "KI-Anamnese alt"},
                          {"findings", "Befund alt"},
                          {"therapy", "Ibuprofen"},
                          {"custom_fields", QJsonObject{{"ebm_billing_messages", "[\"03230 fehlt\"]"}, {"zusatz", "alt"}}}};

// Running all sections again respects the locks. Typing as the doctor locks history, so its new
// text waits in pendingAiVersions, while the unlocked findings is replaced at once. Custom fields
// are merged key by key: zusatz goes from "alt" to "neu", and ebm_billing_messages, which the
// answer lacks, stays.
TEST_F(RecategorizationPageTest, ReSortingAllKeepsTheDoctorsSectionsOffersTheAiVersionAndMergesCustomFields)
{
    ConversationPage* page = openPatient(kStored);
    const QString id = page->patientId();
    holder.setSection(QStringLiteral("history"), QStringLiteral("Von der Ärztin geschrieben"),
                      FieldUpdateSource::doctorTyping);
    ASSERT_TRUE(protection.isLocked(QStringLiteral("history")));
    routes.setCategorizedRow(id, QJsonObject{{"patientID", id},
                                             {"history", "KI-Anamnese neu"},
                                             {"findings", "Befund neu"},
                                             {"custom_fields", QJsonObject{{"zusatz", "neu"}}}});

    QToolButton* button = page->quickTemplateBar()->recategorizeButton();
    ASSERT_TRUE(button->isVisibleTo(page));
    ASSERT_TRUE(button->isEnabled());
    button->click();
    // The flag is already set when click returns, before the event loop runs. If it were set
    // later, the wait below could end at once, before the run had begun.
    EXPECT_TRUE(page->recategorizeAllBusy());
    ASSERT_TRUE(test::waitUntil([&] { return !page->recategorizeAllBusy(); }));

    const PatientFormData now = holder.state();
    EXPECT_EQ(now.history, QStringLiteral("Von der Ärztin geschrieben"));
    EXPECT_EQ(protection.state().pendingAiVersions.value(QStringLiteral("history")), QStringLiteral("KI-Anamnese neu"));
    EXPECT_TRUE(protection.isLocked(QStringLiteral("history")));
    EXPECT_EQ(now.findings, QStringLiteral("Befund neu"));
    EXPECT_EQ(now.therapy, QStringLiteral("Ibuprofen")) << "a section the answer lacks keeps its text";
    EXPECT_EQ(now.transcript, kStored.value("transcript").toString());
    EXPECT_EQ(now.customFields.value("ebm_billing_messages").toString(), QStringLiteral("[\"03230 fehlt\"]"));
    EXPECT_EQ(now.customFields.value("zusatz").toString(), QStringLiteral("neu"));
    EXPECT_EQ(snackText(page), tr("categorization.success"));
    EXPECT_EQ(snack(page)->bar().colour, SnackBarColour::green);
    // One request, and no categories in its query: the locked history is asked for too, since its
    // new version is to be offered.
    EXPECT_EQ(routes.categorizeQueries(), (QList<QByteArray>{"output_mode=short&output_mode_recommendation=short"}));
    EXPECT_TRUE(button->isVisibleTo(page));
    EXPECT_TRUE(button->isEnabled());

    // The card offers the AI version, and taking it writes it.
    SectionCard* card = page->cardFor(QStringLiteral("history"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->acceptButton()->isVisibleTo(card));
    card->acceptButton()->click();
    EXPECT_EQ(holder.state().history, QStringLiteral("KI-Anamnese neu"));
}

TEST_F(RecategorizationPageTest, AnAnswerForAnotherPatientOrAFailureChangesNothing)
{
    ConversationPage* page = openPatient(kStored);
    const QString id = page->patientId();
    const PatientFormData before = holder.state();
    // The answer names patient 999 and not the one it was asked for. It is dropped as a whole: the
    // holder stays equal to its earlier state, and just the log tells of it, with neither a
    // success nor an error bar.
    routes.setCategorizedRow(id, QJsonObject{{"patientID", "999"}, {"history", "fremd"}, {"custom_fields", QJsonObject{}}});
    LogCapture logs;
    await(page->recategorizeAll());
    EXPECT_EQ(holder.state(), before);
    EXPECT_TRUE(logs.contains(QStringLiteral("regenerate discarded - result patientID \"999\"")));
    EXPECT_FALSE(logs.contains(QStringLiteral("[RECATEGORIZE] Successfully updated form data")));
    EXPECT_EQ(snack(page), nullptr);

    struct Case {
        DocumentationFault fault;
        QString message;
    };
    for (const Case& c : {Case{DocumentationFault::serverError, "Server error: 500"},
                          Case{DocumentationFault::unauthorized, "Authentication expired. Please log in again."},
                          Case{DocumentationFault::garbage, "Network error: Unable to reach server"}}) {
        SCOPED_TRACE(c.message.toStdString());
        routes.setCategorizeFault(c.fault);
        // The bar of an earlier run is removed first. Both paths show the same error text, so a
        // bar left over would let the second check pass even if that run had shown nothing.
        SnackBarMessenger::of(page)->clear();
        await(page->recategorizeAll());
        EXPECT_EQ(holder.state(), before);
        EXPECT_FALSE(page->recategorizeAllBusy());
        EXPECT_EQ(snackText(page), AppTranslator::of().translateWith("categorization.error", {{"error", c.message}}));
        EXPECT_EQ(snack(page)->bar().colour, SnackBarColour::red);
        SnackBarMessenger::of(page)->clear();
        // The run for one section has its own busy state, a set of keys, and it has to be emptied
        // after a failure as well; otherwise the card would stay in its regenerating state.
        await(page->recategorizeSection(QStringLiteral("findings")));
        EXPECT_EQ(holder.state(), before);
        EXPECT_TRUE(page->recategorizingSections().isEmpty());
        EXPECT_EQ(snackText(page), AppTranslator::of().translateWith("categorization.error", {{"error", c.message}}));
    }
}

// Asking for one section counts as the doctor's wish to replace it: findings is overwritten and
// unlocked although it was typed by hand. The other locked section, history, keeps both its text
// and its lock, even though the answer brings a new history too.
TEST_F(RecategorizationPageTest, ASingleReRunWritesOnlyItsKeyAndLiftsOnlyItsLock)
{
    // The card's title names the section in the message.
    QJsonArray categories = hosted.fake.rows(QStringLiteral("user_report_categories"));
    // toObject returns a copy, so the changed category has to be written back through the
    // iterator. The rows are stored before the page opens, so that the page reads the new display
    // name for its card.
    for (auto it = categories.begin(); it != categories.end(); ++it) {
        QJsonObject category = it->toObject();
        if (category.value("category_key") == QLatin1String("findings")) {
            category.insert("display_name", "Befund");
            *it = category;
        }
    }
    hosted.fake.setRows(QStringLiteral("user_report_categories"), categories);
    ConversationPage* page = openPatient(kStored);
    const QString id = page->patientId();
    holder.setSection(QStringLiteral("history"), QStringLiteral("Ärztin: Anamnese"), FieldUpdateSource::doctorTyping);
    holder.setSection(QStringLiteral("findings"), QStringLiteral("Ärztin: Befund"), FieldUpdateSource::doctorTyping);
    // An answer that carries more than was asked for: a whole row.
    backend.addRoute("POST", QStringLiteral("/categorize/") + id, [id](const fakes::RecordedRequest&) {
        return FakeResponse::json(200, QJsonDocument(QJsonObject{
                                           {"patientID", id},
                                           {"history", "KI: Anamnese"},
                                           {"findings", "KI: Befund"},
                                           {"therapy", ""},
                                           {"custom_fields", QJsonObject{{"zusatz", "KI: Zusatz"}}}}));
    });
    SectionCard* card = page->cardFor(QStringLiteral("findings"));
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->title(), QStringLiteral("Befund"));
    // A QCoro task starts running when it is called and not when it is awaited. That is why the
    // section is marked as busy, and its card as regenerating, before await gives the event loop a
    // turn.
    auto run = page->recategorizeSection(QStringLiteral("findings"));
    EXPECT_EQ(page->recategorizingSections(), QSet<QString>{QStringLiteral("findings")});
    EXPECT_TRUE(card->inputs().regenerating);
    await(std::move(run));

    const PatientFormData now = holder.state();
    EXPECT_EQ(now.findings, QStringLiteral("KI: Befund"));
    EXPECT_FALSE(protection.isLocked(QStringLiteral("findings")));
    EXPECT_EQ(now.history, QStringLiteral("Ärztin: Anamnese"));
    EXPECT_TRUE(protection.isLocked(QStringLiteral("history")));
    EXPECT_EQ(now.therapy, QStringLiteral("Ibuprofen"));
    EXPECT_EQ(now.customFields.value("zusatz").toString(), QStringLiteral("alt"));
    EXPECT_EQ(now.customFields.value("ebm_billing_messages").toString(), QStringLiteral("[\"03230 fehlt\"]"));
    EXPECT_EQ(snackText(page), AppTranslator::of().translateWith("categorization.fieldSuccess", {{"field", "Befund"}}));
    EXPECT_FALSE(card->inputs().regenerating);
    EXPECT_EQ(backend.requests(QStringLiteral("/categorize/") + id).last().query,
              "categories=findings&output_mode=short&output_mode_recommendation=short");

    // A custom key comes from the answer's custom fields, and only that key.
    await(page->recategorizeSection(QStringLiteral("zusatz")));
    EXPECT_EQ(holder.state().customFields.value("zusatz").toString(), QStringLiteral("KI: Zusatz"));
    EXPECT_EQ(holder.state().customFields.value("ebm_billing_messages").toString(), QStringLiteral("[\"03230 fehlt\"]"));
    EXPECT_EQ(holder.state().history, QStringLiteral("Ärztin: Anamnese"));

    // The OP indication may come back under its column name; a key the answer lacks changes nothing.
    backend.addRoute("POST", QStringLiteral("/categorize/") + id, [](const fakes::RecordedRequest&) {
        return FakeResponse::json(200, QByteArray(R"({"op_indikation":"Septumdeviation","history":"x"})"));
    });
    await(page->recategorizeSection(QStringLiteral("opIndikation")));
    EXPECT_EQ(holder.state().opIndikation, QStringLiteral("Septumdeviation"));
    LogCapture logs;
    // The last route answers with op_indikation and history alone, so there is nothing for
    // therapy. The stored "Ibuprofen" stays, and a log line records that the result was discarded;
    // a missing key must not be taken for an empty text.
    await(page->recategorizeSection(QStringLiteral("therapy")));
    EXPECT_EQ(holder.state().therapy, QStringLiteral("Ibuprofen"));
    EXPECT_EQ(holder.state().history, QStringLiteral("Ärztin: Anamnese"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[RECATEGORIZE] Result for \"therapy\" discarded by validation.")));
}

TEST_F(RecategorizationPageTest, ALateAnswerAfterASwitchIsDroppedAndNoTranscriptAsksNothing)
{
    ConversationPage* page = openPatient(kStored);
    const QString id = page->patientId();
    backend.addRoute("POST", QStringLiteral("/categorize/") + id, [](const fakes::RecordedRequest&) {
        FakeResponse late = FakeResponse::json(200, QByteArray(R"({"findings":"spät"})"));
        late.delay = 150ms;
        return late;
    });
    auto run = page->recategorizeSection(QStringLiteral("findings"));
    // The switch has to happen while the answer is under way. Waiting for the request to arrive
    // makes sure it was sent, and the delay of 150 ms leaves time to change the patient before the
    // answer comes.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/categorize/") + id) == 1; }));
    holder.setPatientId(QStringLiteral("77"));
    await(std::move(run));
    // Changing the patient emptied the holder. An empty findings thus shows that the late "spät"
    // was not written into the record of patient 77.
    EXPECT_EQ(holder.state().findings, QString());
    EXPECT_EQ(snack(page), nullptr);
    EXPECT_TRUE(page->recategorizingSections().isEmpty());
}

// A re-sort answers for the record it was asked for: once the holder holds another record (another
// patient, the same patient opened anew, or another sign-in), the answer writes nothing.
TEST_F(RecategorizationPageTest, AnAnswerWritesOnlyIntoTheRecordItWasAskedFor)
{
    ConversationPage* page = openPatient(kStored);
    const QString id = page->patientId();
    routes.setCategorizedRow(id, QJsonObject{{"patientID", id}, {"history", "KI-Anamnese neu"}, {"findings", "Befund neu"},
                                             {"custom_fields", QJsonObject{}}});
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool merged;
    };
    // The third and fourth cases end with the same patient id as they began with, and the answer
    // still has to be dropped. Comparing ids when the answer arrives is thus not enough; the page
    // has to notice that the holder has begun a new record in between.
    const Case cases[] = {
        {"nothing changed", [] {}, true},
        {"another patient", [&] { holder.setPatientId(QStringLiteral("77")); }, false},
        {"the same patient anew", [&] {
             holder.setPatientId(QStringLiteral("77"));
             holder.setPatientId(id);
         }, false},
        {"signed in again", [&] {
             holder.clearForSignOut();
             holder.setPatientId(id);
         }, false},
    };
    // Both ways of running share the rule, so each of the four cases is run for all sections and
    // for one, eight runs on the same page.
    for (const bool all : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (all ? ", all sections" : ", one section"));
            // An earlier case may have left the holder on patient 77 or with an emptied record.
            // Setting the id and loading the stored row again gives every run the same start,
            // which the assertion on "Befund alt" confirms.
            holder.setPatientId(id);
            holder.loadStoredRow(kStored);
            ASSERT_EQ(holder.state().findings, QStringLiteral("Befund alt"));
            // The answer cannot come before the event loop runs: the change lands while it is on its way.
            auto run = all ? page->recategorizeAll() : page->recategorizeSection(QStringLiteral("findings"));
            c.meanwhile();
            // Taken after the change and not before it, because the change itself empties or
            // replaces the record. The question is whether the answer alters what the holder has
            // by then.
            const PatientFormData before = holder.state();
            await(std::move(run));
            if (c.merged) {
                EXPECT_EQ(holder.state().findings, QStringLiteral("Befund neu"));
            } else {
                EXPECT_EQ(holder.state(), before);
            }
            EXPECT_FALSE(page->recategorizeAllBusy());
            EXPECT_TRUE(page->recategorizingSections().isEmpty());
        }
    }
}

TEST_F(RecategorizationPageTest, TheControlsFollowTranscriptAndRecording)
{
    ConversationPage* page = openPatient(QJsonObject{{"history", "Anamnese"}});
    QToolButton* button = page->quickTemplateBar()->recategorizeButton();
    ASSERT_TRUE(button->isVisibleTo(page));
    EXPECT_FALSE(button->isEnabled()) << "no transcript yet";
    SectionCard* card = page->cardFor(QStringLiteral("history"));
    ASSERT_NE(card, nullptr);
    // The retry button is shown on hover. The event is sent straight to the card, which does not
    // depend on where the real pointer is, and sendEvent returns after it has been handled, so the
    // button can be checked at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(card, &enter);
    EXPECT_TRUE(card->retryButton()->isVisibleTo(card));
    EXPECT_FALSE(card->retryButton()->isEnabled());

    // Asked all the same (a stale click): a warning, no request.
    await(page->recategorizeAll());
    EXPECT_EQ(snackText(page), tr("categorization.noTranscript"));
    EXPECT_EQ(snack(page)->bar().colour, SnackBarColour::orange);
    EXPECT_EQ(routes.categorizeQueries().size(), 0);

    // The running transcript of a recording is enough to re-sort from; the final transcript is
    // still empty here. The controls follow the change in the holder directly, without a wait.
    holder.setSection(QStringLiteral("temporaryTranscript"), QStringLiteral("Es läuft noch"), FieldUpdateSource::system);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(card->retryButton()->isEnabled());

    // A running re-run of all shows busy and takes no second press.
    routes.setCategorizedRow(page->patientId(), QJsonObject{{"findings", "neu"}});
    // A request that hangs keeps the first run busy until the service's timeout, so the second
    // call is sure to meet a run in progress. It returns without a request of its own, which is
    // why one query is counted at the end.
    routes.setCategorizeFault(DocumentationFault::hang);
    auto run = page->recategorizeAll();
    EXPECT_FALSE(button->isVisibleTo(page));
    await(page->recategorizeAll());
    ASSERT_TRUE(test::waitUntil([&] { return !page->recategorizeAllBusy(); }));
    // The busy flag has gone by now, but the task is still awaited so that the coroutine has
    // finished before the test looks at the page.
    await(std::move(run));
    EXPECT_EQ(routes.categorizeQueries().size(), 1);
    EXPECT_TRUE(button->isVisibleTo(page));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// What the page hands its cards: the copy's consent and duration lines, the template's edits.
class CardWiringPageTest : public RecategorizationPageTest {};

// Checks two things the page passes to its cards: extra lines for copied text, and a way for edits
// to reach the live session. The preferences are set before the page opens, as the page takes from
// them whether to show the consent box.
TEST_F(CardWiringPageTest, CopiesCarryThePagesLinesAndEditsOfBoundKeysGoToTheSession)
{
    preferences.setBool(QStringLiteral("show_consent_checkbox"), true);
    preferences.setBool(QStringLiteral("show_duration_documentation"), true);
    ConversationPage* page = openPatient(QJsonObject{{"history", "Halsschmerzen"}, {"recommendation", "Kontrolle"},
                                                      {"findings", "Rachen gerötet"}});
    ASSERT_TRUE(test::waitUntil([&] { return page->showConsentCheckbox() && page->consentCheckbox()->isVisible(); }));
    SectionCard* history = page->cardFor(QStringLiteral("history"));
    SectionCard* recommendation = page->cardFor(QStringLiteral("recommendation"));
    ASSERT_TRUE(history && recommendation);
    history->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Halsschmerzen")) << "no consent ticked";
    page->consentCheckbox()->click();
    ASSERT_TRUE(page->consentGiven());
    history->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Halsschmerzen\n") + tr("conversation.patientConsentText"));
    // The consent box is still ticked, yet this copy has no consent line: that line belongs to
    // history and the duration to recommendation. Nothing was recorded, so the duration reads
    // 00:00.
    recommendation->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Kontrolle\n") +
                  AppTranslator::of().translateWith("conversation.durationText", {{"duration", "00:00"}}));

    // Only an edit of a key of the bound template is meant for the live session (here: none open).
    controller.bindTemplate(TemplateBinding{"t", "T", {QStringLiteral("history")}, page->patientId(), {}, {}});
    // With no session open nothing can be sent, so this log line serves as the trace of an
    // attempt. Its absence for findings shows that an edit of a key outside the binding is not
    // even tried.
    const QString notSent = QStringLiteral("[TEMPLATE] template_field_updated not sent - no session socket");
    // Performs one edit as the user would, with edit mode opened before the text is set and then
    // committed, and returns how often the attempt was logged. The capture belongs to the call, so
    // one edit's lines do not count for the next.
    const auto edit = [&](const QString& key) {
        LogCapture logs;
        SectionCard* card = page->cardFor(key);
        card->enterEditMode();
        card->editor()->setPlainText(QStringLiteral("neu: ") + key);
        card->commitEdit();
        return logs.count(notSent);
    };
    EXPECT_EQ(edit(QStringLiteral("findings")), 0);
    EXPECT_GE(edit(QStringLiteral("history")), 1);
    EXPECT_EQ(holder.state().findings, QStringLiteral("neu: findings"));
    EXPECT_EQ(holder.state().history, QStringLiteral("neu: history"));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// A quick template applied from the bar without a live session: the backend fills it, and a fill
// that failed for now offers its retry.
class TemplateFillPageTest : public RecategorizationPageTest {
protected:
    // The re-sort service is given its address through its options, but here the application's own
    // endpoint is pointed at the fake backend too. The base fixture is built first, so backend
    // already exists at this point.
    TemplateFillPageTest()
    {
        BackendEndpoints endpoints;
        endpoints.production = backend.httpBase();
        AppConfig::setEndpoints(endpoints);
    }
    // This body runs before the base destructor pops the pages. Work still under way is ended
    // before the endpoint is cleared, and the endpoint must be cleared because it is process-wide
    // and names a backend that is about to go.
    ~TemplateFillPageTest() override
    {
        test::endPendingWork();
        AppConfig::setEndpoints({});
    }
};

TEST_F(TemplateFillPageTest, ABusyBackendIsToldWithARetryThatFillsWhatIsStillOpen)
{
    // The two gaps differ: [[Dauer]] is open, whereas [[=gerötet]] already carries a value after
    // the equals sign. Both are sent the first time, but just the open one makes its section worth
    // a retry.
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{QJsonObject{{"id", "tpl-7"},
                                               {"user_id", me},
                                               {"name", "Otitis"},
                                               {"created_at", "2026-01-01T00:00:00Z"},
                                               {"data", QJsonObject{{"history", "Ohrenschmerz seit [[Dauer]]"},
                                                                    {"findings", "Trommelfell [[=gerötet]]"}}}}});
    routes.setFillFault(DocumentationFault::rateLimited);
    ConversationPage* page = openPatient(QJsonObject{{"transcript", "Die Dauer beträgt zwei Tage."}});
    const QString path = QStringLiteral("/template-fill/") + page->patientId();
    QuickTemplatesList* bar = page->quickTemplateBar();
    ASSERT_TRUE(test::waitUntil([&] { return bar->visibleChips().size() == 1; }));
    QTest::mouseClick(bar->visibleChips()[0], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return snack(page) && snack(page)->bar().action.has_value(); }));
    const SnackBar warning = snack(page)->bar();
    EXPECT_EQ(warning.title, tr("wordCom.importErrorTitle"));
    EXPECT_EQ(warning.message, tr("schnellvorlagen.fillFailedRetry"));
    EXPECT_EQ(warning.action->label, tr("schnellvorlagen.fillRetry"));
    EXPECT_EQ(warning.duration, 8s);
    EXPECT_TRUE(warning.fromTop);
    // The template's text is in the record although the fill failed, with its gap still visible,
    // so the retry has something to work on.
    EXPECT_EQ(holder.state().history, QStringLiteral("Ohrenschmerz seit [[Dauer]]"));
    ASSERT_EQ(backend.requestCount(path), 1);
    // The body is compared byte for byte, so the order of the keys matters: history comes before
    // findings, whereas a QJsonObject would write them alphabetically.
    EXPECT_EQ(backend.requests(path)[0].body,
              QStringLiteral(R"({"data":{"history":"Ohrenschmerz seit [[Dauer]]","findings":"Trommelfell [[=gerötet]]"}})")
                  .toUtf8());

    // The retry asks only for the key that still holds an open gap.
    routes.setFillFault(DocumentationFault::none);
    routes.setTranscript(page->patientId(), QStringLiteral("Die Dauer beträgt zwei Tage."));
    snack(page)->triggerAction();
    // The gap [[Dauer]] is replaced by the words that follow "Dauer" in the transcript, "beträgt
    // zwei Tage", without the full stop. The odd sentence is expected; it shows that the text came
    // from the fill.
    ASSERT_TRUE(test::waitUntil([&] { return holder.state().history == QStringLiteral("Ohrenschmerz seit beträgt zwei Tage"); }));
    ASSERT_EQ(backend.requestCount(path), 2);
    EXPECT_EQ(backend.requests(path)[1].body,
              QStringLiteral(R"({"data":{"history":"Ohrenschmerz seit [[Dauer]]"}})").toUtf8());
    EXPECT_EQ(holder.state().findings, QStringLiteral("Trommelfell [[=gerötet]]"));

    // Nothing left on the server: a notice without an action.
    SnackBarMessenger::of(page)->clear();
    showFillOutcome(page, TemplateFillResult{TemplateFillOutcome::noTranscript, {}});
    ASSERT_NE(snack(page), nullptr);
    EXPECT_EQ(snack(page)->bar().title, tr("wordCom.importNoticeTitle"));
    EXPECT_EQ(snack(page)->bar().message, tr("schnellvorlagen.fillNoTranscript"));
    EXPECT_FALSE(snack(page)->bar().action.has_value());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Loading the patient fails with 503 for as long as the fault is set, so the page stops loading
// but stays locked. A re-sort must then do nothing, since its answer would be merged into a record
// whose stored sections are not there.
TEST_F(RecategorizationPageTest, NothingIsReSortedBeforeTheStoredRecordIsOnThePage)
{
    const fakes::SupabaseFault down{.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/patients"), .times = -1,
                                    .status = 503, .body = R"({"message":"unavailable"})"};
    const QString id = hosted.addPatientRow(QStringLiteral("Gesperrt, Gina"), hash, 950, kStored, &lastStored);
    routes.setCategorizedRow(id, QJsonObject{{"findings", "KI-Befund"}});
    // The fault is added after the row, so the patient does exist on the server and it is the
    // reading that fails.
    hosted.fake.addFault(down);
    auto* page = pages.openPage(test::ConversationPageFixture::patient(id, lastStored), pageOptions(), test::PageWait::pushed);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->isEditingLocked(); }));
    // A transcript is put in by hand so that its absence cannot be the reason for the disabled
    // button. What is left to hold the re-sort back is the locked page.
    holder.setSection(QStringLiteral("transcript"), QStringLiteral("noch da"), FieldUpdateSource::system);
    EXPECT_FALSE(page->quickTemplateBar()->recategorizeButton()->isEnabled());
    await(page->recategorizeAll());
    await(page->recategorizeSection(QStringLiteral("findings")));
    EXPECT_TRUE(routes.categorizeQueries().isEmpty());
    // The stored row says "Befund alt" and the backend would have answered "KI-Befund". An empty
    // findings shows that neither of them got into the holder.
    EXPECT_EQ(holder.state().findings, QString());
    hosted.fake.clearFaults();
}

}  // namespace
}  // namespace nuvra
