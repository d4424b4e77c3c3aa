/*
 * Checks the record that holds the documentation of one patient: copying with changes, lookup by
 * key, the way to a database row and back, and the text form. Live transcript and error message
 * are passing state, so they are neither written to a row nor read from one. Reading is lenient
 * about value types and logs what it found as custom fields, which the tests read through a
 * LogCapture.
 */
#include "record/patient_form_data.h"

#include "platform/json_writer.h"
#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Text that is not a JSON object gives an empty row without an error, so a typo in a test's JSON
// shows up only in the checks that follow.
QJsonObject rowFrom(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(PatientFormDataTest, copyTellsAnOmittedFieldFromAnEmptyOne) {
    PatientFormData base;
    base.history = "Husten";
    base.findings = "unauffällig";
    base.customFields.insert("report_email_meta", "x");

    // An omitted field keeps its old value, while a field set to an empty string is cleared. The
    // names have to follow the order in which the fields are declared, as C++ demands of
    // designated initialisers.
    const PatientFormData changed = base.copyWith({.history = QString(), .roentgen = QStringLiteral("Thorax")});
    EXPECT_EQ(changed.history, QString());
    EXPECT_EQ(changed.findings, QStringLiteral("unauffällig"));
    EXPECT_EQ(changed.roentgen, QStringLiteral("Thorax"));
    EXPECT_EQ(changed.customFields, base.customFields);
    EXPECT_EQ(base.copyWith({}), base);
    // A given object replaces the custom fields as a whole and is not merged with the old ones.
    EXPECT_TRUE(base.copyWith({.customFields = QJsonObject()}).customFields.isEmpty());
}

TEST(PatientFormDataTest, sectionByKeyAndContent) {
    PatientFormData data;
    EXPECT_FALSE(data.hasAnyContent());
    data.errorMessage = "boom";
    data.temporaryTranscript = "live";
    EXPECT_FALSE(data.hasAnyContent()) << "the error and the live tail do not count";
    EXPECT_EQ(data.sectionByKey("errorMessage"), QStringLiteral("boom"));
    // An unknown key gives an empty string, so the result alone does not tell it from an empty
    // section.
    EXPECT_EQ(data.sectionByKey("unknown"), QString());

    data.customFields.insert("report_email_meta", QJsonObject{{"to", "a"}});
    data.customFields.insert("empty", "");
    // A custom value that is not a string comes back as compact JSON.
    EXPECT_EQ(data.sectionByKey("report_email_meta"), QStringLiteral(R"({"to":"a"})"));
    EXPECT_TRUE(data.hasAnyContent()) << "a custom entry counts even when empty";

    PatientFormData eyes;
    eyes.augenhintergrund = "Papille randscharf";
    EXPECT_TRUE(eyes.hasAnyContent());
    EXPECT_EQ(eyes.sectionByKey("augenhintergrund"), QStringLiteral("Papille randscharf"));
    // Fixed counts, so that adding or removing a key has to be done knowingly here as well.
    EXPECT_EQ(PatientFormData::knownKeys().size(), 18);
    EXPECT_EQ(PatientFormData::sectionKeys().size(), 16);
}

TEST(PatientFormDataTest, rowHasTheColumnsInOrderAndTheEyeSectionsRoundTrip) {
    PatientFormData data;
    data.transcript = "T";
    data.temporaryTranscript = "live";
    data.opIndikation = "OP";
    data.vorderabschnitt = "Hornhaut klar";
    data.augenhintergrund = "Makula regelrecht";
    data.errorMessage = "err";
    data.customFields.insert("k", 1);

    const json::Object row = data.toDatabaseRow();
    // The order is read from the json::Object itself, since the QJsonObject used for reading back
    // sorts its keys.
    QStringList keys;
    for (const auto& [key, value] : row.fields())
        keys.append(key);
    EXPECT_EQ(keys, (QStringList{"transcript", "history", "findings", "procedures", "recommendation", "diagnosis",
                                 "rezept", "icd", "ebmleistung", "privatleistung", "therapy", "ultrasound",
                                 "op_indikation", "roentgen", "allergies", "vorderabschnitt", "augenhintergrund",
                                 "custom_fields"}));

    const PatientFormData back = PatientFormData::fromDatabaseRow(row.toQt());
    // The two fields without a column come back empty; the number in customFields must return as a
    // number.
    PatientFormData expected = data;
    expected.temporaryTranscript.clear();
    expected.errorMessage.clear();
    EXPECT_EQ(back, expected);
}

TEST(PatientFormDataTest, readingRowsOfEveryShape) {
    LogCapture logs;
    const PatientFormData none = PatientFormData::fromDatabaseRow(rowFrom(R"({"history":"H"})"));
    EXPECT_TRUE(none.customFields.isEmpty());
    EXPECT_TRUE(logs.contains("[PATIENT_FORM_SERVICE] No custom_fields in database data, initializing empty"));

    // Cleared so that the next check can match only lines of the second read.
    logs.clear();
    // A list where an object belongs counts as zero fields. It is logged differently from a row
    // that lacks the column.
    const PatientFormData listCustom = PatientFormData::fromDatabaseRow(rowFrom(R"({"custom_fields":[1,2]})"));
    EXPECT_TRUE(listCustom.customFields.isEmpty());
    EXPECT_TRUE(logs.contains("[PATIENT_FORM_SERVICE] Loaded 0 custom fields from database"));

    const PatientFormData typed = PatientFormData::fromDatabaseRow(
        rowFrom(R"({"op_indikation":null,"opIndikation":"ignored","history":12,"findings":true,
                   "icd":[{"code":"A"}],"transcript":2.5,"temporaryTranscript":"x","errorMessage":"y"})"));
    // The null column does not fall back to the opIndikation key beside it.
    EXPECT_EQ(typed.opIndikation, QString());
    EXPECT_EQ(typed.history, QStringLiteral("12"));
    EXPECT_EQ(typed.findings, QStringLiteral("true"));
    // Numbers and booleans turn into their text, while a list is kept as compact JSON.
    EXPECT_EQ(typed.icd, QStringLiteral(R"([{"code":"A"}])"));
    EXPECT_EQ(typed.transcript, QStringLiteral("2.5"));
    EXPECT_TRUE(typed.temporaryTranscript.isEmpty());
    EXPECT_TRUE(typed.errorMessage.isEmpty());

    // Rows may also come as a QVariantMap; its nested map becomes the custom fields object.
    const PatientFormData fromVariant =
        PatientFormData::fromDatabaseRow(QVariantMap{{"op_indikation", "OP"}, {"custom_fields", QVariantMap{{"a", 1}}}});
    EXPECT_EQ(fromVariant.opIndikation, QStringLiteral("OP"));
    EXPECT_EQ(fromVariant.customFields.value("a").toInt(), 1);
}

TEST(PatientFormDataTest, textFormNamesNoPatientData) {
    PatientFormData data;
    data.history = "Jürgen Größ hat Husten";
    const QString text = data.toString();
    EXPECT_TRUE(text.startsWith("PatientFormData("));
    EXPECT_FALSE(text.contains("Jürgen"));
    // Only the length is shown, counted in characters: 6 + 1 + 4 + 1 + 3 + 1 + 6 = 22. In UTF-8
    // bytes it would be 25, since ü, ö and ß take two each.
    EXPECT_TRUE(text.contains("history: 22 chars"));
    // Unlike the text form, the JSON form carries the full content.
    EXPECT_EQ(PatientFormData::fromJson(data.toJson()), data);
}

}  // namespace
}  // namespace nuvra
