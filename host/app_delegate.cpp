#include "app_delegate.h"

#include "deep_link_forwarder.h"

namespace nuvra::host {

QStringList AppDelegate::deepLinksIn(const QStringList& arguments)
{
    QStringList links;
    for (const QString& argument : arguments) {
        if (argument.toLower().startsWith(QLatin1String("nuvra://"))) {
            links << argument;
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
