#include "recording/icd_provenance_notifier.h"

namespace nuvra {

void IcdProvenanceNotifier::set(const QString& code, const QJsonObject& provenance)
{
    entries_[code] = provenance;
    emit changed();
}

void IcdProvenanceNotifier::clear()
{
    if (entries_.empty())
        return;
    entries_.clear();
    emit changed();
}

}  // namespace nuvra
