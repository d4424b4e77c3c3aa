#pragma once

#include "platform/app_error.h"
#include "record/code_section.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <optional>

namespace nuvra {

// What a code section's editor asks of its code source: the catalogues and the ICD register
// matcher all answer the same way, so the editor does not care which one it has.
class CodeMatcher {
public:
    virtual ~CodeMatcher() = default;

    using LoadResult = std::expected<void, AppError>;

    // Completes once loaded; concurrent callers share one load, a failed load stays failed.
    virtual QCoro::Task<LoadResult> ensureLoaded() = 0;
    virtual bool isLoaded() const = 0;
    virtual QList<CodeEntry> search(const QString& query, int limit = 12) const = 0;
    virtual QList<CodeEntry> searchCodeFirst(const QString& query, int limit = 12) const = 0;
    virtual std::optional<CodeEntry> lookup(const QString& code) const = 0;
    virtual bool containsName(const QString& text) const = 0;
};

}  // namespace nuvra
