/*
 * Checks the page that sends a mock record to a T2Med FHIR server as a test. The first test calls
 * the pure helpers for the mock record, the bundle summary and the patient label; the others drive
 * the real widget against a fake T2med that listens locally. The fixture swaps in-memory
 * preferences and secure storage into process-wide singletons, which the widget shares with the
 * tests through the context store and the export status. A test that needs a session must store
 * the context first, then open the section, then await its actions.
 */
#include "pvs_api/fhir_test_send_section.h"

#include "export/export_status.h"
#include "fakes/fake_t2med.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "pvs_api/fhir_bundle_sink.h"
#include "pvs_api/t2med_context_store.h"
#include "support/test_support.h"
#include "ui/form_fields.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

const QDateTime kReceived = QDateTime(QDate(2026, 1, 7), QTime(9, 0), QTimeZone::utc());

TEST(FhirTestSendSectionTest, MockRecordsSummariesAndLabels)
{
    // The ICD category becomes a JSON array as text, so the quotes in the description must come
    // out escaped there, while findings and custom fields keep the plain text. A key without a
    // field of its own, here reason, ends up in customFields.
    const PatientFormData record = buildFhirMockRecord(
        {QStringLiteral("icd"), QStringLiteral("findings"), QStringLiteral("reason")}, QStringLiteral("Test \"x\""));
    EXPECT_EQ(record.icd, QStringLiteral(R"([{"code":"J06.9+G","description":"Test \"x\""}])"));
    EXPECT_EQ(record.findings, QStringLiteral("Test \"x\""));
    EXPECT_EQ(record.customFields.value("reason"), QJsonValue("Test \"x\""));

    FhirBundleBuild build;
    // The total is the sum of the counts per type, 1 + 2 = 3, and the types follow in brackets.
    // With no counts the brackets are dropped altogether.
    build.counts = {{"Condition", 1}, {"Observation", 2}};
    EXPECT_EQ(describeFhirBundle(build), QStringLiteral("3 resource(s) (Condition x1, Observation x2)"));
    build.skipped = 1;
    EXPECT_TRUE(describeFhirBundle(build).endsWith(QStringLiteral(", 1 billing field(s) skipped")));
    EXPECT_EQ(describeFhirBundle(FhirBundleBuild{}), QStringLiteral("0 resource(s)"));

    // Each part of the label is optional: family name, given names joined by spaces, then the
    // birth date behind an asterisk. The placeholder appears when the resource is empty; a birth
    // date alone is enough to avoid it.
    EXPECT_EQ(formatFhirPatientLabel(QJsonObject{{"name", QJsonArray{QJsonObject{{"family", "A"}, {"given", QJsonArray{"B", "C"}}}}},
                                                 {"birthDate", "1970-05-01"}}),
              QStringLiteral("A, B C *1970-05-01"));
    EXPECT_EQ(formatFhirPatientLabel(QJsonObject{}), QStringLiteral("(unnamed patient)"));
    EXPECT_EQ(formatFhirPatientLabel(QJsonObject{{"birthDate", "1970-05-01"}}), QStringLiteral("*1970-05-01"));
}

class FhirTestSendSectionUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The singletons outlive a test, so SetUp puts them into a known state and TearDown
        // empties them again; otherwise a context or status from one test would show up in the
        // next.
        Preferences::setInstance(preferences);
        SecureStore::setInstance(secure);
        T2medContextStore::instance().clear();
        ExportStatus::instance().setValue(std::nullopt);
        ASSERT_TRUE(t2med.listen());
        t2med.addPatient(QStringLiteral("K-100"), QJsonObject{{"resourceType", "Patient"},
                                                              {"id", "p-42"},
                                                              {"name", QJsonArray{QJsonObject{{"family", "Muster"}, {"given", QJsonArray{"Erika"}}}}},
                                                              {"birthDate", "1985-03-12"}});
    }
    void TearDown() override
    {
        ExportStatus::instance().setValue(std::nullopt);
        T2medContextStore::instance().clear();
        SecureStore::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    void storeContext()
    {
        // The session context has no patient id among the values given here, so it is added to the
        // JSON by hand. It must match the key the context is stored under and the id of the fake's
        // patient, p-42.
        QJsonObject stored = T2medSessionContext{QStringLiteral("K-100"), t2med.fhirBase().toString(), QString(), kReceived}.toJson();
        stored.insert(QStringLiteral("patientId"), QStringLiteral("p-42"));
        T2medContextStore::instance().store(QStringLiteral("p-42"), stored);
    }

    static CategoryConfiguration category(const char* key, const char* name, int order, bool enabled = true)
    {
        CategoryConfiguration c;
        c.key = QLatin1String(key);
        c.displayName = QString::fromUtf8(name);
        c.order = order;
        c.enabled = enabled;
        return c;
    }

    std::unique_ptr<FhirTestSendSection> open(std::chrono::milliseconds refresh = std::chrono::seconds(30))
    {
        FhirTestSendOptions options;
        // Reads the fixture's clock at each call instead of copying it, so a test can let time
        // pass by assigning to clock. The section must therefore not outlive the fixture.
        options.clock = [this] { return clock; };
        options.refreshInterval = refresh;
        const QList<CategoryConfiguration> categories = {
            category("findings", "Befund", 2),         category("history", "Anamnese", 1), category("icd", "ICD", 3),
            category("transcript", "Transkript", 0),   category("ebmleistung", "EBM", 4),  category("off", "Aus", 5, false),
            category("reason", "Vorstellungsgrund", 6)};
        options.categories = [categories]() -> QCoro::Task<QList<CategoryConfiguration>> { co_return categories; };
        auto section = std::make_unique<FhirTestSendSection>(options);
        section->resize(640, 900);
        section->show();
        // Categories arrive through a coroutine, so the section is handed out once loading has
        // ended; checks on categories or ticks before that could see an unfinished list.
        EXPECT_TRUE(waitUntil([&] { return !section->isLoading(); }));
        return section;
    }

    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<InMemorySecureStore> secure = std::make_shared<InMemorySecureStore>();
    fakes::FakeT2med t2med;
    // 90 seconds after receipt, which the context label rounds down to "1 min ago".
    QDateTime clock = kReceived.addSecs(90);
};

TEST_F(FhirTestSendSectionUiTest, CategoriesLeaveOutTranscriptBillingAndDisabled)
{
    auto section = open();
    QStringList keys;
    for (const auto& c : section->categories())
        keys.append(c.key);
    // Sorted by order, not by position in the list: 1, 2, 3 and 6 remain after transcript (0),
    // ebmleistung (4) and the disabled entry (5) are left out.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("history"), QStringLiteral("findings"), QStringLiteral("icd"), QStringLiteral("reason")}));
    EXPECT_EQ(section->ticked().size(), 4);
    EXPECT_FALSE(section->sendButton()->isClickable());  // no context
    // Calls the action directly although the button is disabled: the send itself must also refuse
    // to run without a context.
    await(section->testSend());
    EXPECT_EQ(section->errorText(), QStringLiteral("T2Med session context is expired or missing - re-open the patient in T2Med before testing."));
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(FhirTestSendSectionUiTest, DryRunBuildsWithoutNetworkOrKey)
{
    storeContext();
    auto section = open();
    EXPECT_TRUE(section->contextLabel()->text().contains(QStringLiteral("(context received 1 min ago)")));
    await(section->testSend());
    ASSERT_TRUE(section->resultText()) << section->errorText().value_or(QString()).toStdString();
    // The icd category yields the one Condition, the other three categories an Observation each.
    // No API key is stored in this test, so a dry run must not ask for one.
    EXPECT_EQ(*section->resultText(), QStringLiteral("DRY RUN (no network) - 4 resource(s) (Condition x1, Observation x3)"));
    EXPECT_TRUE(t2med.bundlePosts().isEmpty());
    // A dry run leaves the export status untouched, unlike a live send, which records even a
    // failure.
    EXPECT_FALSE(ExportStatus::instance().value());
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(FhirTestSendSectionUiTest, LiveSendPostsAValidBundleAndRecordsTheResult)
{
    storeContext();
    auto section = open();
    section->setDryRun(false);
    await(section->testSend());
    EXPECT_EQ(section->errorText(), QStringLiteral("FHIR API key missing."));
    ASSERT_TRUE(ExportStatus::instance().value());
    EXPECT_FALSE(ExportStatus::instance().value()->success);

    // The key is written while the section is already open, so it has to be read at the time of
    // the action and not once at opening.
    await(secure->write(QStringLiteral("fhir_api_key"), QStringLiteral("t2med-test-key-5c1e")));
    await(section->checkPatient());
    EXPECT_EQ(section->patientLabel(), QStringLiteral("Muster, Erika *1985-03-12"));
    await(section->testSend());
    ASSERT_TRUE(section->resultText()) << section->errorText().value_or(QString()).toStdString();
    EXPECT_TRUE(section->resultText()->startsWith(QStringLiteral("SENT (status 200) - 4 resource(s)")));
    EXPECT_EQ(section->lastMessage(), QStringLiteral("Test send OK: 4 resource(s) written."));
    ASSERT_TRUE(ExportStatus::instance().value());
    EXPECT_TRUE(ExportStatus::instance().value()->success);
    EXPECT_EQ(ExportStatus::instance().value()->resourceCount, 4);
    // One post in total: neither the attempt without a key nor the patient check sent a bundle.
    ASSERT_EQ(t2med.bundlePosts().size(), 1);
    const QByteArray posted = t2med.bundlePosts()[0].body;
    // The mock code is J06.9+G; the bundle must carry the bare code in its code field.
    EXPECT_TRUE(posted.contains("\"code\":\"J06.9\""));
    EXPECT_TRUE(posted.contains("\"reference\":\"Patient/p-42\""));
    EXPECT_EQ(t2med.bundlePosts()[0].header("X-TreatWarningAsError"), QByteArray("true"));
    keepBundleForValidation(QStringLiteral("test_send_live"), posted);

    // From here the fake reports a failed entry. The section must turn that into an error and
    // overwrite the earlier success in the export status.
    t2med.setBundleAnswer(fakes::FakeT2med::BundleAnswer::failedEntry);
    await(section->testSend());
    EXPECT_EQ(section->errorText(), QStringLiteral("FHIR request failed (422): FHIR processing failed. (error: processing)"));
    EXPECT_FALSE(ExportStatus::instance().value()->success);
    keepBundleForValidation(QStringLiteral("test_send_live_failed_entry"), t2med.bundlePosts().last().body);
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(FhirTestSendSectionUiTest, AContextTurningFourHoursOldDisablesTheSend)
{
    storeContext();
    // A refresh every 5 ms lets the section notice the changed clock by itself within the wait;
    // with the default of 30 seconds the test would depend on a long timeout.
    auto section = open(std::chrono::milliseconds(5));
    EXPECT_TRUE(section->sendButton()->isClickable());
    // Exactly 4 * 3600 = 14400 seconds after receipt, so the limit itself already counts as
    // expired.
    clock = kReceived.addSecs(4 * 3600);
    EXPECT_TRUE(waitUntil([&] { return !section->sendButton()->isClickable(); }));
    EXPECT_TRUE(section->contextLabel()->text().contains(QStringLiteral("EXPIRED")));
}

}  // namespace
