#include "fakes/fake_supabase.h"
#include "fakes/raw_listener.h"
#include "platform/app_error_mapping.h"
#include "platform/http_client.h"
#include "platform/secure_store.h"
#include "platform/supabase/supabase_client.h"
#include "platform/websocket_connector.h"
#include "support/test_support.h"
#include "ui/error_messages.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nuvra;

namespace {

// Every message the mapping can give, each with a text that names it.
constexpr TranslationEntry kMessages[] = {
    {"error.duplicate", "Doppelt", "Doublon", "Duplicate"},
    {"error.permission", "Keine Berechtigung", "Pas d'autorisation", "No permission"},
    {"error.networkUnavailable", "Kein Netz", "Pas de réseau", "No network"},
    {"error.timeout", "Zeitüberschreitung", "Délai dépassé", "Timed out"},
    {"error.server", "Serverfehler", "Erreur serveur", "Server error"},
    {"error.save", "Speichern fehlgeschlagen", "Échec de l'enregistrement", "Saving failed"},
    {"error.sessionExpired", "Sitzung abgelaufen", "Session expirée", "Session expired"},
    {"error.authentication", "Anmeldefehler", "Erreur d'authentification", "Authentication error"},
    {"error.unexpected", "Unerwartet", "Inattendu", "Unexpected"},
    {"auth.invalidCredentials", "Falsche Zugangsdaten", "Identifiants incorrects", "Wrong credentials"},
    {"auth.passwordLeaked", "Passwort geleakt", "Mot de passe divulgué", "Password leaked"},
    {"auth.passwordMinLength", "Zu kurz", "Trop court", "Too short"},
    {"auth.passwordNeedsMoreVariety", "Mehr Vielfalt", "Plus de variété", "More variety"},
    {"auth.passwordTooWeak", "Zu schwach", "Trop faible", "Too weak"},
};

class ErrorMessageTest : public ::testing::Test {
protected:
    TranslationTable table{kMessages};
    AppTranslator en{QStringLiteral("en"), &table};
};

TEST_F(ErrorMessageTest, EachErrorGivesItsSentence)
{
    struct Row {
        const char* name;
        AppError error;
        const char* expected;
    };
    const Row rows[] = {
        {"unique violation", AppError::database("23505", "duplicate key value"), "Duplicate"},
        {"unique violation mentioning the network", AppError::database("23505", "network connection lost"),
         "Duplicate"},
        {"insufficient privilege", AppError::database("42501", "permission denied for table"), "No permission"},
        {"connection exception", AppError::database("08000", "x"), "No network"},
        {"connection does not exist", AppError::database("08003", "x"), "No network"},
        {"connection failure", AppError::database("08006", "x"), "No network"},
        {"other code, network in message", AppError::database("XX000", "Network is unreachable"), "No network"},
        {"other code, connection in message", AppError::database("57P01", "terminating CONNECTION"), "No network"},
        {"other code", AppError::database("PGRST116", "JSON object requested, multiple rows"), "Saving failed (PGRST116)"},
        {"no code", AppError::database("", "something"), "Saving failed"},
        {"weak: length and pwned", AppError::weakPassword("weak", {"length", "pwned"}, "422"), "Password leaked"},
        {"weak: length", AppError::weakPassword("weak", {"length"}), "Too short"},
        {"weak: characters", AppError::weakPassword("weak", {"characters"}), "More variety"},
        {"weak: no reasons", AppError::weakPassword("weak", {}), "Too weak"},
        {"weak: unknown reason", AppError::weakPassword("weak", {"entropy"}), "Too weak"},
        {"invalid credentials", AppError::authentication("Invalid login", "400", "invalid_credentials"),
         "Wrong credentials"},
        {"invalid credentials without status", AppError::authentication("x", std::nullopt, "invalid_credentials"),
         "Wrong credentials"},
        {"401", AppError::authentication("jwt expired", "401"), "Session expired"},
        {"403", AppError::authentication("forbidden", "403"), "No permission"},
        {"400", AppError::authentication("bad", "400"), "Wrong credentials"},
        {"429", AppError::authentication("rate limited", "429", "over_request_rate_limit"), "Authentication error"},
        {"no status", AppError::authentication("x"), "Authentication error"},
        {"socket", AppError::socket("Connection refused"), "No network"},
        {"timeout", AppError::timeout("timeout after 5s"), "Timed out"},
        {"http protocol", AppError::httpProtocol("bad header"), "Server error"},
        {"exception: connection refused", AppError::exception("Connection refused"), "No network"},
        {"exception: internet", AppError::exception("No Internet"), "No network"},
        {"exception: timeout", AppError::exception("Operation TIMEOUT"), "Timed out"},
        {"exception: permission", AppError::exception("Permission denied"), "No permission"},
        {"exception: unauthorized", AppError::exception("Unauthorized"), "No permission"},
        {"exception: duplicate", AppError::exception("duplicate entry"), "Duplicate"},
        {"exception: unique", AppError::exception("UNIQUE constraint"), "Duplicate"},
        {"exception: network before timeout", AppError::exception("network timeout"), "No network"},
        {"exception: other", AppError::exception("disk full"), "Unexpected"},
        {"programming error saying connection", AppError::programming("Connection refused"), "Unexpected"},
        {"default error", AppError{}, "Unexpected"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(errorMessageFor(en, row.error), QString::fromUtf8(row.expected)) << row.name;
    }
}

TEST_F(ErrorMessageTest, OneErrorInThreeLanguages)
{
    const AppError error = AppError::database("PGRST204", "column not found");
    EXPECT_EQ(errorMessageFor(AppTranslator("de", &table), error), "Speichern fehlgeschlagen (PGRST204)");
    EXPECT_EQ(errorMessageFor(AppTranslator("fr", &table), error), "Échec de l'enregistrement (PGRST204)");
    EXPECT_EQ(errorMessageFor(AppTranslator("en", &table), error), "Saving failed (PGRST204)");
}

TEST_F(ErrorMessageTest, CaughtExceptionsAreExpectedOrProgrammingErrors)
{
    EXPECT_EQ(errorMessageFor(en, appErrorFrom(std::runtime_error("connection refused"))), "No network");
    EXPECT_EQ(errorMessageFor(en, appErrorFrom(std::logic_error("connection refused"))), "Unexpected");
    EXPECT_EQ(appErrorFrom(std::range_error("x")).kind, AppErrorKind::exception);  // derives from runtime_error
    EXPECT_EQ(appErrorFrom(std::out_of_range("x")).kind, AppErrorKind::programming);
    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(appErrorFromCurrentException().kind, AppErrorKind::programming);
    }
    try {
        throw std::runtime_error("timeout");
    } catch (...) {
        EXPECT_EQ(errorMessageFor(en, appErrorFromCurrentException()), "Timed out");
    }
}

TEST_F(ErrorMessageTest, WithoutAContextTheMessageIsGerman)
{
    // No container: German, from the built-in table.
    const QString message = errorMessageFor(static_cast<const QObject*>(nullptr), AppError{});
    EXPECT_EQ(message, AppTranslator(QStringLiteral("de")).translate("error.unexpected"));
    auto* widget = new QObject;
    QPointer<QObject> gone(widget);
    delete widget;
    EXPECT_EQ(errorMessageFor(gone.data(), AppError::timeout("x")),
              AppTranslator(QStringLiteral("de")).translate("error.timeout"));
}

TEST(AppErrorMappingTest, EveryNetworkErrorHasAKind)
{
    const QMetaEnum values = QMetaEnum::fromType<QNetworkReply::NetworkError>();
    ASSERT_GT(values.keyCount(), 30);
    for (int i = 0; i < values.keyCount(); ++i) {
        const auto error = static_cast<QNetworkReply::NetworkError>(values.value(i));
        const AppErrorKind kind = appErrorKindFor(error);
        if (error == QNetworkReply::NoError) {
            EXPECT_EQ(kind, AppErrorKind::programming);
        } else {
            EXPECT_TRUE(kind == AppErrorKind::socket || kind == AppErrorKind::timeout ||
                        kind == AppErrorKind::httpProtocol)
                << values.key(i);
        }
    }
    struct Row {
        QNetworkReply::NetworkError error;
        AppErrorKind kind;
    };
    for (const Row row : {Row{QNetworkReply::ConnectionRefusedError, AppErrorKind::socket},
                          Row{QNetworkReply::HostNotFoundError, AppErrorKind::socket},
                          Row{QNetworkReply::SslHandshakeFailedError, AppErrorKind::socket},
                          Row{QNetworkReply::TimeoutError, AppErrorKind::timeout},
                          Row{QNetworkReply::OperationCanceledError, AppErrorKind::timeout},
                          Row{QNetworkReply::ProxyTimeoutError, AppErrorKind::timeout},
                          Row{QNetworkReply::ProtocolFailure, AppErrorKind::httpProtocol},
                          Row{QNetworkReply::InternalServerError, AppErrorKind::httpProtocol}}) {
        EXPECT_EQ(appErrorKindFor(row.error), row.kind) << int(row.error);
    }
}

TEST(AppErrorMappingTest, EverySocketErrorHasAKind)
{
    const QMetaEnum values = QMetaEnum::fromType<QAbstractSocket::SocketError>();
    ASSERT_GT(values.keyCount(), 20);
    for (int i = 0; i < values.keyCount(); ++i) {
        const auto error = static_cast<QAbstractSocket::SocketError>(values.value(i));
        const bool isTimeout =
            error == QAbstractSocket::SocketTimeoutError || error == QAbstractSocket::ProxyConnectionTimeoutError;
        EXPECT_EQ(appErrorKindFor(error), isTimeout ? AppErrorKind::timeout : AppErrorKind::socket) << values.key(i);
    }
}

TEST(AppErrorMappingTest, ClientErrorsBecomeOneKind)
{
    EXPECT_EQ(appErrorFrom(HttpError{HttpErrorKind::timeout, "t"}), AppError::timeout("t"));
    EXPECT_EQ(appErrorFrom(HttpError{HttpErrorKind::network, "n"}), AppError::socket("n"));
    EXPECT_EQ(appErrorFrom(HttpError{HttpErrorKind::tls, "s"}).kind, AppErrorKind::socket);
    EXPECT_EQ(appErrorFrom(HttpError{HttpErrorKind::proxy, "p"}).kind, AppErrorKind::socket);
    EXPECT_EQ(appErrorFrom(HttpError{HttpErrorKind::cancelled, "c"}).kind, AppErrorKind::exception);
    EXPECT_EQ(appErrorFrom(HttpError{HttpErrorKind::other, "o"}), AppError::httpProtocol("o"));

    EXPECT_EQ(appErrorFrom(WebSocketFailure{WebSocketFailureKind::timeout, "t"}).kind, AppErrorKind::timeout);
    EXPECT_EQ(appErrorFrom(WebSocketFailure{WebSocketFailureKind::socket, "s"}).kind, AppErrorKind::socket);
    EXPECT_EQ(appErrorFrom(WebSocketFailure{WebSocketFailureKind::upgradeRefused, "u"}).kind,
              AppErrorKind::httpProtocol);
    EXPECT_EQ(appErrorFrom(WebSocketFailure{WebSocketFailureKind::other, "o", {}, "SocketTimeoutError"}).kind,
              AppErrorKind::timeout);
    EXPECT_EQ(appErrorFrom(WebSocketFailure{WebSocketFailureKind::other, "o", {}, "NoSuchError"}).kind,
              AppErrorKind::socket);
}

// The sentences a page shows when the real HTTP client fails against a peer on loopback.
class ErrorMessageIntegrationTest : public ::testing::Test {
protected:
    QString messageFor(HttpRequest request)
    {
        HttpClient client;
        const HttpResult result = test::await(client.send(std::move(request)));
        if (result) {
            return QStringLiteral("answered %1").arg(result->status);
        }
        return errorMessageFor(en, appErrorFrom(result.error()));
    }

    TranslationTable table{kMessages};
    AppTranslator en{QStringLiteral("en"), &table};
};

TEST_F(ErrorMessageIntegrationTest, ClosedPortGivesTheNetworkMessage)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there now
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/rest/v1/patients").arg(port));
    request.timeout = std::chrono::seconds(5);
    EXPECT_EQ(messageFor(request), "No network");
}

TEST_F(ErrorMessageIntegrationTest, SilentPeerGivesTheTimeoutMessage)
{
    QTcpServer silent;  // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(silent.serverPort()));
    request.timeout = std::chrono::milliseconds(200);
    EXPECT_EQ(messageFor(request), "Timed out");
}

// Qt's HTTP reader takes bytes that are no HTTP answer for a connection that broke.
TEST_F(ErrorMessageIntegrationTest, GarbageAnswerGivesTheNetworkMessage)
{
    fakes::RawListenerOptions options;
    options.mode = fakes::RawListenerMode::trickle;
    options.trickleInterval = std::chrono::milliseconds(1);
    options.response = "SMTP ready\r\nthis is no HTTP\r\n\r\n";
    options.closeAfterResponse = true;
    fakes::RawListener garbage(options);
    ASSERT_TRUE(garbage.listen()) << garbage.errorString().toStdString();
    HttpRequest request;
    request.url = garbage.url(QStringLiteral("http"), QStringLiteral("/"));
    request.timeout = std::chrono::seconds(5);
    EXPECT_EQ(messageFor(request), "No network");
    EXPECT_GT(garbage.bytesSent(), 0);
}

class ErrorMessageWebSocketIntegrationTest : public ErrorMessageIntegrationTest {
protected:
    QString messageFor(const QUrl& url, std::chrono::milliseconds limit)
    {
        WebSocketConnector connector;
        WebSocketConnectRequest request;
        request.url = url;
        request.connectTimeout = limit;
        const WebSocketConnectResult result = test::await(connector.connect(std::move(request)));
        if (result) {
            return QStringLiteral("connected");
        }
        return errorMessageFor(en, appErrorFrom(result.error()));
    }
};

TEST_F(ErrorMessageWebSocketIntegrationTest, FailedConnectionsGiveTheirSentences)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    EXPECT_EQ(messageFor(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort)), std::chrono::seconds(5)),
              "No network");

    fakes::RawListener silent(fakes::RawListenerOptions{.mode = fakes::RawListenerMode::stall});
    ASSERT_TRUE(silent.listen());
    EXPECT_EQ(messageFor(silent.url(QStringLiteral("ws"), QStringLiteral("/ws")), std::chrono::milliseconds(200)),
              "Timed out");

    fakes::RawListener refusing(fakes::RawListenerOptions{.mode = fakes::RawListenerMode::refuseUpgrade});
    ASSERT_TRUE(refusing.listen());
    EXPECT_EQ(messageFor(refusing.url(QStringLiteral("ws"), QStringLiteral("/ws")), std::chrono::seconds(5)),
              "Server error");
}

// The hosted auth and tables, with the bodies the services send, through the real client.
class ErrorMessageSupabaseIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        userId = fake.addUser(kEmail, kPassword);
        SupabaseOptions options;
        options.url = fake.baseUrl();
        options.anonKey = fake.anonKey();
        options.autoRefresh = false;
        options.requestTimeout = std::chrono::seconds(3);
        client = std::make_unique<SupabaseClient>(http, store, options);
    }

    template <typename T>
    QString messageOf(const SupabaseResult<T>& result)
    {
        if (result.has_value()) {
            return QStringLiteral("no error");
        }
        return errorMessageFor(en, result.error());
    }

    void signIn()
    {
        const auto signedIn = test::await(client->auth().signInWithPassword(kEmail, kPassword));
        ASSERT_TRUE(signedIn.has_value()) << signedIn.error().toString().toStdString();
    }

    void failNext(const QByteArray& method, const QString& path, int status, const QByteArray& body)
    {
        fakes::SupabaseFault fault;
        fault.method = method;
        fault.pathPrefix = path;
        fault.status = status;
        fault.body = body;
        fake.addFault(fault);
    }

    const QString kEmail = QStringLiteral("praxis@example.org");
    const QString kPassword = QStringLiteral("Sprechstunde-2024!");
    fakes::FakeSupabase fake;
    HttpClient http;
    InMemorySecureStore store;
    std::unique_ptr<SupabaseClient> client;
    QString userId;
    TranslationTable table{kMessages};
    AppTranslator en{QStringLiteral("en"), &table};
};

TEST_F(ErrorMessageSupabaseIntegrationTest, AuthErrorsGiveTheirSentences)
{
    EXPECT_EQ(messageOf(test::await(client->auth().signInWithPassword(kEmail, QStringLiteral("falsch")))),
              "Wrong credentials");

    fake.setMinPasswordLength(12);
    fake.setLeakedPasswords({QStringLiteral("passwort")});
    EXPECT_EQ(messageOf(test::await(client->auth().signUp(QStringLiteral("neu@example.org"), QStringLiteral("passwort"),
                                                          {}))),
              "Password leaked");
    EXPECT_EQ(messageOf(test::await(client->auth().signUp(QStringLiteral("neu@example.org"), QStringLiteral("kurz1"),
                                                          {}))),
              "Too short");

    failNext("POST", "/auth/v1/token", 429,
             R"({"code":429,"error_code":"over_request_rate_limit","msg":"Request rate limit reached"})");
    EXPECT_EQ(messageOf(test::await(client->auth().signInWithPassword(kEmail, kPassword))), "Authentication error");

    signIn();
    failNext("GET", "/auth/v1/user", 401,
             R"({"code":401,"error_code":"bad_jwt","msg":"invalid JWT: unable to parse or verify signature"})");
    EXPECT_EQ(messageOf(test::await(client->auth().getUser())), "Session expired");
    failNext("GET", "/auth/v1/user", 403,
             R"({"code":403,"error_code":"insufficient_aal","msg":"AAL2 session is required"})");
    EXPECT_EQ(messageOf(test::await(client->auth().getUser())), "No permission");
}

TEST_F(ErrorMessageSupabaseIntegrationTest, TableErrorsGiveTheirSentences)
{
    signIn();
    fake.setRows(QStringLiteral("patients"),
                 QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("p-1")}, {QStringLiteral("user_id"), userId}}});
    const auto patients = [this] { return client->from(QStringLiteral("patients")); };

    const QJsonObject again{{QStringLiteral("id"), QStringLiteral("p-1")}, {QStringLiteral("user_id"), userId}};
    EXPECT_EQ(messageOf(test::await(patients().insert(again).execute())), "Duplicate");

    const QJsonObject foreign{{QStringLiteral("id"), QStringLiteral("p-2")}, {QStringLiteral("user_id"), "someone-else"}};
    EXPECT_EQ(messageOf(test::await(patients().insert(foreign).execute())), "No permission");

    EXPECT_EQ(messageOf(test::await(patients().select().eq(QStringLiteral("id"), QStringLiteral("p-9")).single())),
              "Saving failed (PGRST116)");

    fakes::SupabaseFault garbage;
    garbage.method = "GET";
    garbage.pathPrefix = QStringLiteral("/rest/v1/patients");
    garbage.malformedJson = true;
    fake.addFault(garbage);
    EXPECT_EQ(messageOf(test::await(patients().select().execute())), "Server error");

    fakes::SupabaseFault cut;
    cut.method = "GET";
    cut.pathPrefix = QStringLiteral("/rest/v1/patients");
    cut.cut = true;
    cut.times = -1;  // Qt sends a read again once when the connection drops
    fake.addFault(cut);
    EXPECT_EQ(messageOf(test::await(patients().select().execute())), "No network");
    fake.clearFaults();
}

}  // namespace
