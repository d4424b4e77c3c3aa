// A later launch's request on the single-instance socket, from arbitrary bytes and cut at every
// length a slow sender could stop at. A request is incomplete, complete or refused with a reason;
// once refused, more bytes never make it complete; a complete one holds only links within the
// limits, and the request written for them reads back the same.
#include "single_instance.h"

#include <cstddef>
#include <cstdint>

using namespace nuvra::host;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SingleInstanceOptions options;
    options.maxLinks = 8;
    options.maxLinkBytes = 256;
    // As the bytes themselves, and behind a well-formed header so that the links are read.
    const QByteArray framed = SingleInstance::encodeRequest({}).left(14) + bytes;
    for (const QByteArray& request : {bytes, framed}) {
        bool refused = false;
        // Every cut near the start and the end, as the primary sees it while the bytes arrive.
        for (qsizetype length = 0; length <= request.size(); ++length) {
            if (length > 32 && length < request.size() - 32)
                continue;
            const auto parsed = SingleInstance::parseRequest(request.left(length), options);
            check(!(parsed.complete && !parsed.error.isEmpty()));
            if (refused)
                check(!parsed.complete);
            refused = refused || !parsed.error.isEmpty();
            if (!parsed.complete)
                continue;
            check(parsed.links.size() <= options.maxLinks);
            for (const QString& link : parsed.links)
                check(link.toUtf8().size() <= options.maxLinkBytes);
            const QByteArray again = SingleInstance::encodeRequest(parsed.links);
            check(again == request.left(length));
            const auto reread = SingleInstance::parseRequest(again, options);
            check(reread.complete && reread.links == parsed.links);
        }
    }
    return 0;
}
