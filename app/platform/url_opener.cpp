#include "platform/url_opener.h"

#include <QDesktopServices>

namespace nuvra {
namespace {

std::shared_ptr<UrlOpener>& slot()
{
    static std::shared_ptr<UrlOpener> opener = std::make_shared<DesktopUrlOpener>();
    return opener;
}

}  // namespace

UrlOpener& UrlOpener::instance()
{
    return *slot();
}

void UrlOpener::setInstance(std::shared_ptr<UrlOpener> opener)
{
    slot() = opener ? std::move(opener) : std::make_shared<DesktopUrlOpener>();
}

bool DesktopUrlOpener::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> openUrlExternally(QUrl url)
{
    co_return UrlOpener::instance().open(url);
}

bool isSafeWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !url.host().isEmpty();
}

}  // namespace nuvra
