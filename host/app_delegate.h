#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace nuvra::host {

// What the desktop hands to the program: links and the end of the last window.
class AppDelegate {
public:
    // Only "nuvra://" links, trimmed of surrounding blanks (case kept), in order.
    static void applicationOpenUrls(const QStringList& urls);
    static QStringList deepLinksIn(const QStringList& arguments);
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    static bool applicationSupportsSecureRestorableState() { return true; }
};

}  // namespace nuvra::host
