/*
 * Turns one documentation record into a FHIR transaction bundle. FhirBundleBuilder::build() walks
 * the sections in a fixed order, picks an Observation, Procedure or Condition builder for each,
 * then adds the custom fields as free-text Observations. The finished resources are wrapped in
 * POST entries and counted by type in one last pass. A single timestamp, taken before the first
 * resource, is shared by the whole bundle, and the helpers above build() strip characters, format
 * times and reduce billing text to codes. The builder keeps nothing between calls except its clock
 * and URIs.
 */
#include "pvs_api/fhir_bundle_builder.h"

#include "platform/ordered_json.h"

#include <QTimeZone>
#include "record/icd_components.h"

namespace nuvra {

namespace {

// Decides both which sections are written and the order of their resources in the bundle. A
// section whose key is not listed here never reaches the bundle, even when fhirSectionSpec() has a
// row for it. The keys icd, ebmleistung and privatleistung are listed but have no row there,
// because build() handles them itself.
const QStringList& sectionOrder()
{
    static const QStringList order = {
        QStringLiteral("history"),        QStringLiteral("findings"),       QStringLiteral("procedures"),
        QStringLiteral("recommendation"), QStringLiteral("diagnosis"),      QStringLiteral("rezept"),
        QStringLiteral("icd"),            QStringLiteral("ebmleistung"),    QStringLiteral("privatleistung"),
        QStringLiteral("therapy"),        QStringLiteral("ultrasound"),     QStringLiteral("opIndikation"),
        QStringLiteral("roentgen"),       QStringLiteral("allergies"),      QStringLiteral("vorderabschnitt"),
        QStringLiteral("augenhintergrund")};
    return order;
}

// FHIR defines meta.profile as a list, so even a single profile address has to be wrapped in an
// array.
json::Array profileOf(const T2medFhirUris& uris, const QString& name)
{
    return json::Array{json::Value(uris.profile(name))};
}

}  // namespace

// The kind selects the builder in build(), and the profile name is still the short form that
// profileOf() turns into a full address. Procedures and recommendation share kind and profile, and
// the Procedure builder takes no label, so their resources differ only in text.
std::optional<FhirSectionSpec> fhirSectionSpec(const QString& key)
{
    // Row order has no effect on the bundle, since sectionOrder() drives the output and this table
    // is only searched by key. The comparison is exact, including upper and lower case.
    static const std::vector<std::pair<QString, FhirSectionSpec>> table = {
        {QStringLiteral("history"), {FhirSectionKind::anamnese, QStringLiteral("FhirApiObservationAnamnese"), QStringLiteral("Anamnese")}},
        {QStringLiteral("findings"), {FhirSectionKind::befund, QStringLiteral("FhirApiObservationBefund"), QStringLiteral("Befund")}},
        {QStringLiteral("therapy"), {FhirSectionKind::therapy, QStringLiteral("FhirApiProcedureTherapie"), QStringLiteral("Therapie")}},
        {QStringLiteral("procedures"), {FhirSectionKind::procedere, QStringLiteral("FhirApiProcedureProcedere"), QStringLiteral("Prozedere")}},
        {QStringLiteral("recommendation"), {FhirSectionKind::procedere, QStringLiteral("FhirApiProcedureProcedere"), QStringLiteral("Empfehlung")}},
        {QStringLiteral("diagnosis"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Diagnose")}},
        {QStringLiteral("rezept"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Rezept")}},
        {QStringLiteral("allergies"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Allergien")}},
        {QStringLiteral("ultrasound"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Ultraschall")}},
        {QStringLiteral("opIndikation"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("OP-Indikation")}},
        {QStringLiteral("roentgen"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Röntgen")}},
        {QStringLiteral("vorderabschnitt"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Vorderabschnitt")}},
        {QStringLiteral("augenhintergrund"), {FhirSectionKind::freitext, QStringLiteral("FhirApiObservationFreitext"), QStringLiteral("Augenhintergrund")}},
    };
    for (const auto& [k, spec] : table) {
        if (k == key)
            return spec;
    }
    return std::nullopt;
}

// Sums the per-type counts, so three Observations and two Conditions give 5. Billing sections
// counted in skipped are not part of it.
int FhirBundleBuild::resourceCount() const
{
    int total = 0;
    for (const int count : counts)
        total += count;
    return total;
}

// Forbidden characters are dropped, not replaced by a space: "a", U+0001, "b" becomes "ab". The
// test covers only code units below 0x20, so umlauts and the surrogate pairs of rarer characters
// pass unchanged.
QString fhirSafeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\r' && c != u'\n')
            continue;
        out.append(c);
    }
    return out;
}

QString fhirDateTime(const QDateTime& time)
{
    // Qt can express UTC as a plain time spec or as a time zone object that happens to be UTC.
    // Both must be recognised, or the second would be written with "+00:00" instead of "Z".
    const bool utc = time.timeSpec() == Qt::UTC ||
                     (time.timeSpec() == Qt::TimeZone && time.timeZone() == QTimeZone::utc());
    if (utc)
        return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
    // The offset is in seconds and the sign is taken from it before hours are formed, because a
    // whole-hour value of zero could not carry it. An offset of -1800 gives 30 minutes and
    // "-00:30"; 19800 gives 330 minutes and "+05:30".
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Keeps only the codes of a structured section; the descriptions are dropped. An empty result
// tells build() that there is nothing to write for this section.
QString billingCodesText(const QString& text)
{
    const QList<CodeEntry> entries = parseCodeEntries(text);
    // Once entries were parsed, the raw text is no longer a fallback: if every code is blank the
    // result is empty, so the stored structure itself never ends up in the record.
    if (!entries.isEmpty()) {
        QStringList codes;
        for (const CodeEntry& entry : entries) {
            if (const QString code = entry.code.trimmed(); !code.isEmpty())
                codes.append(code);
        }
        return codes.join(QStringLiteral(", "));
    }
    // No entries were found, so the text is taken as typed by hand. An empty list or object is the
    // stored form of "nothing entered" and must not be sent as text.
    const QString trimmed = text.trimmed();
    return trimmed == QLatin1String("[]") || trimmed == QLatin1String("{}") ? QString() : trimmed;
}

// The code text is always written, while the title appears only as an extension and may be empty.
// The time is passed in ready formatted so that every resource of one build carries the same
// value.
json::Object FhirBundleBuilder::buildFhirObservation(const QString& profile, const QString& text, const QString& title,
                                                     const QString& codeText, const FhirBundleInput& input,
                                                     const QString& now) const
{
    // The identifier pairs the context id with the same system that
    // FhirClient::searchPatientByContext() puts in its search, so both sides must go on using the
    // same URI.
    json::Object observation{
        {QStringLiteral("resourceType"), "Observation"},
        {QStringLiteral("meta"), json::Object{{QStringLiteral("profile"), profileOf(uris_, profile)}}},
        {QStringLiteral("identifier"), json::Array{json::Object{{QStringLiteral("system"), uris_.kontextIdentifierSystem},
                                                                {QStringLiteral("value"), fhirSafeText(input.kontextId)}}}},
        {QStringLiteral("status"), "final"},
        // R4 requires both; no profile can drop them.
        {QStringLiteral("code"), json::Object{{QStringLiteral("text"), fhirSafeText(codeText)}}},
        {QStringLiteral("subject"), json::Object{{QStringLiteral("reference"), QStringLiteral("Patient/") + input.patientId}}},
        {QStringLiteral("effectiveDateTime"), now},
        {QStringLiteral("valueString"), fhirSafeText(text)}};
    // Trimming comes after the filter, so a title made up only of control characters or blanks
    // counts as empty. FHIR allows no empty strings, hence the whole extension is left out then.
    if (const QString trimmed = fhirSafeText(title).trimmed(); !trimmed.isEmpty())
        observation.set(QStringLiteral("extension"),
                        json::Array{json::Object{{QStringLiteral("url"), uris_.structureDefinitionBase + QStringLiteral("/FhirApiFreitextKuerzel")},
                                                 {QStringLiteral("valueString"), trimmed}}});
    return observation;
}

// A Procedure has no valueString, so the section's text itself goes into code.text, where an
// Observation holds its label. The time is called performedDateTime here, not effectiveDateTime.
json::Object FhirBundleBuilder::buildFhirProcedure(const QString& profile, const QString& text,
                                                   const FhirBundleInput& input, const QString& now) const
{
    return json::Object{
        {QStringLiteral("resourceType"), "Procedure"},
        {QStringLiteral("meta"), json::Object{{QStringLiteral("profile"), profileOf(uris_, profile)}}},
        {QStringLiteral("identifier"), json::Array{json::Object{{QStringLiteral("system"), uris_.kontextIdentifierSystem},
                                                                {QStringLiteral("value"), fhirSafeText(input.kontextId)}}}},
        {QStringLiteral("status"), "completed"},
        {QStringLiteral("code"), json::Object{{QStringLiteral("text"), fhirSafeText(text)}}},
        {QStringLiteral("subject"), json::Object{{QStringLiteral("reference"), QStringLiteral("Patient/") + input.patientId}}},
        {QStringLiteral("performedDateTime"), now}};
}

json::Object FhirBundleBuilder::buildFhirCondition(const CodeEntry& entry, const FhirBundleInput& input,
                                                   const QString& now) const
{
    // The code is filtered before parsing, so the base code and its additions all come from the
    // same cleaned text.
    const IcdComponents components = IcdComponents::parse(fhirSafeText(entry.code));
    const QString description = fhirSafeText(entry.description).trimmed();
    // The mode "both" writes the description twice, as display of the ICD coding and as text of
    // the code. textOnly drops the display and displayOnly drops the text; an empty description
    // leaves out both in any mode.
    const bool includeDisplay = !description.isEmpty() && input.icdDescriptionMode != IcdDescriptionMode::textOnly;
    const bool includeText = !description.isEmpty() && input.icdDescriptionMode != IcdDescriptionMode::displayOnly;
    json::Object icd{{QStringLiteral("system"), uris_.icd10GmSystem}, {QStringLiteral("code"), components.baseCode}};
    if (includeDisplay)
        icd.set(QStringLiteral("display"), description);
    json::Array coding{icd};
    // Certainty and side are not part of the ICD code sent above; each becomes a further coding
    // with its own code system. An entry with both yields three codings, one with neither just the
    // ICD coding.
    if (components.sicherheit)
        coding.push_back(json::Object{
            {QStringLiteral("system"), uris_.kbvBase + QStringLiteral("/CodeSystem/KBV_CS_SFHIR_ICD_DIAGNOSESICHERHEIT")},
            {QStringLiteral("code"), QString(*components.sicherheit)}});
    if (components.seite)
        coding.push_back(json::Object{
            {QStringLiteral("system"), uris_.kbvBase + QStringLiteral("/CodeSystem/KBV_CS_SFHIR_ICD_SEITENLOKALISATION")},
            {QStringLiteral("code"), QString(*components.seite)}});
    json::Object code{{QStringLiteral("coding"), coding}};
    if (includeText)
        code.set(QStringLiteral("text"), description);
    return json::Object{
        {QStringLiteral("resourceType"), "Condition"},
        {QStringLiteral("meta"), json::Object{{QStringLiteral("profile"), profileOf(uris_, QStringLiteral("FhirApiConditionDiagnose"))}}},
        {QStringLiteral("identifier"), json::Array{json::Object{{QStringLiteral("system"), uris_.kontextIdentifierSystem},
                                                                {QStringLiteral("value"), fhirSafeText(input.kontextId)}}}},
        {QStringLiteral("code"), code},
        {QStringLiteral("subject"), json::Object{{QStringLiteral("reference"), QStringLiteral("Patient/") + input.patientId}}},
        {QStringLiteral("onsetDateTime"), now}};
}

FhirBundleBuild FhirBundleBuilder::build(const FhirBundleInput& input) const
{
    // Read once, before the loop, so that all resources and the bundle agree to the millisecond.
    // Without an injected clock this is local time and therefore written with its offset.
    const QString now = fhirDateTime(clock_ ? clock_() : QDateTime::currentDateTime());
    const PatientFormData& record = input.record;
    FhirBundleBuild build;
    std::vector<json::Object> resources;

    for (const QString& key : sectionOrder()) {
        // A section holding only whitespace counts as empty and leaves no trace, not even in
        // skipped.
        const QString text = record.sectionByKey(key).trimmed();
        if (text.isEmpty())
            continue;
        // Each diagnosis becomes a Condition of its own instead of one resource for the section.
        // Entries without a code are passed over, since a Condition is built around its ICD code.
        if (key == QLatin1String("icd")) {
            for (const CodeEntry& entry : parseCodeEntries(text)) {
                if (!entry.code.trimmed().isEmpty())
                    resources.push_back(buildFhirCondition(entry, input, now));
            }
            continue;
        }
        // The Kürzel serves as title and as code text of the billing Observation. Without one the
        // section is left out and reported through skipped, which counts sections: five codes
        // without a Kürzel add 1, not 5.
        if (key == QLatin1String("ebmleistung") || key == QLatin1String("privatleistung")) {
            const QString kuerzel = (key == QLatin1String("ebmleistung") ? input.ebmKuerzel : input.privatKuerzel).trimmed();
            if (kuerzel.isEmpty()) {
                ++build.skipped;
                continue;
            }
            if (const QString codes = billingCodesText(text); !codes.isEmpty())
                resources.push_back(buildFhirObservation(QStringLiteral("FhirApiObservationFreitext"), codes, kuerzel, kuerzel, input, now));
            continue;
        }
        // Every key in sectionOrder() that gets this far has a row in the table today. A key added
        // only to the order would be passed over here without being counted.
        const std::optional<FhirSectionSpec> spec = fhirSectionSpec(key);
        if (!spec)
            continue;
        switch (spec->kind) {
        case FhirSectionKind::therapy:
        case FhirSectionKind::procedere:
            resources.push_back(buildFhirProcedure(spec->profileName, text, input, now));
            break;
        // These two have profiles of their own that already tell them apart, so no title extension
        // is written and the label appears only as code text.
        case FhirSectionKind::anamnese:
        case FhirSectionKind::befund:
            resources.push_back(buildFhirObservation(spec->profileName, text, QString(), spec->label, input, now));
            break;
        // All free-text sections share one profile, so the label is also passed as the title; this
        // is what distinguishes a Rezept from Allergien.
        case FhirSectionKind::freitext:
            resources.push_back(buildFhirObservation(spec->profileName, text, spec->label, spec->label, input, now));
            break;
        }
    }

    // Custom fields in their stored order, titled with their report category.
    const json::Object fields = json::Object::fromQt(record.customFields);
    for (const auto& [key, value] : fields.fields()) {
        // These keys hold messages about billing, not documentation, and are kept out of the
        // bundle.
        if (key == QLatin1String("billing_messages") || key == QLatin1String("ebm_billing_messages") ||
            key == QLatin1String("privat_billing_messages"))
            continue;
        // Only string fields can be written as text. Numbers, lists and objects give a null
        // pointer here and are passed over.
        const QString* text = json::asString(value);
        if (text == nullptr || text->trimmed().isEmpty())
            continue;
        // The key itself is the title of a field whose category is not in the list, so its content
        // is still sent. If a key is listed twice, the first name wins.
        QString title = key;
        for (const auto& [categoryKey, name] : input.reportCategories) {
            if (categoryKey == key) {
                title = name;
                break;
            }
        }
        resources.push_back(buildFhirObservation(QStringLiteral("FhirApiObservationFreitext"), text->trimmed(), title, title, input, now));
    }

    json::Array entries;
    for (json::Object& resource : resources) {
        // The type must be copied out before the resource is moved into its entry below. The two
        // dereferences rely on each of the three builders setting resourceType as a string.
        const QString type = *json::asString(*resource.find(QStringLiteral("resourceType")));
        ++build.counts[type];
        // In a transaction every entry needs its own request; POST to the bare type name, such as
        // "Observation", asks the server to create the resource and assign its id.
        entries.push_back(json::Object{{QStringLiteral("resource"), std::move(resource)},
                                       {QStringLiteral("request"), json::Object{{QStringLiteral("method"), "POST"},
                                                                                {QStringLiteral("url"), type}}}});
    }
    build.bundle = json::Object{{QStringLiteral("resourceType"), "Bundle"},
                                {QStringLiteral("type"), "transaction"},
                                {QStringLiteral("timestamp"), now}};
    // FHIR allows no empty lists: a bundle without entries leaves the member out.
    if (!entries.empty())
        build.bundle.set(QStringLiteral("entry"), std::move(entries));
    return build;
}

}  // namespace nuvra
