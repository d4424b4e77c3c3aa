#pragma once

#include "workspace/patient_form_data.h"
#include "workspace/patient_type.h"

#include <QJsonObject>

#include <map>
#include <optional>

namespace nuvra {

// Where each ICD code came from, by code ({"source", "rule"}).
using IcdProvenanceMap = std::map<QString, QJsonObject>;

struct PatientFormDataAdapter {
    // Statutory: no private fees. Private: no EBM codes, and no ICD codes that only a statutory
    // billing rule brought in. Without a type the record is unchanged.
    static PatientFormData applyPatientType(const PatientFormData& form, std::optional<PatientType> type,
                                            const IcdProvenanceMap& provenance);
    static bool isEbmOnlyCode(const QString& code, const IcdProvenanceMap& provenance, std::optional<PatientType> type);
};

}  // namespace nuvra
