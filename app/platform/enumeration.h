#pragma once

// One way to declare an enumeration with its text forms:
//   NUVRA_ENUM(PatientType, gkv, privat)
// gives `enum class PatientType { gkv, privat }` with values 0, 1, ... in the listed order, and
//   enumName(PatientType::gkv)          -> "gkv"          (what is stored)
//   toString(PatientType::gkv)          -> "PatientType.gkv" (what logs show)
//   enumFromString<PatientType>("gkv")  -> PatientType::gkv; std::nullopt for anything unknown
// NUVRA_ENUM_NAMED(Type, "Other", ...) uses "Other." in the text form instead of the type name.
// Where a file or a peer spells the values apart from their names, one line after the declaration
// gives those texts in the same order:
//   NUVRA_ENUM_STORED(AutomationMode, "native", "file_transfer", ...)
//   enumStoredName(AutomationMode::fileTransfer)        -> "file_transfer"
//   enumFromStoredName<AutomationMode>("file_transfer") -> AutomationMode::fileTransfer
// Without such a line the stored text is the name. Never cast an integer to one of these.

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace nuvra::enum_detail {

constexpr std::size_t countNames(std::string_view s) {
    std::size_t n = 1;
    for (char c : s)
        if (c == ',') ++n;
    return n;
}

constexpr std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> splitNames(std::string_view s) {
    std::array<std::string_view, N> out{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ',') {
            out[index++] = trim(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

} // namespace nuvra::enum_detail

#define NUVRA_ENUM_NAMED(Name, TextName, ...)                                                                  \
    enum class Name : int { __VA_ARGS__ };                                                                     \
    [[maybe_unused]] constexpr auto nuvraEnumNames(Name*) {                                                    \
        constexpr std::string_view list = #__VA_ARGS__;                                                        \
        return ::nuvra::enum_detail::splitNames<::nuvra::enum_detail::countNames(list)>(list);                 \
    }                                                                                                          \
    [[maybe_unused]] constexpr std::string_view nuvraEnumTypeName(Name*) { return TextName; }

#define NUVRA_ENUM(Name, ...) NUVRA_ENUM_NAMED(Name, #Name, __VA_ARGS__)

#define NUVRA_ENUM_STORED(Name, ...)                                                                           \
    [[maybe_unused]] constexpr auto nuvraEnumStoredNames(Name*) {                                              \
        constexpr std::string_view stored[] = {__VA_ARGS__};                                                   \
        static_assert(std::size(stored) == nuvraEnumNames(static_cast<Name*>(nullptr)).size(),                 \
                      "one stored text per value");                                                            \
        return std::to_array(stored);                                                                          \
    }

namespace nuvra {

template <typename E>
concept DeclaredEnum = requires(E* p) {
    nuvraEnumNames(p);
    nuvraEnumTypeName(p);
};

template <DeclaredEnum E>
constexpr std::size_t enumCount() {
    return nuvraEnumNames(static_cast<E*>(nullptr)).size();
}

template <DeclaredEnum E>
constexpr std::array<E, enumCount<E>()> enumValues() {
    std::array<E, enumCount<E>()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
    return out;
}

template <DeclaredEnum E>
constexpr std::string_view enumNameView(E value) {
    constexpr auto names = nuvraEnumNames(static_cast<E*>(nullptr));
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names[index] : std::string_view{};
}

template <DeclaredEnum E>
QString enumName(E value) {
    const std::string_view n = enumNameView(value);
    return QString::fromLatin1(n.data(), static_cast<qsizetype>(n.size()));
}

template <DeclaredEnum E>
QString toString(E value) {
    const std::string_view type = nuvraEnumTypeName(static_cast<E*>(nullptr));
    return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size())) + QLatin1Char('.') +
           enumName(value);
}

namespace enum_detail {
template <std::size_t N>
constexpr std::optional<std::size_t> indexOf(const std::array<std::string_view, N>& texts, QStringView text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(texts[i].data(), static_cast<qsizetype>(texts[i].size()))) return i;
    }
    return std::nullopt;
}
} // namespace enum_detail

template <DeclaredEnum E>
std::optional<E> enumFromString(QStringView name) {
    constexpr auto names = nuvraEnumNames(static_cast<E*>(nullptr));
    if (const auto index = enum_detail::indexOf(names, name)) return static_cast<E>(*index);
    return std::nullopt;
}

template <typename E>
concept StoredEnum = DeclaredEnum<E> && requires(E* p) { nuvraEnumStoredNames(p); };

template <DeclaredEnum E>
constexpr auto enumStoredNames() {
    if constexpr (StoredEnum<E>) {
        return nuvraEnumStoredNames(static_cast<E*>(nullptr));
    } else {
        return nuvraEnumNames(static_cast<E*>(nullptr));
    }
}

// The text a file or a peer holds for the value.
template <DeclaredEnum E>
QString enumStoredName(E value) {
    constexpr auto stored = enumStoredNames<E>();
    const auto index = static_cast<std::size_t>(value);
    if (index >= stored.size()) return {};
    return QString::fromLatin1(stored[index].data(), static_cast<qsizetype>(stored[index].size()));
}

// Exact stored texts only; none for anything else (the caller applies its own default).
template <DeclaredEnum E>
std::optional<E> enumFromStoredName(QStringView text) {
    constexpr auto stored = enumStoredNames<E>();
    if (const auto index = enum_detail::indexOf(stored, text)) return static_cast<E>(*index);
    return std::nullopt;
}

} // namespace nuvra
