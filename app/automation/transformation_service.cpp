/*
 * Turns a text into its preprocessed form, either by replacing its line breaks or by joining the
 * keys or codes of a JSON value into one string, and tells whether given content suits the chosen
 * step. apply picks the transformation from the alternative the config variant holds, and
 * previewTransformation wraps it for display. Both validators get their verdict from
 * classifyForJoin, while joinJsonKeys parses for itself, so a change to what counts as joinable
 * has to be made in both places. Failures are returned as text, not thrown by these methods.
 */
#include "automation/transformation_service.h"

#include "platform/automation_log.h"
#include "platform/log.h"
#include "platform/ordered_json.h"

#include <QRegularExpression>
#include <QStringList>

namespace nuvra {
namespace {

// The log lines here that show content pass it through this function first; a new log line that
// prints content has to do the same.
QString quoted(const QString& text)
{
    return redactedText(text);
}

// Shared by the compatibility check and the JSON validation: error text and the outcome's name.
enum class JoinOutcome { empty, placeholder, emptyObject, object, emptyArray, array, primitive, invalid };

// The order of the tests matters: blank text and placeholders are settled before the parser runs,
// because "{icd}" is not valid JSON and would otherwise end as invalid. decodeError may be null
// and is written only for the invalid outcome.
JoinOutcome classifyForJoin(const QString& content, QString* decodeError)
{
    if (content.trimmed().isEmpty()) return JoinOutcome::empty;
    if (TransformationService::isPlaceholderContent(content)) return JoinOutcome::placeholder;
    const auto parsed = json::parse(content.toUtf8());
    if (!parsed) {
        if (decodeError) *decodeError = parsed.error().toString();
        return JoinOutcome::invalid;
    }
    if (const json::Object* object = json::asObject(*parsed))
        return object->isEmpty() ? JoinOutcome::emptyObject : JoinOutcome::object;
    if (const json::Array* array = json::asArray(*parsed))
        return array->empty() ? JoinOutcome::emptyArray : JoinOutcome::array;
    return JoinOutcome::primitive;
}

}  // namespace

std::expected<QString, QString> TransformationService::apply(const QString& text, const PreprocessingConfig& config)
{
    if (const auto* newline = std::get_if<NewlineReplacementConfig>(&config)) {
        // This check sits only here. A direct call of applyNewlineReplacement with an empty
        // replacement would simply delete the line breaks.
        if (newline->replacementText.isEmpty())
            return std::unexpected(QStringLiteral("Invalid transformation configuration: Replacement text cannot be empty"));
        return applyNewlineReplacement(text, *newline);
    }
    // std::get throws if the variant holds anything but JoinJsonKeysConfig, so a third kind of
    // config needs its own branch above.
    return joinJsonKeys(text, std::get<JoinJsonKeysConfig>(config));
}

QString TransformationService::applyNewlineReplacement(const QString& text, const NewlineReplacementConfig& config)
{
    // JSON passes through unchanged and counts as success, although validateContentCompatibility
    // refuses the same content for this type. Scalars such as 42 are JSON too, so they also come
    // back as they are.
    if (text.isEmpty() || isJsonContent(text)) return text;
    QString out = text;
    // CRLF is folded to LF first, so that one line end gives one replacement: "a\r\nb" with
    // replacement "; " becomes "a; b". Without this step the carriage return would stay in front
    // of the replacement. A lone carriage return is left alone.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\n'), config.replacementText);
    return out;
}

std::expected<QString, QString> TransformationService::joinJsonKeys(const QString& text, const JoinJsonKeysConfig& config)
{
    if (text.trimmed().isEmpty()) return std::unexpected(QStringLiteral("Content cannot be empty for JSON key joining"));
    // A placeholder is handed back untouched, without prefix, suffix or delimiter, since there are
    // no keys to join in it yet.
    if (isPlaceholderContent(text)) return text;
    const auto parsed = json::parse(text.toUtf8());
    if (!parsed) return std::unexpected(QStringLiteral("Invalid JSON format: ") + parsed.error().message);
    QStringList items;
    if (const json::Array* array = json::asArray(*parsed)) {
        if (array->empty()) return std::unexpected(QStringLiteral("JSON array cannot be empty"));
        for (const json::Value& item : *array) {
            if (const json::Object* object = json::asObject(item)) {
                // An object without a "code" member still adds an empty item, so the result keeps
                // one slot for each array element and two delimiters can stand side by side.
                const json::Value* code = object->find(QStringLiteral("code"));
                items << (code ? json::textOf(*code) : QString());
            } else {
                items << json::textOf(item);
            }
        }
    } else if (const json::Object* object = json::asObject(*parsed)) {
        if (object->isEmpty()) return std::unexpected(QStringLiteral("JSON object cannot be empty"));
        // For an object the member names are the items and the values are ignored:
        // {"A01":"x","B02":"y"} with delimiter "," gives "A01,B02" between prefix and suffix.
        for (const auto& field : object->fields()) items << field.first;
    } else {
        return std::unexpected(QStringLiteral("Content must be a JSON object or array, not a primitive value"));
    }
    // Runs on the single items before the join, because only there is the certainty letter the
    // last character of its code. Object keys and plain array values are treated like codes as
    // well.
    if (config.icdSuffixMode != IcdSuffixMode::none)
        for (QString& item : items) item = applyIcdSuffixMode(item, config.icdSuffixMode);
    return config.prefix + items.join(config.delimiter) + config.suffix;
}

// Rewrites only codes that end in an upper-case G, Z, V or A and returns the rest as they are.
// Strip turns both "M54.5G" and "M54.5+G" into "M54.5"; the remaining mode makes "M54.5G" into
// "M54.5+G" and leaves a code that already has the plus, so applying it twice changes nothing
// more.
QString applyIcdSuffixMode(const QString& code, IcdSuffixMode mode)
{
    // A certainty letter at the end, with or without a plus before it.
    if (mode == IcdSuffixMode::none || code.isEmpty()) return code;
    const QChar last = code.back();
    if (last != u'G' && last != u'Z' && last != u'V' && last != u'A') return code;
    const qsizetype letter = code.size() - 1;
    // The test for letter > 0 keeps a code of one character from being indexed at -1.
    const bool plus = letter > 0 && code[letter - 1] == u'+';
    if (mode == IcdSuffixMode::strip) return code.left(plus ? letter - 1 : letter);
    if (plus) return code;
    return code.left(letter) + QLatin1Char('+') + last;
}

// True for a single name in braces, with an optional index: "{icd}" and " { icd[0] } " match,
// while "{}", "{icd.code}" and {"a":1} do not. The blanks outside and inside the braces are
// trimmed before the match.
bool TransformationService::isPlaceholderContent(const QString& content)
{
    const QString trimmed = content.trimmed();
    const QString shown = quoted(content);
    log(QStringLiteral("[TRANSFORM] _isPlaceholderContent checking: %1 (trimmed: %2)")
            .arg(shown, trimmed.size() == content.size() ? shown : quoted(trimmed)));
    // One character cannot be both braces, so text that passes here has at least two characters
    // and the length given to mid below is never negative.
    if (!trimmed.startsWith(QLatin1Char('{')) || !trimmed.endsWith(QLatin1Char('}'))) {
        log(QStringLiteral("[TRANSFORM] Not wrapped in curly braces"));
        return false;
    }
    const QString inner = trimmed.mid(1, trimmed.size() - 2).trimmed();
    log(QStringLiteral("[TRANSFORM] Inner content: ") + quoted(inner));
    if (inner.isEmpty()) {
        log(QStringLiteral("[TRANSFORM] Inner content is empty"));
        return false;
    }
    static const QRegularExpression name(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*(\\[\\d+\\])?$"));
    const bool matches = name.match(inner).hasMatch();
    log(QStringLiteral("[TRANSFORM] Regex pattern match for %1: %2").arg(quoted(inner), matches ? "true" : "false"));
    return matches;
}

bool TransformationService::isJsonContent(const QString& content)
{
    if (content.trimmed().isEmpty()) return false;
    return json::parse(content.toUtf8()).has_value();
}

// An empty optional means the content is compatible; a text is the reason for refusal. The type is
// compared exactly with the two known names, and an unknown name is refused, not ignored.
std::optional<QString> TransformationService::validateContentCompatibility(const QString& content, const QString& type)
{
    log(QStringLiteral("[TRANSFORM] validateContentCompatibility - Type: %1, Content: %2").arg(type, quoted(content)));
    if (type == u"newline_replacement") {
        if (isJsonContent(content)) {
            log(QStringLiteral("[TRANSFORM] Content is JSON, cannot apply newline replacement"));
            return QStringLiteral("Newline replacement cannot be applied to JSON content");
        }
        log(QStringLiteral("[TRANSFORM] Content is not JSON, newline replacement is compatible"));
        return std::nullopt;
    }
    if (type != u"join_json_keys") {
        log(QStringLiteral("[TRANSFORM] Unknown transformation type: ") + type);
        return QStringLiteral("Unknown transformation type: ") + type;
    }
    QString decodeError;
    const JoinOutcome outcome = classifyForJoin(content, &decodeError);
    if (outcome == JoinOutcome::empty) {
        log(QStringLiteral("[TRANSFORM] Content is empty, invalid for JSON key joining"));
        return QStringLiteral("Content cannot be empty for JSON key joining");
    }
    if (outcome == JoinOutcome::placeholder) {
        log(QStringLiteral("[TRANSFORM] Content is a valid placeholder, accepting for JSON key joining"));
        return std::nullopt;
    }
    log(QStringLiteral("[TRANSFORM] Content is not a placeholder, validating as JSON"));
    switch (outcome) {
    case JoinOutcome::emptyObject:
        log(QStringLiteral("[TRANSFORM] JSON object is empty"));
        return QStringLiteral("JSON object cannot be empty");
    case JoinOutcome::object:
        log(QStringLiteral("[TRANSFORM] Content is valid JSON object"));
        return std::nullopt;
    case JoinOutcome::emptyArray:
        log(QStringLiteral("[TRANSFORM] JSON array is empty"));
        return QStringLiteral("JSON array cannot be empty");
    case JoinOutcome::array:
        log(QStringLiteral("[TRANSFORM] Content is valid JSON array (billing list)"));
        return std::nullopt;
    case JoinOutcome::primitive:
        log(QStringLiteral("[TRANSFORM] Content is not a JSON object or array"));
        return QStringLiteral("Content must be a JSON object, array, or a placeholder (e.g., {icd})");
    // Only the invalid outcome gets here, since empty and placeholder have returned before the
    // switch; decodeError is therefore filled. The parser's message goes to the log, and the
    // caller gets the general text.
    default:
        log(QStringLiteral("[TRANSFORM] JSON decode failed: ") + decodeError);
        return QStringLiteral("Content must be valid JSON or a placeholder (e.g., {icd})");
    }
}

// Gives the same verdicts and error texts as the join_json_keys branch of
// validateContentCompatibility, wrapped in a result struct. Returning {} means valid, because
// isValid defaults to true. Texts changed in one of the two should be changed in the other.
JsonValidationResult TransformationService::validateJsonContent(const QString& content)
{
    log(QStringLiteral("[TRANSFORM] validateJsonContent called with: ") + quoted(content));
    QString decodeError;
    const JoinOutcome outcome = classifyForJoin(content, &decodeError);
    if (outcome == JoinOutcome::empty) {
        log(QStringLiteral("[TRANSFORM] validateJsonContent: Content is empty"));
        return JsonValidationResult::failure(QStringLiteral("Content cannot be empty for JSON key joining"));
    }
    if (outcome == JoinOutcome::placeholder) {
        log(QStringLiteral("[TRANSFORM] validateJsonContent: Content is a valid placeholder - SUCCESS"));
        return {};
    }
    log(QStringLiteral("[TRANSFORM] validateJsonContent: Content is not a placeholder, checking JSON"));
    switch (outcome) {
    case JoinOutcome::emptyObject:
        log(QStringLiteral("[TRANSFORM] validateJsonContent: JSON object is empty"));
        return JsonValidationResult::failure(QStringLiteral("JSON object cannot be empty"));
    case JoinOutcome::object:
        log(QStringLiteral("[TRANSFORM] validateJsonContent: Valid JSON object - SUCCESS"));
        return {};
    case JoinOutcome::emptyArray:
        log(QStringLiteral("[TRANSFORM] validateJsonContent: JSON array is empty"));
        return JsonValidationResult::failure(QStringLiteral("JSON array cannot be empty"));
    case JoinOutcome::array:
        log(QStringLiteral("[TRANSFORM] validateJsonContent: Valid JSON array - SUCCESS"));
        return {};
    case JoinOutcome::primitive:
        log(QStringLiteral("[TRANSFORM] validateJsonContent: Not a JSON object or array"));
        return JsonValidationResult::failure(
            QStringLiteral("Content must be a JSON object, array, or a placeholder (e.g., {icd})"));
    default:
        log(QStringLiteral("[TRANSFORM] validateJsonContent: JSON decode error: ") + decodeError);
        return JsonValidationResult::failure(QStringLiteral("Content must be valid JSON or a placeholder (e.g., {icd})"));
    }
}

// Flattens success and failure into one string for display, for instance "Error: JSON array cannot
// be empty" for the sample "[]" with a join config. Code that has to tell the two apart should
// call apply.
QString TransformationService::previewTransformation(const QString& sample, const PreprocessingConfig& config)
{
    const auto result = apply(sample, config);
    return result ? *result : QStringLiteral("Error: ") + result.error();
}

}  // namespace nuvra
