#include "content/code_search_reference.h"

namespace nuvra {

QList<CodeEntry> referenceSearch(const CodeSearchIndex& index, const QString& query, int limit)
{
    const QString q = index.normalizeTerm(query.trimmed());
    if (q.isEmpty() || limit < 1)
        return {};
    QList<QList<CodeEntry>> buckets(6);
    const auto& entries = index.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& name = index.normalizedNames()[i];
        const QStringList& synonyms = index.synonymTerms()[i];
        const QString& code = index.lowerCodes()[i];
        int bucket = -1;
        if (name.startsWith(q)) {
            bucket = 0;
        } else if (name.contains(q)) {
            bucket = 1;
        } else if (std::any_of(synonyms.begin(), synonyms.end(), [&](const QString& s) { return s.startsWith(q); })) {
            bucket = 2;
        } else if (std::any_of(synonyms.begin(), synonyms.end(), [&](const QString& s) { return s.contains(q); })) {
            bucket = 3;
        } else if (code.startsWith(q)) {
            bucket = 4;
        } else if (code.contains(q)) {
            bucket = 5;
        }
        if (bucket >= 0)
            buckets[bucket].append(entries[i]);
    }
    return mergeRankedBuckets(buckets, limit);
}

QList<CodeEntry> referenceSearchCodeFirst(const CodeSearchIndex& index, const QString& query, int limit)
{
    const QString q = index.normalizeTerm(query.trimmed());
    if (q.isEmpty() || limit < 1)
        return {};
    const QString stripped = q.endsWith(QLatin1Char('.')) ? q.chopped(1) : q;
    QList<QList<CodeEntry>> buckets(3);
    const auto& entries = index.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString& code = index.lowerCodes()[i];
        if (code == stripped)
            buckets[0].append(entries[i]);
        else if (code.startsWith(stripped))
            buckets[1].append(entries[i]);
        else if (code.contains(stripped))
            buckets[2].append(entries[i]);
    }
    buckets.append(referenceSearch(index, query, limit));
    return mergeRankedBuckets(buckets, limit);
}

}  // namespace nuvra
