#pragma once

#include <QString>

namespace nuvra {

// The namespace URIs the T2med interface expects. The built-in values follow the usual shape of
// T2med's FHIR namespace and still wait for confirmation from T2med's interface documentation; each
// can be replaced by a preference of the same name without a new build.
struct T2medFhirUris {
    QString kontextIdentifierSystem;  // "t2med_fhir_kontext_system"
    QString structureDefinitionBase;  // "t2med_fhir_profile_base"
    QString icd10GmSystem;            // "t2med_fhir_icd10gm_system"
    QString kbvBase;                  // "t2med_fhir_kbv_base"

    static T2medFhirUris builtIn();
    // The built-in values with the stored overrides applied.
    static T2medFhirUris current();

    // base + "/" + name + "|1.0.0"
    QString profile(const QString& name) const;
};

}  // namespace nuvra
