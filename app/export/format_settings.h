#pragma once

#include "platform/app_error.h"
#include "platform/json_values.h"

#include <QString>
#include <QStringView>

#include <expected>
#include <optional>

// Typed reading of the open settings objects of the exchange files. Absent and null keys take the
// caller's default; a present value of another type is an error whose message names the key.
namespace nuvra::format_settings {

template <typename T>
using Result = std::expected<T, AppError>;

// The value under a key; a key written twice counts with its last value, as JSON readers do.
const json::Value* lookup(const json::Object& object, QStringView key);
// Absent or null.
bool isAbsent(const json::Object& object, QStringView key);

AppError typeError(QStringView key, QStringView expected);

Result<std::optional<QString>> optionalText(const json::Object& object, QStringView key);
Result<QString> text(const json::Object& object, QStringView key, const QString& fallback);
Result<std::optional<bool>> optionalFlag(const json::Object& object, QStringView key);
Result<bool> flag(const json::Object& object, QStringView key, bool fallback);
// nullptr when absent or null.
Result<const json::Object*> optionalObject(const json::Object& object, QStringView key);
Result<std::optional<qint64>> optionalWholeNumber(const json::Object& object, QStringView key);

// "separateFields" -> "separate_fields": the stored texts of the exchange enumerations.
QString snakeCase(QStringView camelCase);

}  // namespace nuvra::format_settings
