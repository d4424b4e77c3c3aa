// Equality, hashing and text forms of value records.

#include "export/file_transfer_configuration.h"
#include "export/tomedo_export_settings.h"
#include "platform/config_paths.h"
#include "platform/record_hash.h"
#include "record/patient_form_data.h"
#include "record/patient_type.h"
#include "support/record_conformance.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <map>

namespace nuvra {
namespace {

namespace rh = record_hash;

// Shaped like the records the rules were made for: keyed maps (exclusive-or over entries),
// maps held by their size, a fixed type name with flags in order.
struct GroupsSample {
    QHash<int, QString> groups;
    QHash<int, QString> skipConditions;
    bool operator==(const GroupsSample&) const = default;
    // The seed is ignored, so a record's hash does not depend on the container asking for it and
    // the tests can compare plain values.
    friend std::size_t qHash(const GroupsSample& r, std::size_t = 0)
    {
        return rh::xorHash(rh::ofKeyedMap(r.groups), rh::ofKeyedMap(r.skipConditions));
    }
};

struct ConnectionSample {
    QString host;
    bool insecure = false;
    QMap<QString, QString> topics;
    PatientType patientType = PatientType::gkv;
    bool operator==(const ConnectionSample&) const = default;
    // Only the number of topics goes in, so records that differ just in topic content collide.
    // That is allowed: equal records must have equal hashes, not the other way round.
    friend std::size_t qHash(const ConnectionSample& r, std::size_t = 0)
    {
        return rh::xorHash(rh::ofText(r.host), rh::ofFlag(r.insecure), rh::ofLength(r.topics),
                           rh::ofEnum(r.patientType));
    }
};

struct FlagsSample {
    bool removePlusSigns = false;
    bool extractIcdCodesOnly = false;
    bool albisIcdFormat = false;
    bool operator==(const FlagsSample&) const = default;
    // Same-typed flags need a combination that depends on position; the fixed name in front sets
    // this record type apart from others with the same flags.
    friend std::size_t qHash(const FlagsSample& r, std::size_t = 0)
    {
        return rh::orderedHash(rh::ofTypeName("send_each_json_key"), rh::ofFlag(r.removePlusSigns),
                               rh::ofFlag(r.extractIcdCodesOnly), rh::ofFlag(r.albisIcdFormat));
    }
};

TEST(RecordHashTest, FieldKindsContributeByTheirRule)
{
    // Pins the exact numbers, so a change to the flag rule shows up here and not only as changed
    // record hashes. Neither value is 0, so a false flag still contributes.
    EXPECT_EQ(rh::ofFlag(true), 1231U);
    EXPECT_EQ(rh::ofFlag(false), 1237U);
    EXPECT_EQ(rh::of(true), 1231U);
    EXPECT_EQ(rh::ofTypeName("send_each_json_key"), qHash(QStringLiteral("send_each_json_key")));
    EXPECT_EQ(rh::of(QStringLiteral("x")), qHash(QStringLiteral("x")));
    // An absent value contributes 0, which leaves an exclusive-or unchanged.
    EXPECT_EQ(rh::of(std::optional<QString>()), 0U);
    EXPECT_EQ(rh::ofEnum(PatientType::privat), rh::of(PatientType::privat));
    EXPECT_NE(rh::ofEnum(PatientType::gkv), rh::ofEnum(PatientType::privat));
    // Three numbers and three texts give the same result: neither the elements nor their type
    // count.
    EXPECT_EQ(rh::ofLength(QList<int>{1, 2, 3}), rh::ofLength(QStringList{"a", "b", "c"}));
}

// Insertion order must not matter, because equal QHash objects may iterate differently, and equal
// records with unequal hashes would get lost in hashed containers.
TEST(RecordHashTest, KeyedMapsHashByContentWhateverTheOrder)
{
    GroupsSample a;
    a.groups.insert(1, "first");
    a.groups.insert(2, "second");
    a.groups.insert(3, "third");
    GroupsSample b;
    b.groups.insert(3, "third");
    b.groups.insert(1, "first");
    b.groups.insert(2, "second");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The sorted std::map and the unsorted QHash have to agree, so the rule cannot depend on the
    // container type either.
    std::map<QString, int> ordered{{"a", 1}, {"b", 2}};
    QHash<QString, int> unordered{{"b", 2}, {"a", 1}};
    EXPECT_EQ(rh::ofKeyedMap(ordered), rh::ofKeyedMap(unordered));

    GroupsSample changed = b;
    // The key stays and only its value changes, from "second" to "other", which proves that values
    // count as well as keys. Writing detaches the copy, so b keeps its content.
    changed.groups[2] = QStringLiteral("other");
    EXPECT_NE(qHash(a), qHash(changed));
}

TEST(RecordHashTest, CollectionsHeldPlainlyHashByLengthOnly)
{
    ConnectionSample a{"duria.local", false, {{"Anamnese", "topic-1"}}, PatientType::gkv};
    ConnectionSample b{"duria.local", false, {{"Befund", "topic-9"}}, PatientType::gkv};
    EXPECT_FALSE(a == b);
    EXPECT_EQ(qHash(a), qHash(b));  // equal lengths, different content
    // Now b has two topics and a still has one, so the lengths differ and the hashes must too.
    b.topics.insert(QStringLiteral("Diagnose"), QStringLiteral("topic-2"));
    EXPECT_NE(qHash(a), qHash(b));
    ConnectionSample c = a;
    c.insecure = true;
    EXPECT_NE(qHash(a), qHash(c));
    // Starts again from a, so that the patient type is the only difference in the last check.
    c = a;
    c.patientType = PatientType::privat;
    EXPECT_NE(qHash(a), qHash(c));
}

TEST(RecordHashTest, OrderedCombinationTellsFlagsApart)
{
    // With a plain exclusive-or both would give the same: 1231^1237^1237 is 1231, and so is
    // 1237^1231^1237, since equal pairs cancel out.
    const FlagsSample first{true, false, false};
    const FlagsSample second{false, true, false};
    EXPECT_NE(qHash(first), qHash(second));  // an exclusive-or of the flags could not
    EXPECT_EQ(qHash(first), qHash(FlagsSample{true, false, false}));
}

// A record that breaks each promise the check makes, so the check is seen to fail.
struct BrokenSample {
    QString name;
    QString secret;
    // Drops the secret on purpose, so a record with a non-empty secret does not survive the way
    // through JSON.
    static BrokenSample fromJson(const QJsonObject& o) { return {o.value("name").toString(), {}}; }
    QJsonObject toJson() const { return {{"name", name}, {"secret", secret}}; }
    // Labels the secret as "token", so the field name is missing from the text, while its value is
    // printed openly.
    QString toString() const { return QStringLiteral("BrokenSample(name: %1, token: %2)").arg(name, secret); }
    bool operator==(const BrokenSample&) const = default;
};

// EXPECT_NONFATAL_FAILURE demands exactly one failure with the given text. Each call must
// therefore break a single promise and keep the others.
TEST(RecordConformanceTest, TheCheckCatchesBrokenRecords)
{
    const BrokenSample sample{"a", "s3cr3t"};
    // The empty secret survives the round trip, so the calls that check this record fail only for
    // their own reason.
    const BrokenSample other{"b", ""};
    EXPECT_NONFATAL_FAILURE(test::expectRecordConforms(sample, other, {.className = "BrokenSample"}),
                            "round trip changed");
    EXPECT_NONFATAL_FAILURE(test::expectRecordConforms(other, other, {.className = "BrokenSample"}),
                            "the two samples must differ");
    // The text here is "BrokenSample(name: b, token: )", in which the word "secret" does not
    // occur.
    EXPECT_NONFATAL_FAILURE(
        test::expectRecordConforms(other, BrokenSample{"c", ""}, {.className = "BrokenSample", .fields = {"secret"}}),
        "text form misses secret");
    // The text does begin with the letters "Broken", so this fails only because the check wants
    // the whole class name, not just a prefix.
    EXPECT_NONFATAL_FAILURE(
        test::expectRecordConforms(other, BrokenSample{"c", ""}, {.className = "Broken"}),
        "does not start with the class");
    // The name "b" is the hidden value and appears after "name: "; the class name has only a
    // capital B.
    EXPECT_NONFATAL_FAILURE(test::expectRecordConforms(other, BrokenSample{"c", ""},
                                                       {.className = "BrokenSample", .hidden = {"b"}}),
                            "shows a hidden value");
}

// Each pair must differ in at least one value, or the check itself reports a failure. The listed
// fields are labels the text form has to show, the hidden entries are values it must not.
TEST(RecordConformanceTest, RecordsOfTheApplication)
{
    PatientFormData form;
    form.history = QStringLiteral("Patientin Erika Musterfrau klagt über Kopfschmerz");
    form.icd = QStringLiteral("R51");
    form.customFields = QJsonObject{{"labor", "CRP 5"}};
    PatientFormData otherForm = form;
    otherForm.findings = QStringLiteral("o.B.");
    // Patient data may not leak through the text form: the label "history" has to be there, but
    // not the name written inside that field.
    test::expectRecordConforms(form, otherForm,
                               {.className = "PatientFormData",
                                .fields = {"history", "findings", "icd", "customFields"},
                                .hidden = {"Musterfrau", "CRP 5"}});

    FileTransferConfiguration transfer;
    transfer.importFolder = QStringLiteral("/praxis/import");
    transfer.exportFolder = QStringLiteral("/praxis/export");
    FileTransferConfiguration otherTransfer = transfer;
    otherTransfer.format = FileTransferFormat::tomedo;
    test::expectRecordConforms(transfer, otherTransfer,
                               {.className = "FileTransferConfiguration", .fields = {"format", "encoding"}});

    GDTConfiguration gdt;
    gdt.importFolder = QStringLiteral("/in");
    gdt.exportFolder = QStringLiteral("/out");
    gdt.archiveFolder = QStringLiteral("/archiv");
    GDTConfiguration otherGdt = gdt;
    otherGdt.archiveFolder = QStringLiteral("/alt");
    // These words are looked for in the text form, so "import" is enough although the member is
    // called importFolder.
    test::expectRecordConforms(gdt, otherGdt, {.className = "GDTConfiguration", .fields = {"import", "archive"}});

    TomedoExportSettings tomedo;
    TomedoExportSettings otherTomedo = tomedo;
    // The first sample keeps its defaults, so at least one value set here must differ from its
    // default.
    otherTomedo.nativeBilling = false;
    otherTomedo.nativeTiming.keyPauseMs = 40;
    test::expectRecordConforms(tomedo, otherTomedo,
                               {.className = "TomedoExportSettings",
                                .fields = {"receiverGdtId", "codeLineFormat", "categoryRecords", "nativeTiming"}});
    test::expectRecordConforms(TomedoNativeTiming{}, TomedoNativeTiming{30, 450, 900},
                               {.className = "TomedoNativeTiming", .fields = {"keyPauseMs", "lookupWaitMs"}});
    // Only the last flag differs, so the pair counts as different only if "enabled" takes part in
    // the comparison.
    test::expectRecordConforms(TomedoCategoryRecord{{"history"}, "ANA", true},
                               TomedoCategoryRecord{{"history"}, "ANA", false},
                               {.className = "TomedoCategoryRecord", .fields = {"sources", "kuerzel", "enabled"}});

    SetupData setup;
    setup.targets[QStringLiteral("anamnese")] = QJsonObject{{"x", 1}};
    setup.windowTitlePatternSet = QStringLiteral("tomedo");
    SetupData otherSetup = setup;
    // The added step is the only difference, so the sequence has to take part in equality.
    otherSetup.sequence.push_back(json::Object{{"type", "click"}});
    test::expectRecordConforms(setup, otherSetup,
                               {.className = "SetupData", .fields = {"emrWindow", "targets", "sequence"}});
}

}  // namespace
}  // namespace nuvra
