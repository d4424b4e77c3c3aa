// The set-up part of automation_config.json from arbitrary bytes, read as the loader reads it (the
// order-keeping reader, group settings checked by the automation's own reader) and as the older
// QJsonObject form. It reads, or fails with the reason the loader catches; what reads comes back
// the same from its own JSON form.
#include "platform/config_paths.h"
#include "platform/ordered_json.h"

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

void stable(const SetupData& setup)
{
    const SetupData again = SetupData::fromJson(setup.toJson());
    check(SetupData::fromJson(again.toJson()) == again);
    check(again.toJson() == setup.toJson());
    setup.toString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto document = json::parse(bytes)) {
        if (const json::Object* object = json::asObject(*document)) {
            try {
                stable(SetupData::fromJson(*object));
            } catch (const std::invalid_argument& rejected) {
                check(rejected.what()[0] != '\0');
            }
        }
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    try {
        stable(SetupData::fromJson(document.object()));
    } catch (const std::invalid_argument& rejected) {
        check(rejected.what()[0] != '\0');
    }
    return 0;
}
