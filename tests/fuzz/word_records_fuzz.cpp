// The Word records read from arbitrary JSON: a document map, an import answer, an apply answer and
// a template info. Whatever reads writes back to a text that reads to the same record.
#include "export/word_records.h"
#include "platform/json_values.h"

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

template <typename Record, typename Read>
void roundTrip(const json::Value& value, Read read)
{
    const auto first = read(value);
    if (!first) {
        return;
    }
    const auto written = json::write((*first).toJson());
    check(written.has_value());
    const auto again = json::parse(*written);
    check(again.has_value());
    const auto second = read(*again);
    check(second.has_value());
    check(*first == *second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto value = json::parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), 64);
    if (!value) {
        return 0;
    }
    roundTrip<DocumentMap>(*value, [](const json::Value& v) { return DocumentMap::fromJson(v); });
    roundTrip<WordImportResult>(*value, [](const json::Value& v) { return WordImportResult::fromJson(v); });
    roundTrip<WordTemplateApplyResult>(*value, [](const json::Value& v) { return WordTemplateApplyResult::fromJson(v); });
    roundTrip<WordTemplateInfo>(*value, [](const json::Value& v) { return WordTemplateInfo::fromJson(v); });
    if (const auto result = WordTemplateApplyResult::fromJson(*value)) {
        (void)wordComMessageKey(*result);
        const auto conflicts = wordComConflictSections(*result);
        check(conflicts.size() <= qsizetype(result->sectionStates.size()));
    }
    return 0;
}
