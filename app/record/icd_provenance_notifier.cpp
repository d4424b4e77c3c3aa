#include "record/icd_provenance_notifier.h"

#include "platform/log.h"

namespace nuvra {

void IcdProvenanceNotifier::applyFrame(const json::Value& value)
{
    std::optional<IcdProvenanceMap> parsed = parseIcdProvenance(value);
    if (!parsed) {
        log(QStringLiteral("[ICD_PROVENANCE] ignored malformed icd_provenance frame"));
        return;
    }
    if (*parsed == entries_) {
        return;
    }
    entries_ = std::move(*parsed);
    emit changed();
}

void IcdProvenanceNotifier::clear()
{
    if (entries_.empty()) {
        return;
    }
    entries_.clear();
    emit changed();
}

void IcdProvenanceNotifier::remove(const QStringList& codes)
{
    bool removed = false;
    for (const QString& code : codes)
        removed = entries_.erase(code.trimmed()) > 0 || removed;
    if (removed)
        emit changed();
}

}  // namespace nuvra
