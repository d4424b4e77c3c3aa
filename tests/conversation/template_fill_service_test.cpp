/*
 * Runs the template service with a real form, controller and field protection against a fake
 * backend and a fake hosted workspace. Applying a template loads the user's categories, asks
 * before text is overwritten, writes the sections into the form, binds the template in the
 * controller and then has the backend fill the open tokens. That fill runs on after the apply has
 * returned and reports through a callback into the fixture's list of outcomes. Other tests call
 * the fill directly, to check its outcomes, its retry and what happens when the form changes while
 * an answer is on its way.
 */
#include "conversation/template_fill_service.h"

#include "fakes/fake_backend.h"
#include "fakes/fake_documentation_routes.h"
#include "patients/hosted_workspace.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "settings/category_configuration_service.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;
using test::await;

// Completes without suspending; the first test finds the value again in the Authorization header.
QCoro::Task<std::optional<QString>> fixedToken()
{
    co_return QStringLiteral("tok-9");
}

class TemplateFillIntegrationTest : public ::testing::Test {
protected:
    TemplateFillIntegrationTest()
    {
        EXPECT_TRUE(backend.listen());
        // The category service is one instance for the whole process. Its cache is cleared before
        // and after each test so that categories loaded in one do not decide what another writes.
        CategoryConfigurationService::instance().clearCache();
        hosted.signIn();
        hosted.fake.setRows(QStringLiteral("patients"),
                            QJsonArray{QJsonObject{{"id", 42}, {"user_id", hosted.userId}}});
        // Form and controller must agree on the patient: the id goes into the fill's path, and a
        // binding counts as current only for the patient it was made for.
        form.setPatientId(QStringLiteral("42"));
        controller.onPatientChanged(QStringLiteral("42"));
        // Each request takes the next queued answer. With an empty queue it gets a 500, so a
        // request no test planned for ends as a failure instead of waiting. The wildcard also
        // catches requests for other patients.
        backend.addRoute("POST", QStringLiteral("/template-fill/*"), [this](const fakes::RecordedRequest& request) {
            return fills.isEmpty() ? FakeResponse::json(500, QByteArray("{}")) : fills.takeFirst()(request);
        });
    }
    ~TemplateFillIntegrationTest() override
    {
        // Background fills end here, while what their callbacks touch still lives.
        test::endPendingWork();
        CategoryConfigurationService::instance().clearCache();
    }

    // The confirmation answers as told and records what it was asked.
    TemplateFillService::Confirm confirmWith(bool answer)
    {
        // The answer is captured by value because the returned function runs after confirmWith has
        // ended.
        return [this, answer](TemplateReplaceRequest request) -> QCoro::Task<bool> {
            asked.append(request);
            co_return answer;
        };
    }
    // Awaits the apply only. The result of the fill arrives later in outcomes, which is why tests
    // that need it wait for the list to grow.
    TemplateApplyResult apply(const QuickTemplate& quick, bool answer = true)
    {
        return await(service.applyTemplate(confirmWith(answer), form.state(),
                                           [this](TemplateFillResult result) { outcomes.append(result); }, &form,
                                           &controller, [] { return true; }, quick));
    }
    // Builds a template from known sections; custom fields are inserted by the tests that need
    // them. The name follows from the id, so "a" becomes "Vorlage a", the text the replace
    // question is compared with.
    static QuickTemplate make(const QString& id, std::initializer_list<std::pair<const char*, const char*>> sections)
    {
        QuickTemplate quick;
        quick.id = id;
        quick.name = QStringLiteral("Vorlage ") + id;
        for (const auto& [key, text] : sections)
            quick.data.setKnownField(QString::fromLatin1(key), QString::fromUtf8(text));
        return quick;
    }

    // The order of the members matters: form, controller and service hold pointers to objects
    // declared above them, which are therefore constructed earlier and destroyed later.
    test::HostedWorkspace hosted;
    fakes::FakeBackend backend;
    HttpClient http;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    // Delays of hours keep the form's automatic save from firing in the middle of a test.
    PatientFormNotifier form{&protection, &icd, &voice,
                             PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}}};
    RecordingSessionController controller{&form, &protection, &voice, &phase, &translation};
    // The timeout of 300 ms ends the stalled answers quickly and still leaves room for the ones
    // delayed by 150 ms. The backend's address is passed as a function because the service is
    // constructed before the constructor body starts the backend.
    TemplateFillService service{TemplateFillServiceOptions{.fillTimeout = 300ms,
                                                           .backendBase = [this] { return backend.httpBase().toString(); },
                                                           .token = fixedToken,
                                                           .http = &http,
                                                           .tables = nullptr}};
    // Answers for the fill route, used up in the order they were appended.
    QList<std::function<FakeResponse(const fakes::RecordedRequest&)>> fills;
    QList<TemplateReplaceRequest> asked;
    QList<TemplateFillResult> outcomes;
};

TEST_F(TemplateFillIntegrationTest, WithoutASessionTheBackendFillsOnceFromTheStoredTranscript)
{
    // The answer names only one of the two sections sent; the other must keep the template's text.
    fills.append([](const fakes::RecordedRequest&) {
        return FakeResponse::json(200, QByteArray(R"({"history":"Schnupfen seit 3 Tagen"})"));
    });
    const QuickTemplate quick = make("a", {{"history", "Schnupfen seit [[Dauer]]"}, {"findings", "o. B."}});
    EXPECT_EQ(apply(quick), TemplateApplyResult::applied);
    EXPECT_TRUE(asked.isEmpty());  // nothing to overwrite
    // The apply has already returned here, while the fill may still be running.
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0].outcome, TemplateFillOutcome::applied);
    const auto requests = backend.requests(QStringLiteral("/template-fill/42"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-9");
    // A first fill sends the whole template, including "o. B.", which has no token to fill. The
    // bytes are compared, so the order of the keys counts too: history stands before findings, as
    // in the template.
    EXPECT_EQ(requests[0].body, QByteArray(R"({"data":{"history":"Schnupfen seit [[Dauer]]","findings":"o. B."}})"));
    EXPECT_EQ(form.state().history, "Schnupfen seit 3 Tagen");
    EXPECT_EQ(form.state().findings, "o. B.");
    EXPECT_EQ(controller.templateBinding()->categoryKeys, (QStringList{"history", "findings"}));
}

TEST_F(TemplateFillIntegrationTest, FillOutcomesAndTheRetryOfOpenFields)
{
    // One row per kind of answer: a missing transcript has its own outcome, overload and timeouts
    // are transient, and a refusal or a body of the wrong shape is final.
    struct Case {
        const char* name;
        FakeResponse response;
        TemplateFillOutcome outcome;
    };
    const QList<Case> cases = {
        {"no transcript", FakeResponse::json(400, QByteArray("{}")), TemplateFillOutcome::noTranscript},
        {"busy", FakeResponse::json(503, QByteArray("{}")), TemplateFillOutcome::transientFailure},
        {"rate limit", FakeResponse::json(429, QByteArray("{}")), TemplateFillOutcome::transientFailure},
        {"refused", FakeResponse::json(403, QByteArray("{}")), TemplateFillOutcome::failed},
        {"not an object", FakeResponse::json(200, QByteArray("[1]")), TemplateFillOutcome::failed},
        {"stalled", FakeResponse::stalled(), TemplateFillOutcome::transientFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly one answer is queued per case, so a case that sent no request or two would shift
        // the answers of those after it.
        fills.append([response = c.response](const fakes::RecordedRequest&) { return response; });
        const auto outcome = await(service.requestFill(&form, QStringLiteral("42"),
                                                       {{QStringLiteral("history"), QStringLiteral("[[x]]")}}));
        EXPECT_EQ(outcome, c.outcome);
    }

    // A retry sends only the keys that still hold an open token; a formula alone is not open.
    form.mergeServerFields(QJsonObject{{"history", "[[Dauer]]"}, {"findings", "[[=1+1]]"}, {"diagnosis", "fertig"}});
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(503, QByteArray("{}")); });
    // This fill is made to fail so that its result carries a retry while all three fields stand
    // unchanged in the form.
    TemplateFillResult first = await(service.fillWithRetry(
        &form, QStringLiteral("42"),
        {{"history", "[[Dauer]]"}, {"findings", "[[=1+1]]"}, {"diagnosis", "fertig"}}));
    EXPECT_EQ(first.outcome, TemplateFillOutcome::transientFailure);
    // Forgets the first request, so that the count below covers the retry alone.
    backend.clearRequests();
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray(R"({"history":"2 Wochen"})")); });
    TemplateFillResult second = await(first.retry());
    EXPECT_EQ(second.outcome, TemplateFillOutcome::applied);
    ASSERT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 1);
    EXPECT_EQ(backend.requests(QStringLiteral("/template-fill/42"))[0].body,
              QByteArray(R"({"data":{"history":"[[Dauer]]"}})"));
    EXPECT_EQ(form.state().history, "2 Wochen");
}

TEST_F(TemplateFillIntegrationTest, ReplacingAsksSwitchingEmptiesAndTheSameTemplateChangesNothing)
{
    // Two answers are queued although three applies below end as applied. An apply returns without
    // waiting for its fill, so a fill that finds the queue empty does not change that result.
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    const QuickTemplate a = make("a", {{"history", "A-Anamnese"}, {"findings", "A-Befund"}});
    const QuickTemplate b = make("b", {{"history", "B-Anamnese"}});
    // The form is still empty, so this apply overwrites nothing and asks nothing; the later check
    // of asked covers it as well.
    ASSERT_EQ(apply(a), TemplateApplyResult::applied);

    // The same template: nothing changes, nothing is asked.
    form.setSection(QStringLiteral("history"), QStringLiteral("geändert"), FieldUpdateSource::doctorTyping);
    // Recognised by the binding and not by the text: the history has been edited since and the
    // template still counts as the one in place.
    EXPECT_EQ(apply(a), TemplateApplyResult::reapplied);
    EXPECT_EQ(form.state().history, "geändert");
    EXPECT_TRUE(asked.isEmpty());

    // Declined: nothing written, A stays bound.
    EXPECT_EQ(apply(b, false), TemplateApplyResult::cancelled);
    ASSERT_EQ(asked.size(), 1);
    // The question carries the new template's name first, then the name of the one it would
    // replace.
    EXPECT_EQ(asked[0], (TemplateReplaceRequest{"Vorlage b", QStringLiteral("Vorlage a")}));
    EXPECT_EQ(form.state().findings, "A-Befund");
    EXPECT_EQ(controller.templateBinding()->templateId, "a");

    // The same switch, now confirmed. Sections that only the old template brought are emptied, so
    // that no text of A is left under the name of B.
    EXPECT_EQ(apply(b), TemplateApplyResult::applied);
    EXPECT_EQ(form.state().history, "B-Anamnese");
    EXPECT_EQ(form.state().findings, "");  // A's section that B lacks
    EXPECT_EQ(controller.templateBinding()->templateId, "b");

    // A binding of another patient does not count as current.
    controller.bindTemplate(TemplateBinding{"b", "Vorlage b", {"history"}, QStringLiteral("7"), {}, {}});
    asked.clear();
    // The id is "b" again, but the binding belongs to patient 7 while the form shows 42. So this
    // is a full apply and not a reapply, and the question, asked because the form holds text,
    // names no current template.
    EXPECT_EQ(apply(b), TemplateApplyResult::applied);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked[0].currentName.has_value());
}

TEST_F(TemplateFillIntegrationTest, SectionsWithoutACategoryOfTheUserAreNotWritten)
{
    // Must be in place before the apply, which is what loads the categories. This user has history
    // and nothing else.
    hosted.fake.setRows(QStringLiteral("user_report_categories"),
                        QJsonArray{QJsonObject{{"user_id", hosted.userId}, {"category_key", "history"},
                                               {"display_name", "Anamnese"}, {"display_order", 1}}});
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    const QuickTemplate quick = make("c", {{"history", "H"}, {"therapy", "T"}});
    EXPECT_EQ(apply(quick), TemplateApplyResult::applied);
    EXPECT_EQ(form.state().history, "H");
    EXPECT_EQ(form.state().therapy, "");
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    // The section without a category is left out of the request too, so the backend is not asked
    // to fill a field that was not written.
    EXPECT_EQ(backend.requests(QStringLiteral("/template-fill/42"))[0].body, QByteArray(R"({"data":{"history":"H"}})"));
}

TEST_F(TemplateFillIntegrationTest, WhatCameDuringTheQuestionStaysAndLockedKeysBecomeTheTemplates)
{
    form.mergeServerFields(QJsonObject{{"history", "Ärztin: Anamnese"}, {"findings", "Ärztin: Befund"}});
    // Typing is what locks a field. The added exclamation mark tells her version from the one the
    // server brought.
    form.setSection(QStringLiteral("history"), QStringLiteral("Ärztin: Anamnese!"), FieldUpdateSource::doctorTyping);
    form.setSection(QStringLiteral("findings"), QStringLiteral("Ärztin: Befund!"), FieldUpdateSource::doctorTyping);
    // Without this lock the check after the apply, that it is gone, would prove nothing.
    ASSERT_TRUE(protection.isLocked(QStringLiteral("history")));
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    QuickTemplate quick = make("k", {{"history", "Vorlage: Anamnese"}});
    // A custom key has no section of its own in the form, so it goes in directly; it must be
    // written and guarded like a known one.
    quick.data.customFields.insert(QStringLiteral("zusatz"), QStringLiteral("Vorlage: Zusatz"));
    // While the doctor reads the question, the live session brings billing notes.
    const TemplateFillService::Confirm confirm = [this](TemplateReplaceRequest request) -> QCoro::Task<bool> {
        asked.append(request);
        // Changes the form between the question and the write. The state handed to applyTemplate
        // was read before this, so a write based on it would lose the billing notes.
        form.mergeServerFields(QJsonObject{
            {"custom_fields", QJsonObject{{"ebm_billing_messages", "[\"03230 fehlt\"]"}}}});
        co_return true;
    };
    const TemplateApplyResult result = await(service.applyTemplate(
        confirm, form.state(), [this](TemplateFillResult r) { outcomes.append(r); }, &form, &controller,
        [] { return true; }, quick));
    EXPECT_EQ(result, TemplateApplyResult::applied);
    ASSERT_EQ(asked.size(), 1);
    // The confirmation lets the template overwrite a locked field.
    EXPECT_EQ(form.state().history, "Vorlage: Anamnese");
    EXPECT_EQ(form.state().customFields.value("zusatz").toString(), "Vorlage: Zusatz");
    EXPECT_EQ(form.state().customFields.value("ebm_billing_messages").toString(), "[\"03230 fehlt\"]");
    // The template's key is the template's now; the other lock holds.
    EXPECT_FALSE(protection.isLocked(QStringLiteral("history")));
    EXPECT_TRUE(protection.isLocked(QStringLiteral("findings")));
    // The template has no findings and neither did an earlier one, since none was bound; her text
    // is therefore not emptied as in a switch from one template to another.
    EXPECT_EQ(form.state().findings, "Ärztin: Befund!");
    // The guard covers the keys the template wrote, the custom one included, and not the findings
    // she locked herself.
    EXPECT_EQ(protection.state().templateGuardKeys, (QSet<QString>{"history", "zusatz"}));
}

TEST_F(TemplateFillIntegrationTest, WhatCameWhileTheCategoriesLoadedIsAskedAboutAndKept)
{
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    QuickTemplate quick = make("l", {{"history", "Vorlage: Anamnese"}});
    quick.data.customFields.insert(QStringLiteral("zusatz"), QStringLiteral("Vorlage: Zusatz"));
    // Not awaited yet: the call runs until it first has to wait, for the categories, and the lines
    // below change the form in that gap. The state passed in is empty, so judging by it alone
    // would find nothing to overwrite and skip the question.
    auto applying = service.applyTemplate(confirmWith(false), form.state(),
                                          [this](TemplateFillResult r) { outcomes.append(r); }, &form, &controller,
                                          [] { return true; }, quick);
    // The categories are still on their way when she types and the session brings billing notes.
    form.setSection(QStringLiteral("history"), QStringLiteral("Ärztin: Anamnese"), FieldUpdateSource::doctorTyping);
    form.mergeServerFields(
        QJsonObject{{"custom_fields", QJsonObject{{"ebm_billing_messages", "[\"03230 fehlt\"]"}}}});
    // The task can only be moved. Awaiting it lets the categories arrive and the confirmation
    // decline.
    EXPECT_EQ(await(std::move(applying)), TemplateApplyResult::cancelled);
    EXPECT_EQ(asked.size(), 1) << "her text is not overwritten without the question";
    EXPECT_EQ(form.state().history, "Ärztin: Anamnese");
    EXPECT_EQ(form.state().customFields.value("ebm_billing_messages").toString(), "[\"03230 fehlt\"]");
}

TEST_F(TemplateFillIntegrationTest, AFieldEditedOrAPatientSwitchedDuringTheFillIsSkipped)
{
    // An answer that takes 150 ms leaves time to change the form while the request is under way
    // and still beats the timeout of 300 ms.
    const auto delayed = [](QByteArray body) {
        return [body](const fakes::RecordedRequest&) {
            FakeResponse answer = FakeResponse::json(200, body);
            answer.delay = 150ms;
            return answer;
        };
    };
    form.mergeServerFields(QJsonObject{{"history", "seit [[Dauer]]"}, {"findings", "Rachen [[Seite]]"},
                                       {"custom_fields", QJsonObject{{"zusatz", "[[Was]]"}}}});
    // Equal to what the form holds at this moment. A field that no longer matches its sent text
    // when the answer comes counts as edited.
    const TemplateFields sent{{"history", "seit [[Dauer]]"}, {"findings", "Rachen [[Seite]]"}, {"zusatz", "[[Was]]"}};
    // The answer also brings a therapy nobody asked for and an icd that is a number; only the keys
    // that were sent may reach the form.
    fills.append(delayed(R"({"history":"seit 3 Tagen","findings":"Rachen links","zusatz":"Kontrolle","therapy":"nicht gefragt","icd":3})"));
    LogCapture logs;
    auto run = service.fillWithRetry(&form, QStringLiteral("42"), sent);
    // The request must have arrived before the edit, otherwise the change would not fall between
    // sending and answer.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/template-fill/42")) == 1; }));
    form.setSection(QStringLiteral("findings"), QStringLiteral("Rachen rechts"), FieldUpdateSource::doctorTyping);
    const TemplateFillResult result = await(std::move(run));
    // One skipped field does not spoil the outcome: history and zusatz were still written.
    EXPECT_EQ(result.outcome, TemplateFillOutcome::applied);
    EXPECT_EQ(form.state().history, "seit 3 Tagen");
    EXPECT_EQ(form.state().findings, "Rachen rechts");
    EXPECT_EQ(form.state().customFields.value("zusatz").toString(), "Kontrolle");
    EXPECT_EQ(form.state().therapy, "");
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE_FILL] Field \"findings\" edited during fill - skipped")));

    // The retry asks only for what is still open: nothing here.
    backend.clearRequests();
    // The form now holds "seit 3 Tagen", "Rachen rechts" and "Kontrolle", none with a token, so
    // the retry ends without sending a request.
    EXPECT_EQ(await(result.retry()).outcome, TemplateFillOutcome::unchanged);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 0);

    // Another patient opened meanwhile: the answer is dropped.
    form.mergeServerFields(QJsonObject{{"history", "seit [[Dauer]]"}});
    fills.append(delayed(R"({"history":"seit 1 Woche"})"));
    auto late = service.fillWithRetry(&form, QStringLiteral("42"), {{"history", "seit [[Dauer]]"}});
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/template-fill/42")) == 1; }));
    // Switches while the request for 42 is still out. The form is empty for patient 43, and the
    // late text must not end up in it.
    form.setPatientId(QStringLiteral("43"));
    EXPECT_EQ(await(std::move(late)).outcome, TemplateFillOutcome::unchanged);
    EXPECT_EQ(form.state().history, "");
    EXPECT_TRUE(logs.contains(QStringLiteral("[TEMPLATE_FILL] Patient switched during fill - dropped")));
}

TEST_F(TemplateFillIntegrationTest, TheFillRouteTakesThePatientsLastTranscriptAndItsRetryChainEnds)
{
    // These routes now answer the fill path from a stored transcript; the fixture's queue stays
    // empty in this test.
    fakes::FakeDocumentationRoutes routes(backend);
    // Each section has one token to fill next to one that stays: a formula in the history, a
    // gender choice in the findings.
    const QuickTemplate quick = make("r", {{"history", "Beschwerden seit [[Dauer]], [[=Formel]]"},
                                          {"findings", "Trommelfell [[Seite]] [[g:er|sie]]"}});
    // No transcript yet: a notice, and the retry asks again for the open keys only.
    EXPECT_EQ(apply(quick), TemplateApplyResult::applied);
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0].outcome, TemplateFillOutcome::noTranscript);
    routes.setTranscript(QStringLiteral("42"), QStringLiteral("Die Dauer ist drei Tage. Ohrenschmerz links."));
    backend.clearRequests();
    // Nothing was filled the first time, so both sections still hold an open token and are both
    // sent again, formula and gender choice included as part of their text.
    const TemplateFillResult second = await(outcomes[0].retry());
    EXPECT_EQ(second.outcome, TemplateFillOutcome::applied);
    ASSERT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 1);
    EXPECT_EQ(backend.requests(QStringLiteral("/template-fill/42"))[0].body,
              QStringLiteral(R"({"data":{"history":"Beschwerden seit [[Dauer]], [[=Formel]]","findings":"Trommelfell [[Seite]] [[g:er|sie]]"}})").toUtf8());
    // The fake takes the transcript's words literally: what follows "Dauer" up to the full stop,
    // "ist drei Tage", replaces the token. The formula stays as it is.
    EXPECT_EQ(form.state().history, "Beschwerden seit ist drei Tage, [[=Formel]]");
    EXPECT_EQ(form.state().findings, "Trommelfell [[Seite]] [[g:er|sie]]") << "the transcript does not name it";
    // What stays open is asked for again; a gender choice and a formula are not open.
    backend.clearRequests();
    const TemplateFillResult third = await(second.retry());
    // Here a request was sent but its answer changed nothing, since the transcript does not name
    // the side; a retry with nothing open gives the same outcome without any request.
    EXPECT_EQ(third.outcome, TemplateFillOutcome::unchanged);
    ASSERT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 1);
    EXPECT_EQ(backend.requests(QStringLiteral("/template-fill/42"))[0].body,
              QByteArray(R"({"data":{"findings":"Trommelfell [[Seite]] [[g:er|sie]]"}})"));
    // Failing routes give their outcomes.
    for (const auto& [fault, outcome] : {std::pair{fakes::DocumentationFault::rateLimited, TemplateFillOutcome::transientFailure},
                                         std::pair{fakes::DocumentationFault::serverError, TemplateFillOutcome::transientFailure},
                                         std::pair{fakes::DocumentationFault::unauthorized, TemplateFillOutcome::failed},
                                         std::pair{fakes::DocumentationFault::notFound, TemplateFillOutcome::failed},
                                         std::pair{fakes::DocumentationFault::garbage, TemplateFillOutcome::failed},
                                         std::pair{fakes::DocumentationFault::hang, TemplateFillOutcome::transientFailure}}) {
        routes.setFillFault(fault);
        // The field is passed in directly, so a request is made for each fault whatever the form
        // still has open. The hanging route ends through the fill timeout.
        EXPECT_EQ(await(service.requestFill(&form, QStringLiteral("42"), {{"findings", "[[Seite]]"}})), outcome);
    }
    // After all the faults the form still holds the text it had before them.
    EXPECT_EQ(form.state().findings, "Trommelfell [[Seite]] [[g:er|sie]]");
}

}  // namespace
}  // namespace nuvra
