#pragma once

// Looking texts up by key. Pages hold keys as literals:
//   AppTranslator::of(this).translate("common.save")
//   tr.translateWith("help.openFailed", {{"url", address}})
// A key literal is checked for its form when it is compiled; the key check test makes sure every
// literal used in app/ has its entry. Keys composed from a prefix and a value go through a
// `KeyFamily` and nowhere else.

#include <QAnyStringView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class QObject;

namespace nuvra {

// One row of a translation table: the key and its texts, UTF-8. A null text counts as missing.
struct TranslationEntry {
    const char* key;
    const char* de;
    const char* fr;
    const char* en;
};

namespace translation_detail {

constexpr bool isKeyChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Dotted segments of letters, digits and underscores, each starting with a lower-case letter,
// at least two of them.
constexpr bool isWellFormedKey(std::string_view key)
{
    std::size_t segments = 0;
    std::size_t i = 0;
    while (i < key.size()) {
        if (!(key[i] >= 'a' && key[i] <= 'z')) {
            return false;
        }
        while (i < key.size() && key[i] != '.') {
            if (!isKeyChar(key[i])) {
                return false;
            }
            ++i;
        }
        ++segments;
        if (i < key.size()) {
            ++i;  // the dot
            if (i == key.size()) {
                return false;
            }
        }
    }
    return segments >= 2;
}

// Reached only when a literal is malformed: calling it is not a constant expression.
void malformedTranslationKey();

// FNV-1a; a literal's hash is worked out when it is compiled, so a lookup hashes nothing.
constexpr std::uint64_t keyHash(std::string_view key)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace translation_detail

// A translation key. Built from a string literal (its form checked at compile time) or handed out
// by a `KeyFamily` or a table; it always refers to static storage.
class TextKey {
public:
    template <std::size_t N>
    consteval TextKey(const char (&literal)[N])  // NOLINT: implicit on purpose
        : key_(literal, N - 1), hash_(translation_detail::keyHash(key_))
    {
        if (!translation_detail::isWellFormedKey(key_)) {
            translation_detail::malformedTranslationKey();
        }
    }

    constexpr std::string_view view() const { return key_; }
    constexpr std::uint64_t hash() const { return hash_; }
    QString toString() const { return QString::fromLatin1(key_.data(), static_cast<qsizetype>(key_.size())); }
    friend constexpr bool operator==(TextKey a, TextKey b) { return a.key_ == b.key_; }

private:
    friend class TranslationTable;
    friend class KeyFamily;
    struct FromStorage {};
    constexpr TextKey(FromStorage, std::string_view key) : key_(key), hash_(translation_detail::keyHash(key)) {}

    std::string_view key_;
    std::uint64_t hash_;
};

// A named value for a placeholder "{name}".
struct TextArg {
    QAnyStringView name;
    QString value;
};

// Languages a text can be shown in; anything else is shown in German.
enum class TextLanguage : int { de = 0, fr = 1, en = 2 };

// The lookup structure over a table of entries; built once per table.
class TranslationTable {
public:
    explicit TranslationTable(std::span<const TranslationEntry> entries);
    ~TranslationTable();
    TranslationTable(const TranslationTable&) = delete;
    TranslationTable& operator=(const TranslationTable&) = delete;

    // The table the program ships with.
    static const TranslationTable& builtIn();

    std::size_t size() const;
    // Keys in table order.
    std::span<const TranslationEntry> entries() const;
    // The key as it is stored, when the table has an entry for it.
    std::optional<TextKey> find(QStringView key) const;
    bool contains(QStringView key) const { return find(key).has_value(); }

    struct Texts;
    // Row index, or -1 when the key has no entry.
    int indexOf(std::string_view key) const;
    int indexOf(QStringView key) const;
    int indexOf(TextKey key) const;
    const Texts& texts(int index) const;
    // The text shown in a language; null when the entry has none.
    const QString& shownText(int index, TextLanguage language) const;

private:
    struct Index;
    std::unique_ptr<Index> index_;
};

// "de", "fr" or "en" for those codes; German for every other code.
TextLanguage textLanguageFor(QStringView code);
QString languageCode(TextLanguage language);
// The code a stored or chosen language really shows: the code itself when supported, else "de".
QString effectiveLanguageCode(QStringView code);

// Translates into one language. Cheap to create and copy.
class AppTranslator {
public:
    explicit AppTranslator(QString language = QStringLiteral("de"),
                           const TranslationTable* table = &TranslationTable::builtIn());

    // The translator for the current language of the process; German when there is no language
    // holder (no container, a destroyed context, a failing holder).
    static AppTranslator of(const QObject* context = nullptr);

    // The language code as held (may be one without texts, which then show in German).
    const QString& language() const { return language_; }

    // The text in this language, else the German one, else the key itself. Never fails.
    QString translate(TextKey key) const;
    // Fills every "{name}" with its value in one pass: a value is never searched for placeholders.
    // Placeholders without a value stay as they are.
    QString translateWith(TextKey key, std::initializer_list<TextArg> values) const;
    QString translateWith(TextKey key, std::span<const TextArg> values) const;

    // For keys handed out by a KeyFamily that has no entry: shows the composed key, as a missing
    // literal would.
    QString translate(const std::optional<TextKey>& key, const QString& composed) const;

    // Tests install a reporter that fails on a missing key, a translateWith whose names differ
    // from the entry's placeholders, or a translate of an entry that has placeholders. Without
    // one the lookup stays silent.
    struct StrictProblem {
        enum class Kind { missingKey, placeholderNames, unfilledPlaceholders };
        Kind kind;
        QString key;
        QString message;
        const TranslationTable* table;
    };
    using StrictReporter = std::function<void(const StrictProblem& problem)>;
    // Returns the reporter it replaces.
    static StrictReporter setStrictReporter(StrictReporter reporter);

private:
    QString lookup(TextKey key, int* index) const;

    QString language_;
    TextLanguage textLanguage_;
    const TranslationTable* table_;
};

// Keys composed from a fixed prefix and a value that the code only knows at run time
// ("profile.specialty." + a specialty code). The family declares the values that can occur.
class KeyFamily {
public:
    KeyFamily(std::string_view prefix, std::initializer_list<std::string_view> values,
              const TranslationTable* table = &TranslationTable::builtIn());

    std::string_view prefix() const { return prefix_; }
    const std::vector<std::string_view>& values() const { return values_; }
    // The composed key when the table has an entry for it.
    std::optional<TextKey> key(QStringView value) const;
    bool exists(QStringView value) const { return key(value).has_value(); }
    QString composed(QStringView value) const;
    // The text for the value; the composed key when there is no entry.
    QString translate(const AppTranslator& translator, QStringView value) const;

private:
    std::string_view prefix_;
    std::vector<std::string_view> values_;
    const TranslationTable* table_;
};

// The families the program composes keys in.
const KeyFamily& specialtyKeys();        // "profile.specialty."
const KeyFamily& expirationUnitKeys();   // "patient.expiration."
const KeyFamily& knappExampleKeys();     // "outputMode.knappExample."
const KeyFamily& briefExampleKeys();     // "outputMode.briefExample."
const KeyFamily& linuxDictationErrorKeys();  // "linuxDictation.error."
const KeyFamily& icdRegisterStatusKeys();    // "icdRegister.status."
const std::vector<const KeyFamily*>& keyFamilies();

}  // namespace nuvra
