#include "export/format_settings.h"

namespace nuvra::format_settings {

const json::Value* lookup(const json::Object& object, QStringView key)
{
    const json::Value* found = nullptr;
    for (const auto& [name, value] : object.fields())
        if (name == key) found = &value;
    return found;
}

bool isAbsent(const json::Object& object, QStringView key)
{
    const json::Value* value = lookup(object, key);
    return value == nullptr || value->isNull();
}

AppError typeError(QStringView key, QStringView expected)
{
    return AppError::exception(QStringLiteral("Setting \"%1\" must be %2").arg(key, expected));
}

Result<std::optional<QString>> optionalText(const json::Object& object, QStringView key)
{
    const json::Value* value = lookup(object, key);
    if (value == nullptr || value->isNull()) return std::optional<QString>();
    if (const QString* s = json::asString(*value)) return std::optional<QString>(*s);
    return std::unexpected(typeError(key, u"a text"));
}

Result<QString> text(const json::Object& object, QStringView key, const QString& fallback)
{
    auto value = optionalText(object, key);
    if (!value) return std::unexpected(value.error());
    return value->value_or(fallback);
}

Result<std::optional<bool>> optionalFlag(const json::Object& object, QStringView key)
{
    const json::Value* value = lookup(object, key);
    if (value == nullptr || value->isNull()) return std::optional<bool>();
    if (const auto b = json::asBool(*value)) return std::optional<bool>(*b);
    return std::unexpected(typeError(key, u"true or false"));
}

Result<bool> flag(const json::Object& object, QStringView key, bool fallback)
{
    auto value = optionalFlag(object, key);
    if (!value) return std::unexpected(value.error());
    return value->value_or(fallback);
}

Result<const json::Object*> optionalObject(const json::Object& object, QStringView key)
{
    const json::Value* value = lookup(object, key);
    if (value == nullptr || value->isNull()) return static_cast<const json::Object*>(nullptr);
    if (const json::Object* o = json::asObject(*value)) return o;
    return std::unexpected(typeError(key, u"an object"));
}

Result<std::optional<qint64>> optionalWholeNumber(const json::Object& object, QStringView key)
{
    const json::Value* value = lookup(object, key);
    if (value == nullptr || value->isNull()) return std::optional<qint64>();
    if (const auto n = json::asInteger(*value)) return std::optional<qint64>(*n);
    return std::unexpected(typeError(key, u"a whole number"));
}

QString snakeCase(QStringView camelCase)
{
    QString out;
    out.reserve(camelCase.size() + 4);
    for (QChar c : camelCase) {
        if (c.isUpper()) {
            out += QLatin1Char('_');
            out += c.toLower();
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace nuvra::format_settings
