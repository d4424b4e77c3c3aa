// The set-up part of automation_config.json from arbitrary bytes. It reads, or fails with the
// reason the loader catches; what reads comes back the same from its own JSON form.
#include "platform/config_paths.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    try {
        const SetupData setup = SetupData::fromJson(document.object());
        const SetupData again = SetupData::fromJson(setup.toJson());
        check(again == setup);
        setup.toString();
    } catch (const std::invalid_argument& rejected) {
        check(rejected.what()[0] != '\0');
    }
    return 0;
}
