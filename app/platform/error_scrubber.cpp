#include "platform/error_scrubber.h"

#include <QMutex>
#include <QRegularExpression>

#include <array>
#include <cstddef>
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

// Pieces of a patient line, in Unicode mode. A name word may hold inner hyphens and apostrophes;
// name particles and academic titles belong to the name; a label word ("Patient") does not.
#define NUVRA_WORD "[\\p{L}][\\p{L}\\-'\u2019]*"
#define NUVRA_CAPITAL "\\p{Lu}[\\p{L}\\-'\u2019]*"
#define NUVRA_PARTICLE "(?:von|vom|van|zu|zum|zur|der|den|de|del|della|di|da|du|dos|ten|ter|la|le|al|el)\\s+"
#define NUVRA_TITLE "(?:(?:Dr|Prof|Dipl)\\.\\s*)"
#define NUVRA_START "(?<![\\p{L}\\-'\u2019])(?!(?i:patient(?:in)?|pat|name|akte)\\b)"
#define NUVRA_SURNAME \
    NUVRA_START "(?:" NUVRA_PARTICLE "){0,3}(?:" NUVRA_CAPITAL "(?:\\s+" NUVRA_CAPITAL "){0,2}|" NUVRA_WORD ")"
#define NUVRA_GIVEN NUVRA_TITLE "*" NUVRA_WORD "(?:\\s+" NUVRA_WORD "){0,3}"
#define NUVRA_NAME NUVRA_TITLE "*(?:" NUVRA_PARTICLE "){0,3}" NUVRA_CAPITAL
#define NUVRA_SEPARATOR "\\s*[|,]\\s*"
#define NUVRA_DATE "(?:\\d{1,2}\\.\\d{1,2}\\.\\d{4}|\\d{4}-\\d{2}-\\d{2})(?!\\d)"
#define NUVRA_BIRTH_MARK "\\s*,?\\s*(?:\\*|geb\\.?|geboren(?:\\s+am)?)\\s*"
#define NUVRA_NUMBER "(?:\\p{L}{1,3}-?)?\\d+(?![\\p{L}\\d]|[.:/]\\d)"
// After the date: the one token behind a separator, or a patient number behind a blank.
#define NUVRA_AFTER_DATE "(?:" NUVRA_SEPARATOR "[^|,\\s]*|\\s+" NUVRA_NUMBER ")?"

// Order matters: the patient lines come first, so that a birth date inside one goes with the line; a
// quoted secret goes whole before the unquoted form sees it, and a value that is already "[token]"
// is not matched again.
constexpr std::size_t kPatientLineRules = 2;
const std::array<ScrubRule, 14> kRules{{
    // Surname first, then given names, separated by "|" or ","; the date after a separator, a birth
    // mark or a blank: "von Berg | Anna | 01.02.1980 | 4711", "Müller, Anna Maria 3.4.1980".
    {NUVRA_SURNAME NUVRA_SEPARATOR NUVRA_GIVEN "(?:" NUVRA_BIRTH_MARK "|" NUVRA_SEPARATOR "|\\s+)" NUVRA_DATE
     NUVRA_AFTER_DATE,
     kUnicode, "[patient]"},
    // Two or more capitalised names in either order before a date, or one before a birth mark:
    // "Hans Müller geb. 3.4.1980", "Akte 123 Müller Anna * 1.2.1980".
    {"(?:(?<![\\w.:/])\\d+\\s+)?" NUVRA_START "(?:" NUVRA_NAME "(?:\\s+" NUVRA_NAME "){1,3}(?:" NUVRA_BIRTH_MARK
     "|\\s*,\\s*|\\s+)|" NUVRA_NAME NUVRA_BIRTH_MARK ")" NUVRA_DATE NUVRA_AFTER_DATE,
     kUnicode, "[patient]"},
    // Unicode letters count, so "müller@..." goes whole.
    {R"([\w.+-]+@[\w-]+\.[\w.-]+)", kUnicode, "[email]"},
    {R"((?<![\d.])\d{1,2}\.\d{1,2}\.\d{4}(?!\d|\.\d)|(?<![\w\-])\d{4}-\d{2}-\d{2}(?![\w]|-\d))", kPlain, "[date]"},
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
    {R"(\b(code)=(?:\d{3} \d{3}(?!\d)|[^\s&"',;#{}\[\]]+))", kUnicodeCaseless, "\\1=[token]"},
    // Typed in two groups as authenticator apps show it: "123 456".
    {R"(\b(code)(["']?\s*:\s*["']?)\d{3} ?\d{3}\d{0,2}(?!\d))", kUnicodeCaseless, "\\1\\2[token]"},
    {R"(otpauth://[^\s"'<>]+)", kUnicodeCaseless, "[secret]"},
    // A SHA-256 digest or longer hex key material ("user_password" holds such a digest).
    {R"((?<![A-Za-z0-9_])[0-9A-Fa-f]{64,}(?![A-Za-z0-9_]))", kPlain, "[hash]"},
}};

#undef NUVRA_AFTER_DATE
#undef NUVRA_NUMBER
#undef NUVRA_BIRTH_MARK
#undef NUVRA_DATE
#undef NUVRA_SEPARATOR
#undef NUVRA_NAME
#undef NUVRA_GIVEN
#undef NUVRA_SURNAME
#undef NUVRA_START
#undef NUVRA_TITLE
#undef NUVRA_PARTICLE
#undef NUVRA_CAPITAL
#undef NUVRA_WORD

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
// an "@", a digit with a "." or a "-" (dates), or one of the key words below (caseless; outside
// ASCII, case folding can reach them, e.g. the Kelvin sign, so such texts always go through the
// rules). Most breadcrumbs (routes, events) pass here without the expressions being compiled or run.
bool mayNeedScrubbing(const QString& text)
{
    if (text.size() >= 64) {
        return true;
    }
    bool digit = false;
    bool dot = false;
    bool dash = false;
    QByteArray lower;
    lower.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u > 0x7F || u == u'@') {
            return true;
        }
        digit = digit || (u >= u'0' && u <= u'9');
        dot = dot || u == u'.';
        dash = dash || u == u'-';
        lower.append(char(u >= u'A' && u <= u'Z' ? u + 32 : u));
    }
    if (digit && (dot || dash)) {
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

QString replacePatientLines(const QString& text, const std::function<QString(const QString& line)>& replacement)
{
    const std::vector<CompiledRule>& rules = compiledRules();
    QString out = text;
    for (std::size_t i = 0; i < kPatientLineRules; ++i) {
        QString next;
        qsizetype copied = 0;
        QRegularExpressionMatchIterator matches = rules[i].expression.globalMatch(out);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            next += QStringView(out).mid(copied, match.capturedStart() - copied);
            next += replacement(match.captured());
            copied = match.capturedEnd();
        }
        next += QStringView(out).mid(copied);
        out = std::move(next);
    }
    return out;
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
