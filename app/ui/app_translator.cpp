/*
 * Turns a translation key into display text for one language. A table indexes its entries by key
 * hash once, and a translator then asks it for a row and picks the own text, the German text or
 * the key itself, in that order. Placeholders are filled afterwards in a single pass over the
 * chosen text. Key families build a key from a prefix and a run-time value and accept it only when
 * the table has it. Misuse is reported through one process-wide reporter, which changes no
 * returned text.
 */
#include "ui/app_translator.h"

#include "ui/language_setting.h"
#include "ui/translations.h"

#include <QPointer>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace nuvra {

namespace translation_detail {
void malformedTranslationKey() {}
}  // namespace translation_detail

namespace {

// Keeps null and empty apart: a null pointer gives a null QString, while an empty text gives an
// empty one that is not null. Lookup tests isNull, so an empty text is shown as it is and only a
// missing one falls back to German.
QString fromUtf8OrNull(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Names of the "{name}" placeholders of a text, in order of appearance.
QStringList placeholderNames(const QString& text)
{
    QStringList names;
    qsizetype at = 0;
    while ((at = text.indexOf(u'{', at)) >= 0) {
        const qsizetype end = text.indexOf(u'}', at + 1);
        if (end < 0) {
            break;
        }
        const QStringView name = QStringView(text).mid(at + 1, end - at - 1);
        // A brace inside the name means the first one was plain text, so the search restarts one
        // character on. In "{a{b}" the first try yields "a{b", which is rejected, and the next
        // brace yields "b".
        if (!name.isEmpty() && !name.contains(u'{')) {
            if (!names.contains(name)) {
                names.append(name.toString());
            }
            at = end + 1;
        } else {
            at = at + 1;
        }
    }
    return names;
}

// Returned by reference, so that setStrictReporter can replace the one shared instance. Until one
// is installed it is an empty function, which the callers test before doing any checking work.
AppTranslator::StrictReporter& strictReporter()
{
    static AppTranslator::StrictReporter reporter;
    return reporter;
}

void reportStrict(AppTranslator::StrictProblem::Kind kind, const QString& key, const QString& message,
                  const TranslationTable* table)
{
    if (const auto& reporter = strictReporter()) {
        reporter(AppTranslator::StrictProblem{kind, key, message, table});
    }
}

using ProblemKind = AppTranslator::StrictProblem::Kind;

// Keys are ASCII; a key that is not cannot have an entry.
template <typename F>
auto withLatin1Key(QStringView key, F&& use)
{
    // The view passed to use points into this local buffer and is valid only during that call, so
    // use must return nothing that refers to it. A key of 128 characters still fits; 129 gives
    // nullopt.
    std::array<char, 128> buffer;
    if (key.size() > static_cast<qsizetype>(buffer.size())) {
        return use(std::optional<std::string_view>());
    }
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t c = key[i].unicode();
        // Stored keys end at their first zero character, so a key containing one cannot match
        // either.
        if (c == 0 || c > 0x7f) {
            return use(std::optional<std::string_view>());
        }
        buffer[static_cast<std::size_t>(i)] = static_cast<char>(c);
    }
    return use(std::optional<std::string_view>(std::string_view(buffer.data(), static_cast<std::size_t>(key.size()))));
}

}  // namespace

struct TranslationTable::Texts {
    // The order must stay that of the TextLanguage values, which serve as indices here and in
    // shown.
    std::array<QString, 3> text;          // de, fr, en; null when missing
    std::array<QStringList, 3> placeholders;
};

// Open addressing over the keys' hashes: a power-of-two number of buckets, at least twice the
// entries. What a lookup touches lies together: the bucket with hash and key, then the text.
struct TranslationTable::Index {
    struct Bucket {
        std::uint64_t hash = 0;
        const char* key = nullptr;
        std::uint32_t length = 0;
        // A negative index marks a free bucket, which is what ends a probe.
        int index = -1;
    };
    std::span<const TranslationEntry> entries;
    std::vector<Texts> texts;
    std::array<std::vector<QString>, 3> shown;  // per language, by entry; null when missing
    std::vector<Bucket> buckets;
    std::size_t mask = 0;

    int find(std::string_view key, std::uint64_t hash) const
    {
        // Linear probing that wraps round: with mask 7, a hash ending in binary 111 starts at slot
        // 7 and goes on to slot 0. The loop has no other bound, so it relies on at least one
        // bucket being free.
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Bucket& bucket = buckets[slot];
            if (bucket.index < 0) {
                return -1;
            }
            // The length is compared before the bytes, so memcmp never reads past the end of
            // either key.
            if (bucket.hash == hash && bucket.length == key.size() &&
                std::memcmp(bucket.key, key.data(), key.size()) == 0) {
                return bucket.index;
            }
        }
    }
};

TranslationTable::TranslationTable(std::span<const TranslationEntry> entries) : index_(std::make_unique<Index>())
{
    // Only the span is kept. The entry array and its key strings must outlive the table, because
    // buckets and the keys handed out by find point into them.
    index_->entries = entries;
    index_->texts.reserve(entries.size());
    std::size_t bucketCount = 8;
    // Keeps at least half of the buckets free. Four entries stay at 8 buckets; five need 10 and so
    // get 16, with mask 15. An empty table still has 8 free buckets, so a lookup in it ends at
    // once.
    while (bucketCount < 2 * entries.size()) {
        bucketCount *= 2;
    }
    index_->buckets.assign(bucketCount, Index::Bucket{});
    index_->mask = bucketCount - 1;
    for (const TranslationEntry& entry : entries) {
        Texts texts;
        texts.text = {fromUtf8OrNull(entry.de), fromUtf8OrNull(entry.fr), fromUtf8OrNull(entry.en)};
        for (std::size_t i = 0; i < texts.text.size(); ++i) {
            texts.placeholders[i] = placeholderNames(texts.text[i]);
            index_->shown[i].push_back(texts.text[i]);
        }
        const std::string_view key(entry.key);
        const std::uint64_t hash = translation_detail::keyHash(key);
        // Taken before the push, so it equals the row number in entries. Texts are stored for a
        // duplicate key too; skipping them would shift every later row against entries and shown.
        const int index = static_cast<int>(index_->texts.size());
        index_->texts.push_back(std::move(texts));
        // The first entry of a key wins; the table test rejects duplicates.
        if (index_->find(key, hash) >= 0) {
            continue;
        }
        std::size_t slot = hash & index_->mask;
        // Must walk the slots in the same order as Index::find, or a displaced key would not be
        // found again. The key is known to be absent here, so the first free slot is the right
        // one.
        while (index_->buckets[slot].index >= 0) {
            slot = (slot + 1) & index_->mask;
        }
        index_->buckets[slot] = Index::Bucket{hash, entry.key, static_cast<std::uint32_t>(key.size()), index};
    }
}

// Defined here because the unique_ptr needs the complete Index type to delete it.
TranslationTable::~TranslationTable() = default;

const TranslationTable& TranslationTable::builtIn()
{
    static const TranslationTable table(kTranslations);
    return table;
}

std::size_t TranslationTable::size() const
{
    return index_->entries.size();
}

std::span<const TranslationEntry> TranslationTable::entries() const
{
    return index_->entries;
}

int TranslationTable::indexOf(std::string_view key) const
{
    return index_->find(key, translation_detail::keyHash(key));
}

int TranslationTable::indexOf(TextKey key) const
{
    // Uses the hash carried by the key, which has to come from the same keyHash as the one stored
    // in the bucket.
    return index_->find(key.view(), key.hash());
}

int TranslationTable::indexOf(QStringView key) const
{
    return withLatin1Key(key, [this](std::optional<std::string_view> latin1) {
        return latin1 ? indexOf(*latin1) : -1;
    });
}

std::optional<TextKey> TranslationTable::find(QStringView key) const
{
    const int index = indexOf(key);
    if (index < 0) {
        return std::nullopt;
    }
    // Refers to the key string of the entry and not to the caller's text, so the result stays
    // usable after a composed QString is gone.
    return TextKey(TextKey::FromStorage{}, std::string_view(index_->entries[static_cast<std::size_t>(index)].key));
}

const QString& TranslationTable::shownText(int index, TextLanguage language) const
{
    // The index must come from a successful indexOf. It is not range-checked, and -1 would turn
    // into a huge offset.
    return index_->shown[static_cast<std::size_t>(language)][static_cast<std::size_t>(index)];
}

const TranslationTable::Texts& TranslationTable::texts(int index) const
{
    return index_->texts[static_cast<std::size_t>(index)];
}

TextLanguage textLanguageFor(QStringView code)
{
    // The match is exact and case-sensitive: "en" gives English, while "EN" and "en-US" give
    // German.
    if (code == u"fr") {
        return TextLanguage::fr;
    }
    if (code == u"en") {
        return TextLanguage::en;
    }
    return TextLanguage::de;
}

QString languageCode(TextLanguage language)
{
    switch (language) {
    case TextLanguage::fr:
        return QStringLiteral("fr");
    case TextLanguage::en:
        return QStringLiteral("en");
    case TextLanguage::de:
        break;
    }
    return QStringLiteral("de");
}

QString effectiveLanguageCode(QStringView code)
{
    // A round trip through the enum: "it" becomes TextLanguage::de and comes back as "de", while
    // "fr" stays "fr".
    return languageCode(textLanguageFor(code));
}

AppTranslator::AppTranslator(QString language, const TranslationTable* table)
    : language_(std::move(language)), textLanguage_(textLanguageFor(language_)), table_(table)
{
}

AppTranslator AppTranslator::of(const QObject* context)
{
    Q_UNUSED(context);  // one container serves every page of the process
    return AppTranslator(currentLanguageCode());
}

// Returns the text to show and stores the row in indexOut, so callers can check placeholders
// without a second search. A missing key stores -1, is reported and comes back as its own text.
QString AppTranslator::lookup(TextKey textKey, int* indexOut) const
{
    const std::string_view key = textKey.view();
    const int index = table_->indexOf(textKey);
    *indexOut = index;
    if (index < 0) {
        const QString name = QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
        reportStrict(ProblemKind::missingKey, name, QStringLiteral("no entry for the key \"%1\"").arg(name), table_);
        return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
    }
    const QString& own = table_->shownText(index, textLanguage_);
    if (!own.isNull()) {
        return own;
    }
    const QString& german = table_->shownText(index, TextLanguage::de);
    if (!german.isNull()) {
        return german;
    }
    // Reached when the entry exists but has neither an own nor a German text. This is not
    // reported, and indexOut still holds a valid row.
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

QString AppTranslator::translate(TextKey key) const
{
    int index = -1;
    QString text = lookup(key, &index);
    // Judged by the German text, whatever language is shown. If that text is missing its list is
    // empty and nothing is reported.
    if (index >= 0 && strictReporter() && !table_->texts(index).placeholders[0].isEmpty()) {
        reportStrict(ProblemKind::unfilledPlaceholders, key.toString(),
                     QStringLiteral("\"%1\" has placeholders and needs translateWith").arg(key.toString()), table_);
    }
    return text;
}

QString AppTranslator::translate(const std::optional<TextKey>& key, const QString& composed) const
{
    if (!key) {
        reportStrict(ProblemKind::missingKey, composed, QStringLiteral("no entry for the composed key \"%1\"").arg(composed),
                     table_);
        return composed;
    }
    return translate(*key);
}

QString AppTranslator::translateWith(TextKey key, std::initializer_list<TextArg> values) const
{
    return translateWith(key, std::span<const TextArg>(values.begin(), values.size()));
}

QString AppTranslator::translateWith(TextKey key, std::span<const TextArg> values) const
{
    int index = -1;
    const QString text = lookup(key, &index);
    if (index >= 0 && strictReporter()) {
        const QStringList& expected = table_->texts(index).placeholders[0];
        QStringList given;
        for (const TextArg& arg : values) {
            given.append(arg.name.toString());
        }
        // Both lists are sorted, so the order of the arguments does not matter. Expected names are
        // listed once even when the text repeats them: for "{a} {b} {a}" the names b, a pass,
        // while a, a, b are reported.
        QStringList sortedExpected = expected;
        sortedExpected.sort();
        given.sort();
        if (given != sortedExpected) {
            reportStrict(ProblemKind::placeholderNames, key.toString(),
                         QStringLiteral("\"%1\" takes {%2}, given {%3}")
                             .arg(key.toString(), sortedExpected.join(QStringLiteral("}, {")),
                                  given.join(QStringLiteral("}, {"))),
                         table_);
        }
    }

    // One pass over the text: values go in as they are and are never searched again, so a
    // patient name holding "{count}" stays that name.
    const QStringView view(text);
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    QString out;
    qsizetype copiedUpTo = 0;
    qsizetype at = view.indexOf(u'{');
    while (at >= 0) {
        qsizetype end = at + 1;
        while (end < size && data[end] != u'}' && data[end] != u'{') {
            ++end;
        }
        if (end >= size) {
            break;
        }
        // A second opening brace before any closing one makes the first plain text, the same
        // reading as in placeholderNames.
        if (data[end] == u'{') {
            at = end;
            continue;
        }
        const QStringView name(data + at + 1, end - at - 1);
        const TextArg* match = nullptr;
        for (const TextArg& arg : values) {
            if (arg.name.size() == name.size() && QAnyStringView::equal(arg.name, name)) {
                match = &arg;
                break;
            }
        }
        // Without a match copiedUpTo stays put, so the unfilled placeholder is copied along with
        // the next stretch of plain text.
        if (match) {
            if (out.isNull()) {
                out.reserve(size + 64);
            }
            out.append(QStringView(data + copiedUpTo, at - copiedUpTo));
            out.append(match->value);
            // For "Hi {n}!" with n = "Bo", at is 3 and end is 5: "Hi " and "Bo" are appended,
            // copying resumes at 6, and the tail adds "!".
            copiedUpTo = end + 1;
        }
        at = view.indexOf(u'{', end + 1);
    }
    // A replacement moves copiedUpTo to at least 1, so zero means nothing was filled and the text
    // can be returned without building a copy.
    if (copiedUpTo == 0) {
        return text;
    }
    out.append(QStringView(data + copiedUpTo, size - copiedUpTo));
    return out;
}

AppTranslator::StrictReporter AppTranslator::setStrictReporter(StrictReporter reporter)
{
    // Passing an empty reporter turns the checks off again; the returned one lets a caller restore
    // the earlier state.
    return std::exchange(strictReporter(), std::move(reporter));
}

KeyFamily::KeyFamily(std::string_view prefix, std::initializer_list<std::string_view> values,
                     const TranslationTable* table)
    : prefix_(prefix), values_(values), table_(table)
{
}

QString KeyFamily::composed(QStringView value) const
{
    return QString::fromLatin1(prefix_.data(), static_cast<qsizetype>(prefix_.size())) + value.toString();
}

std::optional<TextKey> KeyFamily::key(QStringView value) const
{
    // The table decides, not the declared values: a value missing from values() still gets its key
    // if an entry exists.
    return table_->find(composed(value));
}

QString KeyFamily::translate(const AppTranslator& translator, QStringView value) const
{
    const std::optional<TextKey> found = key(value);
    if (!found) {
        // Returned directly, so a miss here does not reach the strict reporter. The translator's
        // own table is consulted only once this family's table has the key.
        return composed(value);
    }
    return translator.translate(*found);
}

const KeyFamily& specialtyKeys()
{
    // Built on the first call; the value "hno" composes to "profile.specialty.hno". The default
    // table argument runs builtIn() first, so the table exists before the family and is destroyed
    // after it.
    static const KeyFamily family("profile.specialty.", {"augenheilkunde", "gyn_praxis", "hno", "hno_praxis",
                                                         "neurochirurgie", "osteopathie"});
    return family;
}

const KeyFamily& expirationUnitKeys()
{
    static const KeyFamily family("patient.expiration.", {"minute", "minutes", "hour", "hours", "day", "days"});
    return family;
}

const KeyFamily& knappExampleKeys()
{
    // Shares its values with briefExampleKeys; only the prefix keeps the two sets of keys apart.
    static const KeyFamily family("outputMode.knappExample.", {"anamnese", "empfehlung"});
    return family;
}

const KeyFamily& briefExampleKeys()
{
    static const KeyFamily family("outputMode.briefExample.", {"anamnese", "empfehlung"});
    return family;
}

const KeyFamily& linuxDictationErrorKeys()
{
    static const KeyFamily family("linuxDictation.error.",
                                  {"no_global_shortcuts_portal", "no_remote_desktop_portal", "paste_declined",
                                   "paste_failed", "paste_no_keyboard_granted", "paste_start_failed",
                                   "shortcut_bind_failed", "shortcut_declined"});
    return family;
}

const KeyFamily& icdRegisterStatusKeys()
{
    static const KeyFamily family("icdRegister.status.", {"enabled", "failed", "seeded", "uploaded"});
    return family;
}

const std::vector<const KeyFamily*>& keyFamilies()
{
    // The pointers stay valid because each family is a function-local static. A new family appears
    // in this list only when it is added here by hand.
    static const std::vector<const KeyFamily*> families = {
        &specialtyKeys(),           &expirationUnitKeys(),      &knappExampleKeys(),
        &briefExampleKeys(),        &linuxDictationErrorKeys(), &icdRegisterStatusKeys(),
    };
    return families;
}

}  // namespace nuvra
