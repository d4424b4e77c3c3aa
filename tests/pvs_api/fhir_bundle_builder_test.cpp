#include "pvs_api/fhir_bundle_builder.h"

#include "platform/ordered_json.h"
#include "pvs_api/fhir_bundle_sink.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace nuvra;
using namespace nuvra::test;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 1, 7), QTime(9, 30, 15, 250), Qt::OffsetFromUTC, 3600);

FhirBundleBuild buildFor(const PatientFormData& record, const QString& name, FhirBundleInput input = {})
{
    input.record = record;
    if (input.kontextId.isEmpty())
        input.kontextId = QStringLiteral("K-100");
    if (input.patientId.isEmpty())
        input.patientId = QStringLiteral("p-42");
    const FhirBundleBuild build = FhirBundleBuilder([] { return kNow; }, T2medFhirUris::builtIn()).build(input);
    keepBundleForValidation(QStringLiteral("builder_") + name, build.bundle);
    return build;
}

QJsonArray entriesOf(const FhirBundleBuild& build)
{
    return build.bundle.toQt().value("entry").toArray();
}

QJsonObject resourceAt(const FhirBundleBuild& build, int index)
{
    return entriesOf(build).at(index).toObject().value("resource").toObject();
}

TEST(FhirBundleBuilderTest, TranscriptAloneGivesNoEntries)
{
    PatientFormData record;
    record.transcript = QStringLiteral("Arzt: Guten Tag.");
    const FhirBundleBuild build = buildFor(record, QStringLiteral("transcript_only"));
    EXPECT_EQ(build.resourceCount(), 0);
    EXPECT_FALSE(build.bundle.contains(QStringLiteral("entry")));  // FHIR has no empty lists
}

TEST(FhirBundleBuilderTest, ConditionsCarryCertaintyAndSide)
{
    PatientFormData record;
    record.icd = QStringLiteral(R"([{"code":"H65.0 G R","description":"Akute seröse Otitis media"},{"code":"J06.9","description":""},{"code":"  ","description":"leer"}])");
    const FhirBundleBuild build = buildFor(record, QStringLiteral("conditions"));
    ASSERT_EQ(build.resourceCount(), 2);
    const QJsonObject first = resourceAt(build, 0).value("code").toObject();
    const QJsonArray coding = first.value("coding").toArray();
    ASSERT_EQ(coding.size(), 3);
    EXPECT_EQ(coding[0].toObject().value("code"), QJsonValue("H65.0"));
    EXPECT_EQ(coding[0].toObject().value("display"), QJsonValue("Akute seröse Otitis media"));
    EXPECT_EQ(coding[1].toObject().value("code"), QJsonValue("G"));
    EXPECT_TRUE(coding[1].toObject().value("system").toString().endsWith("KBV_CS_SFHIR_ICD_DIAGNOSESICHERHEIT"));
    EXPECT_EQ(coding[2].toObject().value("code"), QJsonValue("R"));
    EXPECT_EQ(first.value("text"), QJsonValue("Akute seröse Otitis media"));
    const QJsonObject second = resourceAt(build, 1).value("code").toObject();
    EXPECT_EQ(second.value("coding").toArray().size(), 1);
    EXPECT_FALSE(second.contains("text"));

    FhirBundleInput displayOnly;
    displayOnly.icdDescriptionMode = IcdDescriptionMode::displayOnly;
    EXPECT_FALSE(resourceAt(buildFor(record, QStringLiteral("conditions_display"), displayOnly), 0).value("code").toObject().contains("text"));
    FhirBundleInput textOnly;
    textOnly.icdDescriptionMode = IcdDescriptionMode::textOnly;
    EXPECT_FALSE(resourceAt(buildFor(record, QStringLiteral("conditions_text"), textOnly), 0)
                     .value("code").toObject().value("coding").toArray()[0].toObject().contains("display"));
}

TEST(FhirBundleBuilderTest, BillingSectionsNeedTheirKuerzel)
{
    PatientFormData record;
    record.ebmleistung = QStringLiteral(R"([{"code":"03000","description":"Pauschale"}])");
    record.privatleistung = QStringLiteral(R"({"1":"Beratung","5":"Untersuchung"})");
    FhirBundleInput input;
    input.privatKuerzel = QStringLiteral(" GO ");
    const FhirBundleBuild build = buildFor(record, QStringLiteral("billing"), input);
    EXPECT_EQ(build.skipped, 1);
    ASSERT_EQ(build.resourceCount(), 1);
    const QJsonObject observation = resourceAt(build, 0);
    EXPECT_EQ(observation.value("valueString"), QJsonValue("1, 5"));
    EXPECT_EQ(observation.value("extension").toArray()[0].toObject().value("valueString"), QJsonValue("GO"));
    EXPECT_EQ(observation.value("code").toObject().value("text"), QJsonValue("GO"));
    EXPECT_EQ(billingCodesText(QStringLiteral(" [] ")), QString());
    EXPECT_EQ(billingCodesText(QStringLiteral("03000 und 03220")), QStringLiteral("03000 und 03220"));
}

TEST(FhirBundleBuilderTest, EveryResourceIsValidR4AndSafe)
{
    PatientFormData record;
    record.history = QStringLiteral("Seit 3 Tagen\tOhrenschmerzen\r\n") + QChar(0x0007) + QStringLiteral("links") + QChar(0x001B);
    record.findings = QStringLiteral("Trommelfell gerötet");
    record.procedures = QStringLiteral("Parazentese");
    record.recommendation = QStringLiteral("Wiedervorstellung in 1 Woche");
    record.diagnosis = QStringLiteral("Otitis media");
    record.therapy = QStringLiteral("Amoxicillin");
    record.icd = QStringLiteral(R"([{"code":"H65.0RG","description":"Otitis"}])");
    record.customFields.insert(QStringLiteral("reason"), QStringLiteral(" Schmerzen "));
    record.customFields.insert(QStringLiteral("untitled"), QStringLiteral("frei"));
    record.customFields.insert(QStringLiteral("billing_messages"), QStringLiteral("[\"x\"]"));
    record.customFields.insert(QStringLiteral("count"), 3);
    FhirBundleInput input;
    input.reportCategories = {{QStringLiteral("reason"), QStringLiteral("Vorstellungsgrund")}};
    const FhirBundleBuild build = buildFor(record, QStringLiteral("full"), input);
    EXPECT_EQ(build.counts, (QMap<QString, int>{{"Observation", 5}, {"Procedure", 3}, {"Condition", 1}}));
    const QJsonArray entries = entriesOf(build);
    QStringList procedureProfiles;
    for (const QJsonValue& entry : entries) {
        const QJsonObject resource = entry.toObject().value("resource").toObject();
        const QString type = resource.value("resourceType").toString();
        EXPECT_EQ(entry.toObject().value("request").toObject(), (QJsonObject{{"method", "POST"}, {"url", type}}));
        EXPECT_EQ(resource.value("subject").toObject().value("reference"), QJsonValue("Patient/p-42")) << type.toStdString();
        if (type == QLatin1String("Observation")) {
            EXPECT_FALSE(resource.value("code").toObject().value("text").toString().isEmpty());
        }
        if (type == QLatin1String("Procedure"))
            procedureProfiles.append(resource.value("meta").toObject().value("profile").toArray()[0].toString());
    }
    EXPECT_EQ(resourceAt(build, 0).value("valueString"), QJsonValue("Seit 3 Tagen\tOhrenschmerzen\r\nlinks"));
    EXPECT_EQ(resourceAt(build, 0).value("code").toObject().value("text"), QJsonValue("Anamnese"));
    EXPECT_FALSE(resourceAt(build, 0).contains("extension"));
    EXPECT_EQ(procedureProfiles.count(procedureProfiles.first()), 2);  // procedures and recommendation, apart
    QStringList titles;
    for (const QJsonValue& entry : entries) {
        const QJsonObject resource = entry.toObject().value("resource").toObject();
        for (const QJsonValue& extension : resource.value("extension").toArray())
            titles.append(extension.toObject().value("valueString").toString());
    }
    EXPECT_TRUE(titles.contains("Vorstellungsgrund"));
    EXPECT_TRUE(titles.contains("untitled"));
    EXPECT_FALSE(titles.contains("billing_messages"));
}

TEST(FhirBundleBuilderTest, EachSectionAloneGivesItsResource)
{
    struct Case {
        const char* key;
        const char* type;
        const char* profile;
        const char* title;  // nullptr: none
    };
    const Case cases[] = {
        {"history", "Observation", "FhirApiObservationAnamnese", nullptr},
        {"findings", "Observation", "FhirApiObservationBefund", nullptr},
        {"therapy", "Procedure", "FhirApiProcedureTherapie", nullptr},
        {"procedures", "Procedure", "FhirApiProcedureProcedere", nullptr},
        {"recommendation", "Procedure", "FhirApiProcedureProcedere", nullptr},
        {"diagnosis", "Observation", "FhirApiObservationFreitext", "Diagnose"},
        {"rezept", "Observation", "FhirApiObservationFreitext", "Rezept"},
        {"allergies", "Observation", "FhirApiObservationFreitext", "Allergien"},
        {"ultrasound", "Observation", "FhirApiObservationFreitext", "Ultraschall"},
        {"opIndikation", "Observation", "FhirApiObservationFreitext", "OP-Indikation"},
        {"roentgen", "Observation", "FhirApiObservationFreitext", "Röntgen"},
        {"vorderabschnitt", "Observation", "FhirApiObservationFreitext", "Vorderabschnitt"},
        {"augenhintergrund", "Observation", "FhirApiObservationFreitext", "Augenhintergrund"},
    };
    for (const Case& c : cases) {
        PatientFormData record;
        ASSERT_TRUE(record.setKnownField(QLatin1String(c.key), QStringLiteral("Text für ") + QLatin1String(c.key)));
        const FhirBundleBuild build = buildFor(record, QStringLiteral("section_") + QLatin1String(c.key));
        ASSERT_EQ(build.resourceCount(), 1) << c.key;
        const QJsonObject resource = resourceAt(build, 0);
        EXPECT_EQ(resource.value("resourceType").toString(), QLatin1String(c.type)) << c.key;
        EXPECT_TRUE(resource.value("meta").toObject().value("profile").toArray()[0].toString().endsWith(
            QLatin1Char('/') + QLatin1String(c.profile) + QStringLiteral("|1.0.0")))
            << c.key;
        const QJsonArray extension = resource.value("extension").toArray();
        if (c.title) {
            ASSERT_EQ(extension.size(), 1) << c.key;
            EXPECT_EQ(extension[0].toObject().value("valueString").toString(), QString::fromUtf8(c.title)) << c.key;
        } else {
            EXPECT_TRUE(extension.isEmpty()) << c.key;
        }
    }
}

TEST(FhirBundleBuilderTest, ByteExactBundle)
{
    PatientFormData record;
    record.findings = QStringLiteral("Trommelfell gerötet");
    record.therapy = QStringLiteral("Amoxicillin");
    record.icd = QStringLiteral(R"([{"code":"H65.0 G R","description":"Otitis"}])");
    const FhirBundleBuild build = buildFor(record, QStringLiteral("byte_exact"));
    const QByteArray written = json::write(build.bundle, json::Indent::pretty).value() + '\n';
    EXPECT_EQ(QString::fromUtf8(written), QString::fromUtf8(readFixture(QStringLiteral("fhir/bundle_findings_therapy_icd.json"))));
}

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : old_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (old_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old_);
        tzset();
    }

private:
    QByteArray old_;
};

TEST(FhirBundleBuilderTest, DateTimesCarryTheirOffset)
{
    const QDateTime utc(QDate(2026, 1, 7), QTime(8, 30, 15, 250), QTimeZone::utc());
    EXPECT_EQ(fhirDateTime(utc), QStringLiteral("2026-01-07T08:30:15.250Z"));
    {
        ScopedTimeZone zone("Europe/Berlin");
        EXPECT_EQ(fhirDateTime(QDateTime(QDate(2026, 1, 7), QTime(9, 30, 15, 250))), QStringLiteral("2026-01-07T09:30:15.250+01:00"));
        EXPECT_EQ(fhirDateTime(QDateTime(QDate(2026, 7, 7), QTime(9, 30, 15, 250))), QStringLiteral("2026-07-07T09:30:15.250+02:00"));
    }
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(fhirDateTime(QDateTime(QDate(2026, 1, 7), QTime(9, 30))), QStringLiteral("2026-01-07T09:30:00.000+00:00"));
    }
    {
        ScopedTimeZone zone("America/St_Johns");
        EXPECT_EQ(fhirDateTime(QDateTime(QDate(2026, 1, 7), QTime(9, 30))), QStringLiteral("2026-01-07T09:30:00.000-03:30"));
    }
}

}  // namespace
