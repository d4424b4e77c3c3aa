/*
 * Applies quick templates with a real form and recording controller and lets a fake backend answer
 * the fill requests that follow. Applying may first ask for confirmation, then writes the sections
 * into the form, binds the template in the controller and leaves the fill to run in the
 * background. The result of a fill arrives later through a callback, so tests wait on the
 * collected outcomes before they look at what the fill changed. Answers are scripted in a queue,
 * which has to be filled before the request that uses them.
 */
#include "workspace/template_fill_service.h"

#include "fakes/fake_backend.h"
#include "hosted_workspace.h"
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

// The first test expects this value again behind "Bearer " in the Authorization header.
QCoro::Task<std::optional<QString>> fixedToken()
{
    co_return QStringLiteral("tok-9");
}

// Form, controller and service keep pointers to members declared above them, so the declaration
// order matters.
class TemplateFillIntegrationTest : public ::testing::Test {
protected:
    TemplateFillIntegrationTest()
    {
        EXPECT_TRUE(backend.listen());
        // The category cache is process-wide. Left over from another test, it would decide which
        // sections applyTemplate may write here.
        CategoryConfigurationService::instance().clearCache();
        hosted.signIn();
        hosted.fake.setRows(QStringLiteral("patients"),
                            QJsonArray{QJsonObject{{"id", 42}, {"user_id", hosted.userId}}});
        // Row, form and controller have to name the same patient. A binding counts as current only
        // for the form's patient, as the replace test shows with patient 7.
        form.setPatientId(QStringLiteral("42"));
        controller.onPatientChanged(QStringLiteral("42"));
        // A request takes the first queued answer and removes it. With an empty queue it gets a
        // 500, so an unplanned request ends as a failed fill instead of hanging.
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
        // The captures live in the lambda and not in the coroutine frame. As the body awaits
        // nothing, it has run to its end before the call returns, while the lambda still exists.
        return [this, answer](TemplateReplaceRequest request) -> QCoro::Task<bool> {
            asked.append(request);
            co_return answer;
        };
    }
    // Waits for applyTemplate itself but not for the background fill, whose result is appended to
    // outcomes at some later point.
    TemplateApplyResult apply(const QuickTemplate& quick, bool answer = true)
    {
        return await(service.applyTemplate(confirmWith(answer), form.state(),
                                           [this](TemplateFillResult result) { outcomes.append(result); }, &form,
                                           &controller, [] { return true; }, quick));
    }
    // The name is derived from the id, so "b" becomes "Vorlage b", the text the replace request is
    // compared with. Section texts are read as UTF-8 because they may hold umlauts.
    static QuickTemplate make(const QString& id, std::initializer_list<std::pair<const char*, const char*>> sections)
    {
        QuickTemplate quick;
        quick.id = id;
        quick.name = QStringLiteral("Vorlage ") + id;
        for (const auto& [key, text] : sections)
            quick.data.setKnownField(QString::fromLatin1(key), QString::fromUtf8(text));
        return quick;
    }

    test::HostedWorkspace hosted;
    fakes::FakeBackend backend;
    HttpClient http;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    // With a debounce of an hour no save starts during a test. What is checked is the form in
    // memory, not a stored row.
    PatientFormNotifier form{&protection, &icd, &voice,
                             PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}}};
    RecordingSessionController controller{&form, &protection, &voice, &phase, &translation};
    // The base address is given as a function because this member is built before the constructor
    // body lets the backend listen. The timeout of 300 ms is what ends the stalled case.
    TemplateFillService service{TemplateFillServiceOptions{.fillTimeout = 300ms,
                                                           .backendBase = [this] { return backend.httpBase().toString(); },
                                                           .token = fixedToken,
                                                           .http = &http,
                                                           .tables = nullptr}};
    QList<std::function<FakeResponse(const fakes::RecordedRequest&)>> fills;
    QList<TemplateReplaceRequest> asked;
    QList<TemplateFillResult> outcomes;
};

TEST_F(TemplateFillIntegrationTest, WithoutASessionTheBackendFillsOnceFromTheStoredTranscript)
{
    fills.append([](const fakes::RecordedRequest&) {
        return FakeResponse::json(200, QByteArray(R"({"history":"Schnupfen seit 3 Tagen"})"));
    });
    const QuickTemplate quick = make("a", {{"history", "Schnupfen seit [[Dauer]]"}, {"findings", "o. B."}});
    EXPECT_EQ(apply(quick), TemplateApplyResult::applied);
    EXPECT_TRUE(asked.isEmpty());  // nothing to overwrite
    // applyTemplate has already returned here; the filled text may be read only after the fill has
    // reported.
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0].outcome, TemplateFillOutcome::applied);
    const auto requests = backend.requests(QStringLiteral("/template-fill/42"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-9");
    // The request carries both sections, also "o. B.", which has no open token. The answer names
    // history alone, so findings keeps the template's text.
    EXPECT_EQ(requests[0].body, QByteArray(R"({"data":{"history":"Schnupfen seit [[Dauer]]","findings":"o. B."}})"));
    EXPECT_EQ(form.state().history, "Schnupfen seit 3 Tagen");
    EXPECT_EQ(form.state().findings, "o. B.");
    EXPECT_EQ(controller.templateBinding()->categoryKeys, (QStringList{"history", "findings"}));
}

TEST_F(TemplateFillIntegrationTest, FillOutcomesAndTheRetryOfOpenFields)
{
    struct Case {
        const char* name;
        FakeResponse response;
        TemplateFillOutcome outcome;
    };
    // Busy, rate limit and timeout count as transient. A 200 whose body is no JSON object counts
    // as failed, not as a fill without fields. The stalled response never completes, so that case
    // runs until the fill timeout.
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
        // The response is copied into the handler, and one handler is queued per request, so the
        // queue is empty again before the next case.
        fills.append([response = c.response](const fakes::RecordedRequest&) { return response; });
        const auto outcome = await(service.requestFill(&form, QStringLiteral("42"),
                                                       {{QStringLiteral("history"), QStringLiteral("[[x]]")}}));
        EXPECT_EQ(outcome, c.outcome);
    }

    // A retry sends only the keys that still hold an open token; a formula alone is not open.
    form.mergeServerFields(QJsonObject{{"history", "[[Dauer]]"}, {"findings", "[[=1+1]]"}, {"diagnosis", "fertig"}});
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(503, QByteArray("{}")); });
    // Three sections go in, but only the first holds something left to fill: "[[Dauer]]" is open,
    // "[[=1+1]]" is a formula and "fertig" has no token.
    TemplateFillResult first = await(service.fillWithRetry(
        &form, QStringLiteral("42"),
        {{"history", "[[Dauer]]"}, {"findings", "[[=1+1]]"}, {"diagnosis", "fertig"}}));
    EXPECT_EQ(first.outcome, TemplateFillOutcome::transientFailure);
    // Drops the failed first request, so that the count and the body below belong to the retry
    // alone.
    backend.clearRequests();
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray(R"({"history":"2 Wochen"})")); });
    // The failed result carries its own retry, which needs no arguments. It sends history and
    // leaves out the formula and the finished text.
    TemplateFillResult second = await(first.retry());
    EXPECT_EQ(second.outcome, TemplateFillOutcome::applied);
    ASSERT_EQ(backend.requestCount(QStringLiteral("/template-fill/42")), 1);
    EXPECT_EQ(backend.requests(QStringLiteral("/template-fill/42"))[0].body,
              QByteArray(R"({"data":{"history":"[[Dauer]]"}})"));
    EXPECT_EQ(form.state().history, "2 Wochen");
}

TEST_F(TemplateFillIntegrationTest, ReplacingAsksSwitchingEmptiesAndTheSameTemplateChangesNothing)
{
    // The empty objects add nothing, so the form keeps exactly what the templates wrote. An apply
    // that finds the queue empty gets a 500, which the last checks do not depend on.
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    const QuickTemplate a = make("a", {{"history", "A-Anamnese"}, {"findings", "A-Befund"}});
    const QuickTemplate b = make("b", {{"history", "B-Anamnese"}});
    ASSERT_EQ(apply(a), TemplateApplyResult::applied);

    // The same template: nothing changes, nothing is asked.
    form.setSection(QStringLiteral("history"), QStringLiteral("geändert"), FieldUpdateSource::doctorTyping);
    // The doctor's "geändert" has to survive. Writing the template again would bring back
    // "A-Anamnese" and lose the edit.
    EXPECT_EQ(apply(a), TemplateApplyResult::reapplied);
    EXPECT_EQ(form.state().history, "geändert");
    EXPECT_TRUE(asked.isEmpty());

    // Declined: nothing written, A stays bound.
    EXPECT_EQ(apply(b, false), TemplateApplyResult::cancelled);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], (TemplateReplaceRequest{"Vorlage b", QStringLiteral("Vorlage a")}));
    EXPECT_EQ(form.state().findings, "A-Befund");
    EXPECT_EQ(controller.templateBinding()->templateId, "a");

    // B has no findings. If A's text stayed there, the report would mix two templates while the
    // binding names only B.
    EXPECT_EQ(apply(b), TemplateApplyResult::applied);
    EXPECT_EQ(form.state().history, "B-Anamnese");
    EXPECT_EQ(form.state().findings, "");  // A's section that B lacks
    EXPECT_EQ(controller.templateBinding()->templateId, "b");

    // A binding of another patient does not count as current.
    controller.bindTemplate(TemplateBinding{"b", "Vorlage b", {"history"}, QStringLiteral("7"), {}, {}});
    // By now the list holds two requests, the declined one and the accepted one; it is emptied so
    // that the next count starts at zero.
    asked.clear();
    // The binding has the id of b but belongs to patient 7, while the form shows 42, so the
    // template is applied anew and not reported as reapplied.
    EXPECT_EQ(apply(b), TemplateApplyResult::applied);
    EXPECT_EQ(asked.size(), 1);
    // The form still holds text, so the question is asked, but the name of the other patient's
    // template must not appear in it.
    EXPECT_FALSE(asked[0].currentName.has_value());
}

TEST_F(TemplateFillIntegrationTest, SectionsWithoutACategoryOfTheUserAreNotWritten)
{
    // History is the one category of this user. The other tests set no such rows, and there the
    // sections are written without this limit.
    hosted.fake.setRows(QStringLiteral("user_report_categories"),
                        QJsonArray{QJsonObject{{"user_id", hosted.userId}, {"category_key", "history"},
                                               {"display_name", "Anamnese"}, {"display_order", 1}}});
    fills.append([](const fakes::RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });
    const QuickTemplate quick = make("c", {{"history", "H"}, {"therapy", "T"}});
    EXPECT_EQ(apply(quick), TemplateApplyResult::applied);
    EXPECT_EQ(form.state().history, "H");
    EXPECT_EQ(form.state().therapy, "");
    // The request is sent in the background, so reading the first recorded one without this wait
    // could reach into an empty list.
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 1; }));
    // Therapy is missing from the request as well as from the form; otherwise the backend could
    // fill a section the user does not have.
    EXPECT_EQ(backend.requests(QStringLiteral("/template-fill/42"))[0].body, QByteArray(R"({"data":{"history":"H"}})"));
}

}  // namespace
}  // namespace nuvra
