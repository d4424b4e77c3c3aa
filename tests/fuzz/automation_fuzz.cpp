// Stored sequence actions and documentation content from arbitrary bytes. A stored action that reads
// writes back to an equal action; placeholders, skip conditions, template blocks and the two
// transformations take any text without crashing, and a failing transformation names its reason.
#include "automation/automation_text.h"
#include "automation/condition_evaluator.h"
#include "automation/placeholder_values.h"
#include "automation/sequence_action.h"
#include "automation/transformation_service.h"
#include "platform/json_values.h"
#include "platform/ordered_json.h"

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto object = json::parseObject(bytes)) {
        if (const auto action = SequenceAction::fromJson(*object)) {
            const auto again = SequenceAction::fromJson(action->toJson());
            check(again.has_value() && *again == *action);
        }
    }
    const QString text = QString::fromUtf8(bytes);
    const PlaceholderValues values{{"history", text}, {"icd", text}, {"findings", QStringLiteral("-")}};
    (void)substitutePlaceholders(text, values);
    (void)ConditionEvaluator().shouldSkip(text, values);
    (void)validateSkipCondition(text);
    (void)normalizeAutomationText(text, QStringLiteral("f"));
    for (const PreprocessingConfig& config :
         {PreprocessingConfig(NewlineReplacementConfig{" / "}), PreprocessingConfig(JoinJsonKeysConfig{", ", IcdSuffixMode::addPlus, "", ""})}) {
        const auto result = TransformationService::apply(text, config);
        check(result.has_value() || !result.error().isEmpty());
    }
    (void)TransformationService::validateContentCompatibility(text, QStringLiteral("join_json_keys"));
    return 0;
}
