#pragma once

#include "content/code_search_index.h"

namespace nuvra {

// The ranked searches written as the plain algorithm: one scan over every entry of the index's
// prepared lists, six (or three) buckets, then mergeRankedBuckets. The index must answer exactly
// like these; the differential test and the benchmark both measure against them.
QList<CodeEntry> referenceSearch(const CodeSearchIndex& index, const QString& query, int limit);
QList<CodeEntry> referenceSearchCodeFirst(const CodeSearchIndex& index, const QString& query, int limit);

}  // namespace nuvra
