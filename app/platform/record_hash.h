#pragma once

// Hashes of value records: each field kind contributes in one fixed way, so that equal records
// hash equally wherever they are built. A record offers
//   friend std::size_t qHash(const Record& r, std::size_t seed = 0)
// made of these contributions, joined in field order (`orderedHash`) or by exclusive-or (`xorHash`).

#include "platform/enumeration.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace nuvra::record_hash {

using Hash = std::size_t;

inline Hash ofFlag(bool value) { return value ? 1231U : 1237U; }

inline Hash ofText(const QString& text) { return qHash(text); }

// A fixed type name mixed into a record's hash.
inline Hash ofTypeName(std::string_view name)
{
    // As a text: Qt 6.4 hashes a QLatin1String apart from the equal QString.
    return qHash(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

// An enumeration value: the same for the same type and value, apart for different types.
template <DeclaredEnum E>
Hash ofEnum(E value)
{
    return qHashMulti(0, ofTypeName(nuvraEnumTypeName(static_cast<E*>(nullptr))), static_cast<int>(value));
}

// A list or map held as a plain collection enters by its length only.
template <typename Collection>
Hash ofLength(const Collection& collection)
{
    return qHash(static_cast<qsizetype>(collection.size()));
}

// Texts, numbers, nested records (through their qHash) and enumerations.
template <typename T>
Hash of(const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return ofFlag(value);
    } else if constexpr (DeclaredEnum<T>) {
        return ofEnum(value);
    } else {
        return qHash(value);
    }
}

template <typename T>
Hash of(const std::optional<T>& value)
{
    return value ? of(*value) : Hash{0};
}

// A map held as keyed content: the exclusive-or over its entries of hash(key) ^ hash(value), so
// the order in which entries were added does not matter. Works for QMap, QHash and std::map.
template <typename Map>
Hash ofKeyedMap(const Map& map)
{
    Hash hash = 0;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if constexpr (requires { it.key(); }) {
            hash ^= of(it.key()) ^ of(it.value());
        } else {
            hash ^= of(it->first) ^ of(it->second);
        }
    }
    return hash;
}

// The standard ordered combination of contributions (field order matters).
template <typename... Hashes>
Hash orderedHash(Hashes... contributions)
{
    return qHashMulti(0, static_cast<Hash>(contributions)...);
}

// Exclusive-or of contributions.
template <typename... Hashes>
Hash xorHash(Hashes... contributions)
{
    return (Hash{0} ^ ... ^ static_cast<Hash>(contributions));
}

}  // namespace nuvra::record_hash
