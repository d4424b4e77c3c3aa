#pragma once

#include "record/code_section.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace nuvra {

// The prepared search behind every code catalogue and the register vocabulary. All normalisation
// happens once in rebuild; a search reads n-gram and prefix postings (entry numbers in index order)
// and touches only the entries they name, so its cost follows the hits, not the catalogue size.
// Results are exactly those of the plain scan in code_search_reference.h.
class CodeSearchRun;

class CodeSearchIndex {
public:
    explicit CodeSearchIndex(bool foldUmlauts = false);

    // Replaces the whole index. Synonyms are used only when there is exactly one list per entry.
    void rebuild(QList<CodeEntry> entries, const std::optional<QList<QStringList>>& synonyms = std::nullopt);

    // Lower case; with folding also ä→ae, ö→oe, ü→ue, ß→ss (after lower-casing). Not trimmed.
    QString normalizeTerm(const QString& text) const;

    // Ranked text search: names before synonyms before codes; prefix before substring.
    QList<CodeEntry> search(const QString& query, int limit) const;
    // Codes first (exact, prefix, substring; one final "." of the query ignored), then `search`.
    QList<CodeEntry> searchCodeFirst(const QString& query, int limit) const;

    // The first entry whose code, as stripTrailingDot gives it, equals `key`.
    const CodeEntry* findByCodeKey(const QString& key) const;
    // Whether some entry's normalised name equals `normalized` (already normalised by the caller).
    bool hasNormalizedName(const QString& normalized) const { return nameSet_.contains(normalized); }

    bool foldUmlauts() const { return foldUmlauts_; }
    qsizetype size() const { return entries_.size(); }
    const QList<CodeEntry>& entries() const { return entries_; }
    const QStringList& normalizedNames() const { return names_; }
    const QStringList& lowerCodes() const { return codes_; }
    const QList<QStringList>& synonymTerms() const { return synonyms_; }

    // Bytes held by the prepared lists and postings (strings counted by their UTF-16 size).
    std::size_t memoryBytes() const;

private:
    // Entry numbers, ascending, for one key.
    struct Postings {
        std::vector<quint64> keys;      // sorted
        std::vector<quint32> offsets;   // keys.size() + 1
        std::vector<quint32> entries;
        qsizetype longest = 0;          // longest indexed text, in UTF-16 units

        std::pair<const quint32*, const quint32*> find(quint64 key) const;
    };
    class PostingsBuilder;

    static quint64 gramKey(const QChar* text, qsizetype length);
    // Entries that may pass a test, ascending: those of one postings list that are also in every
    // filter list. A superset of the entries that pass; the test itself still decides.
    struct Candidates {
        const quint32* begin = nullptr;
        const quint32* end = nullptr;
        std::vector<std::pair<const quint32*, const quint32*>> filters;
    };
    // "Some text of the group contains needle": the needle's rarest gram, filtered by its next
    // rarest ones. Empty when some gram occurs nowhere.
    Candidates containsCandidates(const Postings& grams, const QString& needle) const;
    // "Some text of the group starts with needle": the texts starting with its first grams,
    // filtered by the rarest grams of the rest of it.
    Candidates prefixCandidates(const Postings& prefixes, const Postings& grams, const QString& needle) const;
    // The needle's gram lists, rarest first; false when one of them is empty.
    bool gramRanges(const Postings& grams, const QString& needle,
                    std::vector<std::pair<const quint32*, const quint32*>>& ranges) const;
    void textSearch(CodeSearchRun& run, const QString& normalizedQuery) const;

    bool foldUmlauts_;
    QList<CodeEntry> entries_;
    QStringList names_;
    QStringList codes_;
    QList<QStringList> synonyms_;
    std::vector<quint32> codeIds_;  // same number for the same exact code
    QHash<QString, qsizetype> codeMap_;
    QSet<QString> nameSet_;
    QHash<QString, std::vector<quint32>> entriesByLowerCode_;

    Postings nameGrams_, nameStarts_, synonymGrams_, synonymStarts_, codeGrams_, codeStarts_;

    friend class CodeSearchRun;
};

// Merges ranked buckets: bucket order, then order within a bucket; an entry whose exact code was
// already taken is skipped; stops as soon as `limit` entries are taken. A limit below 1 gives the
// empty list.
QList<CodeEntry> mergeRankedBuckets(const QList<QList<CodeEntry>>& buckets, int limit);

}  // namespace nuvra
