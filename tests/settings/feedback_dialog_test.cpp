/*
 * Sends feedback from the dialog to a fake backend and checks both the request and what the user
 * sees afterwards. The fixture points the production endpoint at that backend, whose feedback
 * route records each body and replies with whatever the answer member holds at that moment, so a
 * test picks the outcome by setting it before it submits. The session comes from the separate fake
 * of the base fixture. Success closes the dialog, the failures tried here leave it open, and both
 * are reported as toasts on the host window.
 */
#include "settings/feedback_dialog.h"

#include "accounts/hosted_fixture.h"
#include "fakes/fake_backend.h"
#include "platform/app_config.h"
#include "ui/app_translator.h"
#include "ui/toast.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

using test::await;

class FeedbackDialogIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        // Listening comes first because the base address read below contains the port.
        ASSERT_TRUE(backend.listen());
        BackendEndpoints endpoints;
        endpoints.production = backend.httpBase();
        AppConfig::setEndpoints(endpoints);
        AppConfig::resetForTesting();
        backend.addRoute("POST", QStringLiteral("/give-feedback"), [this](const fakes::RecordedRequest& request) {
            bodies << request.body;
            return answer;
        });
        // A real target for the redirect test: if the client followed the redirect, the request
        // would be counted here.
        backend.addRoute("GET", QStringLiteral("/elsewhere"), [](const fakes::RecordedRequest&) {
            return fakes::FakeResponse::json(200, QByteArray("{}"));
        });
        host.resize(700, 500);
        ToastOverlay::install(&host);
        host.show();
    }
    void TearDown() override
    {
        // The endpoints are set for the whole process, so they are put back before the next test
        // runs.
        AppConfig::setEndpoints({});
        HostedFixture::TearDown();
    }
    void signIn() { seedSession(fake.addUser(QStringLiteral("a@example.org"), QStringLiteral("Sprechstunde-2024!"))); }
    std::unique_ptr<FeedbackDialog> dialog(std::optional<PatientFormData> record = std::nullopt,
                                           std::optional<QString> patientId = std::nullopt)
    {
        auto out = std::make_unique<FeedbackDialog>(std::move(record), std::move(patientId), &host, &http);
        // Short, so that the answer that stalls ends in a timeout quickly. An answer with a delay
        // has to stay well below it.
        out->setTimeout(300ms);
        out->show();
        return out;
    }
    // Titles of the cards on the host's overlay, which the dialogs of a test share because the
    // host is their parent.
    QStringList toasts()
    {
        QStringList out;
        for (ToastCard* card : ToastOverlay::on(&host)->cards()) {
            out << card->titleText();
        }
        return out;
    }
    QString tr(TextKey key) const { return AppTranslator::of(&host).translate(key); }

    fakes::FakeBackend backend;
    fakes::FakeResponse answer = fakes::FakeResponse::json(201, QByteArray("{}"));
    // In order of arrival, so the index used in a test is the number of the submission.
    QList<QByteArray> bodies;
    QWidget host;
};

TEST_F(FeedbackDialogIntegrationTest, TheMessageGoesTrimmedWithTheDocumentationUnlessLeftOut)
{
    signIn();
    PatientFormData record;
    record.history = QStringLiteral("Seit 3 Tagen Ohrenschmerzen");
    auto first = dialog(record, QStringLiteral("p-42"));
    first->messageField()->setPlainText(QStringLiteral("  Zeile eins\nZeile zwei \n"));
    QTest::mouseClick(first->submitButton(), Qt::LeftButton);
    // A click only starts the sending, so the test waits until the dialog closes. The later
    // submissions await submit() directly.
    ASSERT_TRUE(test::waitUntil([&] { return !first->isVisible(); }));
    ASSERT_EQ(bodies.size(), 1);
    const QJsonObject sent = QJsonDocument::fromJson(bodies[0]).object();
    // Only the ends are trimmed; the line break inside the message stays.
    EXPECT_EQ(sent.value(QLatin1String("message")).toString(), QStringLiteral("Zeile eins\nZeile zwei"));
    EXPECT_TRUE(sent.value(QLatin1String("include_output")).toBool());
    EXPECT_EQ(sent.value(QLatin1String("output_data")).toObject(), record.toDatabaseRow().toQt());
    EXPECT_EQ(sent.value(QLatin1String("patient_id")).toString(), QStringLiteral("p-42"));
    EXPECT_TRUE(toasts().contains(tr("feedback.success")));
    const fakes::RecordedRequest request = backend.requests(QStringLiteral("/give-feedback")).front();
    EXPECT_EQ(request.header("Authorization"), "Bearer " + client->auth().session()->accessToken.toUtf8());
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    auto second = dialog(record, std::nullopt);
    second->messageField()->setPlainText(QStringLiteral("Ohne Doku"));
    // The record is still attached to this dialog, so the missing output is due to the box alone.
    second->includeOutput()->setChecked(false);
    await(second->submit());
    const QJsonObject without = QJsonDocument::fromJson(bodies[1]).object();
    EXPECT_FALSE(without.value(QLatin1String("include_output")).toBool());
    EXPECT_TRUE(without.value(QLatin1String("output_data")).isNull());
    EXPECT_TRUE(without.value(QLatin1String("patient_id")).isNull());

    // Ticked without a record: the flag as ticked, no data.
    auto third = dialog();
    third->messageField()->setPlainText(QStringLiteral("Nur Text"));
    await(third->submit());
    const QJsonObject bare = QJsonDocument::fromJson(bodies[2]).object();
    EXPECT_TRUE(bare.value(QLatin1String("include_output")).toBool());
    EXPECT_TRUE(bare.value(QLatin1String("output_data")).isNull());
}

TEST_F(FeedbackDialogIntegrationTest, EveryFailureKeepsTheTextAndTheDialog)
{
    // Blanks or no session: nothing is sent.
    auto blank = dialog();
    blank->messageField()->setPlainText(QStringLiteral(" \n\t "));
    // There is no session yet either, but the toast names the empty message, so the text is
    // checked before the sign-in.
    await(blank->submit());
    EXPECT_TRUE(toasts().contains(tr("feedback.emptyMessage")));
    blank->messageField()->setPlainText(QStringLiteral("Hallo"));
    await(blank->submit());
    EXPECT_TRUE(toasts().contains(tr("error.authentication")));
    EXPECT_TRUE(bodies.isEmpty());
    EXPECT_FALSE(blank->isSending());

    signIn();
    fakes::FakeResponse redirect = fakes::FakeResponse::json(302, QByteArray());
    redirect.headers = {{"Location", "/elsewhere"}};
    const struct {
        const char* name;
        fakes::FakeResponse answer;
    } rows[] = {{"302", redirect},
                {"500", fakes::FakeResponse::json(500, QByteArray(R"({"detail":"down"})"))},
                {"stall", fakes::FakeResponse::stalled()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sets the fixture's member that the route returns, so it has to happen before submit.
        answer = row.answer;
        auto open = dialog();
        open->messageField()->setPlainText(QStringLiteral("Bitte prüfen"));
        // The stalled row finishes through the timeout set in dialog(); the other two get a reply.
        await(open->submit());
        EXPECT_TRUE(open->isVisible());
        EXPECT_FALSE(open->isSending());
        EXPECT_TRUE(open->submitButton()->isEnabled());
        EXPECT_EQ(open->messageField()->toPlainText(), QStringLiteral("Bitte prüfen"));
        EXPECT_TRUE(toasts().contains(tr("feedback.error")));
    }
    EXPECT_EQ(backend.requestCount(QStringLiteral("/elsewhere")), 0) << "a redirect is not followed";

    // Closed while the request runs: no notice when the answer comes.
    answer = fakes::FakeResponse::json(201, QByteArray("{}"));
    // Leaves time to destroy the dialog while its request is still running.
    answer.delay = 50ms;
    auto closing = dialog();
    closing->messageField()->setPlainText(QStringLiteral("Gleich weg"));
    QTest::mouseClick(closing->submitButton(), Qt::LeftButton);
    EXPECT_TRUE(closing->isSending());
    closing.reset();
    // Counted after the dialog is gone, so whatever is added from here on would come from the late
    // answer.
    const int before = int(toasts().size());
    // Longer than the 50 ms delay, so the answer has had time to arrive before the toasts are
    // counted again.
    test::spinFor(120ms);
    EXPECT_EQ(int(toasts().size()), before);
}

}  // namespace
}  // namespace nuvra
