/*
 * Tests the path that mails a patient report and hands its password to the doctor, from the
 * address check up to the conversation page. The lower tests drive the request service against a
 * loopback backend, the doctor name list against faked hosted tables, and the dialog on a bare
 * widget. The page tests then join these: a slide opens the dialog, the dialog's request goes to
 * the backend, and the returned password lands in the secure store and on screen. Both service
 * fixtures and the page fixture share fakes that record what was sent, so a test reads the outcome
 * there and not only from return values.
 */
#include "export/report_email_dialog.h"
#include "export/report_email_service.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_report_sender.h"
#include "conversation_bench.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/toast.h"
#include "conversation/conversation_page.h"
#include "conversation/conversation_send.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "conversation/send_slide_track.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Expected texts go through the translator as well, so the UI checks compare with whatever
// language it is set to and not with fixed wording.
QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// A session with a known token. It comes back as the header "Bearer token-abc", and the same text
// is searched for in the log.
QCoro::Task<std::optional<QString>> fixedToken()
{
    co_return QStringLiteral("token-abc");
}

// The case without a session: the service has to stop with "Not authenticated" before it contacts
// the backend.
QCoro::Task<std::optional<QString>> noToken()
{
    co_return std::nullopt;
}

TEST(ReportEmailAddressTest, OnlyAddressesWithAUserADottedDomainAndATwoLetterEnd)
{
    // Blanks around an address are tolerated, blanks inside are not. The part after the last dot
    // needs two letters, so "praxis.d" is too short and "praxis.d3" fails on its digit, while
    // "anna@.de" has nothing in front of the dot.
    const std::pair<const char*, bool> rows[] = {
        {"anna.mueller@praxis-weber.de", true}, {"  a+b_c%d@x.io  ", true}, {"A@B.CO", true},
        {"anna.mueller.praxis.de", false},       {"anna@praxis", false},    {"anna@praxis.d", false},
        {"anna@praxis.d3", false},               {"@praxis.de", false},     {"anna@.de", false},
        {"ann a@praxis.de", false},              {"änna@praxis.de", false}, {"", false},
    };
    // The table holds an umlaut, so the text is read as UTF-8; that row must fail because of the
    // letter itself and not because of a garbled conversion.
    for (const auto& [address, valid] : rows)
        EXPECT_EQ(isValidReportEmail(QString::fromUtf8(address)), valid) << address;
}

TEST(ReportEmailMetaTest, StoredRecordsReadAsTheyWereWrittenAndBadOnesCountAsNone)
{
    // The time is in UTC, and its milliseconds are zero but still written out as ".000Z". Parsing
    // has to give back an equal record, time included.
    const ReportEmailMeta meta{QStringLiteral("K7Q2-MZ9P"), QStringLiteral("anna@praxis.de"),
                               QDateTime(QDate(2026, 12, 31), QTime(17, 5, 9), Qt::UTC)};
    const QString text = QString::fromUtf8(QJsonDocument(meta.toJson()).toJson());
    EXPECT_EQ(ReportEmailMeta::parse(text), meta);
    EXPECT_EQ(meta.toJson().value("sent_at").toString(), QStringLiteral("2026-12-31T17:05:09.000Z"));
    // The printable form leaves the password out, so a record that ends up in a log line does not
    // reveal it.
    EXPECT_FALSE(meta.toString().contains(meta.password));

    // parse() answers on two levels. The outer optional is empty when the text is no JSON object;
    // the inner one is empty when the object holds no usable password. The later flags of a row
    // count only if the earlier ones are true.
    struct Row {
        const char* text;
        bool readable;
        bool record;
        bool hasTime;
    };
    // Only the password decides whether there is a record: 42 is no string and gives none, whereas
    // "yesterday" as a time costs just the time and the password P1 survives.
    const Row rows[] = {
        {R"({"password":"P1","email":"a@b.de","sent_at":"2026-01-02T03:04:05Z"})", true, true, true},
        {R"({"password":"P1","sent_at":"yesterday"})", true, true, false},
        {R"({"password":"P1","sent_at":null})", true, true, false},
        {R"({"password":"","email":"a@b.de"})", true, false, false},
        {R"({"email":"a@b.de"})", true, false, false},
        {R"({"password":42})", true, false, false},
        {R"(["P1"])", false, false, false},
        {R"({"password":"P1")", false, false, false},
        {"", false, false, false},
    };
    for (const Row& row : rows) {
        const auto parsed = ReportEmailMeta::parse(QString::fromUtf8(row.text));
        // This stops the test on a mismatch, because the lines below dereference the result on the
        // strength of the row's flags.
        ASSERT_EQ(parsed.has_value(), row.readable) << row.text;
        if (!parsed)
            continue;
        ASSERT_EQ(parsed->has_value(), row.record) << row.text;
        if (*parsed) {
            EXPECT_EQ((*parsed)->password, QStringLiteral("P1"));
            EXPECT_EQ((*parsed)->sentAt.has_value(), row.hasTime) << row.text;
        }
    }
}

// The service against the backend fake on loopback.
class ReportEmailServiceIntegrationTest : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, since the ASSERT macros return from the function and cannot be used
    // in a constructor. The members below are already built when this body runs.
    ReportEmailServiceIntegrationTest() { EXPECT_TRUE(backend.listen()); }
    // Gives a new service by value. Its options point into the fixture, so it must not outlive the
    // test. In test::await(service().send(...)) the temporary lives until the whole expression
    // ends, which is after the answer has come.
    ReportEmailService service(std::function<QCoro::Task<std::optional<QString>>()> token = &fixedToken,
                               std::chrono::milliseconds timeout = 30s)
    {
        return ReportEmailService(ReportEmailServiceOptions{
            .backendBase = [this] { return backend.httpBase().toString(); }, .token = token, .http = &http, .timeout = timeout});
    }

    // The sender is built on the backend, so the backend has to be declared first; it is then also
    // destroyed after the sender.
    fakes::FakeBackend backend;
    fakes::FakeReportSender sender{backend};
    HttpClient http;
};

TEST_F(ReportEmailServiceIntegrationTest, TheRequestCarriesTheAddressLanguageAndOnlyANameThatIsThere)
{
    // Capturing starts before the first send, so that the lines of both requests are in the check
    // at the end.
    LogCapture logs;
    // Address and name go in with blanks around them; the body compared below holds both trimmed.
    const auto sent = test::await(service().send("512", " anna@praxis.de ", "  Dr. Weber ", "fr"));
    ASSERT_TRUE(sent.has_value()) << sent.error().message.toStdString();
    ASSERT_EQ(sender.sent().size(), 1);
    EXPECT_EQ(sent->password, sender.passwords().first());
    const fakes::FakeReportSender::Sent request = sender.sent().first();
    EXPECT_EQ(request.patientId, QStringLiteral("512"));
    EXPECT_EQ(request.authorization, QByteArray("Bearer token-abc"));
    EXPECT_EQ(backend.requests("/report_sender/512").first().header("Content-Type"), QByteArray("application/json"));
    // The whole object is compared, so an additional field in the request would fail here too.
    EXPECT_EQ(request.body, (QJsonObject{{"patient_email", "anna@praxis.de"}, {"language", "fr"}, {"doctor_name", "Dr. Weber"}}));

    // A name made of blanks is trimmed to nothing, and then the key is left out entirely instead
    // of being sent as an empty string.
    const auto blank = test::await(service().send("512", "anna@praxis.de", "   ", "de"));
    ASSERT_TRUE(blank.has_value());
    EXPECT_FALSE(sender.sent().last().body.contains("doctor_name"));
    // The two sends yield different passwords, so the log search below looks for two distinct
    // values.
    EXPECT_NE(blank->password, sent->password);
    EXPECT_TRUE(logs.contains(QStringLiteral("[ReportEmailService] POST ") + backend.httpBase().toString() + "/report_sender/512"));
    EXPECT_EQ(logs.count(QStringLiteral("[ReportEmailService] Success - report sent")), 2);
    // The log may name the URL with the patient id, as expected above, but no line may hold a
    // password or the token.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(sent->password) || line.contains(blank->password) || line.contains("token-abc"))
            << line.toStdString();
    }
}

TEST_F(ReportEmailServiceIntegrationTest, EveryAnswerThatIsNoPasswordGivesItsMessage)
{
    struct Row {
        const char* name;
        fakes::FakeResponse answer;
        QString message;
    };
    const QString network = QStringLiteral("Network error: Unable to reach server");
    // Three groups. A 200 with a JSON object but no non-empty string as password says so; a 200
    // whose body is no JSON object counts as a network error, as does a dropped connection. Of the
    // other codes 401 and 404 have their own text, and 500 and 422 show just the number. The 500
    // body quotes the address, which gives the log check below something to find.
    const Row rows[] = {
        {"empty password", fakes::FakeResponse::json(200, QByteArray(R"({"password":""})")), "Server returned no password"},
        {"no password", fakes::FakeResponse::json(200, QByteArray(R"({"status":"sent"})")), "Server returned no password"},
        {"number", fakes::FakeResponse::json(200, QByteArray(R"({"password":1234})")), "Server returned no password"},
        {"not JSON", fakes::FakeResponse::text(200, "<html>ok</html>"), network},
        {"a list", fakes::FakeResponse::json(200, QByteArray(R"(["K7"])")), network},
        {"401", fakes::FakeResponse::json(401, QByteArray(R"({"detail":"expired"})")), "Authentication expired. Please log in again."},
        {"404", fakes::FakeResponse::json(404, QByteArray(R"({"detail":"no data"})")), "Patient not found or no data available."},
        {"500", fakes::FakeResponse::json(500, QByteArray(R"({"detail":"Empfänger anna@praxis.de abgelehnt"})")), "Server error: 500"},
        {"422", fakes::FakeResponse::json(422, QByteArray("{}")), "Server error: 422"},
        {"dropped", fakes::FakeResponse{.drop = true}, network},
    };
    for (const Row& row : rows) {
        sender.setAnswer(row.answer);
        // A new capture for each row, so a leaked address is reported under the answer that caused
        // it.
        LogCapture logs;
        const auto sent = test::await(service().send("512", "anna@praxis.de", "", "de"));
        ASSERT_FALSE(sent.has_value()) << row.name;
        EXPECT_EQ(sent.error().message, row.message) << row.name;
        // The backend's body may hold the address: never in the log.
        EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("anna@praxis.de"))) << row.name;
    }
    // A stalled answer is ended by the service's own timeout. It is cut to 200 ms here, as the
    // default of 30 s would hold up the test run.
    sender.setAnswer(fakes::FakeResponse::stalled());
    const auto stalled = test::await(service(&fixedToken, 200ms).send("512", "anna@praxis.de", "", "de"));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().message, network);
}

TEST_F(ReportEmailServiceIntegrationTest, NothingIsSentWithoutPatientAddressOrSession)
{
    // Each call lacks one thing only: first the patient id, then the address (blanks count as
    // empty), then the session. The message therefore tells which check stopped it.
    EXPECT_EQ(test::await(service().send("", "anna@praxis.de", "", "de")).error().message, QStringLiteral("Patient ID is required"));
    EXPECT_EQ(test::await(service().send("512", "  ", "", "de")).error().message, QStringLiteral("Patient email is required"));
    EXPECT_EQ(test::await(service(&noToken).send("512", "anna@praxis.de", "", "de")).error().message,
              QStringLiteral("Not authenticated"));
    // Counted after the three refusals: none of them may have reached the backend.
    EXPECT_EQ(backend.requestCount("/report_sender/512"), 0);
    // Here the input is complete but nothing listens on the port. A refused connection reads the
    // same to the user as a timeout.
    ReportEmailService refused(ReportEmailServiceOptions{.backendBase = [] {
        return QStringLiteral("http://127.0.0.1:%1").arg(fakes::closedPort());
    }, .token = &fixedToken, .http = &http});
    EXPECT_EQ(test::await(refused.send("512", "anna@praxis.de", "", "de")).error().message,
              QStringLiteral("Network error: Unable to reach server"));
}

// The doctor names on the hosted tables fake.
class DoctorNameHistoryIntegrationTest : public ::testing::Test {
protected:
    // The id of the signed-in user is kept, because the seeded rows and the expected request body
    // need it.
    DoctorNameHistoryIntegrationTest() { user = hosted.signIn(); }
    DoctorNameHistory history()
    {
        // The clock moves on by a minute at each reading, so two names never share a time and
        // their order is fixed. Starting from 08:00, the first reading gives 08:01. The lambda
        // changes the fixture's clock, so several histories in one test go on from the same time.
        return DoctorNameHistory(DoctorNameHistoryOptions{.client = hosted.client.get(), .now = [this] {
            clock = clock.addSecs(60);
            return clock;
        }});
    }
    // Reads the table directly from the fake, so that row counts do not depend on the load() under
    // test.
    QJsonArray rows() const { return hosted.fake.rows(QStringLiteral("user_report_doctor_names")); }

    test::HostedWorkspace hosted;
    QString user;
    QDateTime clock{QDate(2027, 1, 1), QTime(8, 0), Qt::UTC};
};

TEST_F(DoctorNameHistoryIntegrationTest, ANameUsedAgainIsOneRowAtTheTop)
{
    DoctorNameHistory names = history();
    test::await(names.add("Dr. Weber"));
    test::await(names.add("Dr. Roth"));
    EXPECT_EQ(test::await(names.load()), (QStringList{"Dr. Roth", "Dr. Weber"}));
    // Trimmed and compared without regard to case, this is the first name again. Its row takes the
    // new spelling and the newer time and so moves above "Dr. Roth". The blank name on the next
    // line writes nothing.
    test::await(names.add("  dr. weber "));
    test::await(names.add("   "));
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(test::await(names.load()), (QStringList{"dr. weber", "Dr. Roth"}));

    const auto writes = hosted.fake.requests("POST", "/rest/v1/user_report_doctor_names");
    // Four calls of add() but three writes, since the blank name is dropped before a request is
    // made.
    ASSERT_EQ(writes.size(), 3);
    // One row per name rests on this pair: the conflict target names the user and the name key,
    // and merge-duplicates makes the server update the existing row. Without them a repeated name
    // would be a second row or a conflict error.
    EXPECT_TRUE(writes.first().query.contains("on_conflict=user_id,name_key")) << writes.first().query.toStdString();
    EXPECT_TRUE(writes.first().header("Prefer").contains("resolution=merge-duplicates"));
    const QJsonObject body = QJsonDocument::fromJson(writes.first().body).object();
    EXPECT_EQ(body.value("user_id").toString(), user);
    // The first reading of the stepping clock: 08:00 plus 60 seconds.
    EXPECT_EQ(body.value("last_used_at").toString(), QStringLiteral("2027-01-01T08:01:00.000Z"));
}

TEST_F(DoctorNameHistoryIntegrationTest, TheTenMostRecentAndNothingOnFailure)
{
    QJsonArray seeded;
    // Twelve rows, each a second newer than the one before. The ten newest are then numbers 11
    // down to 2, and 1 and 0 fall off the end.
    for (int i = 0; i < 12; ++i) {
        seeded.append(QJsonObject{{"id", i + 1},
                                  {"user_id", user},
                                  {"name", QStringLiteral("Dr. %1").arg(i)},
                                  {"last_used_at", clock.addSecs(i).toString(Qt::ISODateWithMs)}});
    }
    // Another user's row, a day newer than the rest. It would head the list if load() did not keep
    // to the signed-in user.
    seeded.append(QJsonObject{{"id", 99}, {"user_id", "someone-else"}, {"name", "Dr. Fremd"},
                              {"last_used_at", clock.addDays(1).toString(Qt::ISODateWithMs)}});
    hosted.fake.setRows(QStringLiteral("user_report_doctor_names"), seeded);
    const QStringList names = test::await(history().load());
    ASSERT_EQ(names.size(), 10);
    EXPECT_EQ(names.first(), QStringLiteral("Dr. 11"));
    EXPECT_EQ(names.last(), QStringLiteral("Dr. 2"));

    LogCapture logs;
    // A failed read gives an empty list and a log line, not an error, so the dialog can still open
    // without suggestions.
    hosted.fake.addFault({.method = "GET", .pathPrefix = QStringLiteral("/rest/v1/user_report_doctor_names"),
                          .status = 500, .body = R"({"message":"boom"})"});
    EXPECT_TRUE(test::await(history().load()).isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("[DoctorNameHistory] load failed: ")));
    hosted.fake.addFault({.method = "POST", .pathPrefix = QStringLiteral("/rest/v1/user_report_doctor_names"),
                          .status = 503, .body = R"({"message":"unavailable"})"});
    // A failed write is only logged as well: the call returns normally, and the name is simply not
    // remembered.
    test::await(history().add("Dr. Neu"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[DoctorNameHistory] add failed: ")));
}

TEST(ReportEmailDialogUiTest, TheSendButtonWaitsForAnAddressAndTheConsent)
{
    QWidget host;
    host.show();
    // No known address, two earlier names and no earlier report. The first name of the list is
    // filled in, so the list has to arrive with the most recent name in front.
    ReportEmailDialog dialog(QString(), {"Dr. Roth", "Dr. Weber"}, std::nullopt, &host);
    dialog.show();
    EXPECT_EQ(dialog.previousBox(), nullptr);
    EXPECT_EQ(dialog.sendButton()->text(), tr("report.sendButton"));
    EXPECT_EQ(dialog.doctorNameField()->text(), QStringLiteral("Dr. Roth"));
    EXPECT_FALSE(dialog.sendButton()->isEnabled());
    // isVisibleTo asks whether the label would show together with the dialog. It does not depend
    // on the window really being on screen.
    EXPECT_FALSE(dialog.emailError()->isVisibleTo(&dialog));

    // The flag tells whether the address error shows. The button stays disabled in all four rows,
    // even for the valid address, because the consent is still missing.
    const std::pair<const char*, bool> typed[] = {{"anna", true}, {"anna@praxis", true}, {"anna@praxis.d", true},
                                                   {"anna@praxis.de", false}};
    for (const auto& [text, error] : typed) {
        dialog.emailField()->clear();
        // Real key events, unlike setText, so the check runs after each character as it does for a
        // user.
        QTest::keyClicks(dialog.emailField(), QString::fromLatin1(text));
        EXPECT_EQ(dialog.emailError()->isVisibleTo(&dialog), error) << text;
        EXPECT_FALSE(dialog.sendButton()->isEnabled()) << text;
    }
    // A press on the row's text ticks the consent, another clears it.
    QLabel* consentText = dialog.consentRow()->findChild<QLabel*>();
    ASSERT_NE(consentText, nullptr);
    QTest::mouseClick(consentText, Qt::LeftButton);
    EXPECT_TRUE(dialog.consentBox()->isChecked());
    EXPECT_TRUE(dialog.sendButton()->isEnabled());
    // This press lands at the far right end of the row, away from the box, and must toggle as
    // well.
    QTest::mouseClick(dialog.consentRow(), Qt::LeftButton, {}, QPoint(dialog.consentRow()->width() - 2, 5));
    EXPECT_FALSE(dialog.consentBox()->isChecked());
    // A press on the box itself has to toggle once. If the row reacted to it too, the two changes
    // would cancel each other out and the box would stay clear.
    QTest::mouseClick(dialog.consentBox(), Qt::LeftButton);
    EXPECT_TRUE(dialog.consentBox()->isChecked());

    ASSERT_NE(dialog.historyMenu(), nullptr);
    // The menu keeps the order of the list passed in, so index 1 is "Dr. Weber" and replaces the
    // name filled in at the start.
    ASSERT_EQ(dialog.historyMenu()->actions().size(), 2);
    dialog.historyMenu()->actions().at(1)->trigger();
    EXPECT_EQ(dialog.doctorNameField()->text(), QStringLiteral("Dr. Weber"));
    // Both fields now hold blanks around their text. The button has to accept that, and the
    // request read at the end has to be trimmed.
    dialog.doctorNameField()->setText(QStringLiteral("  Dr. Weber  "));
    dialog.emailField()->setText(QStringLiteral(" anna@praxis.de "));
    // Rendering into a pixmap runs the paint code once, without a check of how it looks.
    EXPECT_FALSE(dialog.grab().isNull());
    QTest::mouseClick(dialog.sendButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.request(), (ReportEmailRequest{"anna@praxis.de", "Dr. Weber"}));
}

TEST(ReportEmailDialogUiTest, AnEarlierReportShowsItsPasswordAndWhatItKnows)
{
    QWidget host;
    host.show();
    // The two flags tell whether the address and date labels exist at all: a missing value gives a
    // null pointer and not an empty label.
    struct Row {
        ReportEmailMeta previous;
        bool address, date;
    };
    const QDateTime sentAt(QDate(2026, 12, 31), QTime(17, 5), Qt::UTC);
    // The second record has just a password, as an incomplete stored record can, and the dialog
    // must still show it.
    const Row rows[] = {
        {{"K7Q2MZ9P", "anna@praxis.de", sentAt}, true, true},
        {{"K7Q2MZ9P", "", std::nullopt}, false, false},
    };
    for (const Row& row : rows) {
        ReportEmailDialog dialog(row.previous.email, {}, row.previous, &host);
        dialog.show();
        ASSERT_NE(dialog.previousBox(), nullptr);
        EXPECT_EQ(dialog.previousPasswordLabel()->text(), QStringLiteral("K7Q2MZ9P"));
        EXPECT_TRUE(dialog.previousPasswordLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(dialog.previousAddressLabel() != nullptr, row.address);
        // Stops the test here if the label is missing, since its text is read next.
        ASSERT_EQ(dialog.previousDateLabel() != nullptr, row.date);
        if (row.date) {
            // The dialog shows local time, so the expectation converts too and holds in any time
            // zone: 17:05 UTC reads 18:05 on a machine set to Berlin.
            EXPECT_EQ(dialog.previousDateLabel()->text(),
                      AppTranslator::of().translateWith("report.alreadySentOn",
                                                        {{"date", sentAt.toLocalTime().toString("dd.MM.yyyy HH:mm")}}));
        }
        EXPECT_EQ(dialog.sendButton()->text(), tr("report.sendAgainButton"));
        // The list of names is empty here, so there is neither a button for it nor a name filled
        // in.
        EXPECT_EQ(dialog.historyButton(), nullptr);
        EXPECT_TRUE(dialog.doctorNameField()->text().isEmpty());
        // The consent is asked anew each time.
        EXPECT_FALSE(dialog.consentBox()->isChecked());
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // A cancelled dialog yields no request; the caller can take an empty optional as "do not
        // send".
        EXPECT_FALSE(dialog.request().has_value());
    }
}

// The conversation page with its hosted patient, the backend's report sender on loopback and a
// secure store of its own.
class ConversationReportEmailUiTest : public ::testing::Test, protected test::ConversationBench {
protected:
    // The backend must hear only the report: no usage events go to it.
    ConversationReportEmailUiTest()
        : ConversationBench({.usageEvents = false,
                             .hash = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")})
    {
        EXPECT_TRUE(test::await(hosted.store->write("user_password", hash)).has_value());
        test::showHome(navigator, 1000, 760);
        // The overlay belongs to the window and not to a page, so its toasts can still be seen
        // after a test has deleted the page.
        overlay = ToastOverlay::install(&navigator);
    }

    // Adds a patient and opens a page for it. patientId is overwritten, so after a second call
    // storedMeta() looks under the new patient's key and no longer under the first one's.
    ConversationPage* open(QJsonObject columns = {}, std::optional<QString> browserEmail = std::nullopt)
    {
        patientId = addPatient(QStringLiteral("Müller|Anna|01.02.1980|4711"), 500, std::move(columns));
        ConversationPageOptions options = pages.pageOptions();
        options.reportEmail.service = ReportEmailServiceOptions{.backendBase = [this] { return backend.httpBase().toString(); },
                                                                .http = &hosted.http};
        options.reportEmail.history.client = hosted.client.get();
        // The store belongs to the fixture, so a record outlives the page and a reopened page
        // finds it.
        options.reportEmail.store = &keys;
        // The address is captured by copy because the page runs this coroutine after open() has
        // returned; a reference to the parameter would dangle by then.
        options.reportEmail.browserEmail = [browserEmail]() -> QCoro::Task<std::optional<QString>> { co_return browserEmail; };
        return pages.openPage(test::ConversationPageFixture::patient(patientId, lastStored), std::move(options));
    }
    // Looks for a visible dialog only, since a closed one may still be a child of the window until
    // it is deleted.
    ReportEmailDialog* dialog() const
    {
        for (ReportEmailDialog* d : navigator.findChildren<ReportEmailDialog*>()) {
            if (d->isVisible())
                return d;
        }
        return nullptr;
    }
    ReportEmailDialog* waitForDialog() const
    {
        // On a timeout this records a failure and returns null, so the caller has to check the
        // pointer before using it.
        ReportEmailDialog* shown = nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return (shown = dialog()) != nullptr; }));
        return shown;
    }
    // The consent is toggled, not set, so the dialog must be fresh with the box clear. The ASSERT
    // leaves only this helper; the calling test goes on and fails at its next wait.
    void fillAndSend(ReportEmailDialog* d, const QString& email, const QString& name)
    {
        d->emailField()->setText(email);
        d->doctorNameField()->setText(name);
        QTest::mouseClick(d->consentBox(), Qt::LeftButton);
        ASSERT_TRUE(d->sendButton()->isEnabled());
        QTest::mouseClick(d->sendButton(), Qt::LeftButton);
    }
    // Presses the send button, moves it by `distance` in steps and lets go, as a mouse does.
    static void slide(QPushButton* button, double distance)
    {
        // The global position is the one carried along. The button moves under the pointer during
        // the drag, so its local position has to be worked out anew for each event.
        const QPointF start(button->width() / 2.0, button->height() / 2.0);
        QPointF global = button->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        const double step = distance >= 0 ? 5.0 : -5.0;
        double moved = 0;
        while (std::abs(moved) < std::abs(distance)) {
            // The last step is shortened to hit the distance exactly: 102 is twenty steps of 5 and
            // one of 2. A negative distance runs the same way with steps of -5.
            const double next = std::abs(distance - moved) < std::abs(step) ? distance - moved : step;
            moved += next;
            global.rx() += next;
            // As in real Qt events, a move names no button of its own but lists the left one as
            // held, and the release names the left one with none held any more.
            QMouseEvent move(QEvent::MouseMove, button->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(button, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, button->mapFromGlobal(global), global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &release);
    }
    // Reads the entries of the store directly. A missing key, unreadable text and an object
    // without a password all come out as no record.
    std::optional<ReportEmailMeta> storedMeta()
    {
        const auto read = keys.entries().find(reportEmailMetaKey(patientId));
        if (read == keys.entries().end())
            return std::nullopt;
        const auto parsed = ReportEmailMeta::parse(read->second);
        return parsed ? *parsed : std::nullopt;
    }
    SnackBarView* snackBar(ConversationPage* page) const { return test::shownSnackBar(page); }
    bool toastWith(const QString& title, const QString& text) const
    {
        // The title has to match exactly, whereas the description need only contain the text, as a
        // message may wrap a password or a server error.
        const QList<ToastCard*> cards = overlay->cards();
        return std::any_of(cards.begin(), cards.end(), [&](ToastCard* card) {
            return card->toast().title == title && card->toast().description.contains(text);
        });
    }

    // The backend comes from the base class and so exists before this member. Below, the navigator
    // has to stand before the pages that are built on it.
    fakes::FakeReportSender sender{backend};
    InMemorySecureStore keys;
    QString patientId;
    Navigator navigator;
    test::ConversationPageFixture pages{navigator, holder};
    ToastOverlay* overlay = nullptr;
};

TEST_F(ConversationReportEmailUiTest, TheSlideSendsTheReportAndThePasswordIsShownAndShownAgain)
{
    LogCapture logs;
    ConversationPage* page = open({}, QStringLiteral("pvs-adresse@praxis.de"));
    SendSlideTrack* track = page->sendSlideTrack();
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(track->isVisible());
    EXPECT_EQ(track->label()->text(), tr("report.slideToSend"));
    // 140 of 200 pixels is a progress of 0.7, past the half that opens the dialog.
    slide(page->sendButton(), 140);
    ReportEmailDialog* first = waitForDialog();
    ASSERT_NE(first, nullptr);
    // The slide is back at its start as soon as the dialog is up, so cancelling leaves nothing to
    // reset.
    EXPECT_EQ(track->progress(), 0.0);
    // No earlier report: the practice system's address.
    EXPECT_EQ(first->emailField()->text(), QStringLiteral("pvs-adresse@praxis.de"));
    EXPECT_EQ(first->sendButton()->text(), tr("report.sendButton"));
    fillAndSend(first, QStringLiteral("anna@praxis.de"), QStringLiteral(" Dr. Weber "));

    // The answer arrives through the event loop, so the test waits for the bar by its title;
    // another message could be showing before it.
    ASSERT_TRUE(test::waitUntil([&] {
        SnackBarView* bar = snackBar(page);
        return bar != nullptr && bar->titleText() == tr("report.passwordLabel");
    }));
    ASSERT_EQ(sender.passwords().size(), 1);
    const QString password = sender.passwords().first();
    EXPECT_EQ(snackBar(page)->messageText(), password);
    EXPECT_EQ(snackBar(page)->bar().duration, 8000ms);
    EXPECT_EQ(sender.sent().first().body.value("doctor_name").toString(), QStringLiteral("Dr. Weber"));
    EXPECT_EQ(sender.sent().first().authorization.left(7), QByteArray("Bearer "));
    const std::optional<ReportEmailMeta> meta = storedMeta();
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->password, password);
    EXPECT_EQ(meta->email, QStringLiteral("anna@praxis.de"));
    ASSERT_TRUE(meta->sentAt.has_value());
    // The time comes from the real clock, so a minute of difference is allowed in either
    // direction.
    EXPECT_LE(std::abs(meta->sentAt->secsTo(QDateTime::currentDateTimeUtc())), 60);
    // The name is written in a request of its own, which may finish after the password is shown.
    ASSERT_TRUE(test::waitUntil([&] { return hosted.fake.rows("user_report_doctor_names").size() == 1; }));

    // Again: the earlier report with its password, its address before the practice system's.
    snackBar(page)->triggerAction();
    slide(page->sendButton(), 120);
    ReportEmailDialog* again = waitForDialog();
    ASSERT_NE(again, nullptr);
    ASSERT_NE(again->previousPasswordLabel(), nullptr);
    EXPECT_EQ(again->previousPasswordLabel()->text(), password);
    EXPECT_EQ(again->emailField()->text(), QStringLiteral("anna@praxis.de"));
    // The name is not part of the stored record. It comes from the hosted list, which is why the
    // wait for its row above is needed before the dialog opens again.
    EXPECT_EQ(again->doctorNameField()->text(), QStringLiteral("Dr. Weber"));
    EXPECT_EQ(again->sendButton()->text(), tr("report.sendAgainButton"));
    QTest::mouseClick(again->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
    // Still the one report from before: opening the dialog again and cancelling it sends nothing.
    EXPECT_EQ(sender.sent().size(), 1);
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

TEST_F(ConversationReportEmailUiTest, AFailedSendSaysWhyAndKeepsNothing)
{
    ConversationPage* page = open();
    sender.setAnswer(fakes::FakeResponse::json(500, QByteArray(R"({"detail":"smtp down"})")));
    slide(page->sendButton(), 150);
    ReportEmailDialog* d = waitForDialog();
    ASSERT_NE(d, nullptr);
    fillAndSend(d, QStringLiteral("anna@praxis.de"), QStringLiteral("Dr. Weber"));
    ASSERT_TRUE(test::waitUntil([&] { return toastWith(tr("report.errorSending"), QStringLiteral("Server error: 500")); }));
    EXPECT_FALSE(storedMeta().has_value());
    // There is no event to wait for when nothing should happen, so a stray write gets 50 ms to
    // show up before the table is checked.
    test::spinFor(50ms);
    EXPECT_TRUE(hosted.fake.rows("user_report_doctor_names").isEmpty());
    EXPECT_EQ(navigator.currentPage(), page);
}

TEST_F(ConversationReportEmailUiTest, APasswordIsKeptWhenThePageClosesDuringTheSend)
{
    ConversationPage* page = open();
    fakes::FakeResponse late = fakes::FakeResponse::json(200, QByteArray(R"({"password":"SPAET-4711"})"));
    // The delay opens a window in which the request has arrived but the answer has not; the page
    // has to be deleted within it.
    late.delay = 1s;
    sender.setAnswer(late);
    slide(page->sendButton(), 150);
    ReportEmailDialog* d = waitForDialog();
    ASSERT_NE(d, nullptr);
    fillAndSend(d, QStringLiteral("anna@praxis.de"), QStringLiteral("Dr. Weber"));
    // Waits until the request has reached the backend. Deleted earlier, the page could go before
    // anything was sent, and the test would not cover a running send.
    ASSERT_TRUE(test::waitUntil([&] { return sender.sent().size() == 1; }));
    delete page;
    // The limit is above the one second of delay, so the answer can still arrive and be stored
    // without the page.
    ASSERT_TRUE(test::waitUntil([&] { return storedMeta().has_value(); }, 5s));
    EXPECT_EQ(storedMeta()->password, QStringLiteral("SPAET-4711"));
    // The name follows the password, page or not.
    ASSERT_TRUE(test::waitUntil([&] { return hosted.fake.rows("user_report_doctor_names").size() == 1; }));
    // It was kept, so nothing more is shown for a page that is gone.
    EXPECT_FALSE(toastWith(tr("report.passwordNotStored"), QStringLiteral("SPAET-4711")));

    // Reopened, the dialog shows it.
    ConversationPageOptions options = pages.pageOptions();
    options.reportEmail.store = &keys;
    options.reportEmail.history.client = hosted.client.get();
    options.reportEmail.browserEmail = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    // This open does not wait for loading, so the next line waits for patient and page. The same
    // patient id is needed to find the record under its key.
    auto* reopened = pages.openPage(test::ConversationPageFixture::patient(patientId, lastStored), std::move(options),
                                    test::PageWait::pushed);
    ASSERT_TRUE(test::waitUntil([&] { return reopened->patientReady() && !reopened->isLoading(); }));
    // Calls the handler at the end of the slide directly, as the drag itself is not the point
    // here.
    reopened->onReportSlideCompleted();
    ReportEmailDialog* shown = waitForDialog();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->previousPasswordLabel(), nullptr);
    EXPECT_EQ(shown->previousPasswordLabel()->text(), QStringLiteral("SPAET-4711"));
    shown->reject();
}

TEST_F(ConversationReportEmailUiTest, APasswordThatCouldNotBeStoredStaysOnScreen)
{
    ConversationPage* page = open();
    // The store fails only once the page is open, and it goes on failing for the second page
    // further down.
    keys.setFailure(SecureStoreError::unavailable(QStringLiteral("no keyring")));
    slide(page->sendButton(), 150);
    ReportEmailDialog* d = waitForDialog();
    ASSERT_NE(d, nullptr);
    fillAndSend(d, QStringLiteral("anna@praxis.de"), QString());
    ASSERT_TRUE(test::waitUntil([&] {
        SnackBarView* bar = snackBar(page);
        return bar != nullptr && bar->titleText() == tr("report.passwordLabel");
    }));
    ASSERT_EQ(sender.passwords().size(), 1);
    EXPECT_EQ(snackBar(page)->messageText(), sender.passwords().first());
    // Until the doctor takes it, not for the usual few seconds.
    EXPECT_GE(snackBar(page)->bar().duration, std::chrono::milliseconds(std::chrono::minutes(10)));
    EXPECT_TRUE(toastWith(tr("report.errorSending"), tr("report.passwordNotStored")));

    // The page gone before the answer and nothing to keep it in: the window shows it.
    ConversationPage* second = open();
    fakes::FakeResponse late = fakes::FakeResponse::json(200, QByteArray(R"({"password":"FENSTER-1"})"));
    late.delay = 1s;
    sender.setAnswer(late);
    slide(second->sendButton(), 150);
    ReportEmailDialog* d2 = waitForDialog();
    ASSERT_NE(d2, nullptr);
    fillAndSend(d2, QStringLiteral("anna@praxis.de"), QString());
    // Counts over both pages: the first send is one, this one is the second.
    ASSERT_TRUE(test::waitUntil([&] { return sender.sent().size() == 2; }));
    delete second;
    // The snack bar went with its page, so the toast on the window is the last place left that can
    // show the password.
    ASSERT_TRUE(test::waitUntil([&] { return toastWith(tr("report.passwordNotStored"), QStringLiteral("FENSTER-1")); }, 5s));
}

TEST_F(ConversationReportEmailUiTest, AnOldRecordInTheRowMovesIntoTheSecureStore)
{
    const QJsonObject legacy{{"password", "ALT-1234"}, {"email", "alt@praxis.de"}, {"sent_at", "2026-11-02T09:30:00Z"}};
    ConversationPage* page =
        open({{"custom_fields", QJsonObject{{"report_email_meta", legacy}, {"eigene_notiz", "bleibt"}}}},
             QStringLiteral("pvs@praxis.de"));
    // Makes sure the old record has reached the page's state; without it the checks below would
    // not exercise the move.
    ASSERT_TRUE(holder.state().customFields.contains("report_email_meta"));
    page->onReportSlideCompleted();
    ReportEmailDialog* d = waitForDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->previousPasswordLabel(), nullptr);
    EXPECT_EQ(d->previousPasswordLabel()->text(), QStringLiteral("ALT-1234"));
    // The address of the earlier report wins over the one the practice system offers.
    EXPECT_EQ(d->emailField()->text(), QStringLiteral("alt@praxis.de"));
    // Checked without a wait: the record has to be in the secure store by the time the dialog is
    // shown.
    ASSERT_TRUE(storedMeta().has_value());
    EXPECT_EQ(storedMeta()->password, QStringLiteral("ALT-1234"));
    // The clear copy leaves the row; the row's other custom fields stay.
    ASSERT_TRUE(test::waitUntil([&] {
        // Reads the patient's row on the hosted side. The removal is a write of its own, hence the
        // wait, and the foreign key proves that it did not replace the whole object.
        const QJsonObject custom = hosted.patientRow(patientId).value("custom_fields").toObject();
        return !custom.contains("report_email_meta") && custom.value("eigene_notiz").toString() == QStringLiteral("bleibt");
    }));
    d->reject();

    // A store that refuses keeps the row's copy: nothing is lost.
    keys.setFailure(SecureStoreError::unavailable(QStringLiteral("no keyring")));
    ConversationPage* other = open({{"custom_fields", QJsonObject{{"report_email_meta", legacy}}}});
    other->onReportSlideCompleted();
    ReportEmailDialog* d2 = waitForDialog();
    ASSERT_NE(d2, nullptr);
    ASSERT_NE(d2->previousPasswordLabel(), nullptr);
    EXPECT_EQ(d2->previousPasswordLabel()->text(), QStringLiteral("ALT-1234"));
    EXPECT_TRUE(holder.state().customFields.contains("report_email_meta"));
    d2->reject();
}

TEST_F(ConversationReportEmailUiTest, TheSlideActsOnlyPastHalfAndAClickStillSends)
{
    ConversationPage* page = open();
    SendSlideTrack* track = page->sendSlideTrack();
    QPushButton* button = page->sendButton();
    // The resting position is noted before the press, because every later position is measured
    // from it.
    const int rest = button->x();

    // Moves follow the pointer at distance / 200 and 120 pixels of travel, clamped at both ends.
    const QPointF centre(button->width() / 2.0, button->height() / 2.0);
    QPointF global = button->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    // Moves relative to the last position. The three calls put the pointer at 50, -50 and 350
    // pixels from the press: 50 / 200 is 0.25 and shifts the button by 0.25 * 120 = 30, while the
    // other two would be -0.25 and 1.75 and are clamped.
    const auto moveTo = [&](double dx) {
        global.rx() += dx;
        QMouseEvent move(QEvent::MouseMove, button->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &move);
    };
    moveTo(50);
    EXPECT_DOUBLE_EQ(track->progress(), 0.25);
    EXPECT_EQ(button->x(), rest + 30);
    moveTo(-100);
    EXPECT_DOUBLE_EQ(track->progress(), 0.0);
    moveTo(400);
    EXPECT_DOUBLE_EQ(track->progress(), 1.0);
    EXPECT_EQ(button->x(), rest + 120);
    // Taken away (the window lost the mouse): back to the start, nothing opens.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(button, &ungrab);
    EXPECT_DOUBLE_EQ(track->progress(), 0.0);
    EXPECT_EQ(button->x(), rest);

    // The half itself is not enough: 100 / 200 is 0.5 and opens nothing, 102 / 200 is 0.51 and
    // does. The opening row has to stay last, since its dialog remains up and would spoil the
    // check of a row after it.
    const std::pair<double, bool> rows[] = {{100, false}, {60, false}, {-150, false}, {102, true}};
    for (const auto& [distance, opens] : rows) {
        slide(button, distance);
        EXPECT_DOUBLE_EQ(track->progress(), 0.0) << distance;
        EXPECT_EQ(button->x(), rest) << distance;
        // Gives a dialog time to appear, so that its absence in the first three rows means
        // something.
        test::spinFor(20ms);
        EXPECT_EQ(dialog() != nullptr, opens) << distance;
        EXPECT_FALSE(page->sendRunning()) << "a drag is no press: " << distance;
    }
    dialog()->reject();
    ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));

    // A click sends, and so does Enter on the focused button (here without a configured transfer).
    std::vector<ExportMessage> messages;
    QObject::connect(page->exportView(), &ConversationExportView::messageShown, page,
                     [&](const ExportMessage& message) { messages.push_back(message); });
    // The record is still empty and the track inactive, yet the click below sends: the state does
    // not block the button.
    EXPECT_FALSE(track->isActive());
    QTest::mouseClick(button, Qt::LeftButton);
    // Waits for the end of the send as well as its message, so that Enter does not fall into a
    // send still running.
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 1 && !page->sendRunning(); }));
    // With no transfer set up the send ends in this message, which proves that the click started
    // one.
    EXPECT_EQ(messages.back().text, tr("error.noAutomationSequence"));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return messages.size() == 2 && !page->sendRunning(); }));
    EXPECT_EQ(messages.back().text, tr("error.noAutomationSequence"));
    EXPECT_EQ(dialog(), nullptr);

    // Text in a section lights the button up; "[]" does not.
    holder.setSection(QStringLiteral("icd"), QStringLiteral("[]"), FieldUpdateSource::system);
    EXPECT_FALSE(track->isActive());
    holder.setSection(QStringLiteral("history"), QStringLiteral("Husten"), FieldUpdateSource::system);
    EXPECT_TRUE(track->isActive());
    EXPECT_FALSE(track->grab().isNull());
}

TEST_F(ConversationReportEmailUiTest, WithoutAPatientTheSlideOnlyWarns)
{
    auto* page = pages.openPage(test::ConversationPageFixture::patient(QString(), QString()), pages.pageOptions(),
                                test::PageWait::pushed);
    // Waits for loading only. Without a patient id patientReady() is no condition to wait for
    // here.
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    std::vector<ExportMessage> messages;
    QObject::connect(page->exportView(), &ConversationExportView::messageShown, page,
                     [&](const ExportMessage& message) { messages.push_back(message); });
    slide(page->sendButton(), 150);
    // Checked without a wait, so the warning has to be given while the release of the slide is
    // being handled.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().text, tr("send.cannotSendPatientNotReady"));
    EXPECT_EQ(messages.front().duration, 4000ms);
    test::spinFor(20ms);
    EXPECT_EQ(dialog(), nullptr);
    // Holds for the whole backend and not just the report address, which works because the fixture
    // turns usage events off.
    EXPECT_TRUE(backend.requests().isEmpty());
}

}  // namespace
}  // namespace nuvra
