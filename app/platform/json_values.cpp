#include "platform/json_values.h"

#include <cmath>

namespace nuvra::json {

std::expected<Object, ParseError> parseObject(QByteArrayView utf8)
{
    auto value = parse(utf8);
    if (!value) return std::unexpected(value.error());
    if (const Object* object = asObject(*value)) return *object;
    return std::unexpected(ParseError{0, QStringLiteral("the value is not an object")});
}

std::optional<bool> asBool(const Value& value)
{
    if (const bool* b = std::get_if<bool>(&value.storage())) return *b;
    return std::nullopt;
}

std::optional<qint64> asInteger(const Value& value)
{
    if (const qint64* i = std::get_if<qint64>(&value.storage())) return *i;
    if (const double* d = std::get_if<double>(&value.storage())) {
        if (std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) return qint64(*d);
    }
    return std::nullopt;
}

std::optional<double> asNumber(const Value& value)
{
    if (const qint64* i = std::get_if<qint64>(&value.storage())) return double(*i);
    if (const double* d = std::get_if<double>(&value.storage())) return *d;
    return std::nullopt;
}

bool sameContent(const Object& a, const Object& b)
{
    if (a.fields().size() != b.fields().size()) return false;
    for (const auto& [key, value] : a.fields()) {
        const Value* other = b.find(key);
        if (other == nullptr || !sameContent(value, *other)) return false;
    }
    return true;
}

bool sameContent(const Value& a, const Value& b)
{
    const Object* oa = asObject(a);
    const Object* ob = asObject(b);
    if (oa != nullptr || ob != nullptr) return oa != nullptr && ob != nullptr && sameContent(*oa, *ob);
    const Array* la = asArray(a);
    const Array* lb = asArray(b);
    if (la != nullptr || lb != nullptr) {
        if (la == nullptr || lb == nullptr || la->size() != lb->size()) return false;
        for (size_t i = 0; i < la->size(); ++i)
            if (!sameContent((*la)[i], (*lb)[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace nuvra::json
