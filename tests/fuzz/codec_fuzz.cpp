// Decodes arbitrary bytes as a message, a method call and a reply. Whatever decodes must encode again
// and decode to the same value, and the second encoding must be stable.
#include "platform/channels/standard_message_codec.h"
#include "platform/channels/standard_method_codec.h"

#include <cstddef>
#include <cstdint>

using namespace nuvra::channels;

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void message(const QByteArray& input)
{
    const auto value = StandardMessageCodec::decode(input);
    if (!value) {
        check(!value.error().message.isEmpty());
        return;
    }
    const QByteArray again = StandardMessageCodec::encode(*value);
    const auto redecoded = StandardMessageCodec::decode(again);
    check(redecoded.has_value());
    check(*redecoded == *value);
    check(StandardMessageCodec::encode(*redecoded) == again);
}

void methodCall(const QByteArray& input)
{
    const auto call = StandardMethodCodec::decodeMethodCall(input);
    if (!call) {
        return;
    }
    const QByteArray again = StandardMethodCodec::encodeMethodCall(*call);
    const auto redecoded = StandardMethodCodec::decodeMethodCall(again);
    check(redecoded.has_value());
    check(*redecoded == *call);
    check(StandardMethodCodec::encodeMethodCall(*redecoded) == again);
}

void reply(const QByteArray& input)
{
    const auto result = StandardMethodCodec::decodeResult(input);
    if (!result) {
        return;
    }
    const QByteArray again = StandardMethodCodec::encodeResult(*result);
    const auto redecoded = StandardMethodCodec::decodeResult(again);
    check(redecoded.has_value());
    check(*redecoded == *result);
    check(StandardMethodCodec::encodeResult(*redecoded) == again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    message(input);
    methodCall(input);
    reply(input);
    return 0;
}
