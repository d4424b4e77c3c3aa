#pragma once

#include "automation/placeholder_values.h"
#include "record/patient_form_data.h"
#include "record/patient_type.h"
#include "record/session_protocol.h"

#include <optional>

namespace nuvra {

struct PatientFormDataAdapter {
    // Statutory: no private fees. Private: no EBM codes, and no ICD codes that only a statutory
    // billing rule brought in. Without a type the record is unchanged.
    static PatientFormData applyPatientType(const PatientFormData& form, std::optional<PatientType> type,
                                            const IcdProvenanceMap& provenance);
    // The prepared sections as placeholder values, in the record's order, then "leistung" (the private
    // fees for a private patient, else the EBM codes).
    static PlaceholderValues toPlaceholderValues(const PatientFormData& form, std::optional<PatientType> type,
                                                 const QString& gender = {}, bool keepBlankLines = false);
    static bool isEbmOnlyCode(const QString& code, const IcdProvenanceMap& provenance, std::optional<PatientType> type);
};

}  // namespace nuvra
