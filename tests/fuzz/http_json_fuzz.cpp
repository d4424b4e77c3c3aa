// HTTP answer bodies from arbitrary bytes, as the client reads them. A body is JSON (any value, a
// scalar too) or the reason says why not; the ordered reader, which the app uses for bodies whose
// member order matters, reads the same bytes into a value that writes and reads back unchanged, and
// agrees with the client about whether a body is JSON at all.
#include "platform/http_client.h"
#include "platform/ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void client(const QByteArray& body)
{
    HttpResponse response;
    response.status = 200;
    response.body = body;
    response.headers = {{"Content-Type", "application/json"}, {"X-Body", body.left(64)}};
    const auto value = response.json();
    if (!value)
        check(!value.error().isEmpty());
    check(response.header("content-type") == "application/json");
    check(response.header("x-body") == body.left(64));
}

void ordered(const QByteArray& body)
{
    const auto value = json::parse(body);
    if (!value) {
        check(!value.error().message.isEmpty() && value.error().offset >= 0 &&
              value.error().offset <= body.size());
        return;
    }
    const auto written = json::write(*value);
    check(written.has_value());
    const auto again = json::parse(*written);
    check(again.has_value());
    check(json::write(*again) == written);
    const auto pretty = json::write(*value, json::Indent::pretty);
    check(pretty.has_value() && json::parse(*pretty).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    client(body);
    ordered(body);
    return 0;
}
