#pragma once

#include "platform/enumeration.h"
#include "platform/json_writer.h"
#include "integration/icd_description_mode.h"
#include "pvs_api/t2med_fhir_uris.h"
#include "record/code_section.h"
#include "record/patient_form_data.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace nuvra {

NUVRA_ENUM(FhirSectionKind, anamnese, befund, freitext, therapy, procedere)

struct FhirSectionSpec {
    FhirSectionKind kind;
    QString profileName;
    QString label;
};

// The fixed table of sections that become resources; none for the keys handled apart.
std::optional<FhirSectionSpec> fhirSectionSpec(const QString& sectionKey);

struct FhirBundleBuild {
    json::Object bundle;
    int skipped = 0;  // billing sections left out for want of a Kürzel
    QMap<QString, int> counts;
    int resourceCount() const;
};

struct FhirBundleInput {
    std::vector<std::pair<QString, QString>> reportCategories;  // key, display name
    QString ebmKuerzel;
    QString privatKuerzel;
    IcdDescriptionMode icdDescriptionMode = IcdDescriptionMode::both;
    QString kontextId;
    // The Patient id the session context was stored under: every resource's subject.
    QString patientId;
    PatientFormData record;
};

// One documentation as a FHIR R4 transaction bundle for T2med. Never fails on content.
class FhirBundleBuilder {
public:
    using Clock = std::function<QDateTime()>;
    explicit FhirBundleBuilder(Clock clock = {}, T2medFhirUris uris = T2medFhirUris::current())
        : clock_(std::move(clock)), uris_(std::move(uris))
    {
    }

    FhirBundleBuild build(const FhirBundleInput& input) const;

    json::Object buildFhirObservation(const QString& profile, const QString& text, const QString& title,
                                      const QString& codeText, const FhirBundleInput& input, const QString& now) const;
    json::Object buildFhirProcedure(const QString& profile, const QString& text, const FhirBundleInput& input,
                                    const QString& now) const;
    json::Object buildFhirCondition(const CodeEntry& entry, const FhirBundleInput& input, const QString& now) const;

private:
    Clock clock_;
    T2medFhirUris uris_;
};

// UTC ends in "Z"; a local time carries its offset ("+01:00", "+00:00" for a zero offset).
QString fhirDateTime(const QDateTime& time);
// The codes of a billing section joined by ", ", or its plain text ("[]" and "{}" give "").
QString billingCodesText(const QString& text);
// FHIR strings may not hold control characters other than tab, carriage return and line feed.
QString fhirSafeText(const QString& text);

}  // namespace nuvra
