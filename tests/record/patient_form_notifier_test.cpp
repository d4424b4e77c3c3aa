#include "record/patient_form_notifier.h"

#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/record_providers.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Records every row written; a write may be held until released, or fail.
struct RowSink : QObject {
    struct Write {
        QString patientId;
        json::Object row;
        QString text(const QString& column) const
        {
            const json::Value* v = row.find(column);
            const auto* s = v ? std::get_if<QString>(&v->storage()) : nullptr;
            return s ? *s : QString();
        }
    };
    std::vector<Write> writes;
    bool hold = false;
    int released = 0;
    std::optional<AppError> failure;

    PatientRowUpdater updater()
    {
        return [this](QString id, json::Object row) -> QCoro::Task<std::expected<void, AppError>> {
            return run(id, std::move(row));
        };
    }
    QCoro::Task<std::expected<void, AppError>> run(QString id, json::Object row)
    {
        const size_t index = writes.size();
        writes.push_back({id, std::move(row)});
        while (hold && released <= int(index))
            co_await QCoro::sleepFor(1ms);
        if (failure)
            co_return std::unexpected(*failure);
        co_return std::expected<void, AppError>{};
    }
};

class PatientFormNotifierTest : public ::testing::Test {
protected:
    PatientFormNotifierTest()
        : notifier(&protection, &icd, &voice,
                   PatientFormNotifierOptions{.saveDebounce = 20ms, .maxSaveWait = 10s, .updateRow = sink.updater()})
    {
    }
    std::unique_ptr<PatientFormNotifier> make(std::chrono::milliseconds debounce, std::chrono::milliseconds maxWait)
    {
        return std::make_unique<PatientFormNotifier>(
            &protection, &icd, &voice,
            PatientFormNotifierOptions{.saveDebounce = debounce, .maxSaveWait = maxWait, .updateRow = sink.updater()});
    }

    RowSink sink;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    PatientFormNotifier notifier;
};

TEST_F(PatientFormNotifierTest, locksBySource) {
    notifier.setPatientId("7");
    notifier.setSection("history", "", FieldUpdateSource::doctorTyping);
    EXPECT_FALSE(protection.isLocked("history")) << "the same text does not lock";
    notifier.setSection("history", "", FieldUpdateSource::voiceCorrection);
    EXPECT_TRUE(protection.isLocked("history")) << "a spoken correction always locks";
    notifier.setSection("findings", "neu", FieldUpdateSource::aiAccept);
    notifier.setSection("diagnosis", "neu", FieldUpdateSource::system);
    EXPECT_FALSE(protection.isLocked("findings"));
    EXPECT_FALSE(protection.isLocked("diagnosis"));
    notifier.setSection("transcript", "x", FieldUpdateSource::doctorTyping);
    EXPECT_FALSE(protection.isLocked("transcript"));
    protection.markTemplateKeys({"therapy"});
    notifier.setSection("therapy", "y", FieldUpdateSource::voiceCorrection);
    EXPECT_FALSE(protection.isLocked("therapy")) << "template keys never lock";
    notifier.setSection("roentgen", "z", FieldUpdateSource::doctorTyping);
    EXPECT_TRUE(protection.isLocked("roentgen"));

    const QJsonObject before = notifier.state().customFields;
    notifier.setSection("report_email_meta", "m", FieldUpdateSource::system);
    EXPECT_EQ(notifier.state().customFields.value("report_email_meta").toString(), QStringLiteral("m"));
    EXPECT_TRUE(before.isEmpty()) << "the old record's map is not changed";
    notifier.setSection("errorMessage", "", FieldUpdateSource::system);
    EXPECT_EQ(notifier.state().customFields.size(), 1);
}

TEST_F(PatientFormNotifierTest, aBurstSavesOnceWithTheLastText) {
    notifier.setPatientId("7");
    for (int i = 0; i < 1000; ++i)
        notifier.setSection("history", QString::number(i), FieldUpdateSource::doctorTyping);
    ASSERT_TRUE(test::waitUntil([&] { return !sink.writes.empty(); }));
    test::spinFor(60ms);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].patientId, QStringLiteral("7"));
    EXPECT_EQ(sink.writes[0].text("history"), QStringLiteral("999"));
    EXPECT_FALSE(sink.writes[0].text("updated_at").isEmpty());
}

TEST_F(PatientFormNotifierTest, aSteadyStreamStillSavesWithinTheMaximumWait) {
    auto live = make(1h, 30ms);
    live->setPatientId("7");
    for (int i = 0; i < 200 && sink.writes.empty(); ++i) {
        live->setSection("transcript", "Satz", FieldUpdateSource::system);
        live->setSection("temporaryTranscript", QString::number(i), FieldUpdateSource::system);
        test::spinFor(5ms);
    }
    ASSERT_FALSE(sink.writes.empty()) << "frames that keep restarting the debounce must not starve the save";
    EXPECT_TRUE(sink.writes[0].text("transcript").startsWith("Satz\n")) << "the live tail is folded into the transcript";
}

TEST_F(PatientFormNotifierTest, aSwitchSavesTheOldRecordUnderTheOldId) {
    notifier.setPatientId("A");
    notifier.setSection("history", "für A", FieldUpdateSource::doctorTyping);
    notifier.setPatientId("B");
    EXPECT_TRUE(notifier.state() == PatientFormData());
    EXPECT_FALSE(protection.isLocked("history"));
    ASSERT_TRUE(test::waitUntil([&] { return !sink.writes.empty(); }));
    test::spinFor(60ms);
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].patientId, QStringLiteral("A"));
    EXPECT_EQ(sink.writes[0].text("history"), QStringLiteral("für A"));

    // The same id again keeps the pending save and the record.
    notifier.setSection("history", "für B", FieldUpdateSource::doctorTyping);
    notifier.setPatientId("B");
    EXPECT_TRUE(notifier.hasPendingSave());
    EXPECT_EQ(notifier.state().history, QStringLiteral("für B"));
}

TEST_F(PatientFormNotifierTest, clearingEverythingIsSavedOnceSomethingWasStored) {
    notifier.setPatientId("7");
    notifier.setSection("history", "", FieldUpdateSource::doctorTyping);
    test::await(notifier.savePatient());
    EXPECT_TRUE(sink.writes.empty()) << "an empty record of a fresh patient is not written";

    notifier.loadFromRow(QJsonObject{{"history", "alt"}, {"vorderabschnitt", "Linse klar"}});
    test::await(notifier.savePatient());
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].text("vorderabschnitt"), QStringLiteral("Linse klar"));

    notifier.setSection("history", "", FieldUpdateSource::doctorTyping);
    notifier.setSection("vorderabschnitt", "", FieldUpdateSource::doctorTyping);
    test::await(notifier.savePatient());
    ASSERT_EQ(sink.writes.size(), 2u) << "cleared text must not come back on the next load";
    EXPECT_EQ(sink.writes[1].text("history"), QString());
    EXPECT_EQ(sink.writes[1].text("vorderabschnitt"), QString());
}

TEST_F(PatientFormNotifierTest, aFailedSaveKeepsTheRecordAndRetriesOnTheNextChange) {
    sink.failure = AppError::database("500", "boom");
    notifier.setPatientId("7");
    notifier.setSection("findings", "wichtig", FieldUpdateSource::doctorTyping);
    test::await(notifier.savePatient());
    EXPECT_TRUE(notifier.state().errorMessage.startsWith("Fehler beim Speichern: "));
    EXPECT_EQ(notifier.state().findings, QStringLiteral("wichtig"));

    sink.failure.reset();
    notifier.setSection("errorMessage", "", FieldUpdateSource::system);
    ASSERT_TRUE(test::waitUntil([&] { return sink.writes.size() == 2; }));
    EXPECT_EQ(sink.writes[1].text("findings"), QStringLiteral("wichtig"));
}

TEST_F(PatientFormNotifierTest, writesGoOutInOrderAndAFlushWaitsForThem) {
    sink.hold = true;
    notifier.setPatientId("7");
    notifier.setSection("history", "eins", FieldUpdateSource::doctorTyping);
    auto first = notifier.savePatient();
    notifier.setSection("history", "zwei", FieldUpdateSource::doctorTyping);
    auto second = notifier.savePatient();
    test::spinFor(10ms);
    EXPECT_EQ(sink.writes.size(), 1u) << "the second write waits for the first";
    bool flushed = false;
    [](PatientFormNotifier& n, bool& done) -> QCoro::Task<void> {
        co_await n.flushPendingSave();
        done = true;
    }(notifier, flushed);
    sink.released = 1;
    ASSERT_TRUE(test::waitUntil([&] { return sink.writes.size() == 2; }));
    EXPECT_FALSE(flushed);
    sink.released = 2;
    ASSERT_TRUE(test::waitUntil([&] { return flushed; }));
    EXPECT_EQ(sink.writes[1].text("history"), QStringLiteral("zwei"));
    test::await(std::move(first));
    test::await(std::move(second));
}

TEST_F(PatientFormNotifierTest, regenerationsAndServerMerges) {
    LogCapture logs;
    notifier.setPatientId("7");
    notifier.setSection("opIndikation", "Doktor", FieldUpdateSource::doctorTyping);
    EXPECT_TRUE(protection.isLocked("opIndikation"));

    EXPECT_FALSE(notifier.acceptRegenerated("opIndikation", {{"op_indikation", "neu"}}, "8"));
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] regenerate discarded - patient changed (now "7", requested for "8"))"));
    EXPECT_FALSE(notifier.acceptRegenerated("opIndikation", {{"op_indikation", "neu"}, {"patientID", "9"}}, "7"));
    EXPECT_FALSE(notifier.acceptRegenerated("history", {{"op_indikation", "neu"}}, "7"));
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] regenerate for "history" returned no such field - keeping the doctor version)"));
    EXPECT_EQ(notifier.state().opIndikation, QStringLiteral("Doktor"));

    EXPECT_TRUE(notifier.acceptRegenerated("opIndikation", {{"op_indikation", "neu"}, {"findings", QJsonValue()}}, "7"));
    EXPECT_EQ(notifier.state().opIndikation, QStringLiteral("neu"));
    EXPECT_FALSE(protection.isLocked("opIndikation"));

    // A late answer after a switch changes nothing for the new patient.
    notifier.setPatientId("8");
    EXPECT_FALSE(notifier.acceptRegenerated("history", {{"history", "für 7"}}, "7"));
    EXPECT_EQ(notifier.state().history, QString());

    notifier.mergeServerFields({{"custom_fields", QJsonArray{1}}, {"augenhintergrund", "Fundus"}});
    EXPECT_TRUE(notifier.state().customFields.isEmpty());
    EXPECT_EQ(notifier.state().augenhintergrund, QStringLiteral("Fundus"));
    EXPECT_TRUE(logs.contains("[PATIENT_FORM_SERVICE] Merged 2 fields, scheduling save"));
}

TEST_F(PatientFormNotifierTest, sweepParksDifferingServerTextAndAcceptTakesIt) {
    LogCapture logs;
    notifier.setPatientId("7");
    notifier.setSection("history", "Doktor", FieldUpdateSource::doctorTyping);
    notifier.setSection("findings", "Befund", FieldUpdateSource::doctorTyping);
    QMap<QString, QString> texts{{"history", "Server"}, {"findings", "  Befund \n"}, {"therapy", "frei"}};
    QMap<QString, QJsonValue> others;
    protection.sweepServerUpdate({"history", "findings", "therapy"}, texts, others, notifier.state());
    EXPECT_EQ(texts.keys(), QStringList{"therapy"}) << "locked sections leave the merge";
    EXPECT_EQ(protection.state().pendingAiVersions, (QMap<QString, QString>{{"history", "Server"}}));

    protection.acceptAiVersion(notifier, "history");
    EXPECT_EQ(notifier.state().history, QStringLiteral("Server"));
    EXPECT_FALSE(protection.isLocked("history"));
    EXPECT_TRUE(protection.state().pendingAiVersions.isEmpty());
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] accept AI version for "history")"));

    QMap<QString, QString> again{{"findings", "anders"}};
    protection.sweepServerUpdate({"findings"}, again, others, notifier.state());
    protection.unlock("findings");
    EXPECT_TRUE(protection.state().pendingAiVersions.isEmpty());
    EXPECT_TRUE(logs.contains(R"([FIELD_PROTECTION] unlock "findings")"));

    notifier.setSection("rezept", "R", FieldUpdateSource::doctorTyping);
    protection.markTemplateKeys({"rezept", "icd"});
    EXPECT_FALSE(protection.isLocked("rezept"));
    EXPECT_EQ(protection.state().templateGuardKeys, (QSet<QString>{"rezept", "icd"}));
    notifier.reset();
    EXPECT_TRUE(protection.state().isEmpty());
    EXPECT_TRUE(notifier.patientId().isEmpty());
}

TEST(PatientFormProvidersTest, theContainerBuildsTheHolderWithItsCompanions) {
    GlobalProviderContainer container;
    PatientFormNotifier* holder = PatientFormNotifier::of(container);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->fieldProtection(), container.read<FieldProtection>(providers::fieldProtection));
    container.read<IcdProvenanceNotifier>(providers::icdProvenance)
        ->applyFrame(nuvra::json::parse(R"({"J01.9":{"rule":"r","source":"live"}})").value());
    container.read<VoiceModeNotifier>(providers::voiceMode)->setMode(QStringLiteral("history"), VoiceMode::directed);
    holder->setPatientId("1");
    holder->setPatientId("2");
    EXPECT_TRUE(container.read<IcdProvenanceNotifier>(providers::icdProvenance)->entries().empty());
    EXPECT_TRUE(container.read<VoiceModeNotifier>(providers::voiceMode)->isIdle());
}

}  // namespace
}  // namespace nuvra
