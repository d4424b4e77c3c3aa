/*
 * Talks to the Duria REST service: it builds the URL, attaches identification and token headers,
 * sends the request and turns the answer into typed results or a DuriaClientError. Data calls run
 * through doSend, which makes sure a token exists, calls attempt, and on a 401 renews the sign-in
 * and repeats the request once; login, refresh and the diagnostic go straight to transport. Tokens
 * and credentials live in the secure store, while token age, the running sign-in and the last
 * sign-in error live in the shared Core. Transport reports only failures without a usable response
 * as errors, so whoever receives a response must still check isSuccess.
 */
#include "pvs_api/duria_client.h"

#include "accounts/secure_value_store.h"
#include "integration/api_integration_configuration.h"
#include "integration/automation_mode.h"
#include "integration/automation_mode_preferences.h"
#include "platform/handled_error_reporter.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/shared_task.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>

namespace nuvra {

namespace {

// These names are the entries in the secure store. Changing one leaves values saved under the old
// name unreachable, so users would have to sign in again.
constexpr const char* kUsernameKey = "duria_username";
constexpr const char* kPasswordKey = "duria_password";
constexpr const char* kAccessTokenKey = "duria_access_token";
constexpr const char* kRefreshTokenKey = "duria_refresh_token";

// Counted in QString units; responseSummary appends its ellipsis on top, so a shortened summary is
// 161 units long.
constexpr int kSummaryLength = 160;

// A failed read, a missing entry and an empty value all come back as nullopt, so callers cannot
// tell them apart; only the failed read leaves a log line. With trim set, a value made of blanks
// counts as empty as well.
QCoro::Task<std::optional<QString>> readEntry(const char* key, bool trim)
{
    const auto read = co_await SecureValueStore::read(QLatin1String(key));
    if (!read) {
        log(QStringLiteral("DuriaClient: could not read %1 from the secure store: %2")
                .arg(QLatin1String(key), toString(read.error().kind)));
        co_return std::nullopt;
    }
    if (!read->has_value())
        co_return std::nullopt;
    const QString value = trim ? (**read).trimmed() : **read;
    if (value.isEmpty())
        co_return std::nullopt;
    co_return value;
}

// The log line on failure names the key and the error kind but not the value, since the value may
// be a password or a token.
QCoro::Task<bool> writeEntry(const char* key, QString value)
{
    const auto written = co_await SecureValueStore::write(QLatin1String(key), std::move(value));
    if (!written) {
        log(QStringLiteral("DuriaClient: could not write %1 to the secure store: %2")
                .arg(QLatin1String(key), toString(written.error().kind)));
        co_return false;
    }
    co_return true;
}

// Servers may echo what was sent, so known secrets are blanked before a body excerpt goes into a
// message. The length check keeps an empty secret out, which replace would match between all
// characters, and keeps one- or two-character values from shredding unrelated words.
QString maskSecrets(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (secret.size() >= 3)
            text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

bool isLoopbackName(QString host)
{
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

bool isPrivateNetworkHost(QString host)
{
    host = host.trimmed().toLower();
    if (host.endsWith(QLatin1String(".local")))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        // At most three digits per part also keeps toInt from overflowing, so the check against
        // 255 sees the real number.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        octets[i] = part.toInt();
        if (octets[i] > 255)
            return false;
    }
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168) || (octets[0] == 169 && octets[1] == 254);
}

// The first key that is present and not null decides, even when its text is blank. With
// {"access_token": " ", "token": "abc"} the result is nullopt, because the blank first match ends
// the search.
std::optional<QString> firstToken(const json::Object& object, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const json::Value* value = object.find(QLatin1String(key));
        if (value == nullptr || value->isNull())
            continue;
        const QString text = json::textOf(*value).trimmed();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    return std::nullopt;
}

// The Windows-1252 bytes 0x80-0x9F by code point.
std::optional<char> windows1252Byte(char32_t cp)
{
    // Code points 0x80 to 0x9F themselves are not in the table, nor are they passed through below,
    // so U+0081 yields nullopt, while the euro sign U+20AC yields byte 0x80.
    static const std::pair<char32_t, unsigned char> table[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
    // ASCII and 0xA0 to 0xFF have the same number in Windows-1252 as in Unicode, so they need no
    // table row.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return char(cp);
    for (const auto& [point, byte] : table) {
        if (point == cp)
            return char(byte);
    }
    return std::nullopt;
}

// The outcome travels in ok because the fallback is an ordinary default value, which by itself
// does not show that parsing failed.
json::Value parseOrNull(const QByteArray& body, bool* ok)
{
    const auto parsed = json::parse(body);
    *ok = parsed.has_value();
    return parsed ? *parsed : json::Value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Credential store

QStringList DuriaCredentialStore::keys()
{
    return {QString::fromLatin1(kUsernameKey), QString::fromLatin1(kPasswordKey), QString::fromLatin1(kAccessTokenKey),
            QString::fromLatin1(kRefreshTokenKey)};
}

// The username and both tokens are trimmed on the way in and again on the way out, so a pasted
// line break does no harm. The password is left untouched in both directions because blanks may
// belong to it.
QCoro::Task<bool> DuriaCredentialStore::saveUsername(QString value)
{
    return writeEntry(kUsernameKey, value.trimmed());
}
QCoro::Task<bool> DuriaCredentialStore::savePassword(QString value)
{
    return writeEntry(kPasswordKey, std::move(value));
}
QCoro::Task<bool> DuriaCredentialStore::saveAccessToken(QString value)
{
    return writeEntry(kAccessTokenKey, value.trimmed());
}
QCoro::Task<bool> DuriaCredentialStore::saveRefreshToken(QString value)
{
    return writeEntry(kRefreshTokenKey, value.trimmed());
}
QCoro::Task<std::optional<QString>> DuriaCredentialStore::readUsername()
{
    return readEntry(kUsernameKey, true);
}
QCoro::Task<std::optional<QString>> DuriaCredentialStore::readPassword()
{
    return readEntry(kPasswordKey, false);
}
QCoro::Task<std::optional<QString>> DuriaCredentialStore::readAccessToken()
{
    return readEntry(kAccessTokenKey, true);
}
QCoro::Task<std::optional<QString>> DuriaCredentialStore::readRefreshToken()
{
    return readEntry(kRefreshTokenKey, true);
}
// Both parts or nothing: doReauthenticate takes nullopt to mean that a login without the user is
// impossible.
QCoro::Task<std::optional<DuriaCredentials>> DuriaCredentialStore::readCredentials()
{
    const std::optional<QString> username = co_await readUsername();
    const std::optional<QString> password = co_await readPassword();
    if (!username || !password)
        co_return std::nullopt;
    co_return DuriaCredentials{*username, *password};
}

// ---------------------------------------------------------------------------------------------
// Static helpers

DuriaClientOptions DuriaClientOptions::fromSettings(const DuriaConnectionSettings& settings,
                                                    std::chrono::milliseconds timeout)
{
    // Only the fields set here come from the settings; the clock and the token lifetime keep the
    // defaults of DuriaClientOptions. The application id and practice are copied as typed and
    // trimmed later, when identificationHeaders builds the headers.
    DuriaClientOptions options;
    options.baseUrl = settings.baseUrl.trimmed();
    options.applicationId = settings.applicationId;
    options.praxis = settings.praxis;
    options.allowInsecureTransport = settings.allowInsecureTransport;
    options.textEncoding = settings.encoding();
    options.requestTimeout = timeout;
    return options;
}

QString DuriaClient::authorityOf(const QUrl& url)
{
    const QString scheme = url.scheme();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    QString host = url.host();
    // host() returns an IPv6 address without brackets; without them its colons would run into the
    // port, as in "::1:80" instead of "[::1]:80".
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

// https passes for any host. Plain http passes for loopback and private network hosts, and for
// other hosts only with the opt-in. Any other scheme is refused, and the opt-in does not change
// that; so is a URL without a host.
bool DuriaClient::isTrustedEndpoint(const QUrl& url, bool allowInsecureTransport)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || url.host().isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    return isLoopbackName(url.host()) || isPrivateNetworkHost(url.host()) || allowInsecureTransport;
}

// Writes the JSON once as text and then converts it to the bytes of the chosen encoding. The
// content type that attempt sends is derived from the same option, so the two have to change
// together.
QByteArray DuriaClient::encodeBody(DuriaTextEncoding encoding, const json::Object& body)
{
    const QString text = QString::fromUtf8(json::write(body).value_or(QByteArray("{}")));
    QByteArray out;
    out.reserve(text.size());
    switch (encoding) {
    case DuriaTextEncoding::utf8AsLatin1:
    case DuriaTextEncoding::asciiEscaped:
        for (const QChar unit : text) {
            if (unit.unicode() <= 127)
                out.append(char(unit.unicode()));
            else
                out.append(QStringLiteral("\\u%1").arg(unit.unicode(), 4, 16, QLatin1Char('0')).toLatin1());
        }
        break;
    case DuriaTextEncoding::latin1:
    case DuriaTextEncoding::windows1252:
        // Walks whole code points rather than QChar units, so an emoji turns into one question
        // mark instead of two. The euro sign becomes '?' in Latin-1 but byte 0x80 in Windows-1252.
        for (const char32_t cp : text.toUcs4()) {
            if (encoding == DuriaTextEncoding::latin1)
                out.append(cp <= 0xFF ? char(cp) : '?');
            else
                out.append(windows1252Byte(cp).value_or('?'));
        }
        break;
    }
    return out;
}

// Reduces a path to a fixed label for logs, errors and report tags. "get-medical-record/4711"
// becomes "get-medical-record", which keeps the patient id out of them; a path not listed becomes
// "unknown", so a new endpoint needs an entry here to be named.
QString DuriaClient::operationForPath(const QString& path)
{
    if (path == QLatin1String("get-medical-record") || path.startsWith(QLatin1String("get-medical-record/")))
        return QStringLiteral("get-medical-record");
    static const QStringList own = {QStringLiteral("login"),          QStringLiteral("refresh"),
                                    QStringLiteral("logout"),         QStringLiteral("revoke"),
                                    QStringLiteral("service/diagnostic"), QStringLiteral("write-casefile"),
                                    QStringLiteral("upload-document"), QStringLiteral("possible-topics"),
                                    QStringLiteral("get-practitioner"), QStringLiteral("structured-search-patients")};
    return own.contains(path) ? path : QStringLiteral("unknown");
}

// Condenses a body to one line for an error message. The title of an HTML page is preferred, since
// proxies and web servers tend to state the error there; a blank title falls through to the whole
// body. Nullopt means there is nothing worth quoting.
std::optional<QString> DuriaClient::responseSummary(const QString& body)
{
    if (body.isEmpty())
        return std::nullopt;
    // Titles may span several lines, hence the option that lets the dot match line breaks; the
    // lazy group stops at the first closing tag.
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch match = title.match(body); match.hasMatch()) {
        const QString text = match.captured(1).simplified();
        if (!text.isEmpty())
            return text.size() <= kSummaryLength ? text : text.left(kSummaryLength) + QStringLiteral("…");
    }
    const QString collapsed = body.simplified();
    if (collapsed.isEmpty())
        return std::nullopt;
    if (collapsed.size() <= kSummaryLength)
        return collapsed;
    return collapsed.left(kSummaryLength) + QStringLiteral("…");
}

// Maps an operating-system error number to a kind, a description and a hint. Each row accepts
// numbers from different platforms for the same failure, for example 111 on Linux and 10061 from
// Winsock for a refused connection. Without a code no row matches and the general text at the end
// applies.
DuriaSocketFailure DuriaClient::classifySocketFailure(std::optional<int> code)
{
    const auto is = [&](std::initializer_list<int> codes) {
        return code && std::find(codes.begin(), codes.end(), *code) != codes.end();
    };
    if (is({8, 11001}))
        return {QStringLiteral("host_not_found"), QStringLiteral("host lookup failed"),
                QStringLiteral("The configured host name could not be resolved. Check the host name or use the correct LAN address.")};
    if (is({13, 10013}))
        return {QStringLiteral("permission_denied"), QStringLiteral("connection was blocked"),
                QStringLiteral("Windows or a firewall blocked the socket. Allow the app and the configured Duria port.")};
    if (is({101, 113, 10051, 10065}))
        return {QStringLiteral("network_unreachable"), QStringLiteral("network was unreachable"),
                QStringLiteral("This computer has no route to the configured host. Check the LAN/VPN connection and host address.")};
    if (is({110, 10060}))
        return {QStringLiteral("socket_timeout"), QStringLiteral("connection attempt timed out"),
                QStringLiteral("The host did not answer. Check the LAN route, VPN, firewall, and saved port.")};
    if (is({111, 10061}))
        return {QStringLiteral("connection_refused"), QStringLiteral("connection was refused"),
                QStringLiteral("No service accepted the connection. Verify that the Duria REST service is running on the saved port.")};
    return {QStringLiteral("socket_failure"), QStringLiteral("socket connection failed"),
            QStringLiteral("Verify the saved host/port, that the Duria REST service is running, and that the firewall allows the port.")};
}

namespace {

// The network layer names the kind but no operating-system code: pick the row by kind.
std::optional<DuriaSocketFailure> socketFailureFor(PvsTransportFailureKind kind)
{
    // The numbers here serve as lookup keys into classifySocketFailure, whatever platform the
    // program runs on; they are not codes the system reported. Nullopt tells transport that the
    // kind is no socket failure, so it goes on to its next branch.
    switch (kind) {
    case PvsTransportFailureKind::connectionRefused:
        return DuriaClient::classifySocketFailure(111);
    case PvsTransportFailureKind::hostNotFound:
        return DuriaClient::classifySocketFailure(8);
    case PvsTransportFailureKind::socketTimeout:
        return DuriaClient::classifySocketFailure(110);
    case PvsTransportFailureKind::networkFailure:
        return DuriaClient::classifySocketFailure(std::nullopt);
    default:
        return std::nullopt;
    }
}

// An empty result means no hint; errorFromResponse then also leaves out the dash. The 5xx text
// says that this is no sign-in problem, so that users do not retype a correct password.
QString statusHint(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("Token ungültig/abgelaufen - bitte neu anmelden");
    case 403:
        return QStringLiteral("Application-Id prüfen (exakt + Großschreibung)");
    case 500:
    case 502:
    case 503:
    case 504:
        return QStringLiteral("Duria-Dienst auf dem Server nicht verfügbar - kein Anmeldeproblem; Praxis-IT bzw. Duria-Support informieren");
    default:
        return {};
    }
}

}  // namespace

// Joins prefix, status, body excerpt and hint, for example "Duria login failed (503): Service
// Unavailable - " followed by the hint for 503. The operation stays unset here; the sign-in code
// fills it in through withOperation.
DuriaClientError DuriaClient::errorFromResponse(const QString& prefix, const PvsHttpResponse& response, bool report,
                                                const QStringList& secrets)
{
    const QString head = prefix + QStringLiteral(" (") + QString::number(response.status) + QLatin1Char(')');
    QString message = head;
    if (const std::optional<QString> summary = responseSummary(QString::fromUtf8(response.body)))
        message += QStringLiteral(": ") + maskSecrets(*summary, secrets);
    if (const QString hint = statusHint(response.status); !hint.isEmpty())
        message += QStringLiteral(" - ") + hint;
    // The report gets the head alone, without the excerpt, because a response body may contain
    // patient data or echoed input.
    if (report)
        reportDuriaIssue(head, std::nullopt, response.status);
    DuriaClientError error;
    error.message = message;
    error.status = response.status;
    return error;
}

// Valid JSON of another shape, such as an array, is an error of its own, separate from text that
// does not parse. Login and refresh depend on this, since storeTokens needs an object to look up
// its keys.
DuriaResult<json::Object> DuriaClient::decodeJsonObject(const QString& body, const QString& operation)
{
    const auto parsed = json::parse(body.toUtf8());
    if (!parsed)
        return std::unexpected(wrapError(QStringLiteral("the response is not JSON (") + parsed.error().toString() + u')',
                                         operation));
    const json::Object* object = json::asObject(*parsed);
    if (object == nullptr) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria response was not a JSON object.");
        error.operation = operation;
        return std::unexpected(error);
    }
    return *object;
}

DuriaClientError DuriaClient::wrapError(const QString& error, const QString& operation)
{
    DuriaClientError wrapped;
    wrapped.message = QStringLiteral("Duria ") + operation + QStringLiteral(" failed: ") + error;
    wrapped.operation = operation;
    return wrapped;
}

// Keeps the same characters unescaped as JavaScript's encodeURIComponent. A slash is escaped, so
// an id "12/3" becomes "12%2F3" and stays one path segment.
QByteArray DuriaClient::encodeUriComponent(const QString& text)
{
    return QUrl::toPercentEncoding(text, "!~*'()");
}

// A tag is set only when its value is known, so an absent status tag means that no response was
// received or that the caller gave none.
void reportDuriaIssue(const QString& message, const std::optional<QString>& operation, std::optional<int> status,
                      const std::optional<QString>& failureKind)
{
    QMap<QString, QString> tags;
    if (operation)
        tags.insert(QStringLiteral("duria_operation"), *operation);
    if (status)
        tags.insert(QStringLiteral("duria_status"), QString::number(*status));
    if (failureKind)
        tags.insert(QStringLiteral("duria_failure_kind"), *failureKind);
    reportHandledError(QStringLiteral("duria"), message, tags);
}

// For utf8AsLatin1 every UTF-8 byte becomes a character of its own: "ä" is the bytes C3 A4 and
// turns into the two characters U+00C3 and U+00E4's second byte, U+00A4, which encodeBody then
// escapes. Applying it twice would garble the text. Other encodings return the text unchanged, as
// encodeBody does their conversion.
QString encodeDuriaText(DuriaTextEncoding encoding, const QString& text)
{
    if (encoding != DuriaTextEncoding::utf8AsLatin1)
        return text;
    return QString::fromLatin1(text.toUtf8());
}

// ---------------------------------------------------------------------------------------------
// The client

struct DuriaClient::Core {
    // The state the client's coroutines share. They hold it by shared_ptr, so it outlives the
    // client object while a request is still pending.
    DuriaClientOptions options;
    // Set when storeTokens has saved a token and kept in memory only. For a new client it is
    // empty, so a token found in the store counts as old.
    std::optional<QDateTime> tokenIssuedAt;
    // The sign-in in progress, if any; doEnsureLoggedIn lets later callers wait for it instead of
    // starting another.
    SharedTask<bool> pendingLogin;
    // Why the latest sign-in run went wrong. Cleared when a run starts, and still empty if nothing
    // was stored to sign in with. After a failed refresh it stays set even if the login that
    // follows succeeds, so read it only after a run that returned false.
    std::optional<DuriaClientError> lastAuthError;

    // Both the issue time and the later age check read this clock, so the age is a difference
    // between times from one source.
    QDateTime now() const { return options.clock ? options.clock() : QDateTime::currentDateTimeUtc(); }
};

namespace {

using Core = DuriaClient::Core;

DuriaResult<QUrl> joinPathOf(const Core& core, const QString& path)
{
    const QUrl base(core.options.baseUrl.trimmed(), QUrl::StrictMode);
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty() || !base.userInfo().isEmpty()) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria base URL is invalid.");
        return std::unexpected(error);
    }
    // Built from encoded text: a percent-encoded patient id must reach the server as it is.
    QByteArray basePath = base.path(QUrl::FullyEncoded).toLatin1();
    // Without this, a base ending in a slash would produce a double slash before the path.
    if (basePath.endsWith('/'))
        basePath.chop(1);
    // Paths are ours and already encoded (the record path encodes its id itself).
    const QByteArray encodedPath = path.toLatin1();
    // Query and fragment of the base are dropped too; otherwise the path would be appended behind
    // them and become part of the query.
    QUrl url = base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    url = QUrl::fromEncoded(url.toEncoded() + basePath + '/' + encodedPath, QUrl::StrictMode);
    if (!url.isValid()) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria base URL is invalid.");
        return std::unexpected(error);
    }
    return url;
}

// A blank setting leaves its header out entirely instead of sending it empty.
HttpHeaders identificationHeaders(const Core& core)
{
    HttpHeaders headers;
    if (const QString id = core.options.applicationId.trimmed(); !id.isEmpty())
        headers.append(std::pair<QByteArray, QByteArray>("X-applicationId", id.toUtf8()));
    if (const QString praxis = core.options.praxis.trimmed(); !praxis.isEmpty())
        headers.append(std::pair<QByteArray, QByteArray>("X-praxis", praxis.toUtf8()));
    return headers;
}

// Login, refresh and doSend call this before a header with a credential goes to transport. A new
// call that sends a token has to do the same, because transport itself does not check the
// endpoint.
DuriaResult<void> assertTrusted(const Core& core, const QUrl& url)
{
    if (DuriaClient::isTrustedEndpoint(url, core.options.allowInsecureTransport))
        return {};
    DuriaClientError error;
    error.message = QStringLiteral(
        "Refusing to send the Duria token over an untrusted endpoint (plain HTTP to a non-LAN host). Enable the "
        "insecure-transport opt-in only for a known vendor test system.");
    error.endpoint = DuriaClient::authorityOf(url);
    return std::unexpected(error);
}

// The report carries operation and kind, while the endpoint and the elapsed time go to the log
// only.
void logRequestFailure(qint64 elapsed, const QString& endpoint, const QString& kind, const QByteArray& method,
                       const QString& operation, std::optional<int> osError)
{
    reportDuriaIssue(QStringLiteral("Duria ") + operation + QStringLiteral(" failed before a response: ") + kind,
                     operation, std::nullopt, kind);
    log(QStringLiteral("DuriaClient: request-failed operation=%1 method=%2 endpoint=%3 kind=%4%5 elapsedMs=%6")
            .arg(operation, QString::fromLatin1(method), endpoint, kind,
                 osError ? QStringLiteral(" osError=%1").arg(*osError) : QString())
            .arg(elapsed));
}

// Sends one request, with logging and error texts, and does not retry. A response of any status,
// including 401 or 500, is returned as a value; the error branch means that no usable response was
// obtained. If both bodies are given, the text body wins.
QCoro::Task<DuriaResult<PvsHttpResponse>> transport(std::shared_ptr<Core> core, QByteArray method, QString operation,
                                                    QUrl url, HttpHeaders headers, std::optional<QString> textBody,
                                                    std::optional<QByteArray> byteBody)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QString endpoint = DuriaClient::authorityOf(url);
    const auto timeout = core->options.requestTimeout;
    log(QStringLiteral("DuriaClient: request-start operation=%1 method=%2 endpoint=%3 timeoutMs=%4")
            .arg(operation, QString::fromLatin1(method), endpoint)
            .arg(qint64(timeout.count())));

    PvsHttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    request.timeout = timeout;
    if (textBody) {
        request.body = textBody->toUtf8();
        bool typed = false;
        // Text bodies are sent as UTF-8, so the header has to say so: "application/json" becomes
        // "application/json; charset=utf-8". A charset the caller has already given is kept. Byte
        // bodies skip this because attempt has encoded them and chosen the matching type.
        for (auto& [name, value] : request.headers) {
            if (name.compare("Content-Type", Qt::CaseInsensitive) == 0) {
                typed = true;
                if (!value.contains("charset="))
                    value += "; charset=utf-8";
            }
        }
        if (!typed)
            request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/plain; charset=utf-8"));
    } else if (byteBody) {
        request.body = *byteBody;
    }

    const PvsHttpResult result = co_await sendPvsRequest(std::move(request));
    const qint64 elapsed = stopwatch.elapsed();
    if (result) {
        log(QStringLiteral("DuriaClient: request-complete operation=%1 method=%2 endpoint=%3 status=%4 elapsedMs=%5")
                .arg(operation, QString::fromLatin1(method), endpoint)
                .arg(result->status)
                .arg(elapsed));
        co_return *result;
    }

    const PvsTransportFailure& failure = result.error();
    DuriaClientError error;
    error.operation = operation;
    error.endpoint = endpoint;
    // Tells a caller that writes data whether the server may have processed the request although
    // the answer was lost; repeating such a write could create a duplicate entry.
    error.mayHaveArrived = failure.requestSent;
    QString kind;
    // Each branch sets a short kind for tags and failureKind and a longer message for people. The
    // limit is shown in whole seconds, rounded down, so 1500 ms reads as 1s.
    if (failure.kind == PvsTransportFailureKind::timeout) {
        kind = QStringLiteral("timeout");
        error.message = QStringLiteral("Duria request timed out during %1 at %2 after %3s. Verify the saved host/port, "
                                       "that the Duria REST service is running, and that the firewall allows the port.")
                            .arg(operation, endpoint)
                            .arg(qint64(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    } else if (failure.kind == PvsTransportFailureKind::tls) {
        kind = QStringLiteral("tls_handshake");
        error.message = QStringLiteral("Duria TLS handshake failed during %1 at %2. Check whether the URL should use "
                                       "http or https and whether the local certificate is trusted.")
                            .arg(operation, endpoint);
    } else if (const std::optional<DuriaSocketFailure> socket = socketFailureFor(failure.kind)) {
        kind = socket->kind;
        // No operating-system code reaches us through Qt, so none is quoted.
        error.message = QStringLiteral("Duria %1 during %2 at %3. %4").arg(socket->description, operation, endpoint, socket->hint);
    } else if (failure.kind == PvsTransportFailureKind::protocol || failure.kind == PvsTransportFailureKind::bodyTooLarge) {
        kind = failure.kind == PvsTransportFailureKind::protocol ? QStringLiteral("http_protocol")
                                                                 : QStringLiteral("body_too_large");
        error.message = QStringLiteral("Duria HTTP protocol failed during %1 at %2 before a response was received. "
                                       "Check the URL scheme and reverse proxy.")
                            .arg(operation, endpoint);
    } else {
        kind = QStringLiteral("http_client");
        error.message = QStringLiteral("Duria HTTP client failed during %1 at %2 before a response was received. "
                                       "Verify the saved URL, port, proxy, and firewall.")
                            .arg(operation, endpoint);
    }
    error.failureKind = kind;
    logRequestFailure(elapsed, endpoint, kind, method, operation, std::nullopt);
    co_return std::unexpected(error);
}

// Shared end of login and refresh: picks the tokens from the answer, saves them and notes the
// time. The key variants are tried in the listed order, so access_token comes before accessToken
// and token.
QCoro::Task<DuriaResult<void>> storeTokens(const json::Object& object, const QString& operation, bool afterLogin,
                                           std::shared_ptr<Core> core)
{
    const std::optional<QString> access = firstToken(object, {"access_token", "accessToken", "token"});
    const std::optional<QString> refresh = firstToken(object, {"refresh_token", "refreshToken"});
    if (!access) {
        DuriaClientError error;
        error.message = afterLogin ? QStringLiteral("Duria login returned no access token.")
                                   : QStringLiteral("Duria refresh returned no access token.");
        error.operation = operation;
        co_return std::unexpected(error);
    }
    bool stored = co_await DuriaCredentialStore::saveAccessToken(*access);
    // The save is awaited first and combined afterwards, so the refresh token is written even if
    // saving the access token failed. An answer without a refresh token leaves the stored one in
    // place.
    if (refresh)
        stored = (co_await DuriaCredentialStore::saveRefreshToken(*refresh)) && stored;
    if (!stored) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria %1 succeeded, but the token could not be kept in the secure store.").arg(operation);
        error.operation = operation;
        co_return std::unexpected(error);
    }
    // Set only after the writes succeeded, so a failed save does not make an old token look fresh.
    core->tokenIssuedAt = core->now();
    co_return DuriaResult<void>{};
}

// Signs in with user name and password over HTTP Basic, then saves the credentials and the tokens.
// Nothing is saved until the server has answered with success and a JSON object, so a mistyped
// password does not replace a working one.
QCoro::Task<DuriaResult<void>> doLogin(std::shared_ptr<Core> core, QString username, QString password)
{
    const QString operation = QStringLiteral("login");
    const DuriaResult<QUrl> url = joinPathOf(*core, operation);
    if (!url)
        co_return std::unexpected(url.error());
    if (auto trusted = assertTrusted(*core, *url); !trusted)
        co_return std::unexpected(trusted.error());
    HttpHeaders headers{{"Authorization", "Basic " + (username + QLatin1Char(':') + password).toUtf8().toBase64()},
                        {"Accept", "application/json"}};
    headers.append(identificationHeaders(*core));
    // An empty but present text body, unlike nullopt, makes transport add a text/plain content
    // type to this POST.
    const auto response = co_await transport(core, "POST", operation, *url, headers, QString(), std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    // The credentials are passed along so that errorFromResponse can mask them if the server
    // repeats them in its answer.
    if (!response->isSuccess())
        co_return std::unexpected(DuriaClient::errorFromResponse(QStringLiteral("Duria login failed"), *response, true,
                                                                 {password, username}));
    const auto object = DuriaClient::decodeJsonObject(response->text(), operation);
    if (!object)
        co_return std::unexpected(object.error());
    // Stored in this order: name, password, then the tokens.
    const bool kept = (co_await DuriaCredentialStore::saveUsername(username)) &&
                      (co_await DuriaCredentialStore::savePassword(password));
    // The password is written only if the user name was. If either write fails, the tokens just
    // received are not stored either, and the login counts as failed.
    if (!kept) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria login succeeded, but the credentials could not be kept in the secure store.");
        error.operation = operation;
        co_return std::unexpected(error);
    }
    co_return co_await storeTokens(*object, operation, true, core);
}

// Exchanges the stored refresh token for a new access token. Without a stored token it fails
// before any network traffic.
QCoro::Task<DuriaResult<void>> doRefresh(std::shared_ptr<Core> core)
{
    const QString operation = QStringLiteral("refresh");
    const std::optional<QString> token = co_await DuriaCredentialStore::readRefreshToken();
    if (!token) {
        DuriaClientError error;
        error.message = QStringLiteral("Duria refresh token unavailable.");
        error.operation = operation;
        co_return std::unexpected(error);
    }
    const DuriaResult<QUrl> url = joinPathOf(*core, operation);
    if (!url)
        co_return std::unexpected(url.error());
    if (auto trusted = assertTrusted(*core, *url); !trusted)
        co_return std::unexpected(trusted.error());
    HttpHeaders headers{{"Content-Type", "application/json"}};
    headers.append(identificationHeaders(*core));
    const QString body = QString::fromUtf8(*json::write(json::Object{{QStringLiteral("refresh_token"), *token}}));
    const auto response = co_await transport(core, "POST", operation, *url, headers, body, std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    // Not reported from here, because doReauthenticate can still recover with the stored login;
    // the refresh token is masked in the message.
    if (!response->isSuccess())
        co_return std::unexpected(
            DuriaClient::errorFromResponse(QStringLiteral("Duria token refresh failed"), *response, false, {*token}));
    const auto object = DuriaClient::decodeJsonObject(response->text(), operation);
    if (!object)
        co_return std::unexpected(object.error());
    co_return co_await storeTokens(*object, operation, false, core);
}

// Operation, status and kind only: a message may still carry what the server echoed.
QString failureFacts(const DuriaClientError& error)
{
    return QStringLiteral("operation=%1 status=%2 kind=%3")
        .arg(error.operation.value_or(QStringLiteral("-")),
             error.status ? QString::number(*error.status) : QStringLiteral("none"),
             error.failureKind.value_or(QStringLiteral("-")));
}

// Fills in the operation only where it is missing. Errors from joinPathOf, assertTrusted and
// errorFromResponse come without one, and the log line and the report tags need it.
DuriaClientError withOperation(DuriaClientError error, const QString& operation)
{
    if (!error.operation)
        error.operation = operation;
    return error;
}

// Renews the sign-in without asking the user: first with the refresh token, then with the stored
// credentials. False with lastAuthError empty means there was neither a refresh token nor a
// complete set of credentials; false with it set means that an attempt failed.
QCoro::Task<bool> doReauthenticate(std::shared_ptr<Core> core)
{
    core->lastAuthError.reset();
    if (co_await DuriaCredentialStore::readRefreshToken()) {
        const auto refreshed = co_await doRefresh(core);
        if (refreshed)
            co_return true;
        core->lastAuthError = withOperation(refreshed.error(), QStringLiteral("refresh"));
        log(QStringLiteral("DuriaClient: refresh failed, trying stored login: ") + failureFacts(*core->lastAuthError));
    }
    const std::optional<DuriaCredentials> credentials = co_await DuriaCredentialStore::readCredentials();
    if (!credentials)
        co_return false;
    const auto loggedIn = co_await doLogin(core, credentials->username, credentials->password);
    if (loggedIn)
        co_return true;
    core->lastAuthError = withOperation(loggedIn.error(), QStringLiteral("login"));
    log(QStringLiteral("DuriaClient: non-interactive login failed: ") + failureFacts(*core->lastAuthError));
    co_return false;
}

// Lets concurrent callers share one sign-in. If two requests get a 401 together, the first starts
// the task and the second waits for the same result, so a refresh token is not used twice at once.
QCoro::Task<bool> doEnsureLoggedIn(std::shared_ptr<Core> core)
{
    // One that ended at once has cleared itself before the handle was stored: not running.
    if (!core->pendingLogin.isValid() || core->pendingLogin.isFinished()) {
        core->pendingLogin = SharedTask<bool>::start([core]() -> QCoro::Task<bool> {
            const bool ok = co_await doReauthenticate(core);
            core->pendingLogin = SharedTask<bool>();
            co_return ok;
        });
    }
    // Waits on a copy of the handle, because the task clears the field in Core before it returns
    // its result.
    const SharedTask<bool> pending = core->pendingLogin;
    co_return co_await pending.wait();
}

// Renews ahead of time, so that a request does not have to fail with 401 first. The outcome is not
// returned: if no token exists afterwards, attempt reports that, and if an old one is still in
// place, the server decides.
QCoro::Task<void> doEnsureValidToken(std::shared_ptr<Core> core)
{
    const std::optional<QString> access = co_await DuriaCredentialStore::readAccessToken();
    // The limit itself counts as old: with a lifetime of ten minutes, a token issued exactly ten
    // minutes ago is renewed. An unknown issue time counts as old too.
    const bool old = !core->tokenIssuedAt ||
                     core->tokenIssuedAt->msecsTo(core->now()) >= qint64(core->options.tokenLifetime.count());
    if (access && !old)
        co_return;
    // An old access token without a refresh token is still used rather than triggering a full
    // login now; if the server rejects it, doSend handles the 401. With no access token at all, a
    // sign-in is tried either way.
    const bool hasRefresh = (co_await DuriaCredentialStore::readRefreshToken()).has_value();
    if (hasRefresh || !access)
        co_await doEnsureLoggedIn(core);
}

// One authorised try. The token is read from the store here, not handed in, so a repeat after a
// renewal picks up the new one. usedToken returns what was sent; it points into the awaiting
// doSend, which outlives this call.
QCoro::Task<DuriaResult<PvsHttpResponse>> attempt(std::shared_ptr<Core> core, QByteArray method, QString path, QUrl url,
                                                  std::optional<json::Object> body, QString* usedToken)
{
    const std::optional<QString> token = co_await DuriaCredentialStore::readAccessToken();
    if (!token) {
        DuriaClientError error;
        error.message = QStringLiteral("Not authenticated with Duria.");
        error.operation = DuriaClient::operationForPath(path);
        co_return std::unexpected(error);
    }
    *usedToken = *token;
    HttpHeaders headers{{"Authorization", "Bearer " + token->toUtf8()}};
    std::optional<QByteArray> bytes;
    if (body) {
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", duriaContentType(core->options.textEncoding)));
        bytes = DuriaClient::encodeBody(core->options.textEncoding, *body);
    }
    headers.append(std::pair<QByteArray, QByteArray>("Accept", "application/json"));
    headers.append(identificationHeaders(*core));
    co_return co_await transport(core, method, DuriaClient::operationForPath(path), url, headers, std::nullopt, bytes);
}

// Path of every data request: renew the token if needed, build and check the URL, send, and on a
// 401 renew and send once more. A 401 on the second try goes back to the caller, which rules out
// an endless loop. The body is kept by value because the second try needs it again.
QCoro::Task<DuriaResult<PvsHttpResponse>> doSend(std::shared_ptr<Core> core, QByteArray method, QString path,
                                                 DuriaQuery query, std::optional<json::Object> body)
{
    co_await doEnsureValidToken(core);
    DuriaResult<QUrl> url = joinPathOf(*core, path);
    if (!url)
        co_return std::unexpected(url.error());
    if (!query.empty()) {
        // Fully encoded by hand: QUrlQuery leaves "+", which servers read as a blank.
        QByteArray encoded;
        // Keys and values are escaped separately, so only the separators added here stay literal:
        // a value "A&B+C" is sent as "A%26B%2BC".
        for (const auto& [key, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        url->setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    if (auto trusted = assertTrusted(*core, *url); !trusted)
        co_return std::unexpected(trusted.error());

    QString usedToken;
    auto response = co_await attempt(core, method, path, *url, body, &usedToken);
    // Only a 401 leads to a second try; transport failures and other statuses go back unchanged,
    // so a request that may have arrived is not sent twice.
    if (!response || response->status != 401)
        co_return response;

    // Another request of this client may have renewed the token meanwhile: then try that one.
    const std::optional<QString> current = co_await DuriaCredentialStore::readAccessToken();
    // If the stored token differs from the one just rejected, another call has already renewed it,
    // and a further sign-in would be wasted. If the store has none now, this is false and a
    // sign-in is attempted.
    bool renewed = current && *current != usedToken;
    if (!renewed)
        renewed = co_await doEnsureLoggedIn(core);
    if (renewed) {
        QString again;
        co_return co_await attempt(core, method, path, *url, body, &again);
    }
    // The cause of the failed sign-in replaces the 401: if the login ended in 503, the caller sees
    // status 503 with its hint and not a seemingly wrong token.
    if (core->lastAuthError) {
        const DuriaClientError cause = *core->lastAuthError;
        reportDuriaIssue(QStringLiteral("Duria re-authentication after a rejected token failed (%1)")
                             .arg(cause.status ? QString::number(*cause.status) : QStringLiteral("no response")),
                         cause.operation, cause.status);
        DuriaClientError error = cause;
        error.message = QStringLiteral("Duria hat das Token abgelehnt, und die automatische Neuanmeldung ist fehlgeschlagen: ") +
                        cause.message;
        co_return std::unexpected(error);
    }
    // There was nothing to sign in with, so the original 401 is handed back as a response; the
    // isSuccess check of the caller turns it into an error with the sign-in hint.
    co_return response;
}

// Parses the body of a successful answer; a body that is not JSON fails for the operation.
DuriaResult<json::Value> parseBody(const PvsHttpResponse& response, const QString& operation)
{
    bool ok = false;
    json::Value value = parseOrNull(response.body, &ok);
    if (!ok)
        return std::unexpected(DuriaClient::wrapError(QStringLiteral("the response is not JSON"), operation));
    return value;
}

QString memberText(const json::Object& object, const char* key)
{
    const json::Value* value = object.find(QLatin1String(key));
    return value ? json::textOf(*value).trimmed() : QString();
}

// Accepts a bare array as well as an object that wraps it, such as {"topics": [...]}. The pointer
// refers into body, which has to stay alive while the list is read. For any other shape it is
// null, which the callers treat as an empty list.
const json::Array* listIn(const json::Value& body, const char* member)
{
    if (const json::Array* array = json::asArray(body))
        return array;
    if (const json::Object* object = json::asObject(body)) {
        if (const json::Value* value = object->find(QLatin1String(member)))
            return json::asArray(*value);
    }
    return nullptr;
}

}  // namespace

// Every client built here starts with its own Core and thus an unknown token age, while the tokens
// come from secure store entries common to all clients.
DuriaClient::DuriaClient(DuriaClientOptions options) : core_(std::make_shared<Core>())
{
    core_->options = std::move(options);
}

const DuriaClientOptions& DuriaClient::options() const
{
    return core_->options;
}

// Yields a client only when API mode is on and Duria is the active provider with a base URL;
// nullopt means that Duria is not in use.
std::optional<DuriaClient> DuriaClient::fromSavedConfiguration()
{
    if (AutomationModePreferences::load() != enumStoredName(AutomationMode::api))
        return std::nullopt;
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    if (!configuration || configuration->activeProvider != ApiProvider::duria || !configuration->duria ||
        configuration->duria->baseUrl.trimmed().isEmpty())
        return std::nullopt;
    return DuriaClient(DuriaClientOptions::fromSettings(*configuration->duria, kSavedConfigurationTimeout));
}

// Unlike fromSavedConfiguration, this ignores the automation mode and the active provider: saved
// Duria settings with a base URL are enough, so a link can be looked up even while another
// provider is active.
std::optional<DuriaClient> DuriaClient::forDeepLinkLookup()
{
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    if (!configuration || !configuration->duria || configuration->duria->baseUrl.trimmed().isEmpty())
        return std::nullopt;
    return DuriaClient(DuriaClientOptions::fromSettings(*configuration->duria, kPageTimeout));
}

// Passes the shared Core instead of this, as the other thin wrappers below do, so the returned
// task does not depend on the client object staying alive.
QCoro::Task<DuriaResult<void>> DuriaClient::login(QString username, QString password)
{
    return doLogin(core_, std::move(username), std::move(password));
}

QCoro::Task<DuriaResult<void>> DuriaClient::refresh()
{
    return doRefresh(core_);
}

// Starts a run of its own without looking at a sign-in in progress; ensureLoggedIn is the call
// that joins one.
QCoro::Task<bool> DuriaClient::reauthenticate()
{
    return doReauthenticate(core_);
}

QCoro::Task<bool> DuriaClient::ensureLoggedIn()
{
    return doEnsureLoggedIn(core_);
}

QCoro::Task<void> DuriaClient::ensureValidToken()
{
    return doEnsureValidToken(core_);
}

std::optional<DuriaClientError> DuriaClient::lastAuthError() const
{
    return core_->lastAuthError;
}

// A non-success status comes back as a value, not as an error, so the caller has to check
// isSuccess before using the body.
QCoro::Task<DuriaResult<PvsHttpResponse>> DuriaClient::send(QByteArray method, QString path, DuriaQuery query,
                                                            std::optional<json::Object> body)
{
    return doSend(core_, std::move(method), std::move(path), std::move(query), std::move(body));
}

// The bare transport: it adds no token, no identification headers and no retry after a 401. The
// caller supplies a complete URL and its own headers.
QCoro::Task<DuriaResult<PvsHttpResponse>> DuriaClient::request(QByteArray method, QString operation, QUrl url,
                                                               HttpHeaders headers, std::optional<QString> textBody,
                                                               std::optional<QByteArray> byteBody)
{
    return transport(core_, std::move(method), std::move(operation), std::move(url), std::move(headers),
                     std::move(textBody), std::move(byteBody));
}

// The path must already be percent-encoded, since it is inserted as it stands; ids go through
// encodeUriComponent first.
DuriaResult<QUrl> DuriaClient::joinPath(const QString& path) const
{
    return joinPathOf(*core_, path);
}

HttpHeaders DuriaClient::headers() const
{
    return identificationHeaders(*core_);
}

// Checks that the service answers. It sends the identification headers but no token and does not
// sign in, so it also works before the first login and separates connection problems from sign-in
// problems.
QCoro::Task<DuriaResult<void>> DuriaClient::checkDiagnostic()
{
    // Copied before the first suspension; the rest of the coroutine uses the copy and not this, so
    // the client may be destroyed while the answer is pending. The fetch methods below do the
    // same.
    auto core = core_;
    const QString operation = QStringLiteral("service/diagnostic");
    const DuriaResult<QUrl> url = joinPathOf(*core, operation);
    if (!url)
        co_return std::unexpected(url.error());
    HttpHeaders headers{{"Accept", "application/json"}};
    headers.append(identificationHeaders(*core));
    const auto response = co_await transport(core, "GET", operation, *url, headers, std::nullopt, std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->isSuccess())
        co_return std::unexpected(errorFromResponse(QStringLiteral("Duria diagnostic failed"), *response));
    co_return DuriaResult<void>{};
}

// Three outcomes: an error for a failed request or a body that is not JSON, an empty optional for
// JSON that is not an object, and a record otherwise. Fields missing from the answer are empty
// strings in the record.
QCoro::Task<DuriaResult<std::optional<DuriaMedicalRecord>>> DuriaClient::fetchMedicalRecord(QString patientId)
{
    auto core = core_;
    const QString path = QStringLiteral("get-medical-record/") + QString::fromLatin1(encodeUriComponent(patientId));
    const auto response = co_await doSend(core, "GET", path, {}, std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->isSuccess())
        co_return std::unexpected(errorFromResponse(QStringLiteral("Duria get-medical-record failed"), *response));
    const auto body = parseBody(*response, QStringLiteral("get-medical-record"));
    if (!body)
        co_return std::unexpected(body.error());
    const json::Object* object = json::asObject(*body);
    if (object == nullptr)
        co_return std::optional<DuriaMedicalRecord>();
    // The data may sit directly in the answer or under "patient"; a "patient" member that is not
    // an object is ignored and the outer object is used.
    const json::Object* patient = object;
    if (const json::Value* inner = object->find(QStringLiteral("patient")); inner && json::asObject(*inner))
        patient = json::asObject(*inner);
    co_return std::optional<DuriaMedicalRecord>(DuriaMedicalRecord{
        memberText(*patient, "first_name"), memberText(*patient, "last_name"), memberText(*patient, "birth_date")});
}

// Elements that are no objects or have no id are skipped instead of failing the whole list,
// because an id is needed to choose a practitioner.
QCoro::Task<DuriaResult<std::vector<DuriaPractitioner>>> DuriaClient::fetchPractitioners()
{
    auto core = core_;
    const auto response = co_await doSend(core, "GET", QStringLiteral("get-practitioner"), {}, std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->isSuccess())
        co_return std::unexpected(errorFromResponse(QStringLiteral("Duria get-practitioner failed"), *response));
    const auto body = parseBody(*response, QStringLiteral("get-practitioner"));
    if (!body)
        co_return std::unexpected(body.error());
    std::vector<DuriaPractitioner> out;
    if (const json::Array* list = listIn(*body, "practitioners")) {
        for (const json::Value& element : *list) {
            const json::Object* object = json::asObject(element);
            if (object == nullptr)
                continue;
            QString id = memberText(*object, "practicioner_id");
            // The service's spelling "practicioner_id" comes first, and "practitioner_id" is used
            // when that member is missing or null. A member that is present but blank does not
            // fall back, and the entry is skipped.
            if (!object->find(QStringLiteral("practicioner_id")) || object->find(QStringLiteral("practicioner_id"))->isNull())
                id = memberText(*object, "practitioner_id");
            if (id.isEmpty())
                continue;
            // Joins the parts that are present, so "Dr." and a last name give "Dr. Muster" without
            // a double blank for the missing first name. With no parts at all the id serves as the
            // name.
            QStringList names;
            for (const char* key : {"title_name", "first_name", "last_name"}) {
                if (const QString name = memberText(*object, key); !name.isEmpty())
                    names.append(name);
            }
            out.push_back(DuriaPractitioner{id, names.isEmpty() ? id : names.join(QLatin1Char(' '))});
        }
    }
    co_return out;
}

QCoro::Task<DuriaResult<std::vector<DuriaTopic>>> DuriaClient::fetchPossibleTopics()
{
    auto core = core_;
    const auto response = co_await doSend(core, "GET", QStringLiteral("possible-topics"), {}, std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->isSuccess())
        co_return std::unexpected(errorFromResponse(QStringLiteral("Duria possible-topics failed"), *response));
    const auto body = parseBody(*response, QStringLiteral("possible-topics"));
    if (!body)
        co_return std::unexpected(body.error());
    std::vector<DuriaTopic> out;
    // Takes the first member that is present and not null, even if its text is empty. An element
    // {"topic": "Befund"} therefore gets "Befund" as both id and name, while {"id": "7", "topic":
    // "Befund"} gets id "7" and name "Befund".
    const auto first = [](const json::Object& object, std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            if (const json::Value* value = object.find(QLatin1String(key)); value && !value->isNull())
                return json::textOf(*value);
        }
        return QString();
    };
    if (const json::Array* list = listIn(*body, "topics")) {
        for (const json::Value& element : *list) {
            const json::Object* object = json::asObject(element);
            if (object == nullptr)
                continue;
            const QString id = first(*object, {"id", "topic"});
            if (id.isEmpty())
                continue;
            out.push_back(DuriaTopic{id, first(*object, {"name", "label", "topic"})});
        }
    }
    co_return out;
}

// Hands back the matches as raw JSON objects, in the order received, and leaves the reading of
// their members to the caller. Only a bare array is understood here; other valid JSON gives an
// empty list, which looks the same as no match.
QCoro::Task<DuriaResult<std::vector<json::Object>>> DuriaClient::searchPatients(DuriaQuery query)
{
    auto core = core_;
    const auto response = co_await doSend(core, "GET", QStringLiteral("structured-search-patients"), query, std::nullopt);
    if (!response)
        co_return std::unexpected(response.error());
    if (!response->isSuccess())
        co_return std::unexpected(errorFromResponse(QStringLiteral("Duria patient search failed"), *response));
    const auto body = parseBody(*response, QStringLiteral("structured-search-patients"));
    if (!body)
        co_return std::unexpected(body.error());
    std::vector<json::Object> out;
    if (const json::Array* list = json::asArray(*body)) {
        for (const json::Value& element : *list) {
            if (const json::Object* object = json::asObject(element))
                out.push_back(*object);
        }
    }
    co_return out;
}

}  // namespace nuvra
