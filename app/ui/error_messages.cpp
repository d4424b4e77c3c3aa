/*
 * Turns errors into translated sentences by picking one translation key for each. The error's kind
 * selects the path: database and authentication errors have their own mappings, some kinds map
 * straight to a key, and general exceptions are sorted by words in their text. The overloads that
 * take a context object look up its translator and pass on to those that take a translator.
 */
#include "ui/error_messages.h"

#include "platform/app_error_mapping.h"

namespace nuvra {

namespace {

// The comparison is case-sensitive and the words are lower case, so callers lower-case the text
// first.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QLatin1String(word))) {
            return true;
        }
    }
    return false;
}

}  // namespace

QString weakPasswordMessageFor(const AppTranslator& tr, const QStringList& reasons)
{
    // The order of the checks sets the priority: for the reasons "length" and "pwned" together,
    // only the leaked-password message is returned.
    if (reasons.contains(QStringLiteral("pwned"))) {
        return tr.translate("auth.passwordLeaked");
    }
    if (reasons.contains(QStringLiteral("length"))) {
        return tr.translate("auth.passwordMinLength");
    }
    if (reasons.contains(QStringLiteral("characters"))) {
        return tr.translate("auth.passwordNeedsMoreVariety");
    }
    return tr.translate("auth.passwordTooWeak");
}

QString authErrorMessageFor(const AppTranslator& tr, const AppError& error)
{
    // The most specific information comes first: password reasons, then the error code, then the
    // HTTP status.
    if (error.weakPasswordReasons) {
        return weakPasswordMessageFor(tr, *error.weakPasswordReasons);
    }
    if (error.code == u"invalid_credentials") {
        return tr.translate("auth.invalidCredentials");
    }
    // A missing status becomes an empty string, matches none of the cases and ends at the general
    // authentication message.
    const QString status = error.statusCode.value_or(QString());
    if (status == u"401") {
        return tr.translate("error.sessionExpired");
    }
    if (status == u"403") {
        return tr.translate("error.permission");
    }
    if (status == u"400") {
        return tr.translate("auth.invalidCredentials");
    }
    return tr.translate("error.authentication");
}

QString databaseErrorMessageFor(const AppTranslator& tr, const AppError& error)
{
    const QString& code = error.code;
    if (code == u"23505") {
        return tr.translate("error.duplicate");
    }
    if (code == u"42501") {
        return tr.translate("error.permission");
    }
    if (code == u"08000" || code == u"08003" || code == u"08006") {
        return tr.translate("error.networkUnavailable");
    }
    // The wording of the message is consulted only after the known codes, so a permission code
    // wins even if the message mentions a connection.
    if (containsAny(error.message.toLower(), {"network", "connection"})) {
        return tr.translate("error.networkUnavailable");
    }
    // Without a code there is nothing to put in parentheses.
    if (code.trimmed().isEmpty()) {
        return tr.translate("error.save");
    }
    // The code is appended so that an unmapped failure can still be told apart: code "22001" gives
    // the save message followed by " (22001)".
    return tr.translate("error.save") + QStringLiteral(" (") + code + QLatin1Char(')');
}

QString errorMessageFor(const AppTranslator& tr, const AppError& error)
{
    // There is no default label, so a compiler can warn when a new kind is not handled; such a
    // kind would get the unexpected-error text below.
    switch (error.kind) {
    case AppErrorKind::database:
        return databaseErrorMessageFor(tr, error);
    case AppErrorKind::authentication:
        return authErrorMessageFor(tr, error);
    case AppErrorKind::socket:
        return tr.translate("error.networkUnavailable");
    case AppErrorKind::timeout:
        return tr.translate("error.timeout");
    case AppErrorKind::httpProtocol:
        return tr.translate("error.server");
    case AppErrorKind::exception: {
        const QString text = error.toString().toLower();
        // The first match wins: "Connection timeout" contains "connection" and is reported as a
        // network problem, not as a timeout.
        if (containsAny(text, {"network", "connection", "internet"})) {
            return tr.translate("error.networkUnavailable");
        }
        if (text.contains(QLatin1String("timeout"))) {
            return tr.translate("error.timeout");
        }
        if (containsAny(text, {"permission", "unauthorized"})) {
            return tr.translate("error.permission");
        }
        if (containsAny(text, {"duplicate", "unique"})) {
            return tr.translate("error.duplicate");
        }
        break;
    }
    case AppErrorKind::programming:
        break;
    }
    return tr.translate("error.unexpected");
}

QString errorMessageFor(const QObject* context, const AppError& error)
{
    return errorMessageFor(AppTranslator::of(context), error);
}

// The exception is first converted to an AppError, so it goes through the same kinds as the other
// errors.
QString errorMessageFor(const QObject* context, const std::exception& error)
{
    return errorMessageFor(AppTranslator::of(context), appErrorFrom(error));
}

QString databaseErrorMessageFor(const QObject* context, const AppError& error)
{
    return databaseErrorMessageFor(AppTranslator::of(context), error);
}

QString authErrorMessageFor(const QObject* context, const AppError& error)
{
    return authErrorMessageFor(AppTranslator::of(context), error);
}

QString weakPasswordMessageFor(const QObject* context, const QStringList& reasons)
{
    return weakPasswordMessageFor(AppTranslator::of(context), reasons);
}

}  // namespace nuvra
