#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

class AppTranslator;

struct UrlSchemeRegistrationStatus {
    // Why the links are not registered; `error` says it for the log.
    enum class Failure { none, noXdgMime, xdgMimeFailed, entryNotWritten };

    bool registered = false;
    QString detail;
    std::optional<QString> error;
    Failure failure = Failure::none;
    int exitCode = 0;
    bool operator==(const UrlSchemeRegistrationStatus&) const = default;
};

// Whether "nuvra://" links reach this program. On Linux the desktop's default handler of
// x-scheme-handler/nuvra, asked through xdg-mime.
class UrlSchemeRegistration {
public:
    static constexpr const char* kDesktopFileName = "de.quorvel.Nuvra.desktop";

    static QCoro::Task<UrlSchemeRegistrationStatus> status();
    // Installs the desktop entry for this program and makes it the scheme's handler; then the status.
    static QCoro::Task<UrlSchemeRegistrationStatus> registerScheme();

    // The desktop entry that opens a link with `program`.
    static QString desktopEntry(const QString& program);
    static QString desktopFilePath();

    // The failure in the doctor's language; empty when there is none.
    static QString failureText(const UrlSchemeRegistrationStatus& status, const AppTranslator& tr);
};

}  // namespace nuvra
