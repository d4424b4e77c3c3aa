// The pending legal document's answer from arbitrary bytes. It is no document, a document with an
// id, or a reason; a document read back from its own JSON form is the same document.
#include "accounts/legal_service.h"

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
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto answer = LegalDocument::fromResponse(body);
    if (!answer) {
        check(!answer.error().isEmpty());
        return 0;
    }
    if (!answer->has_value())
        return 0;
    const LegalDocument& document = **answer;
    const auto again = LegalDocument::fromJson(document.toJson());
    check(again.has_value() && *again == document);
    document.toString();
    return 0;
}
