#include "content/code_search_index.h"

#include "content/code_catalog_naming.h"

#include <algorithm>
#include <unordered_set>

namespace nuvra {

namespace {

constexpr qsizetype kGram = 3;
// At most this many further gram lists filter a candidate list.
constexpr std::size_t kFilterLists = 6;

// Whether `entry` is in the ascending list [cursor, end); moves the cursor past smaller entries
// (galloping), so a walk over ascending candidates passes each list once.
bool advanceTo(std::pair<const quint32*, const quint32*>& list, quint32 entry)
{
    const quint32*& cursor = list.first;
    const quint32* const end = list.second;
    if (cursor == end || *cursor >= entry)
        return cursor != end && *cursor == entry;
    std::ptrdiff_t step = 1;
    const quint32* low = cursor;
    while (low + step < end && low[step] < entry) {
        low += step;
        step *= 2;
    }
    cursor = std::lower_bound(low + 1, std::min(low + step + 1, end), entry);
    return cursor != end && *cursor == entry;
}

// Taken codes of one search; a short list beats hashing for the usual limits.
class SeenCodes {
public:
    bool insert(quint32 id)
    {
        if (set_.empty()) {
            if (std::find(small_.begin(), small_.end(), id) != small_.end())
                return false;
            small_.push_back(id);
            if (small_.size() > 32)
                set_.insert(small_.begin(), small_.end());
            return true;
        }
        return set_.insert(id).second;
    }

private:
    std::vector<quint32> small_;
    std::unordered_set<quint32> set_;
};

// Calls `visit` for each candidate in ascending order until it returns true; gives whether it did.
template <typename CandidateList, typename Visit>
bool forEachCandidate(CandidateList candidates, Visit&& visit)
{
    for (const quint32* p = candidates.begin; p != candidates.end; ++p) {
        const quint32 entry = *p;
        bool inAll = true;
        for (auto& filter : candidates.filters) {
            if (!advanceTo(filter, entry)) {
                inAll = false;
                break;
            }
        }
        if (inAll && visit(entry))
            return true;
    }
    return false;
}

}  // namespace

// One search: the entries taken so far (by number), their codes and the limit.
class CodeSearchRun {
public:
    CodeSearchRun(const CodeSearchIndex& index, int limit) : index_(index), limit_(std::size_t(limit)) {}

    bool full() const { return taken_.size() >= limit_; }
    // Returns whether the result is full afterwards.
    bool take(quint32 i)
    {
        if (seen_.insert(index_.codeIds_[i]))
            taken_.push_back(i);
        return full();
    }
    const std::vector<quint32>& taken() const { return taken_; }
    QList<CodeEntry> entries() const
    {
        QList<CodeEntry> result;
        result.reserve(qsizetype(taken_.size()));
        for (quint32 i : taken_)
            result.append(index_.entries_[i]);
        return result;
    }

private:
    const CodeSearchIndex& index_;
    std::size_t limit_;
    std::vector<quint32> taken_;
    SeenCodes seen_;
};

// Collects (key, entry) postings with entries added in ascending order. Keys get dense numbers
// through a small open-addressing table; each add stores only that number, so the build is a flat
// append per gram and one counting pass at the end (no list per key, no sorting of postings).
class CodeSearchIndex::PostingsBuilder {
public:
    PostingsBuilder() { grow(1024); }

    void add(quint64 key, quint32 entry)
    {
        const quint32 id = idFor(key);
        // One posting per key and entry, however often the gram occurs in its texts.
        if (lastEntry_[id] == entry + 1)
            return;
        lastEntry_[id] = entry + 1;
        ++counts_[id];
        if (entryStarts_.empty() || entryStarts_.back().first != entry)
            entryStarts_.emplace_back(entry, added_.size());
        added_.push_back(id);
    }
    void noteLength(qsizetype length) { longest_ = std::max(longest_, length); }

    Postings freeze()
    {
        Postings p;
        p.longest = longest_;
        const std::size_t keyCount = keyOf_.size();
        std::vector<quint32> byKey(keyCount);
        for (std::size_t id = 0; id < keyCount; ++id)
            byKey[id] = quint32(id);
        std::sort(byKey.begin(), byKey.end(), [this](quint32 a, quint32 b) { return keyOf_[a] < keyOf_[b]; });
        p.keys.reserve(keyCount);
        p.offsets.reserve(keyCount + 1);
        std::vector<quint32> cursor(keyCount);
        quint32 total = 0;
        for (const quint32 id : byKey) {
            p.keys.push_back(keyOf_[id]);
            p.offsets.push_back(total);
            cursor[id] = total;
            total += counts_[id];
        }
        p.offsets.push_back(total);
        // Stable placement: each key's entries keep the ascending order they were added in.
        p.entries.resize(total);
        for (std::size_t run = 0; run < entryStarts_.size(); ++run) {
            const auto [entry, begin] = entryStarts_[run];
            const std::size_t end = run + 1 < entryStarts_.size() ? entryStarts_[run + 1].second : added_.size();
            for (std::size_t i = begin; i < end; ++i)
                p.entries[cursor[added_[i]]++] = entry;
        }
        *this = PostingsBuilder();
        return p;
    }

private:
    static constexpr quint32 kEmpty = 0xFFFFFFFFu;

    static std::size_t slotOf(quint64 key, std::size_t mask)
    {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }

    quint32 idFor(quint64 key)
    {
        std::size_t slot = slotOf(key, mask_);
        while (true) {
            const quint32 id = slots_[slot];
            if (id == kEmpty)
                break;
            if (keyOf_[id] == key)
                return id;
            slot = (slot + 1) & mask_;
        }
        const quint32 id = quint32(keyOf_.size());
        keyOf_.push_back(key);
        lastEntry_.push_back(0);
        counts_.push_back(0);
        slots_[slot] = id;
        if (keyOf_.size() * 2 > slots_.size())
            grow(slots_.size() * 2);
        return id;
    }

    void grow(std::size_t size)
    {
        slots_.assign(size, kEmpty);
        mask_ = size - 1;
        for (quint32 id = 0; id < quint32(keyOf_.size()); ++id) {
            std::size_t slot = slotOf(keyOf_[id], mask_);
            while (slots_[slot] != kEmpty)
                slot = (slot + 1) & mask_;
            slots_[slot] = id;
        }
    }

    std::vector<quint32> slots_;
    std::size_t mask_ = 0;
    std::vector<quint64> keyOf_;
    std::vector<quint32> lastEntry_;  // entry + 1 of the key's last posting, 0 for none
    std::vector<quint32> counts_;
    std::vector<quint32> added_;  // key number of each posting, in the order added
    // Where each entry's postings begin in added_ (entries arrive in ascending order).
    std::vector<std::pair<quint32, std::size_t>> entryStarts_;
    qsizetype longest_ = 0;
};

CodeSearchIndex::CodeSearchIndex(bool foldUmlauts) : foldUmlauts_(foldUmlauts) {}

QString CodeSearchIndex::normalizeTerm(const QString& text) const
{
    QString lower = text.toLower();
    if (!foldUmlauts_)
        return lower;
    bool any = false;
    for (QChar c : lower) {
        if (c == u'ä' || c == u'ö' || c == u'ü' || c == u'ß') {
            any = true;
            break;
        }
    }
    if (!any)
        return lower;
    lower.replace(u'ä', QLatin1String("ae"));
    lower.replace(u'ö', QLatin1String("oe"));
    lower.replace(u'ü', QLatin1String("ue"));
    lower.replace(u'ß', QLatin1String("ss"));
    return lower;
}

quint64 CodeSearchIndex::gramKey(const QChar* text, qsizetype length)
{
    quint64 key = quint64(length) << 48;
    for (qsizetype i = 0; i < length; ++i)
        key |= quint64(text[i].unicode()) << (16 * (2 - i));
    return key;
}

std::pair<const quint32*, const quint32*> CodeSearchIndex::Postings::find(quint64 key) const
{
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return {nullptr, nullptr};
    const std::size_t slot = std::size_t(it - keys.begin());
    return {entries.data() + offsets[slot], entries.data() + offsets[slot + 1]};
}

void CodeSearchIndex::rebuild(QList<CodeEntry> entries, const std::optional<QList<QStringList>>& synonyms)
{
    entries_ = std::move(entries);
    const qsizetype n = entries_.size();
    names_.clear();
    codes_.clear();
    synonyms_.clear();
    codeIds_.clear();
    codeMap_.clear();
    nameSet_.clear();
    entriesByLowerCode_.clear();
    names_.reserve(n);
    codes_.reserve(n);
    synonyms_.reserve(n);
    codeIds_.reserve(std::size_t(n));

    const bool withSynonyms = synonyms && synonyms->size() == n;
    QHash<QString, quint32> idsByCode;
    PostingsBuilder nameGrams, nameStarts, synonymGrams, synonymStarts, codeGrams, codeStarts;

    const auto addText = [](const QString& text, quint32 entry, PostingsBuilder& grams, PostingsBuilder& starts) {
        const QChar* data = text.constData();
        const qsizetype length = text.size();
        grams.noteLength(length);
        starts.noteLength(length);
        for (qsizetype k = 1; k <= std::min(kGram, length); ++k)
            starts.add(gramKey(data, k), entry);
        for (qsizetype pos = 0; pos < length; ++pos)
            for (qsizetype k = 1; k <= kGram && pos + k <= length; ++k)
                grams.add(gramKey(data + pos, k), entry);
    };

    for (qsizetype i = 0; i < n; ++i) {
        const CodeEntry& entry = entries_[i];
        const quint32 e = quint32(i);
        names_.append(normalizeTerm(entry.description));
        codes_.append(entry.code.toLower());
        QStringList terms;
        if (withSynonyms) {
            terms.reserve((*synonyms)[i].size());
            for (const QString& synonym : (*synonyms)[i])
                terms.append(normalizeTerm(synonym));
        }
        synonyms_.append(terms);

        const auto id = idsByCode.constFind(entry.code);
        if (id == idsByCode.constEnd()) {
            const quint32 next = quint32(idsByCode.size());
            idsByCode.insert(entry.code, next);
            codeIds_.push_back(next);
        } else {
            codeIds_.push_back(*id);
        }
        const QString key = stripTrailingDot(entry.code);
        if (!codeMap_.contains(key))
            codeMap_.insert(key, i);
        if (!names_.back().isEmpty())
            nameSet_.insert(names_.back());
        entriesByLowerCode_[codes_.back()].push_back(e);

        addText(names_.back(), e, nameGrams, nameStarts);
        for (const QString& term : synonyms_.back())
            addText(term, e, synonymGrams, synonymStarts);
        addText(codes_.back(), e, codeGrams, codeStarts);
    }
    nameGrams_ = nameGrams.freeze();
    nameStarts_ = nameStarts.freeze();
    synonymGrams_ = synonymGrams.freeze();
    synonymStarts_ = synonymStarts.freeze();
    codeGrams_ = codeGrams.freeze();
    codeStarts_ = codeStarts.freeze();
}

bool CodeSearchIndex::gramRanges(const Postings& grams, const QString& needle,
                                 std::vector<std::pair<const quint32*, const quint32*>>& ranges) const
{
    const qsizetype length = needle.size();
    if (length > grams.longest)
        return false;
    const QChar* data = needle.constData();
    const qsizetype k = std::min(kGram, length);
    // Every gram of the needle must occur.
    for (qsizetype pos = 0; pos + k <= length; ++pos) {
        const auto range = grams.find(gramKey(data + pos, k));
        if (range.first == range.second)
            return false;
        ranges.push_back(range);
    }
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
        return a.second - a.first < b.second - b.first;
    });
    return true;
}

CodeSearchIndex::Candidates CodeSearchIndex::containsCandidates(const Postings& grams, const QString& needle) const
{
    std::vector<std::pair<const quint32*, const quint32*>> ranges;
    if (!gramRanges(grams, needle, ranges) || ranges.empty())
        return {};
    Candidates candidates;
    candidates.begin = ranges.front().first;
    candidates.end = ranges.front().second;
    for (std::size_t i = 1; i < ranges.size() && candidates.filters.size() < kFilterLists; ++i)
        if (ranges[i] != ranges.front())
            candidates.filters.push_back(ranges[i]);
    return candidates;
}

CodeSearchIndex::Candidates CodeSearchIndex::prefixCandidates(const Postings& prefixes, const Postings& grams,
                                                              const QString& needle) const
{
    if (needle.size() > prefixes.longest)
        return {};
    const auto starts = prefixes.find(gramKey(needle.constData(), std::min(kGram, needle.size())));
    if (starts.first == starts.second)
        return {};
    Candidates candidates;
    candidates.begin = starts.first;
    candidates.end = starts.second;
    if (needle.size() > kGram) {
        std::vector<std::pair<const quint32*, const quint32*>> ranges;
        if (!gramRanges(grams, needle, ranges))
            return {};
        for (std::size_t i = 0; i < ranges.size() && candidates.filters.size() < kFilterLists; ++i)
            if (ranges[i].second - ranges[i].first < starts.second - starts.first)
                candidates.filters.push_back(ranges[i]);
    }
    return candidates;
}

QList<CodeEntry> CodeSearchIndex::search(const QString& query, int limit) const
{
    const QString q = normalizeTerm(query.trimmed());
    if (q.isEmpty() || limit < 1 || entries_.isEmpty())
        return {};
    CodeSearchRun run(*this, limit);
    textSearch(run, q);
    return run.entries();
}

void CodeSearchIndex::textSearch(CodeSearchRun& run, const QString& q) const
{

    const auto nameHas = [&](quint32 i) { return names_[i].contains(q); };
    const auto synonymStarts = [&](quint32 i) {
        const QStringList& terms = synonyms_[i];
        return std::any_of(terms.begin(), terms.end(), [&](const QString& s) { return s.startsWith(q); });
    };
    const auto synonymHas = [&](quint32 i) {
        const QStringList& terms = synonyms_[i];
        return std::any_of(terms.begin(), terms.end(), [&](const QString& s) { return s.contains(q); });
    };

    // Each bucket in index order, from its own candidates; an entry belongs to the first bucket
    // whose test it passes, so every later bucket re-checks the earlier tests.
    const auto walk = [&](Candidates candidates, auto&& belongs) {
        return forEachCandidate(candidates, [&](quint32 i) { return belongs(i) && run.take(i); });
    };

    if (walk(prefixCandidates(nameStarts_, nameGrams_, q), [&](quint32 i) { return names_[i].startsWith(q); }))
        return;
    if (walk(containsCandidates(nameGrams_, q),
             [&](quint32 i) { return !names_[i].startsWith(q) && names_[i].contains(q); }))
        return;
    if (walk(prefixCandidates(synonymStarts_, synonymGrams_, q),
             [&](quint32 i) { return !nameHas(i) && synonymStarts(i); }))
        return;
    if (walk(containsCandidates(synonymGrams_, q),
             [&](quint32 i) { return !nameHas(i) && !synonymStarts(i) && synonymHas(i); }))
        return;
    if (walk(prefixCandidates(codeStarts_, codeGrams_, q),
             [&](quint32 i) { return codes_[i].startsWith(q) && !nameHas(i) && !synonymHas(i); }))
        return;
    walk(containsCandidates(codeGrams_, q), [&](quint32 i) {
        return !codes_[i].startsWith(q) && codes_[i].contains(q) && !nameHas(i) && !synonymHas(i);
    });
}

QList<CodeEntry> CodeSearchIndex::searchCodeFirst(const QString& query, int limit) const
{
    const QString q = normalizeTerm(query.trimmed());
    if (q.isEmpty() || limit < 1 || entries_.isEmpty())
        return {};
    const QString stripped = q.endsWith(QLatin1Char('.')) ? q.chopped(1) : q;
    CodeSearchRun run(*this, limit);

    const auto exact = entriesByLowerCode_.constFind(stripped);
    if (exact != entriesByLowerCode_.constEnd()) {
        for (quint32 i : *exact)
            if (run.take(i))
                return run.entries();
    }
    if (stripped.isEmpty()) {
        // Every code starts with the empty text.
        for (qsizetype i = 0; i < entries_.size(); ++i)
            if (!codes_[i].isEmpty() && run.take(quint32(i)))
                return run.entries();
    } else {
        const bool startsFull = forEachCandidate(prefixCandidates(codeStarts_, codeGrams_, stripped), [&](quint32 i) {
            return codes_[i] != stripped && codes_[i].startsWith(stripped) && run.take(i);
        });
        if (startsFull)
            return run.entries();
        const bool hasFull = forEachCandidate(containsCandidates(codeGrams_, stripped), [&](quint32 i) {
            return !codes_[i].startsWith(stripped) && codes_[i].contains(stripped) && run.take(i);
        });
        if (hasFull)
            return run.entries();
    }
    // The text search of the unstripped query, cut at the same limit on its own, comes last.
    CodeSearchRun text(*this, limit);
    textSearch(text, q);
    for (quint32 i : text.taken())
        if (run.take(i))
            break;
    return run.entries();
}

const CodeEntry* CodeSearchIndex::findByCodeKey(const QString& key) const
{
    const auto found = codeMap_.constFind(key);
    return found == codeMap_.constEnd() ? nullptr : &entries_[*found];
}

std::size_t CodeSearchIndex::memoryBytes() const
{
    std::size_t bytes = 0;
    const auto text = [](const QString& s) { return std::size_t(s.capacity()) * 2 + 24; };
    for (const CodeEntry& e : entries_)
        bytes += text(e.code) + text(e.description);
    for (const QString& s : names_)
        bytes += text(s);
    for (const QString& s : codes_)
        bytes += text(s);
    for (const QStringList& list : synonyms_) {
        bytes += 24;
        for (const QString& s : list)
            bytes += text(s);
    }
    bytes += codeIds_.capacity() * sizeof(quint32);
    bytes += std::size_t(codeMap_.size()) * 48 + std::size_t(nameSet_.size()) * 40
             + std::size_t(entriesByLowerCode_.size()) * 64;
    for (const Postings* p : {&nameGrams_, &nameStarts_, &synonymGrams_, &synonymStarts_, &codeGrams_, &codeStarts_})
        bytes += p->keys.capacity() * 8 + p->offsets.capacity() * 4 + p->entries.capacity() * 4;
    return bytes;
}

QList<CodeEntry> mergeRankedBuckets(const QList<QList<CodeEntry>>& buckets, int limit)
{
    QList<CodeEntry> result;
    if (limit < 1)
        return result;
    QSet<QString> seen;
    for (const QList<CodeEntry>& bucket : buckets) {
        for (const CodeEntry& entry : bucket) {
            if (seen.contains(entry.code))
                continue;
            seen.insert(entry.code);
            result.append(entry);
            if (result.size() == limit)
                return result;
        }
    }
    return result;
}

}  // namespace nuvra
