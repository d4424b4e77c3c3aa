/*
 * Drives the error reporter from capture to delivery and checks what ends up in the log, in the
 * queue, on disk and at a fake service. The first tests need no network: they parse addresses,
 * fill the breadcrumb ring, build an envelope and describe exceptions. The fixture tests send over
 * local HTTP, where a capture only queues a report and the Qt event loop delivers it, so they wait
 * with waitUntil before looking at the service. Pauses are reckoned on a manual clock, so a test
 * ends one by advancing that clock and calling resumeIfDue. The reporter instance and the crash
 * report user id are shared by the whole process, so tests that set them put them back.
 */
#include "platform/error_reporter.h"
#include "platform/pending_work.h"

#include "fakes/fake_backend.h"
#include "fakes/fake_error_service.h"
#include "platform/error_scrubber.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "support/test_support.h"
#include "platform/handled_error_reporter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using nuvra::ErrorBreadcrumb;
using nuvra::ErrorEvent;
using nuvra::ErrorReporter;
using nuvra::ErrorReporterOptions;
using nuvra::ErrorServiceAddress;
using nuvra::fakes::ErrorServiceBehaviour;
using nuvra::fakes::FakeErrorService;
using nuvra::test::waitUntil;

namespace {

// A clock that moves only when told to.
struct ManualClock {
    // A full second in UTC, so a pause computed from it loses nothing when it is written as a date
    // with second precision.
    QDateTime time = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
    // The returned function points back into this object, so the clock must stay in place and
    // outlive every reporter that was given it.
    std::function<QDateTime()> function()
    {
        return [this] { return time; };
    }
    void advance(std::chrono::milliseconds by) { time = time.addMSecs(by.count()); }
};

TEST(ErrorServiceAddressTest, ReadsTheEnvelopeEndpointAndKey)
{
    struct Case {
        const char* dsn;
        const char* endpoint;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://abc@o1.ingest.example.com/123", "https://o1.ingest.example.com/api/123/envelope/"},
        {" https://abc@errors.example.com:9000/relay/7/ ", "https://errors.example.com:9000/relay/api/7/envelope/"},
        {"http://abc@127.0.0.1:8001/42", "http://127.0.0.1:8001/api/42/envelope/"},
        {"http://abc@localhost/42", "http://localhost/api/42/envelope/"},
        {"", nullptr},
        {"https://o1.example.com/123", nullptr},           // no key
        {"http://abc@errors.example.com/1", nullptr},      // plain http over the network
        {"ftp://abc@errors.example.com/1", nullptr},
        {"https://abc@errors.example.com/", nullptr},      // no project
        {"https://abc@errors.example.com/1?x=2", nullptr},
        {"https://abc@errors.example.com/a b", nullptr},
    };
    for (const Case& c : cases) {
        const auto address = ErrorServiceAddress::parse(QString::fromUtf8(c.dsn));
        if (c.endpoint == nullptr) {
            EXPECT_FALSE(address.has_value()) << c.dsn;
            continue;
        }
        // Fatal, because the next lines dereference the result.
        ASSERT_TRUE(address.has_value()) << c.dsn;
        EXPECT_EQ(address->envelopeUrl.toString().toStdString(), std::string(c.endpoint)) << c.dsn;
        EXPECT_EQ(address->publicKey, QStringLiteral("abc"));
    }
}

// Being off is a normal state: captures and persistNow answer false instead of throwing, and
// nothing is queued.
TEST(ErrorReporterTest, WithoutAddressItIsOffAfterOneLogLine)
{
    // Must exist before the reporter, because the one expected line is already written while the
    // reporter is constructed.
    nuvra::LogCapture capture;
    ErrorReporter reporter(ErrorReporterOptions{});
    EXPECT_FALSE(reporter.isEnabled());
    EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("ErrorReporter: no service address configured, error "
                                                          "reporting is off")});
    EXPECT_FALSE(reporter.captureMessage(QStringLiteral("lost")));
    EXPECT_FALSE(reporter.captureException(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_FALSE(reporter.persistNow(ErrorEvent{}));
    EXPECT_EQ(reporter.queuedCount(), 0);
}

// Breadcrumbs are collected even by a reporter that is off. Of the 60 added, steps 0 to 9 fall out
// at the front, so the oldest one left is step 10 and the newest is step 59.
TEST(ErrorReporterTest, BreadcrumbsAreARingOfFiftyKeptScrubbed)
{
    ErrorReporter reporter(ErrorReporterOptions{});
    for (int i = 0; i < 60; ++i) {
        ErrorBreadcrumb crumb;
        crumb.category = QStringLiteral("test");
        crumb.message = QStringLiteral("step %1 for anna@praxis.de").arg(i);
        // A name alone matches no pattern of the text rules, so the data object has to be dropped
        // whole rather than scrubbed.
        crumb.data = QJsonObject{{QStringLiteral("patient"), QStringLiteral("Müller")}};
        reporter.addBreadcrumb(crumb);
    }
    const QList<ErrorBreadcrumb> kept = reporter.breadcrumbs();
    ASSERT_EQ(kept.size(), 50);
    EXPECT_EQ(kept.front().message, QStringLiteral("step 10 for [email]"));
    EXPECT_EQ(kept.back().message, QStringLiteral("step 59 for [email]"));
    for (const ErrorBreadcrumb& crumb : kept) {
        EXPECT_TRUE(crumb.data.isEmpty());
        // The loop above sets no timestamp, yet each kept breadcrumb must have a valid one.
        EXPECT_TRUE(crumb.timestamp.isValid());
    }
}

TEST(ErrorReporterTest, EnvelopeHoldsOnlyTheReportFieldsAndNoNoise)
{
    ErrorReporterOptions options;
    // The envelope is built by calling prepareEnvelope directly, so nothing has to listen at this
    // address.
    options.dsn = QStringLiteral("http://key@127.0.0.1:9/1");
    options.release = QStringLiteral("nuvra@1.4.0+28");
    ErrorReporter reporter(options);
    ErrorEvent event;
    event.message = QStringLiteral("boom");
    // Set so that its absence from the payload proves something: the request is left out even when
    // the event has one.
    event.request = QJsonObject{{QStringLiteral("url"), QStringLiteral("https://x/")}};
    event.tags = {{QStringLiteral("area"), QStringLiteral("sign-in")}};
    event.fingerprint = {QStringLiteral("a")};
    nuvra::ErrorException exception;
    exception.type = QStringLiteral("std::logic_error");
    exception.value = QStringLiteral("bad");
    // A real stack of the running test, so that it mixes frames from our own binary with frames
    // from system libraries.
    exception.frames = nuvra::captureStackFrames();
    event.exceptions = {exception};

    const auto envelope = reporter.prepareEnvelope(event);
    ASSERT_TRUE(envelope.has_value());
    const auto parsed = nuvra::fakes::parseEnvelope(*envelope);
    ASSERT_TRUE(parsed.has_value());
    const QJsonObject payload = parsed->event();
    // An upper bound: a key outside this list fails the test, while a listed key may be missing. A
    // new payload field has to be added here on purpose.
    const QStringList allowed{"event_id", "timestamp", "platform", "level",   "release",     "environment",
                              "message",  "exception", "breadcrumbs", "user", "tags",        "fingerprint"};
    for (const QString& key : payload.keys()) {
        EXPECT_TRUE(allowed.contains(key)) << key.toStdString();
    }
    EXPECT_FALSE(payload.contains(QStringLiteral("request")));
    EXPECT_EQ(payload.value(QStringLiteral("release")).toString(), QStringLiteral("nuvra@1.4.0+28"));
    // The options name no environment, so this is the default.
    EXPECT_EQ(payload.value(QStringLiteral("environment")).toString(), QStringLiteral("production"));
    // The id stands in the envelope header and in the payload, and both must agree for the service
    // to see one report.
    EXPECT_EQ(parsed->header.value(QStringLiteral("event_id")), payload.value(QStringLiteral("event_id")));
    EXPECT_EQ(payload.value(QStringLiteral("event_id")).toString().size(), 32);
    // Our own frames are marked as ours, so that the noise test can tell them from the run time's.
    const QJsonArray frames = payload[QStringLiteral("exception")][QStringLiteral("values")][0]
                                     [QStringLiteral("stacktrace")][QStringLiteral("frames")].toArray();
    ASSERT_FALSE(frames.isEmpty());
    // One frame with a package is enough, since the same stack also runs through code that is not
    // ours.
    bool ownFrame = false;
    for (const auto& frame : frames) {
        ownFrame = ownFrame || !frame[QStringLiteral("package")].toString().isEmpty();
    }
    EXPECT_TRUE(ownFrame);

    // Type, message and a lone frame from a system library together make this a closed-socket
    // report. It is refused while the envelope is being built, so captureEvent answers false and
    // nothing enters the queue.
    ErrorEvent noise;
    nuvra::ErrorException socket;
    socket.type = QStringLiteral("SocketException");
    socket.value = QStringLiteral("SocketException: Reading from a closed socket");
    nuvra::ErrorFrame frame;
    frame.absPath = QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Network.so.6");
    socket.frames = QList<nuvra::ErrorFrame>{frame};
    noise.exceptions = {socket};
    EXPECT_FALSE(reporter.prepareEnvelope(noise).has_value());
    EXPECT_FALSE(reporter.captureEvent(noise));
    EXPECT_EQ(reporter.queuedCount(), 0);
}

// The name comes from the object that was thrown, not from the base class it could be caught as:
// std::out_of_range is not reported as std::exception, and a thrown 42, which has no what(), still
// gets the type "int".
TEST(ErrorReporterTest, DescribesTheExceptionByItsDynamicType)
{
    struct Custom : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const auto described = nuvra::describeException(std::make_exception_ptr(std::out_of_range("index 9")));
    EXPECT_EQ(described.type, QStringLiteral("std::out_of_range"));
    EXPECT_EQ(described.value, QStringLiteral("index 9"));
    // A standard exception_ptr carries no stack trace, and these exceptions were never thrown by
    // the test, but frames must be present all the same.
    ASSERT_TRUE(described.frames.has_value());
    EXPECT_FALSE(described.frames->isEmpty());
    EXPECT_EQ(nuvra::describeException(std::make_exception_ptr(42)).type, QStringLiteral("int"));
    // Custom is local to this test, so its full name also contains the enclosing function; the
    // check therefore looks for the part that is stable.
    EXPECT_TRUE(nuvra::describeException(std::make_exception_ptr(Custom("c"))).type.contains(QStringLiteral("Custom")));
}

// Gives each test its own listening service and its own clock, both starting fresh, because gtest
// builds a new fixture object per test.
class ErrorReporterIntegrationTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test waits for a service
    // that never came up.
    void SetUp() override { ASSERT_TRUE(service.listen()) << service.errorString().toStdString(); }
    // The user id lives outside the fixture and would otherwise turn up in the reports of later
    // tests.
    void TearDown() override { nuvra::setCrashReportUserId(std::nullopt); }

    // Called from the test bodies, when SetUp has already started the service whose address it
    // reads. Tests change the returned copy before they build a reporter from it.
    ErrorReporterOptions options()
    {
        ErrorReporterOptions o;
        o.dsn = service.dsn();
        o.release = QStringLiteral("nuvra@1.4.0+28");
        o.clock = clock.function();
        // Short, because most tests don't care how long a pause is. It is measured on the manual
        // clock, so even 1 ms lasts until a test advances the time.
        o.failureBackoff = 1ms;
        o.requestTimeout = 2s;
        return o;
    }

    FakeErrorService service;
    // Outlives the reporters, which are locals of the test bodies; the function that options()
    // hands out points into this member.
    ManualClock clock;
};

TEST_F(ErrorReporterIntegrationTest, SendsScrubbedEnvelopesWithTheKey)
{
    // Has to be set before the capture, because the user is written into the event from this
    // value.
    nuvra::setCrashReportUserId(QStringLiteral("user-1"));
    ErrorReporter reporter(options());
    ASSERT_TRUE(reporter.isEnabled());
    ErrorBreadcrumb crumb;
    crumb.category = QStringLiteral("ui");
    // Surname, given name, birth date and number are replaced as one unit, which leaves "opened
    // [patient] now".
    crumb.message = QStringLiteral("opened Müller, Anna, 01.02.1980, 7 now");
    reporter.addBreadcrumb(crumb);
    // After the message come the tags, the fingerprint and the level; each is looked up again in
    // the received event below.
    ASSERT_TRUE(reporter.captureMessage(QStringLiteral("Sync failed for anna@praxis.de, Bearer abc"),
                                        {{QStringLiteral("area"), QStringLiteral("sync")}}, {QStringLiteral("sync")},
                                        nuvra::ErrorLevel::warning));
    // A true result above means queued, not sent. Delivery needs the event loop, which runs while
    // this waits.
    ASSERT_TRUE(waitUntil([&] { return reporter.deliveredCount() == 1; }));

    const auto envelope = service.envelopes().front();
    EXPECT_EQ(envelope.contentType, QByteArray("application/x-sentry-envelope"));
    EXPECT_TRUE(envelope.authHeader.startsWith("Sentry sentry_version=7"));
    const QJsonObject event = service.acceptedEvents().front();
    EXPECT_EQ(event[QStringLiteral("message")][QStringLiteral("formatted")].toString(),
              QStringLiteral("Sync failed for [email], Bearer [token]"));
    EXPECT_EQ(event[QStringLiteral("level")].toString(), QStringLiteral("warning"));
    EXPECT_EQ(event[QStringLiteral("user")].toObject(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("user-1")}}));
    EXPECT_EQ(event[QStringLiteral("tags")][QStringLiteral("area")].toString(), QStringLiteral("sync"));
    EXPECT_EQ(event[QStringLiteral("fingerprint")].toArray(), QJsonArray{QStringLiteral("sync")});
    EXPECT_EQ(event[QStringLiteral("breadcrumbs")][QStringLiteral("values")][0][QStringLiteral("message")].toString(),
              QStringLiteral("opened [patient] now"));
    // Searches the raw bytes, so a copy of the address in a field that no check above reads would
    // still be found.
    EXPECT_FALSE(envelope.raw.contains("anna@"));
    EXPECT_EQ(reporter.deliveredCount(), 1);
    EXPECT_EQ(reporter.queuedCount(), 0);
    EXPECT_TRUE(service.problems().isEmpty());
}

TEST_F(ErrorReporterIntegrationTest, HttpRequestsLeaveBreadcrumbsWithoutQueryOrData)
{
    nuvra::fakes::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.addRoute("GET", QStringLiteral("/rest/v1/patients"), [](const nuvra::fakes::RecordedRequest&) {
        return nuvra::fakes::FakeResponse::json(200, QByteArray("[]"));
    });
    ErrorReporter reporter(options());
    // HttpClient gets no reporter passed in and finds it through this instance. The pointer refers
    // to a local, so it is cleared before the test ends.
    ErrorReporter::setInstance(&reporter);
    nuvra::HttpClient client;
    const QUrl url(backend.httpBase().toString() + QStringLiteral("/rest/v1/patients?select=*&apikey=SECRET1"));
    ASSERT_TRUE(nuvra::test::await(client.getJson(url)).has_value());
    const QUrl missing(backend.httpBase().toString() + QStringLiteral("/nowhere#frag"));
    // A 404 is still an answer, so the call yields a value, and it leaves a breadcrumb with its
    // status just as the 200 does.
    ASSERT_TRUE(nuvra::test::await(client.getJson(missing)).has_value());

    reporter.captureMessage(QStringLiteral("first"));
    // "second" is captured after "first" has arrived, so that a breadcrumb left by the reporter's
    // own request would have had time to appear.
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 1; }));
    reporter.captureMessage(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 2; }));
    ErrorReporter::setInstance(nullptr);

    const QString base = backend.httpBase().toString();
    QStringList messages;
    // Reads the last event, because only that one could contain traces of an earlier delivery.
    for (const auto& value : service.acceptedEvents().back()[QStringLiteral("breadcrumbs")][QStringLiteral("values")]
                                 .toArray()) {
        EXPECT_FALSE(value.toObject().contains(QStringLiteral("data")));
        EXPECT_EQ(value[QStringLiteral("category")].toString(), QStringLiteral("http"));
        messages << value[QStringLiteral("message")].toString();
    }
    // The delivery of "first" left no breadcrumb in "second".
    EXPECT_EQ(messages, (QStringList{QStringLiteral("GET %1/rest/v1/patients [200]").arg(base),
                                     QStringLiteral("GET %1/nowhere [404]").arg(base)}));
    EXPECT_FALSE(service.envelopes().back().raw.contains("SECRET1"));
}

// Timeline on the manual clock: refused at 10:00:00 with 120 seconds to wait, so paused until
// 10:02:00. At 10:01:59 a resume does nothing; at 10:02:00 exactly it sends both reports, oldest
// first.
TEST_F(ErrorReporterIntegrationTest, RateLimitPausesForRetryAfterThenSendsTheSameReport)
{
    service.setBehaviour(ErrorServiceBehaviour::rateLimit, QByteArray("120"));
    ErrorReporter reporter(options());
    reporter.captureMessage(QStringLiteral("limited"));
    ASSERT_TRUE(waitUntil([&] { return reporter.pausedUntil().has_value(); }));
    EXPECT_EQ(*reporter.pausedUntil(), clock.time.addSecs(120));
    EXPECT_EQ(reporter.queuedCount(), 1);

    // Reports keep queueing during the pause, and nothing is sent before it ends.
    service.setBehaviour(ErrorServiceBehaviour::accept);
    reporter.captureMessage(QStringLiteral("later"));
    clock.advance(119s);
    reporter.resumeIfDue();
    // Gives a request that was started too early the time to reach the service; without it the
    // count would be 1 simply because nothing had run yet.
    nuvra::test::spinFor(100ms);
    EXPECT_EQ(service.requestCount(), 1);

    clock.advance(1s);
    reporter.resumeIfDue();
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 2; }));
    EXPECT_EQ(service.acceptedEvents()[0][QStringLiteral("message")][QStringLiteral("formatted")].toString(),
              QStringLiteral("limited"));
    // The service records refused envelopes too: the first is the refused attempt, the second its
    // repeat. The id must not be made anew for a retry, or the service could not tell that both
    // are one report.
    EXPECT_EQ(service.envelopes()[0].header[QStringLiteral("event_id")],
              service.envelopes()[1].header[QStringLiteral("event_id")]);
    // Being rate limited must not cost a report.
    EXPECT_EQ(reporter.droppedCount(), 0);
}

TEST_F(ErrorReporterIntegrationTest, RetryAfterAsADateAndWithoutOne)
{
    // The date lies 300 seconds ahead of the manual clock, not of the real one, so the pause is
    // right only if the reporter subtracts its own clock's time.
    const QString date = clock.time.addSecs(300).toString(Qt::RFC2822Date);
    struct Case {
        std::optional<QByteArray> header;
        std::chrono::milliseconds pause;
    };
    // The value 0 is raised to one second, and a header that is neither a number nor a date is
    // treated like a missing one.
    const Case cases[] = {
        {date.toLatin1(), 300s},
        {std::nullopt, 45s},           // the default
        {QByteArray("0"), 1s},         // never a busy loop
        {QByteArray("soon"), 45s},     // unreadable: the default
    };
    for (const Case& c : cases) {
        // The service is shared by the cases, so what it recorded for the last one is cleared;
        // each case also gets its own reporter, which starts without a pause.
        service.clear();
        service.setBehaviour(ErrorServiceBehaviour::rateLimit, c.header);
        ErrorReporterOptions o = options();
        // Differs from the other expected pauses, so a result of 45 seconds can only come from the
        // default.
        o.defaultRetryAfter = 45s;
        ErrorReporter reporter(o);
        reporter.captureMessage(QStringLiteral("limited"));
        ASSERT_TRUE(waitUntil([&] { return reporter.pausedUntil().has_value(); }));
        EXPECT_EQ(clock.time.msecsTo(*reporter.pausedUntil()), c.pause.count()) << c.header.value_or("none").data();
    }
}

TEST_F(ErrorReporterIntegrationTest, ServerErrorsAreRetriedThenGivenUp)
{
    service.setBehaviour(ErrorServiceBehaviour::serverError);
    ErrorReporter reporter(options());
    nuvra::LogCapture capture;
    reporter.captureMessage(QStringLiteral("doomed"));
    // Each failure pauses; the test clock moves past every pause.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1h);
        reporter.resumeIfDue();
        return reporter.droppedCount() == 1;
    }));
    EXPECT_EQ(service.requestCount(), 3);
    EXPECT_EQ(reporter.queuedCount(), 0);
    EXPECT_TRUE(capture.contains(QStringLiteral("ErrorReporter: report given up after 3 attempts (status 500)")));

    service.setBehaviour(ErrorServiceBehaviour::accept);
    // Giving up on one report must not stop the reporter. The last failure may have left a pause
    // behind, so time moves on here and resumeIfDue is called while waiting.
    clock.advance(1h);
    reporter.captureMessage(QStringLiteral("fine"));
    ASSERT_TRUE(waitUntil([&] {
        reporter.resumeIfDue();
        return reporter.deliveredCount() == 1;
    }));
}

TEST_F(ErrorReporterIntegrationTest, BackoffDoublesAfterEachFailure)
{
    service.setBehaviour(ErrorServiceBehaviour::serverError);
    ErrorReporterOptions o = options();
    o.failureBackoff = 10s;
    // The default gives up after three attempts, which is too close to the three failures measured
    // here; with ten the report is still queued after the last one.
    o.maxDeliveryAttempts = 10;
    ErrorReporter reporter(o);
    reporter.captureMessage(QStringLiteral("x"));
    for (const auto expected : {10s, 20s, 40s}) {
        const int before = service.requestCount();
        // Both conditions are needed: the count shows that a new attempt reached the service, and
        // the pause shows that its failure has been handled.
        ASSERT_TRUE(waitUntil([&] { return reporter.pausedUntil().has_value() && service.requestCount() == before + 1; }));
        EXPECT_EQ(clock.time.msecsTo(*reporter.pausedUntil()), std::chrono::milliseconds(expected).count());
        // Moves exactly to the end of the pause, so that the next attempt starts and its failure
        // doubles the wait: 10, 20, then 40 seconds.
        clock.advance(expected);
        reporter.resumeIfDue();
    }
}

// The end of the app cancels a delivery in flight: the report stays queued and keeps its attempts.
TEST_F(ErrorReporterIntegrationTest, ADeliveryCancelledAtTheEndKeepsTheReport)
{
    service.setBehaviour(ErrorServiceBehaviour::hang);
    ErrorReporterOptions o = options();
    // With a single attempt allowed, a cancellation that counted as a failed one would drop the
    // report at once, which makes the two counts below a sharp check.
    o.maxDeliveryAttempts = 1;
    // Long enough that the time-out can't end the request before the cancellation does.
    o.requestTimeout = 30s;
    ErrorReporter reporter(o);
    ASSERT_TRUE(reporter.captureMessage(QStringLiteral("kept")));
    ASSERT_TRUE(waitUntil([&] { return service.requestCount() == 1; }));
    nuvra::PendingWork::cancelAll();
    // Lets the event loop run so that the cancelled delivery can finish its clean-up before the
    // counts are read.
    nuvra::test::spinFor(20ms);
    EXPECT_EQ(reporter.queuedCount(), 1);
    EXPECT_EQ(reporter.droppedCount(), 0);
}

TEST_F(ErrorReporterIntegrationTest, HangingServiceNeverBlocksAndTheQueueIsBounded)
{
    service.setBehaviour(ErrorServiceBehaviour::hang);
    ErrorReporterOptions o = options();
    o.maxQueuedEnvelopes = 5;
    o.requestTimeout = 300ms;
    ErrorReporter reporter(o);
    nuvra::LogCapture capture;
    int accepted = 0;
    // The loop never returns to the event loop, so nothing leaves the queue meanwhile: five
    // captures are accepted and the other three are refused and counted as dropped.
    for (int i = 0; i < 8; ++i) {
        accepted += reporter.captureMessage(QStringLiteral("report %1").arg(i)) ? 1 : 0;
    }
    EXPECT_EQ(accepted, 5);
    EXPECT_EQ(reporter.queuedCount(), 5);
    EXPECT_EQ(reporter.droppedCount(), 3);
    // Three reports were dropped but the log gets one line, so a flood of errors does not flood
    // the log as well.
    EXPECT_EQ(capture.count(QStringLiteral("report queue full")), 1);

    // The event loop keeps running while the service says nothing; then the time-out ends the attempt.
    bool timerFired = false;
    QTimer::singleShot(10ms, [&] { timerFired = true; });
    // The limit of one second is what makes this a check: a capture or delivery that blocked the
    // main thread would hold up the 10 ms timer.
    ASSERT_TRUE(waitUntil([&] { return timerFired; }, 1s));
    ASSERT_TRUE(waitUntil([&] { return reporter.pausedUntil().has_value(); }));
    EXPECT_TRUE(capture.contains(QStringLiteral("ErrorReporter: delivery failed (timeout after")));
    // Five reports are waiting, yet the service saw one request: deliveries go out one at a time,
    // and the pause after the time-out holds back the rest.
    EXPECT_EQ(service.requestCount(), 1);
}

TEST_F(ErrorReporterIntegrationTest, DeadServiceCostsOnlyTheReports)
{
    ErrorReporterOptions o = options();
    // Nothing listens on this port, so each attempt fails at connecting and there is no status to
    // read.
    o.dsn = QStringLiteral("http://key@127.0.0.1:%1/1").arg(nuvra::fakes::closedPort());
    ErrorReporter reporter(o);
    int finished = 0;
    QObject::connect(&reporter, &ErrorReporter::deliveryFinished, [&] { ++finished; });
    EXPECT_TRUE(reporter.captureException(std::make_exception_ptr(std::runtime_error("gone"))));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(1h);
        reporter.resumeIfDue();
        return reporter.droppedCount() == 1;
    }));
    // The signal comes once per attempt, failed ones included, and not once per report.
    EXPECT_EQ(finished, 3);
}

// A report is held back if the same area and message went out less than 30 minutes ago. Of the six
// calls, the first, the third (other message), the fourth (other area) and the last are sent,
// which makes four.
TEST_F(ErrorReporterIntegrationTest, HandledErrorsAreReportedOncePerAreaAndMessageIn30Minutes)
{
    ErrorReporter reporter(options());
    ErrorReporter::setInstance(&reporter);
    auto now = std::chrono::steady_clock::time_point{};
    // The empty sink leaves the reports to the ErrorReporter instance set above. The time function
    // refers to the local variable, so this instance is removed again before the test ends.
    nuvra::HandledErrorReporter::setInstance(
        std::make_shared<nuvra::HandledErrorReporter>(nuvra::HandledErrorReporter::Sink{}, [&] { return now; }));
    const auto report = [&](const char* area, const char* message) {
        nuvra::reportHandledError(QString::fromUtf8(area), QString::fromUtf8(message),
                                  {{QStringLiteral("duria_status"), QStringLiteral("503")}});
    };
    report("duria", "Duria health check failed");
    report("duria", "Duria health check failed");
    report("duria", "Duria login failed");
    report("patient_crypto", "Duria health check failed");
    // One millisecond short of the window, so this repeat is held back. It also must not restart
    // the window, or the call one millisecond later would be held back too.
    now += 30min - 1ms;
    report("duria", "Duria health check failed");
    now += 1ms;
    report("duria", "Duria health check failed");
    nuvra::HandledErrorReporter::setInstance(nullptr);
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 4; }));

    const QJsonObject event = service.acceptedEvents().front();
    EXPECT_FALSE(event.contains(QStringLiteral("exception")));
    EXPECT_EQ(event[QStringLiteral("message")][QStringLiteral("formatted")].toString(),
              QStringLiteral("Duria health check failed"));
    // The area is added as a tag next to the ones the caller passes.
    EXPECT_EQ(event[QStringLiteral("tags")].toObject(),
              (QJsonObject{{QStringLiteral("handled_area"), QStringLiteral("duria")},
                           {QStringLiteral("duria_status"), QStringLiteral("503")}}));
    // Built from the area and the message and not from the tags, so failures that differ only in
    // their status code share one fingerprint.
    EXPECT_EQ(event[QStringLiteral("fingerprint")].toArray(),
              (QJsonArray{QStringLiteral("handled"), QStringLiteral("duria"), QStringLiteral("Duria health check failed")}));
    ErrorReporter::setInstance(nullptr);
}

// Breadcrumbs and captures may come from any thread. The worker has no event loop and is gone
// after the join, so the delivery can only happen while the main thread waits below.
TEST_F(ErrorReporterIntegrationTest, CapturesFromOtherThreadsAreSentFromTheMainThread)
{
    ErrorReporter reporter(options());
    std::thread worker([&] {
        // The first empty value is the timestamp, which is left for the reporter to deal with, and
        // the last is the data.
        reporter.addBreadcrumb(ErrorBreadcrumb{{}, QStringLiteral("default"), QStringLiteral("worker"),
                                               QStringLiteral("info"), QStringLiteral("screenshot taken"), {}});
        reporter.captureMessage(QStringLiteral("from a worker"));
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 1; }));
    EXPECT_EQ(service.acceptedEvents()[0][QStringLiteral("breadcrumbs")][QStringLiteral("values")][0]
                                       [QStringLiteral("message")].toString(),
              QStringLiteral("screenshot taken"));
}

QCoro::Task<void> failLater()
{
    // Suspends first, so that the exception is thrown from the event loop after fireAndForget has
    // returned and no caller is left to catch it.
    co_await QCoro::sleepFor(5ms);
    throw std::runtime_error("background failure for anna@praxis.de");
}

TEST_F(ErrorReporterIntegrationTest, FireAndForgetReportsWhatTheTaskThrows)
{
    nuvra::LogCapture capture;
    ErrorReporter reporter(options());
    // fireAndForget takes just the task, so this instance is how the failure reaches the reporter.
    ErrorReporter::setInstance(&reporter);
    nuvra::fireAndForget(failLater());
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 1; }));
    ErrorReporter::setInstance(nullptr);
    const QJsonObject exception =
        service.acceptedEvents()[0][QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("background failure for [email]"));
    // The log names the type of the exception but not its text, which may hold personal data.
    EXPECT_TRUE(capture.contains(QStringLiteral("ErrorReporter: a background task failed with std::runtime_error")));
    EXPECT_FALSE(capture.contains(QStringLiteral("anna@")));

    // Without a reporter the failure is still logged, and nothing throws.
    nuvra::fireAndForget(failLater());
    // Counts over the whole test: one line from the task above and one from this one.
    ASSERT_TRUE(waitUntil([&] { return capture.count(QStringLiteral("a background task failed")) == 2; }));
}

TEST_F(ErrorReporterIntegrationTest, UnsentReportsSurviveTheProcessInTheOutbox)
{
    QTemporaryDir dir;
    ErrorReporterOptions o = options();
    o.outboxFolder = dir.filePath(QStringLiteral("outbox"));
    // Keeps both captures undelivered, so that they are still in the outbox when the reporter
    // goes.
    service.setBehaviour(ErrorServiceBehaviour::hang);
    {
        ErrorReporter reporter(o);
        reporter.captureMessage(QStringLiteral("queued one"));
        reporter.captureMessage(QStringLiteral("queued two"));
        ErrorEvent last;
        last.level = nuvra::ErrorLevel::fatal;
        last.message = QStringLiteral("at the end");
        // Writes the report to the folder without the event loop running, as is needed when the
        // process is about to end.
        EXPECT_TRUE(reporter.persistNow(last));
    }
    const QDir outbox(o.outboxFolder);
    const QStringList files = outbox.entryList({QStringLiteral("*.envelope")}, QDir::Files);
    // Two captured reports and the one persisted directly, one file each.
    ASSERT_EQ(files.size(), 3);
    // Folder and files must give no read right to group or others; an empty permission set says
    // that neither bit is left.
    EXPECT_EQ(QFileInfo(o.outboxFolder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(QFileInfo(outbox.filePath(files[0])).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());

    // The report that was in flight at the end may still arrive from the old process; it keeps its
    // event id, so the service counts it once.
    service.setBehaviour(ErrorServiceBehaviour::accept);
    // Building a reporter on the same folder is enough: it picks up the files and sends them with
    // no further call.
    ErrorReporter next(o);
    QMap<QString, QString> messageById;
    ASSERT_TRUE(waitUntil([&] {
        for (const QJsonObject& event : service.acceptedEvents()) {
            messageById.insert(event[QStringLiteral("event_id")].toString(),
                               event[QStringLiteral("message")][QStringLiteral("formatted")].toString());
        }
        // An empty queue is part of the condition because the service accepts a report before the
        // reporter has handled the answer, and the file check below needs that to be done.
        return messageById.size() == 3 && next.queuedCount() == 0;
    }));
    QStringList messages = messageById.values();
    // The map is ordered by event id, which says nothing about the order of the messages.
    messages.sort();
    EXPECT_EQ(messages, (QStringList{QStringLiteral("at the end"), QStringLiteral("queued one"),
                                     QStringLiteral("queued two")}));
    EXPECT_TRUE(outbox.entryList({QStringLiteral("*.envelope")}, QDir::Files).isEmpty());
}

void throwFatal()
{
    throw std::runtime_error("fatal for anna@praxis.de");
}

// An exception that reaches a noexcept boundary ends the process through std::terminate.
void throwThroughNoexcept() noexcept
{
    throwFatal();
}

// The child process dies with an exception and leaves its report in a folder shared with the
// parent, whose next reporter sends it. That is the same path as a crash followed by a restart.
TEST_F(ErrorReporterIntegrationTest, TerminateLeavesAFatalReportForTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test from the start, so the folder is named by the parent.
    QTemporaryDir dir;
    // The parent sets the variable and the child inherits it, so the child skips this and keeps
    // the parent's folder. Its own temporary folder has another name that the parent would never
    // look into.
    if (!qEnvironmentVariableIsSet("NUVRA_TEST_TERMINATE_OUTBOX")) {
        qputenv("NUVRA_TEST_TERMINATE_OUTBOX", dir.filePath(QStringLiteral("outbox")).toUtf8());
    }
    ErrorReporterOptions o = options();
    o.outboxFolder = qEnvironmentVariable("NUVRA_TEST_TERMINATE_OUTBOX");
    {
        ErrorReporter reporter(o);
        ErrorReporter::setInstance(&reporter);
        // The handler is installed inside the statement and so only in the child; the parent keeps
        // its own. The expected text is what libstdc++ prints on an uncaught exception, so it must
        // still appear with our handler in place.
        EXPECT_DEATH(
            {
                ErrorReporter::installTerminateHandler();
                throwThroughNoexcept();
            },
            "terminate called after throwing");
        ErrorReporter::setInstance(nullptr);
    }
    ASSERT_EQ(QDir(o.outboxFolder).entryList({QStringLiteral("*.envelope")}, QDir::Files).size(), 1);
    ErrorReporter next(o);
    ASSERT_TRUE(waitUntil([&] { return service.acceptedEvents().size() == 1; }));
    // Left set, it would make a repeated run in the same process reuse a folder that is deleted
    // together with dir.
    qunsetenv("NUVRA_TEST_TERMINATE_OUTBOX");
    const QJsonObject event = service.acceptedEvents()[0];
    EXPECT_EQ(event[QStringLiteral("level")].toString(), QStringLiteral("fatal"));
    const QJsonObject exception = event[QStringLiteral("exception")][QStringLiteral("values")][0].toObject();
    EXPECT_EQ(exception[QStringLiteral("type")].toString(), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(exception[QStringLiteral("value")].toString(), QStringLiteral("fatal for [email]"));
}

}  // namespace
