#include "platform/error_scrubber.h"

#include <QMutex>
#include <QRegularExpression>

#include <array>
#include <vector>

namespace nuvra {
namespace {

struct ScrubRule {
    const char* pattern;
    QRegularExpression::PatternOptions options;
    const char* replacement;  // may refer to captured groups as \1, \2
};

constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto kUnicodeCaseless = QRegularExpression::UseUnicodePropertiesOption |
                                  QRegularExpression::CaseInsensitiveOption;
constexpr auto kPlain = QRegularExpression::NoPatternOption;

// Order matters: a birth date inside a patient line goes with the line, a quoted secret goes whole
// before the unquoted form sees it, and a value that is already "[token]" is not matched again.
const std::array<ScrubRule, 15> kRules{{
    // Surname, given name, birth date and one more token, separated by "|" or ",".
    {R"([\p{L}][\p{L}\-']*\s*[|,]\s*[\p{L}][\p{L}\-']*\s*[|,]\s*\d{2}\.\d{2}\.\d{4}\s*[|,]\s*[^|,\s]*)", kUnicode,
     "[patient]"},
    // The same without the token after the date: "Müller, Hans, 03.04.1980 in Praxis".
    {R"([\p{L}][\p{L}\-']*\s*[|,]\s*[\p{L}][\p{L}\-']*\s*[|,]\s*\d{2}\.\d{2}\.\d{4}(?!\d))", kUnicode, "[patient]"},
    // Two capitalised words before a date, as the app writes a patient: "Müller Hans 03.04.1980".
    {R"((?<![\p{L}\-'])\p{Lu}[\p{L}\-']*(?:\s*[|,]\s*|\s+)\p{Lu}[\p{L}\-']*(?:\s*[|,]\s*|\s+)\d{2}\.\d{2}\.\d{4}(?!\d))",
     kUnicode, "[patient]"},
    // Unicode letters count, so "müller@..." goes whole.
    {R"([\w.+-]+@[\w-]+\.[\w.-]+)", kUnicode, "[email]"},
    {R"(\b\d{2}\.\d{2}\.\d{4}\b)", kPlain, "[date]"},
    // Three base64url segments, the first a JSON header.
    {R"((?<![A-Za-z0-9_\-])eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)", kPlain, "[token]"},
    {R"(\b(bearer)\s+[A-Za-z0-9\-._~+/]+=*)", kUnicodeCaseless, "\\1 [token]"},
    // Secrets by the name of their key: a quoted JSON value whole (it may hold blanks), then the
    // unquoted and query forms ("user_api_key=…", "secret: …").
    {R"re(("[\w\-]*(?:token|api_?key)"\s*:\s*")(?:[^"\\]|\\.)*")re", kUnicodeCaseless, "\\1[token]\""},
    {R"re(("[\w\-]*(?:password|passwort|passwd|secret)"\s*:\s*")(?:[^"\\]|\\.)*")re", kUnicodeCaseless,
     "\\1[secret]\""},
    {R"(\b([\w\-]*(?:token|api_?key))(["']?\s*[=:]\s*["']?)[^\s&"',;#{}\[\]]+)", kUnicodeCaseless, "\\1\\2[token]"},
    {R"(\b([\w\-]*(?:password|passwort|passwd|secret))(["']?\s*[=:]\s*["']?)[^\s&"',;#{}\[\]]+)", kUnicodeCaseless,
     "\\1\\2[secret]"},
    // "code" also names error codes ("PGRST116", "23505"), which a report needs: only its query form
    // (an auth code) and a six- to eight-digit value (an authenticator code) are secrets.
    {R"(\b(code)=[^\s&"',;#{}\[\]]+)", kUnicodeCaseless, "\\1=[token]"},
    {R"(\b(code)(["']?\s*:\s*["']?)\d{6,8}(?!\d))", kUnicodeCaseless, "\\1\\2[token]"},
    {R"(otpauth://[^\s"'<>]+)", kUnicodeCaseless, "[secret]"},
    // A SHA-256 digest or longer hex key material ("user_password" holds such a digest).
    {R"((?<![A-Za-z0-9_])[0-9A-Fa-f]{64,}(?![A-Za-z0-9_]))", kPlain, "[hash]"},
}};

struct CompiledRule {
    QRegularExpression expression;
    QString replacement;
};

std::vector<CompiledRule> compileRules()
{
    std::vector<CompiledRule> rules;
    rules.reserve(kRules.size());
    for (const ScrubRule& rule : kRules) {
        QRegularExpression expression(QString::fromUtf8(rule.pattern), rule.options);
        rules.push_back({std::move(expression), QString::fromUtf8(rule.replacement)});
    }
    return rules;
}

const std::vector<CompiledRule>& compiledRules()
{
    static const std::vector<CompiledRule> rules = [] {
        std::vector<CompiledRule> compiled = compileRules();
        for (CompiledRule& rule : compiled) {
            rule.expression.optimize();
        }
        return compiled;
    }();
    return rules;
}

QString applyRules(const std::vector<CompiledRule>& rules, const QString& text)
{
    QString out = text;
    for (const CompiledRule& rule : rules) {
        out.replace(rule.expression, rule.replacement);
    }
    return out;
}

QMutex g_userMutex;
std::optional<QString> g_userId;

QString withoutSocketPrefix(const QString& value)
{
    static const QString prefix = QStringLiteral("SocketException:");
    QString text = value.trimmed();
    if (text.startsWith(prefix)) {
        text = text.mid(prefix.size()).trimmed();
    }
    return text;
}

bool isRuntimeFrame(const ErrorFrame& frame, const QStringList& prefixes)
{
    if (!frame.package.isEmpty()) {
        return false;
    }
    const QString& path = !frame.absPath.isEmpty() ? frame.absPath : frame.fileName;
    if (path.isEmpty()) {
        return !frame.instructionAddr.isEmpty();
    }
    for (const QString& prefix : prefixes) {
        if (path.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// False only when no rule can match: every rule needs a non-ASCII letter or digit, 64 characters,
// an "@", a digit beside a ".", or one of the key words below (caseless; outside ASCII, case
// folding can reach them, e.g. the Kelvin sign, so such texts always go through the rules). Most
// breadcrumbs (routes, events) pass here without the expressions being compiled or run.
bool mayNeedScrubbing(const QString& text)
{
    if (text.size() >= 64) {
        return true;
    }
    bool digit = false;
    bool dot = false;
    QByteArray lower;
    lower.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7F || u == u'@') {
            return true;
        }
        digit = digit || (u >= u'0' && u <= u'9');
        dot = dot || u == u'.';
        lower.append(char(u >= u'A' && u <= u'Z' ? u + 32 : u));
    }
    if (digit && dot) {
        return true;
    }
    for (const char* word : {"eyj", "bearer", "token", "api", "passw", "secret", "code", "otpauth"}) {
        if (lower.contains(word)) {
            return true;
        }
    }
    return false;
}

QString scrubText(const QString& text)
{
    if (text.isEmpty() || !mayNeedScrubbing(text)) {
        return text;
    }
    return applyRules(compiledRules(), text);
}

QString scrubTextCompilingEachTime(const QString& text)
{
    return applyRules(compileRules(), text);
}

void setCrashReportUserId(std::optional<QString> userId)
{
    if (userId && userId->isEmpty()) {
        userId.reset();
    }
    QMutexLocker lock(&g_userMutex);
    g_userId = std::move(userId);
}

std::optional<QString> crashReportUserId()
{
    QMutexLocker lock(&g_userMutex);
    return g_userId;
}

std::optional<ErrorEvent> scrubCrashReportEvent(ErrorEvent event)
{
    event.userId = crashReportUserId();
    event.request.reset();
    if (event.message && !event.message->isEmpty()) {
        event.message = scrubText(*event.message);
    }
    for (ErrorException& exception : event.exceptions) {
        if (!exception.value.isEmpty()) {
            exception.value = scrubText(exception.value);
        }
    }
    // Tags and fingerprint are sent as well; handled reports put their message into the fingerprint.
    for (auto& tag : event.tags) {
        tag.second = scrubText(tag.second);
    }
    for (QString& part : event.fingerprint) {
        part = scrubText(part);
    }
    QList<ErrorBreadcrumb> kept;
    kept.reserve(event.breadcrumbs.size());
    for (ErrorBreadcrumb& crumb : event.breadcrumbs) {
        if (auto scrubbed = scrubBreadcrumb(std::move(crumb))) {
            kept.append(std::move(*scrubbed));
        }
    }
    event.breadcrumbs = std::move(kept);
    return event;
}

std::optional<ErrorBreadcrumb> scrubBreadcrumb(std::optional<ErrorBreadcrumb> breadcrumb)
{
    if (!breadcrumb) {
        return std::nullopt;
    }
    if (breadcrumb->message && !breadcrumb->message->isEmpty()) {
        breadcrumb->message = scrubText(*breadcrumb->message);
    }
    breadcrumb->data = QJsonObject();
    return breadcrumb;
}

QStringList defaultRuntimeLibraryPrefixes()
{
    return {QStringLiteral("/usr/lib/"), QStringLiteral("/lib/"), QStringLiteral("/usr/lib64/"),
            QStringLiteral("/lib64/")};
}

bool isClosedSocketNoise(const ErrorEvent& event, const QStringList& runtimePrefixes)
{
    if (event.exceptions.size() != 1) {
        return false;
    }
    const ErrorException& exception = event.exceptions.front();
    if (exception.type != QLatin1String("SocketException") ||
        withoutSocketPrefix(exception.value) != QLatin1String("Reading from a closed socket")) {
        return false;
    }
    if (!exception.frames || exception.frames->isEmpty()) {
        return false;
    }
    for (const ErrorFrame& frame : *exception.frames) {
        if (frame.function == QLatin1String("<asynchronous suspension>")) {
            continue;
        }
        if (!isRuntimeFrame(frame, runtimePrefixes)) {
            return false;
        }
    }
    return true;
}

}  // namespace nuvra
