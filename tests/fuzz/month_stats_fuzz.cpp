// The month statistics answer from arbitrary bytes. It gives numbers, or says why the answer is
// broken; a count is never negative when the answer's count is not.
#include "platform/http_client.h"
#include "patients/usage_events_service.h"

#include <QJsonDocument>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpResponse response;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto stats = PatientMonthStats::fromAnswer(response);
    if (!stats) {
        check(!stats.error().isEmpty());
        return 0;
    }
    stats->toString();
    const QJsonObject object = QJsonDocument::fromJson(response.body).object();
    for (const auto& [key, count] : {std::pair{"created", stats->created}, std::pair{"gkv", stats->gkv},
                                     std::pair{"privat", stats->privat}}) {
        if (object.value(QLatin1String(key)).toDouble() >= 0)
            check(count >= 0);
    }
    return 0;
}
