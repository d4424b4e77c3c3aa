/*
 * Exercises HttpClient over real local sockets: status codes, exact bytes on the wire, JSON
 * helpers, deadlines, cancellation, multipart bodies, redirects, proxies, TLS trust and body
 * sinks. A test sets up routes on a FakeBackend, or a RawListener where the server has to
 * misbehave below the level of HTTP, then awaits the client's result. What the server recorded is
 * compared with what the test asked for. Results have two sides: an HTTP answer of whatever status
 * is a value, while a request without a complete, accepted answer is an error with a kind. A few
 * plain unit tests need no server.
 */
#include "platform/http_client.h"

#include "fakes/fake_backend.h"
#include "fakes/raw_listener.h"
#include "support/test_support.h"
#include "support/tls_fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include "support/child_process.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvra::HttpClient;
using nuvra::HttpErrorKind;
using nuvra::HttpRequest;
using nuvra::HttpResult;
using nuvra::fakes::FakeBackend;
using nuvra::fakes::FakeResponse;
using nuvra::fakes::RawListener;
using nuvra::fakes::RawListenerMode;
using nuvra::fakes::RecordedRequest;
using nuvra::test::await;
using nuvra::test::tlsFixtureIdentity;

namespace {

// Joins as text, so the path has to bring its own leading slash.
QUrl at(const QUrl& base, const QString& pathAndQuery)
{
    return QUrl(base.toString() + pathAndQuery);
}

// Leaves the method at the request's default, which the GET routes below rely on. The timeout
// keeps a broken test from hanging.
HttpRequest get(const QUrl& url, std::chrono::milliseconds timeout = 5s)
{
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    return request;
}

class HttpClientIntegrationTest : public ::testing::Test {
protected:
    // Each test gets a fresh backend, so routes and recorded requests do not carry over.
    void SetUp() override { ASSERT_TRUE(backend.listen()) << backend.errorString().toStdString(); }

    // Declared before the client, so the client is destroyed while its server still exists.
    FakeBackend backend;
    HttpClient client;
};

TEST_F(HttpClientIntegrationTest, EveryStatusIsAnAnswerWithItsBody)
{
    backend.addRoute("GET", QStringLiteral("/status/*"), [](const RecordedRequest& request) {
        // Section 2 of "/status/404" split at the slashes is "404", since the text before the
        // first slash counts as section 0.
        const int status = request.path.section(QLatin1Char('/'), 2).toInt();
        return FakeResponse::json(status, QByteArray(R"({"status":)") + QByteArray::number(status) + "}");
    });
    for (const int status : {200, 201, 202, 204, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503}) {
        const HttpResult result =
            await(client.send(get(at(backend.httpBase(), QStringLiteral("/status/%1").arg(status)))));
        // Error statuses such as 404 or 503 are values too; the error side is kept for requests
        // that got no usable answer.
        ASSERT_TRUE(result.has_value()) << status << ": " << nuvra::toString(result.error()).toStdString();
        EXPECT_EQ(result->status, status);
        EXPECT_EQ(result->header("content-type"), "application/json") << status;
        // HTTP allows no body with 204, so there is no JSON to compare.
        if (status != 204) {
            EXPECT_EQ(result->json().value().toObject().value("status").toInt(), status);
        }
    }
}

TEST_F(HttpClientIntegrationTest, RequestArrivesByteForByte)
{
    static const char bytes[] = "binary\0body \xc3\xa4\r\n\xff";
    // The length has to be given because the text contains a zero byte. sizeof counts 18 bytes
    // with the closing zero, which leaves a body of 17.
    const QByteArray body(bytes, sizeof(bytes) - 1);
    backend.addRoute("PUT", QStringLiteral("/records/7"), [](const RecordedRequest&) {
        return FakeResponse{
            201, {{"X-Answer-Header", "Kept-Case"}, {"Content-Type", "text/plain"}}, "stored", false};
    });
    HttpRequest request;
    request.method = "PUT";
    // Built from encoded bytes, so that %20 and %C3%A4 are escapes already and have to reach the
    // server unchanged.
    request.url = QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(backend.port()) +
                                    "/records/7?filter=a%20b&x=%C3%A4");
    request.headers = {{"Authorization", "Bearer secret-token"},
                       {"X-Mixed-Case", "Value With  Spaces"},
                       {"Content-Type", "application/octet-stream"}};
    request.body = body;

    const HttpResult result = await(client.send(request));
    ASSERT_TRUE(result.has_value()) << nuvra::toString(result.error()).toStdString();
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "stored");
    // The lookup ignores the case of the name, while the value keeps its own.
    EXPECT_EQ(result->header("x-answer-header"), "Kept-Case");

    ASSERT_EQ(backend.requests().size(), 1);
    const RecordedRequest recorded = backend.requests().first();
    EXPECT_EQ(recorded.method, "PUT");
    EXPECT_EQ(recorded.target, "/records/7?filter=a%20b&x=%C3%A4");
    EXPECT_EQ(recorded.path, "/records/7");
    EXPECT_EQ(recorded.query, "filter=a%20b&x=%C3%A4");
    EXPECT_EQ(recorded.body, body);
    EXPECT_EQ(recorded.header("Content-Length"), QByteArray::number(body.size()));
    // Header names keep their case on the wire, values their bytes.
    const auto has = [&](const QByteArray& name, const QByteArray& value) {
        return std::any_of(recorded.headers.begin(), recorded.headers.end(), [&](const auto& header) {
            return header.first == name && header.second == value;
        });
    };
    EXPECT_TRUE(has("Authorization", "Bearer secret-token"));
    // The two spaces inside the value must not be folded into one.
    EXPECT_TRUE(has("X-Mixed-Case", "Value With  Spaces"));
    EXPECT_TRUE(has("Content-Type", "application/octet-stream"));
}

TEST_F(HttpClientIntegrationTest, PostJsonKeepsFieldOrderAndSetsContentType)
{
    // The fields are deliberately not in alphabetical order: a sorting container would put
    // fallback_host first and fail the comparison of the body below.
    nuvra::json::Object body{{QStringLiteral("reason"), QStringLiteral("timeout after 4s")},
                             {QStringLiteral("primary_host"), QStringLiteral("wss://primary")},
                             {QStringLiteral("fallback_host"), QStringLiteral("wss://legacy")}};
    const HttpResult result =
        await(client.postJson(at(backend.httpBase(), QStringLiteral("/health/host-fallback")),
                              {{"Authorization", "Bearer t"}}, body, 5s));
    ASSERT_TRUE(result.has_value()) << nuvra::toString(result.error()).toStdString();
    // No route was added here; the fake answers this path by itself, with 202 unless told
    // otherwise.
    EXPECT_EQ(result->status, 202);

    // With nothing recorded, value(0) gives an empty request, so the checks below fail instead of
    // reading past the end.
    const RecordedRequest recorded = backend.requests(QStringLiteral("/health/host-fallback")).value(0);
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(
        recorded.body,
        R"({"reason":"timeout after 4s","primary_host":"wss://primary","fallback_host":"wss://legacy"})");
    EXPECT_EQ(recorded.header("Content-Type"), "application/json");
    EXPECT_EQ(recorded.header("Authorization"), "Bearer t");
    // The header set by postJson must appear once, not once per layer that could add it.
    EXPECT_EQ(recorded.headerCount("Content-Type"), 1);
}

TEST_F(HttpClientIntegrationTest, GetJsonAsksForJsonUnlessTheCallerDid)
{
    backend.addRoute("GET", QStringLiteral("/legal/pending"), [](const RecordedRequest&) {
        return FakeResponse::json(200, QByteArray(R"([{"id":1}])"));
    });
    const HttpResult plain = await(client.getJson(at(backend.httpBase(), QStringLiteral("/legal/pending"))));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->json().value().toArray().at(0).toObject().value("id").toInt(), 1);
    // The caller's header is spelled in lower case and still has to count as Accept.
    const HttpResult custom = await(
        client.getJson(at(backend.httpBase(), QStringLiteral("/legal/pending")), {{"accept", "text/json"}}));
    ASSERT_TRUE(custom.has_value());

    const auto recorded = backend.requests(QStringLiteral("/legal/pending"));
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].header("Accept"), "application/json");
    // One header, not the caller's and the default side by side.
    EXPECT_EQ(recorded[1].headerCount("Accept"), 1);
    EXPECT_EQ(recorded[1].header("Accept"), "text/json");
}

TEST_F(HttpClientIntegrationTest, DeadlineCoversTheWholeAnswerOfATricklingServer)
{
    // One byte every 25 ms never leaves the line silent, yet the answer takes seconds.
    RawListener trickle({.mode = RawListenerMode::trickle, .trickleInterval = 25ms});
    ASSERT_TRUE(trickle.listen());
    QElapsedTimer elapsed;
    elapsed.start();
    const HttpResult result =
        await(client.send(get(trickle.url(QStringLiteral("http"), QStringLiteral("/slow")), 300ms)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
    EXPECT_EQ(nuvra::toString(result.error()), "timeout after 300ms");
    // The lower bound is 50 ms below the deadline, which leaves room for coarse timers. The upper
    // one is generous for slow machines but still far below an unlimited wait.
    EXPECT_GE(elapsed.elapsed(), 250);
    EXPECT_LT(elapsed.elapsed(), 2000);
    // At one byte per 25 ms about twelve fit into 300 ms; more than three is enough to show that
    // data was flowing when the deadline struck.
    EXPECT_GT(trickle.bytesSent(), 3) << "the server was not trickling";
}

TEST_F(HttpClientIntegrationTest, DeadlineEndsARequestThatIsNeverAnswered)
{
    backend.addRoute("POST", QStringLiteral("/never"),
                     [](const RecordedRequest&) { return FakeResponse::stalled(); });
    HttpRequest request = get(at(backend.httpBase(), QStringLiteral("/never")), 250ms);
    request.method = "POST";
    request.body = "{}";
    const HttpResult result = await(client.send(request));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
    // The request reached the server, so the timeout was spent waiting for the answer, and it was
    // not sent a second time.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/never")), 1);
}

TEST_F(HttpClientIntegrationTest, ABodyLimitStartsWithTheHeadAndEndsAStalledBody)
{
    backend.addRoute("POST", QStringLiteral("/half"), [](const RecordedRequest&) {
        return FakeResponse::stalledInBody(200, QByteArray(R"({"upload_id":7,"status":"uploaded"})"));
    });
    // The overall limit is 10 s, so an end after a fraction of a second can only come from the
    // body limit set below.
    HttpRequest request = get(at(backend.httpBase(), QStringLiteral("/half")), 10s);
    request.method = "POST";
    request.body = "x";
    request.bodyTimeout = 150ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const HttpResult stalled = await(client.send(request));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind, HttpErrorKind::timeout);
    // The message names the limit that ran out, here the 150 ms of the body and not the 10 s of
    // the request.
    EXPECT_EQ(nuvra::toString(stalled.error()), "timeout after 150ms");
    EXPECT_LT(elapsed.elapsed(), 5000);

    // A head that takes longer than the body limit is still waited for.
    backend.addRoute("POST", QStringLiteral("/late"), [](const RecordedRequest&) {
        FakeResponse late = FakeResponse::json(200, QByteArray(R"({"ok":true})"));
        // The head comes after 300 ms, three times the body limit set below. If that clock started
        // with the request, this would fail with a timeout.
        late.delay = 300ms;
        return late;
    });
    request.url = at(backend.httpBase(), QStringLiteral("/late"));
    request.bodyTimeout = 100ms;
    const HttpResult late = await(client.send(request));
    ASSERT_TRUE(late.has_value()) << late.error().message.toStdString();
    EXPECT_EQ(late->body, QByteArray(R"({"ok":true})"));
}

TEST_F(HttpClientIntegrationTest, ConnectionFailuresAreNetworkErrors)
{
    // Nothing listens on this port, so the connection is refused before a byte is exchanged.
    const quint16 closed = nuvra::fakes::closedPort();
    const HttpResult refused =
        await(client.send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closed)))));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::network);
    EXPECT_FALSE(refused.error().message.isEmpty());

    // Here the connection is accepted and then dropped without an answer. It is the same kind of
    // error to the caller as a refusal.
    RawListener closing({.mode = RawListenerMode::closeImmediately});
    ASSERT_TRUE(closing.listen());
    const HttpResult dropped =
        await(client.send(get(closing.url(QStringLiteral("http"), QStringLiteral("/x")))));
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().kind, HttpErrorKind::network);
}

TEST_F(HttpClientIntegrationTest, TruncatedBodyIsAnErrorNotAnAnswer)
{
    // The status line and headers arrive complete; the connection ends 90 bytes early.
    RawListener liar({.mode = RawListenerMode::trickle,
                      .trickleInterval = 1ms,
                      .response = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b",
                      .closeAfterResponse = true});
    ASSERT_TRUE(liar.listen());
    // A client that ignored Content-Length would report a 200 with ten bytes here.
    const HttpResult result =
        await(client.send(get(liar.url(QStringLiteral("http"), QStringLiteral("/short")))));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::network) << result.error().message.toStdString();
}

TEST_F(HttpClientIntegrationTest, CancelAllEndsRequestsInFlight)
{
    backend.addRoute("GET", QStringLiteral("/never"),
                     [](const RecordedRequest&) { return FakeResponse::stalled(); });
    auto task = client.send(get(at(backend.httpBase(), QStringLiteral("/never")), 10s));
    // The request runs before anyone awaits the task. Waiting for its arrival makes sure that
    // cancelAll() meets a request already in flight.
    ASSERT_TRUE(nuvra::test::waitUntil([&] { return backend.requestCount(QStringLiteral("/never")) == 1; }));
    client.cancelAll();
    const HttpResult result = await(std::move(task));
    ASSERT_FALSE(result.has_value());
    // The kind tells a deliberate end from a deadline; the 10 s timeout is far away.
    EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
}

TEST_F(HttpClientIntegrationTest, RequestOutlivesTheClientThatStartedIt)
{
    backend.addRoute("GET", QStringLiteral("/slow"),
                     [](const RecordedRequest&) { return FakeResponse::stalled(); });
    auto owned = std::make_unique<HttpClient>();
    auto task = owned->send(get(at(backend.httpBase(), QStringLiteral("/slow")), 200ms));
    ASSERT_TRUE(nuvra::test::waitUntil([&] { return backend.requestCount(QStringLiteral("/slow")) == 1; }));
    // Destroying the client does not cancel what it sent. The request keeps its own 200 ms
    // deadline, so the task ends as a timeout and not as cancelled.
    owned.reset();
    const HttpResult result = await(std::move(task));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout);
}

TEST_F(HttpClientIntegrationTest, MultipartBodyArrivesAsFormData)
{
    HttpRequest request;
    request.method = "POST";
    request.url = at(backend.httpBase(), QStringLiteral("/feedback"));
    request.headers = {{"Content-Type", "application/json"}};  // must give way to the boundary
    // The length is explicit because of the four zero bytes: 4 + 4 + 4 + 2 makes 14.
    const QByteArray audio("RIFF\0\0\0\0WAVE\x01\xff", 14);
    // The parts cover the awkward cases: text with umlauts and a line break, a file name with a
    // quote and a line break that would split the header if written raw, and a file without a
    // content type.
    request.multipart = nuvra::MultipartBody{}
                            .addField("message", QStringLiteral("Grüße\r\nzweite Zeile"))
                            .addFile("attachment", QStringLiteral("a\"b\r\n.wav"), "audio/wav", audio)
                            .addFile("log", QStringLiteral("log.txt"), {}, "line");
    backend.addRoute("POST", QStringLiteral("/feedback"),
                     [](const RecordedRequest&) { return FakeResponse::json(200, QByteArray("{}")); });

    const HttpResult result = await(client.send(request));
    ASSERT_TRUE(result.has_value()) << nuvra::toString(result.error()).toStdString();
    const RecordedRequest recorded = backend.requests(QStringLiteral("/feedback")).value(0);
    const QByteArray contentType = recorded.header("Content-Type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary=")) << contentType.toStdString();
    // Skips the nine characters of "boundary=".
    QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9);
    // The boundary parameter may be quoted; the quotes are not part of the delimiter in the body.
    if (boundary.startsWith('"')) {
        boundary = boundary.mid(1, boundary.size() - 2);
    }

    // Split the body at the boundary lines and read each part's headers and bytes.
    struct Part {
        QList<QByteArray> headers;
        QByteArray data;
    };
    QList<Part> parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = recorded.body.indexOf(delimiter);
    ASSERT_GE(position, 0);
    while (true) {
        // At the top of each round, position stands on the two dashes of a delimiter.
        position += delimiter.size();
        // Two dashes right after the delimiter mark the end of the whole body.
        if (recorded.body.mid(position, 2) == "--") {
            break;
        }
        ASSERT_EQ(recorded.body.mid(position, 2), "\r\n");
        position += 2;
        const qsizetype headEnd = recorded.body.indexOf("\r\n\r\n", position);
        // The line break before a delimiter belongs to the delimiter, not to the data. Searching
        // from the end of the headers keeps the match inside the current part.
        const qsizetype next = recorded.body.indexOf("\r\n" + delimiter, headEnd);
        // Both searches give -1 when nothing is found; stopping here keeps the loop from slicing
        // at bad positions or running forever.
        ASSERT_GT(headEnd, 0);
        ASSERT_GT(next, 0);
        Part part;
        part.headers = recorded.body.mid(position, headEnd - position).split('\n');
        // Splitting at the line feed leaves a carriage return on each header line, which trimming
        // removes.
        for (QByteArray& header : part.headers) {
            header = header.trimmed();
        }
        // The 4 is the length of the blank line's "\r\n\r\n", counted once at the start and once
        // off the length.
        part.data = recorded.body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Steps over the line break, back onto the dashes of the next delimiter.
        position = next + 2;
    }
    ASSERT_EQ(parts.size(), 3);
    EXPECT_TRUE(parts[0].headers.contains(R"(Content-Disposition: form-data; name="message")"));
    // The line break inside the value arrives as data and is neither escaped nor taken for the end
    // of the part.
    EXPECT_EQ(parts[0].data, QStringLiteral("Grüße\r\nzweite Zeile").toUtf8());
    // In the file name the quote becomes %22 and the line break %0D%0A, so the header stays one
    // line.
    EXPECT_TRUE(parts[1].headers.contains(
        R"(Content-Disposition: form-data; name="attachment"; filename="a%22b%0D%0A.wav")"));
    EXPECT_TRUE(parts[1].headers.contains("Content-Type: audio/wav"));
    EXPECT_EQ(parts[1].data, audio);
    EXPECT_TRUE(
        parts[2].headers.contains(R"(Content-Disposition: form-data; name="log"; filename="log.txt")"));
    // The type for a file that was added without one.
    EXPECT_TRUE(parts[2].headers.contains("Content-Type: application/octet-stream"));
    EXPECT_EQ(parts[2].data, "line");
}

// --- redirects -------------------------------------------------------------------------------------

class HttpRedirectIntegrationTest : public HttpClientIntegrationTest {
protected:
    void SetUp() override
    {
        HttpClientIntegrationTest::SetUp();
        ASSERT_TRUE(other.listen());
        // Both servers answer alike, so a test that asks where a request ended up has to look at
        // the recorded requests. The body tells the method that arrived: "landed" for GET,
        // "posted" plus the payload for POST.
        for (FakeBackend* peer : {&backend, &other}) {
            peer->addRoute("GET", QStringLiteral("/landing"),
                           [](const RecordedRequest&) { return FakeResponse::text(200, "landed"); });
            peer->addRoute("POST", QStringLiteral("/landing"), [](const RecordedRequest& request) {
                return FakeResponse::text(200, "posted " + request.body);
            });
        }
    }

    // Registers both methods, so the first hop answers with the redirect whichever one a test
    // sends.
    void redirect(const QString& from, int status, const QByteArray& location)
    {
        for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
            // Status and location are captured by value because the route is called long after
            // this function has returned.
            backend.addRoute(method, from, [status, location](const RecordedRequest&) {
                return FakeResponse{status, {{"Location", location}}, {}, false};
            });
        }
    }

    // Carries one credential and one harmless header, to show which of them survives a redirect.
    HttpRequest authorised(const QString& path)
    {
        HttpRequest request = get(at(backend.httpBase(), path));
        request.headers = {{"Authorization", "Bearer secret"}, {"X-Trace", "t-1"}};
        return request;
    }

    FakeBackend other;  // another port: another origin
};

TEST_F(HttpRedirectIntegrationTest, SameOriginRedirectIsFollowedWithCredentials)
{
    // The location is a bare path and has to be resolved against the address of the request.
    redirect(QStringLiteral("/old"), 302, "/landing");
    const HttpResult result = await(client.send(authorised(QStringLiteral("/old"))));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "landed");
    // The result carries the final address, not the one first asked for.
    EXPECT_EQ(result->url.path(), "/landing");
    EXPECT_EQ(backend.requests(QStringLiteral("/landing")).value(0).header("Authorization"), "Bearer secret");
}

TEST_F(HttpRedirectIntegrationTest, CrossOriginRedirectIsAnsweredNotFollowed)
{
    const QByteArray elsewhere = other.httpBase().toEncoded() + "/landing";
    redirect(QStringLiteral("/away"), 302, elsewhere);
    const HttpResult result = await(client.send(authorised(QStringLiteral("/away"))));
    // Not following is no error: the caller gets the 302 with its Location and can decide.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 302);
    EXPECT_EQ(result->header("Location"), elsewhere);
    // Gives a request that was wrongly sent to the other server time to show up.
    nuvra::test::spinFor(50ms);
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(HttpRedirectIntegrationTest, FollowedCrossOriginRedirectDropsTheAuthorization)
{
    redirect(QStringLiteral("/away"), 307, other.httpBase().toEncoded() + "/landing");
    HttpRequest request = authorised(QStringLiteral("/away"));
    // Crossing origins has to be asked for, request by request.
    request.followCrossOriginRedirects = true;
    const HttpResult result = await(client.send(request));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->body, "landed");
    const RecordedRequest arrived = other.requests(QStringLiteral("/landing")).value(0);
    // Only the credential is left behind; the trace header travels on.
    EXPECT_FALSE(arrived.hasHeader("Authorization"));
    EXPECT_EQ(arrived.header("X-Trace"), "t-1");
    // The first hop did carry the credential, so it was dropped by the redirect and not missing
    // from the start.
    EXPECT_EQ(backend.requests(QStringLiteral("/away")).value(0).header("Authorization"), "Bearer secret");
}

TEST_F(HttpRedirectIntegrationTest, RedirectStatusDecidesMethodAndBody)
{
    struct Case {
        int status;
        QByteArray expectedBody;
    };
    // 307 and 308 repeat the POST with its body, so /landing answers "posted payload". 301, 302
    // and 303 turn it into a GET without a body, which answers "landed".
    for (const Case& c : {Case{307, "posted payload"}, Case{308, "posted payload"}, Case{303, "landed"},
                          Case{302, "landed"}, Case{301, "landed"}}) {
        redirect(QStringLiteral("/form"), c.status, "/landing");
        HttpRequest request = authorised(QStringLiteral("/form"));
        request.method = "POST";
        request.body = "payload";
        const HttpResult result = await(client.send(request));
        ASSERT_TRUE(result.has_value()) << c.status;
        EXPECT_EQ(result->body, c.expectedBody) << c.status;
    }
}

TEST_F(HttpRedirectIntegrationTest, RedirectLoopEndsWithAnError)
{
    redirect(QStringLiteral("/loop"), 302, "/loop");
    const HttpResult result = await(client.send(authorised(QStringLiteral("/loop"))));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::other);
    // The first request plus ten followed redirects; the next redirect ends the chain with an
    // error.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/loop")), 11);
}

// --- proxy -----------------------------------------------------------------------------------------

TEST_F(HttpClientIntegrationTest, DeadProxyFailsRemoteAddressesButNotLoopback)
{
    // The proxy address points at a port where nothing listens, so whatever is sent through it
    // must fail.
    client.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), nuvra::fakes::closedPort()));
    // Names under .invalid are reserved and do not resolve, so this test does not depend on
    // outside hosts.
    const HttpResult remote =
        await(client.send(get(QUrl(QStringLiteral("http://backend.nuvra.invalid/health")))));
    ASSERT_FALSE(remote.has_value());
    // Reported as a proxy error and not as a general network error, so the caller can tell which
    // side is at fault.
    EXPECT_EQ(remote.error().kind, HttpErrorKind::proxy) << remote.error().message.toStdString();

    backend.addRoute("GET", QStringLiteral("/direct"),
                     [](const RecordedRequest&) { return FakeResponse::text(200, "d"); });
    // Both the address and the name of the local machine have to bypass the proxy, which is still
    // set.
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        const HttpResult local = await(
            client.send(get(QUrl(QStringLiteral("http://%1:%2/direct").arg(host).arg(backend.port())))));
        ASSERT_TRUE(local.has_value()) << host.toStdString() << ": " << local.error().message.toStdString();
        EXPECT_EQ(local->body, "d");
    }
}

TEST_F(HttpClientIntegrationTest, RemoteRequestsGoThroughTheProxy)
{
    // An ordinary backend can play the proxy, because plain HTTP through a proxy is a normal
    // request whose target is the full address.
    FakeBackend proxy;
    ASSERT_TRUE(proxy.listen());
    proxy.addRoute("GET", QStringLiteral("/health"),
                   [](const RecordedRequest&) { return FakeResponse::text(200, "via proxy"); });
    client.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));

    const HttpResult result =
        await(client.send(get(QUrl(QStringLiteral("http://backend.nuvra.invalid/health?x=1")))));
    ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
    EXPECT_EQ(result->body, "via proxy");
    const RecordedRequest proxied = proxy.requests().value(0);
    // The absolute address in the request line proves that the client spoke to a proxy; a direct
    // request would carry only the path and query.
    EXPECT_EQ(proxied.target, "http://backend.nuvra.invalid/health?x=1");
    EXPECT_EQ(proxied.header("Host"), "backend.nuvra.invalid");

    // A loopback target with the proxy still set goes direct.
    backend.addRoute("GET", QStringLiteral("/health"),
                     [](const RecordedRequest&) { return FakeResponse::text(200, "direct"); });
    const HttpResult local = await(client.send(get(at(backend.httpBase(), QStringLiteral("/health")))));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->body, "direct");
    // Still the one request from before: the loopback call did not pass through here.
    EXPECT_EQ(proxy.requests().size(), 1);
}

// --- TLS -------------------------------------------------------------------------------------------

class HttpTlsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen()) << server.errorString().toStdString();
        ASSERT_TRUE(otherServer.listen()) << otherServer.errorString().toStdString();
    }

    // The host can be replaced to reach the same listener under another name, since trust is given
    // per host.
    QUrl url(const RawListener& listener, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(QStringLiteral("https://%1:%2/tls").arg(host).arg(listener.port()));
    }

    // Two listeners with different certificates on the same address, told apart by port and
    // identity.
    RawListener server{
        {.mode = RawListenerMode::tls, .tls = tlsFixtureIdentity(QStringLiteral("localhost"))}};
    RawListener otherServer{
        {.mode = RawListenerMode::tls, .tls = tlsFixtureIdentity(QStringLiteral("other"))}};
    HttpClient client;
};

TEST_F(HttpTlsIntegrationTest, UntrustedCertificateIsATlsError)
{
    const HttpResult result = await(client.send(get(url(server))));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpErrorKind::tls) << result.error().message.toStdString();
    // The handshake has to fail before the request goes out, or headers such as Authorization
    // would already have been given away.
    EXPECT_EQ(server.received(), QByteArray()) << "no request may be sent over an untrusted connection";
}

TEST_F(HttpTlsIntegrationTest, TrustedCertificateIsAcceptedForItsHostOnly)
{
    // Ties one certificate to one host name; the checks below change one of the two at a time.
    client.trustCertificate(QStringLiteral("127.0.0.1"),
                            tlsFixtureIdentity(QStringLiteral("localhost")).certificate);

    const HttpResult trusted = await(client.send(get(url(server))));
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message.toStdString();
    EXPECT_EQ(trusted->status, 200);
    EXPECT_TRUE(server.received().startsWith("GET /tls HTTP/1.1\r\n"));

    // The same certificate under another host name, and another certificate on the trusted host.
    const HttpResult otherHost = await(client.send(get(url(server, QStringLiteral("localhost")))));
    ASSERT_FALSE(otherHost.has_value());
    EXPECT_EQ(otherHost.error().kind, HttpErrorKind::tls);
    // The host matches here, but the certificate is not the registered one.
    const HttpResult otherCertificate = await(client.send(get(url(otherServer))));
    ASSERT_FALSE(otherCertificate.has_value());
    EXPECT_EQ(otherCertificate.error().kind, HttpErrorKind::tls);
    EXPECT_EQ(otherServer.received(), QByteArray());

    // Trust belongs to the client that was told.
    HttpClient stranger;
    const HttpResult untrusted = await(stranger.send(get(url(server))));
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error().kind, HttpErrorKind::tls);

    // A null certificate takes the trust back.
    client.trustCertificate(QStringLiteral("127.0.0.1"), QSslCertificate());
    // The same request as the accepted one above must now fail, so an earlier accepted connection
    // may not carry it.
    const HttpResult revoked = await(client.send(get(url(server))));
    ASSERT_FALSE(revoked.has_value());
    EXPECT_EQ(revoked.error().kind, HttpErrorKind::tls);
}

// --- the fake's built-in fallback report -----------------------------------------------------------

TEST(FakeBackendIntegrationTest, FallbackReportAnswersAsConfigured)
{
    using nuvra::fakes::FallbackReportBehaviour;
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    HttpClient client;
    const QUrl url = at(backend.httpBase(), QStringLiteral("/health/host-fallback"));
    // Each setting is applied to the running backend and takes effect with the next request.
    for (const auto& [behaviour, status] : {std::pair{FallbackReportBehaviour::accepted202, 202},
                                            std::pair{FallbackReportBehaviour::ok200, 200},
                                            std::pair{FallbackReportBehaviour::error500, 500}}) {
        backend.setFallbackReportBehaviour(behaviour);
        const HttpResult result = await(client.postJson(url, {}, nuvra::json::Object{}, 2s));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, status);
    }
    backend.setFallbackReportBehaviour(FallbackReportBehaviour::stall);
    const HttpResult stalled = await(client.postJson(url, {}, nuvra::json::Object{}, 200ms));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind, HttpErrorKind::timeout);
    // Three answered reports and the stalled one: a request counts as soon as it arrives, whether
    // or not it is answered.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/health/host-fallback")), 4);
}

TEST(FakeBackendIntegrationTest, UnknownRouteIsNotFoundAndPortClashIsReported)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    HttpClient client;
    const HttpResult result = await(client.send(get(at(backend.httpBase(), QStringLiteral("/nothing")))));
    ASSERT_TRUE(result.has_value());
    // A path without a route still gets a proper HTTP answer, so a forgotten route shows up as a
    // 404 and not as a timeout.
    EXPECT_EQ(result->status, 404);

    FakeBackend clash;
    // The port is held by the first backend, so listening must fail and say why.
    EXPECT_FALSE(clash.listen(backend.port()));
    EXPECT_FALSE(clash.errorString().isEmpty());
}

// --- unit ------------------------------------------------------------------------------------------

TEST(HttpResponseTest, JsonAcceptsAnyJsonTextAndExplainsTheRest)
{
    // Builds the response by hand, with only status and body filled, so parsing is tested without
    // a connection.
    const auto json = [](const QByteArray& body) { return nuvra::HttpResponse{200, {}, body, {}}.json(); };
    EXPECT_EQ(json(R"({"a":1})").value().toObject().value("a").toInt(), 1);
    EXPECT_EQ(json("[1,2]").value().toArray().size(), 2);
    // A bare number, string, true or null is valid JSON too, and space around it is allowed.
    EXPECT_EQ(json(" 42 ").value().toInt(), 42);
    EXPECT_EQ(json(R"("text")").value().toString(), "text");
    EXPECT_TRUE(json("null").value().isNull());
    EXPECT_TRUE(json("true").value().toBool());
    // Empty or blank text, an unclosed object and HTML must fail. "1,2" and "1]" start with a
    // valid value and fail because of what follows it.
    for (const QByteArray& bad : {QByteArray(), QByteArray("  "), QByteArray("{"), QByteArray("1,2"),
                                  QByteArray("1]"), QByteArray("<html>")}) {
        const auto result = json(bad);
        ASSERT_FALSE(result.has_value()) << bad.toStdString();
        EXPECT_FALSE(result.error().isEmpty());
    }
}

TEST(HttpClientTest, LoopbackHosts)
{
    // The whole 127 block counts, not just 127.0.0.1. Names ignore case and may end in a dot, and
    // the IPv6 address may stand in brackets as it does in a URL.
    for (const char* host :
         {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "localhost.", "::1", "[::1]"}) {
        EXPECT_TRUE(HttpClient::isLoopbackHost(QString::fromLatin1(host))) << host;
    }
    // Near misses: the neighbouring address block, a name that merely begins with "localhost", the
    // next IPv6 address and an empty host.
    for (const char* host : {"128.0.0.1", "10.0.0.1", "example.com", "localhost.example.com", "::2", ""}) {
        EXPECT_FALSE(HttpClient::isLoopbackHost(QString::fromLatin1(host))) << host;
    }
}

TEST(HttpClientTest, InvalidRequestsFailWithoutTouchingTheNetwork)
{
    HttpClient client;
    // A relative address has no scheme and no host, so there is nothing to connect to.
    const HttpResult noHost = await(client.send(get(QUrl(QStringLiteral("relative/path")))));
    ASSERT_FALSE(noHost.has_value());
    EXPECT_EQ(noHost.error().kind, HttpErrorKind::other);

    // JSON has no form for NaN, so the body cannot be written. A connection attempt would end as a
    // network error; the kind below shows that it failed earlier.
    const HttpResult badBody = await(client.postJson(QUrl(QStringLiteral("http://127.0.0.1:1/x")), {},
                                                     nuvra::json::Value(std::nan("")), 1s));
    ASSERT_FALSE(badBody.has_value());
    EXPECT_EQ(badBody.error().kind, HttpErrorKind::other);
}

// The end of a process: a client destroyed with its request still open and no further turn of the
// event loop. Its network thread must not outlive the application, or it races the teardown of
// everything it uses.
TEST(HttpClientShutdownIntegrationTest, ARequestLeftOpenStopsWithTheApplication)
{
    // The end of an application can only be observed from outside, so the scenario runs as a
    // program of its own.
    nuvra::test::ChildProcess probe;
    probe.start(QStringLiteral(NUVRA_HTTP_SHUTDOWN_PROBE), QStringList());
    // A process that hangs on shutdown fails here after a minute.
    ASSERT_TRUE(probe.waitForFinished(60000)) << probe.errorString().toStdString();
    // A crash during teardown shows in the exit status, a failure reported by the probe itself in
    // the exit code below.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
}

}  // namespace

namespace {

TEST_F(HttpClientIntegrationTest, ABodySinkGetsASuccessfulBodyInPiecesAndCanStopIt)
{
    // A repeating alphabet, large enough to arrive in several reads; a lost or swapped piece would
    // shift the pattern and fail the comparison.
    QByteArray large;
    for (int i = 0; i < 300000; ++i) {
        large.append(char('a' + i % 26));
    }
    backend.addRoute("GET", QStringLiteral("/large"), [&](const RecordedRequest&) {
        return FakeResponse::text(200, large, "application/octet-stream");
    });
    backend.addRoute("GET", QStringLiteral("/missing"), [](const RecordedRequest&) {
        return FakeResponse::text(404, "no such object");
    });

    QByteArray received;
    int pieces = 0;
    HttpRequest request;
    request.url = QUrl(backend.httpBase().toString() + QStringLiteral("/large"));
    // Returning true asks for more. The pieces come in order, so appending them rebuilds the body.
    request.bodySink = [&](const QByteArray& piece) {
        received += piece;
        ++pieces;
        return true;
    };
    HttpResult result = await(client.send(request));
    ASSERT_TRUE(result.has_value()) << nuvra::toString(result.error()).toStdString();
    EXPECT_EQ(result->status, 200);
    // What went to the sink is not kept in the response as well, so a large download is not held
    // twice.
    EXPECT_TRUE(result->body.isEmpty());
    EXPECT_EQ(received, large);
    // How the body is cut up depends on the network, so only the least possible count is checked.
    EXPECT_GE(pieces, 1);

    // An error page stays in the response; the sink sees nothing of it.
    received.clear();
    // The request is used again with its sink still attached; only the address changes.
    request.url = QUrl(backend.httpBase().toString() + QStringLiteral("/missing"));
    result = await(client.send(request));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body, QByteArray("no such object"));
    EXPECT_TRUE(received.isEmpty());

    // A sink that says no ends the request as a failure.
    request.url = QUrl(backend.httpBase().toString() + QStringLiteral("/large"));
    request.bodySink = [](const QByteArray&) { return false; };
    result = await(client.send(request));
    ASSERT_FALSE(result.has_value());
    // The server answered with 200, yet the caller gets an error, because the body was not taken
    // to its end.
    EXPECT_EQ(result.error().kind, HttpErrorKind::other);
}

}  // namespace
