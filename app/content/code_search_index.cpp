#include "content/code_search_index.h"

#include "content/code_catalog_naming.h"

#include <algorithm>
#include <array>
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

// Collects (key, entry) postings with entries added in ascending order. Each key lives in one slot
// of an open-addressing table together with its count and last entry, so an add touches one slot;
// the posting itself is a flat append of the key's number, placed by one counting pass at the end
// (no list per key, no sorting of postings).
class CodeSearchIndex::PostingsBuilder {
    static constexpr quint32 kEmpty = 0xFFFFFFFFu;

    // 16 bytes, so that four share a cache line; the count lives apart, as only new postings
    // touch it.
    struct Slot {
        quint64 key = 0;
        quint32 id = kEmpty;
        quint32 lastEntry = 0;  // entry + 1 of the key's last posting, 0 for none
    };

public:
    PostingsBuilder() { grow(1024); }

    // A single character: those of Latin-1 have fixed slots outside the table.
    void addOne(char16_t c, quint32 entry)
    {
        const quint64 key = (quint64(1) << 48) | (quint64(c) << 32);
        if (c < latinOnes_.size()) {
            Slot& slot = latinOnes_[c];
            if (slot.id == kEmpty)
                assign(slot, key);
            post(slot, entry);
        } else {
            add(key, entry);
        }
    }

    // Two characters: pairs of the first 63 Latin-1 characters met have fixed slots as well.
    void addTwo(char16_t a, char16_t b, quint32 entry)
    {
        const quint64 key = (quint64(2) << 48) | (quint64(a) << 32) | (quint64(b) << 16);
        const int first = symbolOf(a);
        const int second = first != 0 ? symbolOf(b) : 0;
        if (second == 0) {
            add(key, entry);
            return;
        }
        Slot& slot = pairs_[std::size_t(first) * kSymbols + std::size_t(second)];
        if (slot.id == kEmpty)
            assign(slot, key);
        post(slot, entry);
    }

    void add(quint64 key, quint32 entry) { post(slotFor(key), entry); }

    // Every gram of one text (each position, one to three characters), each character's symbol
    // looked up once.
    void addGrams(const char16_t* data, qsizetype length, quint32 entry)
    {
        int previous = 0;
        for (qsizetype pos = 0; pos < length; ++pos) {
            const char16_t c = data[pos];
            addOne(c, entry);
            if (pos + 2 < length)
                add((quint64(3) << 48) | (quint64(c) << 32) | (quint64(data[pos + 1]) << 16) | quint64(data[pos + 2]),
                    entry);
            const int symbol = symbolOf(c);
            if (pos > 0) {
                // The pair that ends here.
                const char16_t before = data[pos - 1];
                const quint64 key = (quint64(2) << 48) | (quint64(before) << 32) | (quint64(c) << 16);
                if (previous != 0 && symbol != 0) {
                    Slot& slot = pairs_[std::size_t(previous) * kSymbols + std::size_t(symbol)];
                    if (slot.id == kEmpty)
                        assign(slot, key);
                    post(slot, entry);
                } else {
                    add(key, entry);
                }
            }
            previous = symbol;
        }
    }

    Q_ALWAYS_INLINE void post(Slot& slot, quint32 entry)
    {
        // One posting per key and entry, however often the gram occurs in its texts.
        if (slot.lastEntry == entry + 1)
            return;
        slot.lastEntry = entry + 1;
        ++counts_[slot.id];
        if (entryStarts_.empty() || entryStarts_.back().first != entry)
            entryStarts_.emplace_back(entry, added_.size());
        added_.push_back(slot.id);
    }
    void noteLength(qsizetype length) { longest_ = std::max(longest_, length); }
    // Room for about this many postings of that many entries, so that the lists grow at once.
    void reserve(std::size_t postings, std::size_t entries)
    {
        added_.reserve(postings);
        entryStarts_.reserve(entries);
    }

    Postings freeze()
    {
        Postings p;
        p.longest = longest_;
        std::vector<const Slot*> used;
        used.reserve(keyCount_);
        for (const Slot& slot : slots_)
            if (slot.id != kEmpty)
                used.push_back(&slot);
        for (const Slot& slot : latinOnes_)
            if (slot.id != kEmpty)
                used.push_back(&slot);
        for (const Slot& slot : pairs_)
            if (slot.id != kEmpty)
                used.push_back(&slot);
        std::sort(used.begin(), used.end(), [](const Slot* a, const Slot* b) { return a->key < b->key; });
        p.keys.reserve(used.size());
        p.offsets.reserve(used.size() + 1);
        std::vector<quint32> cursor(keyCount_);
        quint32 total = 0;
        for (const Slot* slot : used) {
            p.keys.push_back(slot->key);
            p.offsets.push_back(total);
            cursor[slot->id] = total;
            total += counts_[slot->id];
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
    static constexpr std::size_t kSymbols = 64;

    void assign(Slot& slot, quint64 key)
    {
        slot.key = key;
        slot.id = keyCount_++;
        counts_.push_back(0);
    }

    // 1 to 63 for a Latin-1 character (given in the order met), 0 for any other or when all are
    // taken.
    int symbolOf(char16_t c)
    {
        if (c >= symbols_.size())
            return 0;
        quint8& symbol = symbols_[c];
        if (symbol == 0 && nextSymbol_ < kSymbols)
            symbol = quint8(nextSymbol_++);
        return symbol;
    }

    static std::size_t slotOf(quint64 key, std::size_t mask)
    {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }

    Q_ALWAYS_INLINE Slot& slotFor(quint64 key)
    {
        std::size_t at = slotOf(key, mask_);
        while (slots_[at].id != kEmpty) {
            if (slots_[at].key == key)
                return slots_[at];
            at = (at + 1) & mask_;
        }
        return insertSlot(key, at);
    }

    // A new key for the table, which stays at most half full.
    Slot& insertSlot(quint64 key, std::size_t at)
    {
        if ((tableCount_ + 1) * 2 > slots_.size()) {
            grow(slots_.size() * 2);
            at = slotOf(key, mask_);
            while (slots_[at].id != kEmpty)
                at = (at + 1) & mask_;
        }
        ++tableCount_;
        assign(slots_[at], key);
        return slots_[at];
    }

    void grow(std::size_t size)
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (const Slot& slot : old) {
            if (slot.id == kEmpty)
                continue;
            std::size_t at = slotOf(slot.key, mask_);
            while (slots_[at].id != kEmpty)
                at = (at + 1) & mask_;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::array<Slot, 256> latinOnes_{};
    std::array<quint8, 256> symbols_{};
    std::size_t nextSymbol_ = 1;
    std::vector<Slot> pairs_ = std::vector<Slot>(kSymbols * kSymbols);
    std::size_t mask_ = 0;
    quint32 keyCount_ = 0;
    std::size_t tableCount_ = 0;  // keys held in slots_
    std::vector<quint32> counts_;  // postings per key number
    std::vector<quint32> added_;  // key number of each posting, in the order added
    // Where each entry's postings begin in added_ (entries arrive in ascending order).
    std::vector<std::pair<quint32, std::size_t>> entryStarts_;
    qsizetype longest_ = 0;
};

CodeSearchIndex::CodeSearchIndex(bool foldUmlauts) : foldUmlauts_(foldUmlauts) {}


QString CodeSearchIndex::normalizeTerm(const QString& text) const
{
    QString lower = lowerCased(text);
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

    // The keys of gramKey, built up character by character.
    static_assert(kGram == 3);
    // Every character starts up to three grams; the sizes before normalising are close enough.
    std::size_t nameChars = 0, synonymChars = 0, codeChars = 0;
    for (qsizetype i = 0; i < n; ++i) {
        nameChars += std::size_t(entries_[i].description.size());
        codeChars += std::size_t(entries_[i].code.size());
        if (withSynonyms)
            for (const QString& synonym : (*synonyms)[i])
                synonymChars += std::size_t(synonym.size());
    }
    nameGrams.reserve(3 * nameChars, std::size_t(n));
    nameStarts.reserve(3 * std::size_t(n), std::size_t(n));
    synonymGrams.reserve(3 * synonymChars, std::size_t(n));
    synonymStarts.reserve(3 * std::size_t(n), std::size_t(n));
    codeGrams.reserve(3 * codeChars, std::size_t(n));
    codeStarts.reserve(3 * std::size_t(n), std::size_t(n));

    const auto addText = [](const QString& text, quint32 entry, PostingsBuilder& grams, PostingsBuilder& starts) {
        const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
        const qsizetype length = text.size();
        grams.noteLength(length);
        starts.noteLength(length);
        if (length == 0)
            return;
        const auto three = [](quint64 a, quint64 b, quint64 c) { return (quint64(3) << 48) | (a << 32) | (b << 16) | c; };
        starts.addOne(data[0], entry);
        if (length > 1)
            starts.addTwo(data[0], data[1], entry);
        if (length > 2)
            starts.add(three(data[0], data[1], data[2]), entry);
        grams.addGrams(data, length, entry);
    };

    for (qsizetype i = 0; i < n; ++i) {
        const CodeEntry& entry = entries_[i];
        const quint32 e = quint32(i);
        names_.append(normalizeTerm(entry.description));
        codes_.append(lowerCased(entry.code));
        QStringList terms;
        if (withSynonyms) {
            terms.reserve((*synonyms)[i].size());
            // A synonym written like the name (the catalogue's cleaned title often is) shares
            // the name's normalised text.
            for (const QString& synonym : (*synonyms)[i])
                terms.append(synonym == entry.description ? names_.back() : normalizeTerm(synonym));
        }
        synonyms_.append(std::move(terms));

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
        // A synonym equal to the name, or to an earlier synonym, adds no candidate: an entry
        // whose name holds the query never counts as a synonym hit, and the tests themselves
        // read every synonym from the lists.
        const QStringList& entryTerms = synonyms_.back();
        for (qsizetype t = 0; t < entryTerms.size(); ++t) {
            const QString& term = entryTerms[t];
            if (term == names_.back() || std::find(entryTerms.begin(), entryTerms.begin() + t, term) != entryTerms.begin() + t)
                continue;
            addText(term, e, synonymGrams, synonymStarts);
        }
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
