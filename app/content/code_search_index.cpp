#include "content/code_search_index.h"

#include "content/code_catalog_naming.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace nuvra {

namespace {

constexpr qsizetype kGram = 3;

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

class CodeSearchIndex::PostingsBuilder {
public:
    void add(quint64 key, quint32 entry)
    {
        auto& list = lists_[key];
        if (list.empty() || list.back() != entry)
            list.push_back(entry);
    }
    void noteLength(qsizetype length) { longest_ = std::max(longest_, length); }

    Postings freeze()
    {
        Postings p;
        p.longest = longest_;
        p.keys.reserve(lists_.size());
        for (const auto& [key, list] : lists_)
            p.keys.push_back(key);
        std::sort(p.keys.begin(), p.keys.end());
        p.offsets.reserve(p.keys.size() + 1);
        std::size_t total = 0;
        for (const auto& [key, list] : lists_)
            total += list.size();
        p.entries.reserve(total);
        for (quint64 key : p.keys) {
            p.offsets.push_back(quint32(p.entries.size()));
            const auto& list = lists_[key];
            p.entries.insert(p.entries.end(), list.begin(), list.end());
        }
        p.offsets.push_back(quint32(p.entries.size()));
        lists_.clear();
        return p;
    }

private:
    std::unordered_map<quint64, std::vector<quint32>> lists_;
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

std::pair<const quint32*, const quint32*> CodeSearchIndex::containsCandidates(const Postings& grams,
                                                                              const QString& needle) const
{
    const qsizetype length = needle.size();
    if (length > grams.longest)
        return {nullptr, nullptr};
    const QChar* data = needle.constData();
    const qsizetype k = std::min(kGram, length);
    std::pair<const quint32*, const quint32*> best{nullptr, nullptr};
    bool first = true;
    // Every gram of the needle must occur; the rarest one gives the fewest candidates.
    for (qsizetype pos = 0; pos + k <= length; ++pos) {
        const auto range = grams.find(gramKey(data + pos, k));
        if (range.first == range.second)
            return {nullptr, nullptr};
        if (first || range.second - range.first < best.second - best.first) {
            best = range;
            first = false;
        }
    }
    return best;
}

std::pair<const quint32*, const quint32*> CodeSearchIndex::prefixCandidates(const Postings& prefixes,
                                                                            const QString& needle) const
{
    if (needle.size() > prefixes.longest)
        return {nullptr, nullptr};
    return prefixes.find(gramKey(needle.constData(), std::min(kGram, needle.size())));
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
    const auto walk = [&](std::pair<const quint32*, const quint32*> range, auto&& belongs) {
        for (const quint32* p = range.first; p != range.second; ++p)
            if (belongs(*p) && run.take(*p))
                return true;
        return false;
    };

    if (walk(prefixCandidates(nameStarts_, q), [&](quint32 i) { return names_[i].startsWith(q); }))
        return;
    if (walk(containsCandidates(nameGrams_, q),
             [&](quint32 i) { return !names_[i].startsWith(q) && names_[i].contains(q); }))
        return;
    if (walk(prefixCandidates(synonymStarts_, q), [&](quint32 i) { return !nameHas(i) && synonymStarts(i); }))
        return;
    if (walk(containsCandidates(synonymGrams_, q),
             [&](quint32 i) { return !nameHas(i) && !synonymStarts(i) && synonymHas(i); }))
        return;
    if (walk(prefixCandidates(codeStarts_, q),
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
        const auto starts = prefixCandidates(codeStarts_, stripped);
        for (const quint32* p = starts.first; p != starts.second; ++p)
            if (codes_[*p] != stripped && codes_[*p].startsWith(stripped) && run.take(*p))
                return run.entries();
        const auto has = containsCandidates(codeGrams_, stripped);
        for (const quint32* p = has.first; p != has.second; ++p)
            if (!codes_[*p].startsWith(stripped) && codes_[*p].contains(stripped) && run.take(*p))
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
