// "nuvra://" links from arbitrary launch arguments (one a line). The host keeps only links of the
// scheme, trimmed and in order, exactly those the app accepts; the method call it sends decodes to the
// same link; the app queues the links it accepts, trimmed, at most the newest within its limits, and
// processes them in arrival order.
#include "app_delegate.h"
#include "deep_link_forwarder.h"
#include "platform/channels/standard_method_codec.h"
#include "platform/deep_link_limits.h"
#include "shell/nuvra_deep_link_service.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList arguments = text.split(QLatin1Char('\n'));

    const QStringList links = host::AppDelegate::deepLinksIn(arguments);
    check(links.size() <= arguments.size());
    host::AppDelegate::applicationOpenUrls(arguments);
    check(host::DeepLinkForwarder::shared().pending() == links);
    host::DeepLinkForwarder::resetForTesting();

    QStringList expected;
    for (const QString& link : links) {
        check(link == link.trimmed());
        // What the host sends over the channel.
        const QByteArray call = channels::StandardMethodCodec::encodeMethodCall(
            {QStringLiteral("onDeepLink"), channels::EncodableValue(link)});
        const auto decoded = channels::StandardMethodCodec::decodeMethodCall(call);
        check(decoded.has_value() && decoded->arguments == channels::EncodableValue(link));
        check(NuvraDeepLinkService::accepts(link));
    }
    for (const QString& argument : arguments) {
        if (NuvraDeepLinkService::accepts(argument))
            expected << argument.trimmed();
    }

    check(links == expected);

    // The app holds at most the newest links, each within the byte limit or emptied.
    QStringList queued;
    for (const QString& link : expected)
        queued << (link.toUtf8().size() > kMaxDeepLinkBytes ? QString() : link);
    const qsizetype dropped = std::max<qsizetype>(0, queued.size() - kMaxPendingDeepLinks);
    queued = queued.mid(dropped);

    NuvraDeepLinkService& service = NuvraDeepLinkService::instance();
    QStringList processed;
    for (const QString& argument : arguments)
        service.enqueueLink(argument);
    check(service.pendingDeepLinks() == queued && service.droppedLinks() == dropped);
    service.setReady(true);
    service.setProcessor([&processed](const QString& link) -> QCoro::Task<void> {
        processed << link;
        co_return;
    });
    check(processed == queued && service.pendingDeepLinks().isEmpty() && !service.isDraining());
    NuvraDeepLinkService::resetForTesting();
    return 0;
}
