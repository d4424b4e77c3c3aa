#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace nuvra {

struct UrlSchemeRegistrationStatus {
    bool registered = false;
    QString detail;
    std::optional<QString> error;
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
};

}  // namespace nuvra
