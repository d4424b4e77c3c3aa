#include "automation/patient_form_data_adapter.h"

#include "record/code_section.h"

namespace nuvra {

bool PatientFormDataAdapter::isEbmOnlyCode(const QString& code, const IcdProvenanceMap& provenance,
                                           std::optional<PatientType> type)
{
    if (type != PatientType::privat) return false;
    const auto it = provenance.find(code.trimmed());
    return it != provenance.end() && it->second.rule.startsWith(QStringLiteral("ebm:"));
}

PatientFormData PatientFormDataAdapter::applyPatientType(const PatientFormData& form, std::optional<PatientType> type,
                                                         const IcdProvenanceMap& provenance)
{
    PatientFormData out = form;
    if (type == PatientType::gkv) {
        out.privatleistung.clear();
    } else if (type == PatientType::privat) {
        out.ebmleistung.clear();
        if (!provenance.empty()) {
            const QList<CodeEntry> entries = parseCodeEntries(form.icd);
            QList<CodeEntry> kept;
            for (const CodeEntry& entry : entries)
                if (!isEbmOnlyCode(entry.code, provenance, type)) kept << entry;
            if (kept.size() != entries.size()) out.icd = formatCodeEntries(kept);
        }
    }
    return out;
}

}  // namespace nuvra
