#pragma once

#include "automation/sequence_action.h"

#include <QString>

#include <expected>
#include <optional>

namespace nuvra {

struct JsonValidationResult {
    bool isValid = true;
    std::optional<QString> error;

    static JsonValidationResult failure(const QString& error) { return {false, error}; }
    bool operator==(const JsonValidationResult&) const = default;
};

// The two preprocessing transformations and the checks of content against them. Stateless; its log
// lines begin with "[TRANSFORM]" and show documentation content only as length and hash.
class TransformationService {
public:
    static std::expected<QString, QString> apply(const QString& text, const PreprocessingConfig& config);
    static QString applyNewlineReplacement(const QString& text, const NewlineReplacementConfig& config);
    static std::expected<QString, QString> joinJsonKeys(const QString& text, const JoinJsonKeysConfig& config);

    static bool isPlaceholderContent(const QString& content);
    // Any JSON value at the top counts, scalars included.
    static bool isJsonContent(const QString& content);
    static std::optional<QString> validateContentCompatibility(const QString& content, const QString& type);
    static JsonValidationResult validateJsonContent(const QString& content);
    static QString previewTransformation(const QString& sample, const PreprocessingConfig& config);
};

QString applyIcdSuffixMode(const QString& code, IcdSuffixMode mode);

}  // namespace nuvra
