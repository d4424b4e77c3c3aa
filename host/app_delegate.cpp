/*
 * Picks the program's own links out of a list of strings and hands each one to the shared
 * DeepLinkForwarder, which sends it on or keeps it.
 */
#include "app_delegate.h"

#include "deep_link_forwarder.h"

namespace nuvra::host {

QStringList AppDelegate::deepLinksIn(const QStringList& arguments)
{
    QStringList links;
    for (const QString& argument : arguments) {
        // Desktops and shells hand links over with blanks around them.
        const QString link = argument.trimmed();
        // Lower case is used for the comparison alone.
        if (link.toLower().startsWith(QLatin1String("nuvra://"))) {
            links << link;
        }
    }
    return links;
}

void AppDelegate::applicationOpenUrls(const QStringList& urls)
{
    for (const QString& link : deepLinksIn(urls)) {
        DeepLinkForwarder::shared().forward(link);
    }
}

}  // namespace nuvra::host
