/*
 * Exercises DuriaClient in two layers: first its static helpers and path joining, with no server
 * involved, then whole request flows against the fake server that DuriaFixture supplies. A flow
 * usually logs in, which fills the secure store, then changes how the fake behaves by expiring
 * tokens, forcing a status or replacing a route, and checks the result together with the recorded
 * requests. That order matters, because the first login has to succeed before a refusal can be
 * provoked. Several tests count requests, refreshes and logins, since a right answer reached with
 * too many round trips also counts as a failure.
 */
#include "pvs_api/duria_client.h"

#include "fakes/raw_listener.h"
#include "pvs_api/duria_test_fixture.h"
#include "support/tls_fixture.h"

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// Sets just the base URL and the transport flag and leaves the other options at their defaults,
// which is enough for joinPath since it sends nothing.
DuriaClient clientFor(const QString& baseUrl, bool insecure = false)
{
    DuriaClientOptions options;
    options.baseUrl = baseUrl;
    options.allowInsecureTransport = insecure;
    return DuriaClient(options);
}

TEST(DuriaClientTest, JoinsPathsBelowTheBaseWithOneSlash)
{
    // Both spellings of the base must give the same URL, so the slash may be neither doubled nor
    // lost.
    for (const char* base : {"http://10.0.0.5:52773/api/duria/", "http://10.0.0.5:52773/api/duria"}) {
        const auto url = clientFor(QString::fromLatin1(base)).joinPath(QStringLiteral("login"));
        ASSERT_TRUE(url) << base;
        EXPECT_EQ(url->toString(), QStringLiteral("http://10.0.0.5:52773/api/duria/login")) << base;
    }
    // The id is encoded before it is joined, so its slash stays inside one path segment as %2F,
    // and a literal "%2F" in the id becomes %252F. joinPath must take the text as already encoded:
    // a second pass would turn %2F into %252F and ask for a different record.
    const auto record = clientFor(QStringLiteral("http://h/api/"))
                            .joinPath(QStringLiteral("get-medical-record/") +
                                      QString::fromLatin1(DuriaClient::encodeUriComponent(QStringLiteral("a/b c%2F"))));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->toEncoded(), QByteArray("http://h/api/get-medical-record/a%2Fb%20c%252F"));
    // Relative forms, a URL without a host and one with user info in it are all refused with the
    // same message, so a caller gets an error instead of a half-built URL.
    for (const char* bad : {"", "duria", "/api/duria", "http:///x", "http://user:pw@h/api"}) {
        const auto url = clientFor(QString::fromLatin1(bad)).joinPath(QStringLiteral("login"));
        ASSERT_FALSE(url) << bad;
        EXPECT_EQ(url.error().message, QStringLiteral("Duria base URL is invalid.")) << bad;
    }
}

TEST(DuriaClientTest, AuthorityNamesSchemeHostAndPort)
{
    // The port is written out even when the URL leaves it to the scheme (80 for http, 443 for
    // https), IPv6 brackets are kept, and path and query are dropped.
    EXPECT_EQ(DuriaClient::authorityOf(QUrl(QStringLiteral("http://[fe80::1]/api"))), QStringLiteral("http://[fe80::1]:80"));
    EXPECT_EQ(DuriaClient::authorityOf(QUrl(QStringLiteral("https://duria.praxis.de/api?x=1"))),
              QStringLiteral("https://duria.praxis.de:443"));
    EXPECT_EQ(DuriaClient::authorityOf(QUrl(QStringLiteral("http://127.0.0.1:52773/api/duria"))),
              QStringLiteral("http://127.0.0.1:52773"));
}

TEST(DuriaClientTest, TrustsHttpsLoopbackAndPrivateNetworksOnly)
{
    // The two flags are the expected answers without and with the opt-in for insecure transport.
    struct Case {
        const char* url;
        bool trusted;
        bool trustedWithOptIn;
    };
    const Case cases[] = {
        {"https://duria.example.com/api", true, true},
        {"http://localhost:52773/api", true, true},
        {"http://127.0.0.1/api", true, true},
        {"http://[::1]/api", true, true},
        {"http://192.168.1.20/api", true, true},
        {"http://10.1.2.3/api", true, true},
        {"http://172.16.0.1/api", true, true},
        {"http://172.31.255.255/api", true, true},
        {"http://169.254.0.5/api", true, true},
        {"http://praxis-server.local/api", true, true},
        {"http://172.32.0.1/api", false, true},
        {"http://8.8.8.8/api", false, true},
        {"http://10.1.2.3.4/api", false, true},
        {"http://192.168.1.256/api", false, true},
        {"http://duria.example.com/api", false, true},
        {"ftp://10.1.2.3/api", false, false},
        {"/api/duria", false, false},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(DuriaClient::isTrustedEndpoint(url, false), c.trusted) << c.url;
        EXPECT_EQ(DuriaClient::isTrustedEndpoint(url, true), c.trustedWithOptIn) << c.url;
    }
}

TEST(DuriaClientTest, ErrorsFromResponsesCarrySummaryAndHint)
{
    // Takes the reports made while errors are built and drops them. The instance is shared, so the
    // end of the test resets it to null.
    HandledErrorReporter::setInstance(std::make_shared<HandledErrorReporter>([](const HandledErrorReport&) {}));
    // For an HTML body the summary is the title, found despite its upper-case tag and trimmed. The
    // body text "no" must not appear in the message.
    PvsHttpResponse forbidden{403, {}, "<html><head><TITLE> Forbidden </TITLE></head><body>no</body></html>"};
    EXPECT_EQ(DuriaClient::errorFromResponse(QStringLiteral("Duria login failed"), forbidden).message,
              QStringLiteral("Duria login failed (403): Forbidden - Application-Id prüfen (exakt + Großschreibung)"));

    // Each round adds 10 bytes that shrink to "abc de " (7 characters), so the 400 bytes collapse
    // to 279 characters, still above the limit of 160, and the ellipsis is due. The order shows
    // too: cutting first would keep 16 rounds, which collapse to only 111 characters.
    QByteArray plain;
    for (int i = 0; i < 40; ++i)
        plain += "abc\n\t  de ";
    ASSERT_EQ(plain.size(), 400);
    const DuriaClientError outage =
        DuriaClient::errorFromResponse(QStringLiteral("Duria write-casefile failed"), PvsHttpResponse{502, {}, plain});
    const QString collapsed = QString::fromLatin1(plain).simplified().left(160);
    EXPECT_EQ(outage.message, QStringLiteral("Duria write-casefile failed (502): ") + collapsed +
                                  QStringLiteral("… - Duria-Dienst auf dem Server nicht verfügbar - kein Anmeldeproblem; "
                                                 "Praxis-IT bzw. Duria-Support informieren"));
    EXPECT_EQ(outage.status, 502);

    // With no body there is no summary, and 501 has no hint although 502 has one, so just the
    // prefix and the status remain.
    EXPECT_EQ(DuriaClient::errorFromResponse(QStringLiteral("P"), PvsHttpResponse{501, {}, {}}).message,
              QStringLiteral("P (501)"));
    // A body of nothing but white space counts as no summary, so no colon is left dangling before
    // the hint.
    EXPECT_EQ(DuriaClient::errorFromResponse(QStringLiteral("P"), PvsHttpResponse{401, {}, " \n "}).message,
              QStringLiteral("P (401) - Token ungültig/abgelaufen - bitte neu anmelden"));
    // A server that echoes what it got must not show the password back.
    const DuriaClientError echoed = DuriaClient::errorFromResponse(
        QStringLiteral("Duria login failed"), PvsHttpResponse{400, {}, "bad password S3cret!pw for praxis"}, false,
        {QStringLiteral("S3cret!pw")});
    EXPECT_FALSE(echoed.message.contains(QStringLiteral("S3cret!pw"))) << echoed.message.toStdString();
    HandledErrorReporter::setInstance(nullptr);
}

TEST(DuriaClientTest, SocketFailuresByOperatingSystemCode)
{
    struct Case {
        std::optional<int> code;
        const char* kind;
    };
    // Linux errno values and Winsock codes stand side by side because one condition has a
    // different number on each platform: 111 and 10061 must both give connection_refused. A code
    // without a kind of its own, such as 104, and a missing code both end in socket_failure.
    const Case cases[] = {{8, "host_not_found"},       {11001, "host_not_found"},     {13, "permission_denied"},
                          {10013, "permission_denied"}, {101, "network_unreachable"}, {113, "network_unreachable"},
                          {10051, "network_unreachable"}, {10065, "network_unreachable"}, {110, "socket_timeout"},
                          {10060, "socket_timeout"},    {111, "connection_refused"},  {10061, "connection_refused"},
                          {104, "socket_failure"},      {std::nullopt, "socket_failure"}};
    for (const Case& c : cases)
        EXPECT_EQ(DuriaClient::classifySocketFailure(c.code).kind, QLatin1String(c.kind)) << c.code.value_or(-1);
    EXPECT_EQ(DuriaClient::classifySocketFailure(111).hint,
              QStringLiteral("No service accepted the connection. Verify that the Duria REST service is running on the saved port."));
}

TEST(DuriaClientTest, EncodesBodiesPerTextEncoding)
{
    // The three characters separate the encodings: ä exists in Latin-1, € only in Windows-1252 (as
    // 0x80), and the emoji in neither. The emoji takes two UTF-16 units in a QString but must
    // become a single question mark, so replacement has to work per code point.
    const QString text = QStringLiteral("ä€") + QString::fromUcs4(U"\U0001F600");
    const json::Object body{{QStringLiteral("t"), text}};
    EXPECT_EQ(DuriaClient::encodeBody(DuriaTextEncoding::latin1, body), QByteArray("{\"t\":\"\xE4\x3F\x3F\"}"));
    EXPECT_EQ(DuriaClient::encodeBody(DuriaTextEncoding::windows1252, body), QByteArray("{\"t\":\"\xE4\x80\x3F\"}"));
    // Escaping loses nothing: the emoji is written as its surrogate pair, as JSON requires for
    // characters above U+FFFF.
    EXPECT_EQ(DuriaClient::encodeBody(DuriaTextEncoding::asciiEscaped, body),
              QByteArray(R"({"t":"\u00e4\u20ac\ud83d\ude00"})"));
    // The default sends the UTF-8 bytes as Latin-1 characters, escaped.
    const json::Object doubled{{QStringLiteral("t"), encodeDuriaText(DuriaTextEncoding::utf8AsLatin1, QStringLiteral("ä"))}};
    EXPECT_EQ(DuriaClient::encodeBody(DuriaTextEncoding::utf8AsLatin1, doubled), QByteArray(R"({"t":"\u00c3\u00a4"})"));
    // Typographic characters of Windows-1252 and one it lacks.
    const json::Object typographic{{QStringLiteral("t"), QStringLiteral("„Š“…") + QChar(0x0081) + QChar(0x0100)}};
    EXPECT_EQ(DuriaClient::encodeBody(DuriaTextEncoding::windows1252, typographic),
              QByteArray("{\"t\":\"\x84\x8A\x93\x85??\"}"));
    EXPECT_EQ(duriaContentType(DuriaTextEncoding::latin1), QByteArray("application/json; charset=ISO-8859-1"));
    EXPECT_EQ(duriaContentType(DuriaTextEncoding::windows1252), QByteArray("application/json; charset=windows-1252"));
    // No charset is named here, and the escaped body consists of ASCII bytes only.
    EXPECT_EQ(duriaContentType(DuriaTextEncoding::utf8AsLatin1), QByteArray("application/json"));
}

TEST(DuriaClientTest, OperationLabels)
{
    // The label drops what follows the operation, so a patient id in the path does not become part
    // of it. A known name must end at a slash or at the end of the path, which is why
    // "get-medical-records" is unknown. Cutting at the first slash would not do, because
    // "service/diagnostic" contains one itself.
    EXPECT_EQ(DuriaClient::operationForPath(QStringLiteral("get-medical-record/12")), QStringLiteral("get-medical-record"));
    EXPECT_EQ(DuriaClient::operationForPath(QStringLiteral("get-medical-record")), QStringLiteral("get-medical-record"));
    EXPECT_EQ(DuriaClient::operationForPath(QStringLiteral("get-medical-records")), QStringLiteral("unknown"));
    EXPECT_EQ(DuriaClient::operationForPath(QStringLiteral("service/diagnostic")), QStringLiteral("service/diagnostic"));
    EXPECT_EQ(DuriaClient::operationForPath(QStringLiteral("write-casefile")), QStringLiteral("write-casefile"));
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<void> sendTopicWrite(DuriaClient client, int* done, std::vector<int>* statuses)
{
    json::Object body{{QStringLiteral("topic"), QStringLiteral("ANA")}};
    const auto r = co_await client.send("POST", QStringLiteral("write-casefile"), {}, body);
    statuses->push_back(r ? r->status : -1);
    ++*done;
}

fakes::RawListenerOptions listenerMode(fakes::RawListenerMode mode)
{
    fakes::RawListenerOptions options;
    options.mode = mode;
    return options;
}

// Adds nothing to the fixture except a suite name of its own, which keeps these tests apart from
// those that need no server.
class DuriaClientIntegrationTest : public DuriaFixture {};

TEST_F(DuriaClientIntegrationTest, LoginSendsBasicCredentialsAndStoresTokens)
{
    DuriaClient client(options());
    // Asserts a refusal: the comparison with false is part of the checked expression.
    ASSERT_TRUE(await(client.login(QStringLiteral(" praxis "), QStringLiteral("geheim"))).has_value() == false);
    // The name is stored trimmed, but sent as typed: a padded name is refused by the server.
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    // The refused attempt reached the server too, so the last recorded login is the one to look
    // at.
    const fakes::RecordedRequest login = duria.requests(QStringLiteral("login")).last();
    EXPECT_EQ(login.header("Authorization"), "Basic " + QByteArray("praxis:geheim").toBase64());
    EXPECT_EQ(login.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(login.header("X-applicationId"), QByteArray("NUVRA-TEST-APP"));
    EXPECT_EQ(login.header("X-praxis"), QByteArray("PRAX1"));
    EXPECT_EQ(stored("duria_username"), QStringLiteral("praxis"));
    EXPECT_EQ(stored("duria_password"), QStringLiteral("geheim"));
    EXPECT_EQ(stored("duria_access_token"), duria.lastIssuedAccessToken());
    EXPECT_EQ(stored("duria_refresh_token"), duria.lastIssuedRefreshToken());
}

TEST_F(DuriaClientIntegrationTest, TokenShapes)
{
    DuriaClient client(options());
    duria.setTokenShape(fakes::FakeDuria::TokenShape::camelCase);
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    EXPECT_EQ(stored("duria_refresh_token"), duria.lastIssuedRefreshToken());
    // Read before the token shape changes, so the comparison below cannot pick up anything the
    // second login issues.
    const QString olderRefresh = duria.lastIssuedRefreshToken();

    // Only "token", padded: stored trimmed, and the older refresh token stays.
    duria.setTokenShape(fakes::FakeDuria::TokenShape::tokenOnlyPadded);
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    EXPECT_EQ(stored("duria_access_token"), duria.lastIssuedAccessToken());
    EXPECT_EQ(stored("duria_refresh_token"), olderRefresh);
}

TEST_F(DuriaClientIntegrationTest, UnknownApplicationIdGetsTheForbiddenHint)
{
    DuriaClientOptions o = options();
    // Differs from the fixture's id in upper and lower case only, which is enough for the 403.
    o.applicationId = QStringLiteral("nuvra-test-app");
    const auto result = await(DuriaClient(o).login(QStringLiteral("praxis"), QStringLiteral("geheim")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              QStringLiteral("Duria login failed (403): Forbidden - Application-Id prüfen (exakt + Großschreibung)"));
    // The failure also goes to the error reporter, with the status as a text tag, and a refused
    // login leaves no access token behind.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().tags.value(QStringLiteral("duria_status")), QStringLiteral("403"));
    EXPECT_FALSE(stored("duria_access_token"));
}

TEST_F(DuriaClientIntegrationTest, ExpiredTokenIsRefreshedOnceAndTheRequestRepeated)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    // The tokens expire on the server while the client still holds and sends the old one. The
    // refresh is therefore triggered by the 401, and the topics request is seen twice: once
    // rejected, once repeated with the new token.
    duria.expireTokens();
    const auto response = await(client.send("GET", QStringLiteral("possible-topics")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(duria.refreshCount(), 1);
    EXPECT_EQ(duria.requests(QStringLiteral("possible-topics")).size(), 2);
    const fakes::RecordedRequest refresh = duria.requests(QStringLiteral("refresh")).last();
    EXPECT_EQ(refresh.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // The access token has just been rejected, so the refresh must not carry it.
    EXPECT_FALSE(refresh.hasHeader("Authorization"));
}

TEST_F(DuriaClientIntegrationTest, SecondRejectionIsReturnedUnchanged)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    // Even the token from the refresh is refused, so the repeated request meets a second 401. send
    // must then stop and hand that response back as a value. Refreshing on each 401 would loop
    // without end here.
    duria.setRejectAllTokens(true);
    const auto response = await(client.send("GET", QStringLiteral("possible-topics")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(duria.requests(QStringLiteral("possible-topics")).size(), 2);
    EXPECT_EQ(duria.refreshCount(), 1);
}

TEST_F(DuriaClientIntegrationTest, FailedRefreshFallsBackToStoredLogin)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    duria.expireTokens();
    // With the refresh failing, the client falls back to the user name and password kept from the
    // first login. The two counted logins are that explicit one and the fallback.
    duria.setRefreshStatus(500);
    const auto topics = await(client.fetchPossibleTopics());
    ASSERT_TRUE(topics) << topics.error().message.toStdString();
    EXPECT_EQ(topics->size(), 3u);
    EXPECT_EQ(duria.refreshCount(), 1);
    EXPECT_EQ(duria.loginCount(), 2);
    EXPECT_TRUE(logs.contains(QStringLiteral("DuriaClient: refresh failed, trying stored login: operation=refresh status=500")));
}

TEST_F(DuriaClientIntegrationTest, FailedReauthenticationGivesTheGermanMessage)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    duria.expireTokens();
    duria.setRefreshStatus(500);
    // Set after the first login, which has to succeed so that there are credentials to fall back
    // on. Now both ways to a new token are closed, and the error carries the status of the last
    // attempt, the login's 503, not the refresh's 500 or the original 401.
    duria.setLoginStatus(503);
    const auto result = await(client.send("GET", QStringLiteral("possible-topics")));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.startsWith(
        QStringLiteral("Duria hat das Token abgelehnt, und die automatische Neuanmeldung ist fehlgeschlagen: Duria login failed (503)")))
        << result.error().message.toStdString();
    EXPECT_EQ(result.error().status, 503);
}

TEST_F(DuriaClientIntegrationTest, RejectedTokenWithoutCredentialsReturnsThe401)
{
    // Only an access token is stored, with neither a refresh token nor a login, so there is
    // nothing to renew it with. The client must hand back the 401 without trying a refresh or a
    // login.
    await(secure->write(QStringLiteral("duria_access_token"), QStringLiteral("stale")));
    const auto response = await(DuriaClient(options()).send("GET", QStringLiteral("get-practitioner")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(duria.loginCount() + duria.refreshCount(), 0);

    // The same 401 becomes an error here: send returns any answer as it is, while the fetch
    // methods need a usable one.
    const auto nothing = await(DuriaClient(options()).fetchPractitioners());
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().message.contains(QStringLiteral("Token ungültig/abgelaufen")));
}

TEST_F(DuriaClientIntegrationTest, NoTokenAtAllIsNotAuthenticated)
{
    // With an empty store the client gives up before sending, as the empty request list shows.
    const auto response = await(DuriaClient(options()).send("GET", QStringLiteral("get-practitioner")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, QStringLiteral("Not authenticated with Duria."));
    EXPECT_TRUE(duria.allRequests().isEmpty());
}

TEST_F(DuriaClientIntegrationTest, ConcurrentRejectedWritesShareOneRefresh)
{
    DuriaClient first(options());
    ASSERT_TRUE(await(first.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    duria.expireTokens();
    // A fresh client, as each send builds one: its first requests re-authenticate, and the 401s that
    // still meet old tokens reuse the renewed one.
    DuriaClient client(options());
    int done = 0;
    std::vector<int> statuses;
    // The five writes are started without being awaited, so they overlap and several can meet a
    // 401 before a new token exists. If each of them refreshed, the count would be five; a single
    // refresh has to serve them all. The one login counted is the explicit one above.
    for (int i = 0; i < 5; ++i)
        sendTopicWrite(client, &done, &statuses);
    ASSERT_TRUE(waitUntil([&] { return done == 5; }));
    EXPECT_EQ(statuses, std::vector<int>(5, 200));
    EXPECT_EQ(duria.refreshCount(), 1);
    EXPECT_EQ(duria.loginCount(), 1);
}

TEST_F(DuriaClientIntegrationTest, UntrustedEndpointGetsNoCredentials)
{
    DuriaClientOptions o = options();
    // Plain http to a public name is not trusted without the opt-in. The .invalid domain is
    // reserved and does not resolve, so checking the message proves that the refusal came first
    // and not a failed lookup. The password must not be stored either.
    o.baseUrl = QStringLiteral("http://duria.example.invalid/api");
    const auto result = await(DuriaClient(o).login(QStringLiteral("praxis"), QStringLiteral("geheim")));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("Refusing to send the Duria token")));
    EXPECT_FALSE(stored("duria_password"));
}

TEST_F(DuriaClientIntegrationTest, FailuresBeforeAnAnswerByKind)
{
    DuriaClientOptions o = options();
    // Keeps the wait on the stalling listener below short.
    o.requestTimeout = std::chrono::milliseconds(300);

    fakes::RawListener stall(listenerMode(fakes::RawListenerMode::stall));
    ASSERT_TRUE(stall.listen());
    o.baseUrl = stall.url(QStringLiteral("http"), QStringLiteral("/api")).toString();
    // The diagnostic call needs no login, so these failures come from the connection and not from
    // a missing token.
    auto result = await(DuriaClient(o).checkDiagnostic());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failureKind, QStringLiteral("timeout"));
    EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("Duria request timed out during service/diagnostic at http://127.0.0.1:")));
    // A status exists only when the server answered.
    EXPECT_FALSE(result.error().status);

    o.baseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(fakes::closedPort());
    result = await(DuriaClient(o).checkDiagnostic());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failureKind, QStringLiteral("connection_refused"));
    EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("Duria connection was refused during service/diagnostic")));
    EXPECT_FALSE(result.error().message.contains(QStringLiteral("OS error")));
    // A refused connection never carried the request, so the server cannot have acted on it.
    EXPECT_FALSE(result.error().mayHaveArrived);

    // This connection is accepted and then closed without an answer, so it must be told apart from
    // a refused one.
    fakes::RawListener drop(listenerMode(fakes::RawListenerMode::closeImmediately));
    ASSERT_TRUE(drop.listen());
    o.baseUrl = drop.url(QStringLiteral("http"), QStringLiteral("/api")).toString();
    result = await(DuriaClient(o).checkDiagnostic());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failureKind, QStringLiteral("http_protocol"));

    fakes::RawListenerOptions tlsOptions = listenerMode(fakes::RawListenerMode::tls);
    // A failed TLS handshake has a kind of its own and must not be reported as a broken HTTP
    // answer.
    tlsOptions.tls = tlsFixtureIdentity(QStringLiteral("localhost"));
    fakes::RawListener tls(tlsOptions);
    ASSERT_TRUE(tls.listen());
    o.baseUrl = tls.url(QStringLiteral("https"), QStringLiteral("/api")).toString();
    result = await(DuriaClient(o).checkDiagnostic());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failureKind, QStringLiteral("tls_handshake"));

    // Reports arrive in the order of the failures above, so index 1 is the refused connection;
    // index 0 is the timeout.
    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports[1].tags.value(QStringLiteral("duria_failure_kind")), QStringLiteral("connection_refused"));
    EXPECT_EQ(reports[1].tags.value(QStringLiteral("duria_operation")), QStringLiteral("service/diagnostic"));
    EXPECT_EQ(reports[1].message, QStringLiteral("Duria service/diagnostic failed before a response: connection_refused"));
    EXPECT_TRUE(logs.contains(QStringLiteral("DuriaClient: request-failed operation=service/diagnostic method=GET endpoint=http://127.0.0.1:")));
}

TEST_F(DuriaClientIntegrationTest, RedirectIsAnAnswerNotFollowed)
{
    fakes::FakeBackend elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    // Replaces the fake's route with a redirect to a second server. Following it could carry the
    // access token to a host that was never checked, so the 302 is returned as the answer and the
    // second server must see no request.
    duria.server().addRoute("GET", QStringLiteral("/api/duria/get-practitioner"), [&](const fakes::RecordedRequest&) {
        fakes::FakeResponse response;
        response.status = 302;
        response.headers.append({"Location", elsewhere.httpBase().toEncoded() + "/steal"});
        return response;
    });
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    const auto response = await(client.send("GET", QStringLiteral("get-practitioner")));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 302);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(DuriaClientIntegrationTest, LookUpsReadTheirShapes)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));

    const auto practitioners = await(client.fetchPractitioners());
    ASSERT_TRUE(practitioners);
    ASSERT_EQ(practitioners->size(), 2u);
    EXPECT_EQ((*practitioners)[0], (DuriaPractitioner{QStringLiteral("11"), QStringLiteral("Dr. Eva Lind")}));
    EXPECT_EQ((*practitioners)[1], (DuriaPractitioner{QStringLiteral("7"), QStringLiteral("7")}));

    // An entry without a name uses its id as label, so ANA appears twice below. The entry without
    // an id and the bare number are skipped without failing the list, which leaves one topic. The
    // list is also wrapped in an object here, and that shape must be read as well.
    duria.setTopics(QJsonArray{QJsonObject{{"topic", "ANA"}}, QJsonObject{{"name", "no id"}}, QJsonValue(3)});
    duria.setTopicsAsObject(true);
    const auto topics = await(client.fetchPossibleTopics());
    ASSERT_TRUE(topics);
    ASSERT_EQ(topics->size(), 1u);
    EXPECT_EQ((*topics)[0], (DuriaTopic{QStringLiteral("ANA"), QStringLiteral("ANA")}));

    // The id holds a space and a slash, which must reach the server as %20 and %2F within one path
    // segment. The padded first name is trimmed on reading.
    duria.addPatient(QStringLiteral("a b/7"), QJsonObject{{"first_name", " Erika "}, {"last_name", "Muster"}, {"birth_date", "1985-03-12"}});
    const auto record = await(client.fetchMedicalRecord(QStringLiteral("a b/7")));
    ASSERT_TRUE(record);
    // Two layers: the outer one tells whether the request worked, the inner one whether it gave a
    // record.
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ(**record, (DuriaMedicalRecord{QStringLiteral("Erika"), QStringLiteral("Muster"), QStringLiteral("1985-03-12")}));
    EXPECT_EQ(duria.requests(QStringLiteral("get-medical-record")).last().target,
              QByteArray("/api/duria/get-medical-record/a%20b%2F7"));

    const auto missing = await(client.fetchMedicalRecord(QStringLiteral("nobody")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404);

    duria.setSearchResult(QJsonArray{QJsonObject{{"patient_id", "1"}}, QJsonValue("x")});
    // A bare plus in a query is often read as a space and a bare ampersand would start a new
    // parameter, so they must go out as %2B and %26.
    const auto found = await(client.searchPatients({{QStringLiteral("last_name"), QStringLiteral("Müller+Lüdenscheidt & Co")}}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
    EXPECT_EQ(duria.requests(QStringLiteral("structured-search-patients")).last().query,
              QByteArray("last_name=M%C3%BCller%2BL%C3%BCdenscheidt%20%26%20Co"));
}

TEST_F(DuriaClientIntegrationTest, UnparsableAndWrongShapedBodies)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    duria.server().addRoute("GET", QStringLiteral("/api/duria/possible-topics"), [](const fakes::RecordedRequest&) {
        // The length is given because the data starts with a zero byte; without it QByteArray
        // would stop there and the body would be empty.
        return fakes::FakeResponse::text(200, QByteArray("\x00\x01<binary>", 10), "application/octet-stream");
    });
    const auto garbage = await(client.fetchPossibleTopics());
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message.startsWith(QStringLiteral("Duria possible-topics failed: ")));

    duria.server().addRoute("GET", QStringLiteral("/api/duria/get-practitioner"), [](const fakes::RecordedRequest&) {
        // Valid JSON of the wrong type gives an empty list and not an error, unlike the unparsable
        // body above.
        return fakes::FakeResponse::json(200, QByteArray(R"("just text")"));
    });
    const auto shaped = await(client.fetchPractitioners());
    ASSERT_TRUE(shaped);
    EXPECT_TRUE(shaped->empty());

    // Login is stricter than the look-ups: without an object there are no tokens to read, so
    // status 200 alone does not make it succeed.
    duria.server().addRoute("POST", QStringLiteral("/api/duria/login"), [](const fakes::RecordedRequest&) {
        return fakes::FakeResponse::json(200, QByteArray(R"(["token"])"));
    });
    const auto login = await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim")));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, QStringLiteral("Duria response was not a JSON object."));
}

TEST_F(DuriaClientIntegrationTest, HugeBodyIsRefusedBounded)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    duria.server().addRoute("GET", QStringLiteral("/api/duria/possible-topics"), [](const fakes::RecordedRequest&) {
        // Nine MiB of blanks would fail as JSON anyway, so the check on the failure kind is what
        // shows that the size limit stopped it.
        return fakes::FakeResponse::json(200, QByteArray(9 * 1024 * 1024, ' '));
    });
    const auto result = await(client.fetchPossibleTopics());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failureKind, QStringLiteral("body_too_large"));
}

TEST_F(DuriaClientIntegrationTest, SecretsNeverReachTheLog)
{
    DuriaClient client(options());
    ASSERT_TRUE(await(client.login(QStringLiteral("praxis"), QStringLiteral("geheim"))));
    // Walks through a successful refresh first, then a failed refresh followed by a failed login,
    // so that the log lines of both outcomes are there to search.
    duria.expireTokens();
    ASSERT_TRUE(await(client.fetchPossibleTopics()));
    duria.setRefreshStatus(401);
    duria.setLoginStatus(400);
    duria.expireTokens();
    (void)await(client.fetchPossibleTopics());
    // The Basic credentials are listed in Base64 too, since a search for the plain password would
    // miss them in that form.
    const QStringList secrets = {QStringLiteral("geheim"), QStringLiteral("acc-1-7f3a9c"), QStringLiteral("ref-1-b81e4d"),
                                 QStringLiteral("acc-2-7f3a9c"), QStringLiteral("ref-2-b81e4d"),
                                 QString::fromLatin1(QByteArray("praxis:geheim").toBase64())};
    // Without this check an empty log would pass the loops below and prove nothing.
    ASSERT_FALSE(logs.lines().isEmpty());
    for (const QString& line : logs.lines()) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
    for (const HandledErrorReport& report : reports) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(report.message.contains(secret)) << report.message.toStdString();
    }
}

}  // namespace
