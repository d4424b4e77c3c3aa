/*
 * Makes this program the desktop's handler for its link scheme and reports whether it is.
 * Registering writes a desktop entry into the user's data directory, names that entry as the
 * default through xdg-mime and then ends in the same query that a plain status request makes. Each
 * step that fails returns early with a failure code, a text for the log and, for xdg-mime, its
 * exit code; failureText turns the code into a translated message.
 */
#include "pvs_api/url_scheme_registration.h"

#include "platform/log.h"
#include "platform/system_command.h"
#include "ui/app_translator.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace nuvra {

namespace {

// The entry and both xdg-mime calls must use the same type, or the query would ask about another
// handler than the one set.
const QString kMimeType = QStringLiteral("x-scheme-handler/nuvra");

// Exec values are quoted and escaped as the desktop entry rules ask, so that a path with blanks or
// "$" stays one argument and runs nothing else.
QString quotedExec(const QString& program)
{
    // A "$" needs two backslashes in the file: reading the entry's string turns them into one, and
    // that one escapes the "$" inside the quotes. A "%" is doubled because a single one starts a
    // field code: "/opt/50%" is written as "/opt/50%%".
    QString escaped;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped.append(QStringLiteral("\\\\"));
        if (c == u'%')
            escaped.append(u'%');
        escaped.append(c);
    }
    return u'"' + escaped + u'"';
}

}  // namespace

QString UrlSchemeRegistration::desktopFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/") +
           QLatin1String(kDesktopFileName);
}

QString UrlSchemeRegistration::desktopEntry(const QString& program)
{
    // "%u" is no place marker for arg, which looks for digits; it stays in the entry, and the
    // desktop puts the link there. Both values go in with one call, so a "%" in the path is not
    // expanded again.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Nuvra AI\n"
                          "Exec=%1 %u\n"
                          "MimeType=%2;\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(quotedExec(program), kMimeType);
}

QCoro::Task<UrlSchemeRegistrationStatus> UrlSchemeRegistration::status()
{
    // Built apart: GCC cannot take a braced list inside a co_await expression.
    const QStringList arguments{QStringLiteral("query"), QStringLiteral("default"), kMimeType};
    const SystemCommandResult query = co_await SystemCommand::run(QStringLiteral("xdg-mime"), arguments);
    if (!query.succeeded()) {
        // A tool that could not be started is told apart from one that ran and failed, since the
        // user is shown a different message for each.
        const bool missing = query.failure == SystemCommandResult::Failure::notStarted;
        const QString why = missing ? QStringLiteral("xdg-mime is not available")
                                    : QStringLiteral("xdg-mime query failed (exit %1)").arg(query.exitCode);
        co_return UrlSchemeRegistrationStatus{false, QString(), why,
                                              missing ? UrlSchemeRegistrationStatus::Failure::noXdgMime
                                                      : UrlSchemeRegistrationStatus::Failure::xdgMimeFailed,
                                              query.exitCode};
    }
    const QString handler = QString::fromUtf8(query.standardOutput).trimmed();
    // The handler is known by its file name alone. An entry of another name counts as foreign,
    // even if it starts this same program.
    if (handler == QLatin1String(kDesktopFileName))
        co_return UrlSchemeRegistrationStatus{true, QStringLiteral("Registered through %1 (xdg-mime).").arg(handler), std::nullopt};
    // Not being registered is no failure: error stays empty and failure stays none, so callers
    // have to look at registered.
    co_return UrlSchemeRegistrationStatus{
        false, handler.isEmpty() ? QStringLiteral("No handler registered.") : QStringLiteral("Handled by %1.").arg(handler),
        std::nullopt};
}

QCoro::Task<UrlSchemeRegistrationStatus> UrlSchemeRegistration::registerScheme()
{
    const QString path = desktopFilePath();
    // The result is not checked, because a missing directory makes the open below fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed write
    // leaves an earlier entry as it was. The entry holds the path of the running program; once
    // that moves, the scheme has to be registered again.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(desktopEntry(QCoreApplication::applicationFilePath()).toUtf8()) < 0 || !file.commit()) {
        log(QStringLiteral("UrlSchemeRegistration: could not write the desktop entry: ") + file.errorString());
        co_return UrlSchemeRegistrationStatus{false, QString(), QStringLiteral("The desktop entry could not be written."),
                                              UrlSchemeRegistrationStatus::Failure::entryNotWritten};
    }
    // Comes after the entry is in place, so that the default does not name a file that is not
    // there. If this step fails, the entry stays installed.
    const QStringList arguments{QStringLiteral("default"), QLatin1String(kDesktopFileName), kMimeType};
    const SystemCommandResult set = co_await SystemCommand::run(QStringLiteral("xdg-mime"), arguments);
    if (!set.succeeded()) {
        const bool missing = set.failure == SystemCommandResult::Failure::notStarted;
        co_return UrlSchemeRegistrationStatus{false, QString(),
                                              missing ? QStringLiteral("xdg-mime is not available")
                                                      : QStringLiteral("xdg-mime default failed (exit %1)").arg(set.exitCode),
                                              missing ? UrlSchemeRegistrationStatus::Failure::noXdgMime
                                                      : UrlSchemeRegistrationStatus::Failure::xdgMimeFailed,
                                              set.exitCode};
    }
    // Success of the command is not taken as proof; the desktop is asked again, and its answer is
    // the result.
    co_return co_await status();
}

QString UrlSchemeRegistration::failureText(const UrlSchemeRegistrationStatus& status, const AppTranslator& tr)
{
    switch (status.failure) {
    case UrlSchemeRegistrationStatus::Failure::none:
        return {};
    case UrlSchemeRegistrationStatus::Failure::noXdgMime:
        return tr.translate("fhir.config.registrationNoXdgMime");
    case UrlSchemeRegistrationStatus::Failure::xdgMimeFailed:
        // The exit code has a meaning for the user in this case alone; the others leave it out of
        // the message.
        return tr.translateWith("fhir.config.registrationXdgMimeFailed", {{"code", QString::number(status.exitCode)}});
    case UrlSchemeRegistrationStatus::Failure::entryNotWritten:
        return tr.translate("fhir.config.registrationEntryNotWritten");
    }
    return {};
}

}  // namespace nuvra
