/*
 * Supplies the FHIR namespace URIs, starting from built-in values and replacing each one for which
 * a preference is stored.
 */
#include "pvs_api/t2med_fhir_uris.h"

#include "platform/preferences.h"

namespace nuvra {

T2medFhirUris T2medFhirUris::builtIn()
{
    return T2medFhirUris{
        QStringLiteral("http://fhir.t2med.de/identifier/kontext"),
        QStringLiteral("http://fhir.t2med.de/StructureDefinition"),
        QStringLiteral("http://fhir.de/CodeSystem/bfarm/icd-10-gm"),
        QStringLiteral("https://fhir.kbv.de"),
    };
}

T2medFhirUris T2medFhirUris::current()
{
    T2medFhirUris uris = builtIn();
    // Code that runs before the preferences exist gets the built-in values.
    if (!Preferences::hasInstance())
        return uris;
    const auto override = [](const char* key, QString& value) {
        const std::optional<QString> stored = Preferences::instance().getString(QLatin1String(key));
        // A blank preference counts as not set, so it cannot empty a URI.
        if (stored && !stored->trimmed().isEmpty())
            value = stored->trimmed();
    };
    override("t2med_fhir_kontext_system", uris.kontextIdentifierSystem);
    override("t2med_fhir_profile_base", uris.structureDefinitionBase);
    override("t2med_fhir_icd10gm_system", uris.icd10GmSystem);
    override("t2med_fhir_kbv_base", uris.kbvBase);
    return uris;
}

QString T2medFhirUris::profile(const QString& name) const
{
    // The base must come without a trailing slash: "x/" and "A" would give "x//A|1.0.0".
    return structureDefinitionBase + QLatin1Char('/') + name + QStringLiteral("|1.0.0");
}

}  // namespace nuvra
