// The checks of single actions, the strict build and the one writer of the stored set-up.

#include "automation_pages_fixture.h"

#include "automation/group_execution_config.h"
#include "automation/sequence_saving.h"
#include "platform/app_temp_directory.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace nuvra;
using nuvra::test::await;

namespace {

// Builds an action from JSON that must pass both the parser and SequenceAction::fromJson. Neither
// step checks completeness, so a delay of 0 ms or an unknown type such as typeMagic still comes
// out as an action, which the tests need in order to feed bad input to the validator and the
// build.
SequenceAction action(const char* json)
{
    auto parsed = json::parseObject(QByteArray(json));
    EXPECT_TRUE(parsed.has_value()) << json;
    auto built = SequenceAction::fromJson(*parsed);
    EXPECT_TRUE(built.has_value()) << json;
    return *built;
}

// Gives an empty string when the log cannot be opened, so a log that was never written shows up as
// a failed text check in the caller.
QString transformLog()
{
    QFile file(transformationErrorLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs validateSequenceAction over a table of actions. The whole list is compared, so the wording,
// the number and the order of the problems are all fixed here; a target problem comes before those
// of the parameters.
TEST(SequenceActionValidationTest, EachTypeNamesWhatItLacks)
{
    // The JSON text doubles as the trace label, so a failure names its row. An empty problem list
    // marks an action that is complete.
    struct Row {
        const char* json;
        QStringList problems;
    };
    // A missing value and one of the wrong type give the same "is required" problem: vkCode "13"
    // is a string and 1.5 is no integer. A value of the right type but out of range gets its own
    // wording, as with milliseconds 0 or timeout -1. An empty targetId counts as missing, while an
    // empty text is accepted for pasteToTargetSimple.
    const std::vector<Row> rows{
        {R"({"type":"ensureWindowFocus","parameters":{}})", {}},
        {R"({"type":"sendCtrlA","parameters":{}})", {}},
        {R"({"type":"clickTarget","parameters":{}})", {"Target ID is required for clickTarget action"}},
        {R"({"type":"clickTarget","targetId":"","parameters":{}})", {"Target ID is required for clickTarget action"}},
        {R"({"type":"pasteShiftInsert","parameters":{"text":5}})",
         {"Target ID is required for pasteShiftInsert action", "Text parameter is required for pasteShiftInsert action"}},
        {R"({"type":"pasteToTargetSimple","targetId":"a","parameters":{"text":""}})", {}},
        {R"({"type":"pasteToFocused","parameters":{}})", {"Text parameter is required for pasteToFocused action"}},
        {R"({"type":"sendKey","parameters":{"vkCode":"13"}})", {"vkCode parameter (integer) is required for sendKey action"}},
        {R"({"type":"sendKeySequence","parameters":{"sequence":""}})",
         {"sequence cannot be empty for sendKeySequence action"}},
        {R"({"type":"sendKeySequence","parameters":{}})",
         {"sequence parameter (string) is required for sendKeySequence action"}},
        {R"({"type":"delay","parameters":{"milliseconds":0}})", {"milliseconds must be greater than 0 for delay action"}},
        {R"({"type":"delay","parameters":{"milliseconds":1.5}})",
         {"milliseconds parameter (integer) is required for delay action"}},
        {R"({"type":"waitForFieldChange","targetId":"a","parameters":{"timeout":-1}})",
         {"timeout must be greater than 0 for waitForFieldChange action"}},
        {R"({"type":"waitForTargetContainsPartialText","parameters":{}})",
         {"Target ID is required for waitForTargetContainsPartialText action",
          "searchText parameter is required for waitForTargetContainsPartialText action",
          "timeout parameter (integer) is required for waitForTargetContainsPartialText action"}},
        {R"({"type":"setClipboardText","parameters":{}})", {"text parameter is required for setClipboardText action"}},
        {R"({"type":"targetContainsPartialText","targetId":"a","parameters":{}})",
         {"searchText parameter is required for targetContainsPartialText action"}},
        {R"({"type":"verifySimple","parameters":{}})", {"expectedText parameter is required for verifySimple action"}},
        {R"({"type":"typeMagic","parameters":{}})", {"Unknown action type: typeMagic"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const SequenceAction a = action(row.json);
        EXPECT_EQ(validateSequenceAction(a), row.problems);
        // Ties the yes-or-no answer to the list: an action is complete exactly when no problem was
        // found, so the two functions must not drift apart.
        EXPECT_EQ(isSequenceActionComplete(a), row.problems.isEmpty());
    }
}

class SequenceSavingTest : public test::AutomationPagesTest {};

// Follows buildTransformedSequence through an incomplete action, an unknown type, a failing
// transformation and a good build. A failure returns one error text instead of a partly built
// sequence.
TEST_F(SequenceSavingTest, TheBuildStopsAtTheFirstBadActionAndNamesIt)
{
    const auto zero = buildTransformedSequence({action(R"({"type":"delay","parameters":{"milliseconds":0}})")});
    ASSERT_FALSE(zero);
    // The outer part of the message counts from 1 and the inner part from 0, so the only action
    // here is both "action 1" and "index 0".
    EXPECT_EQ(zero.error(), "Failed to build sequence at action 1 (delay): Action at index 0 became invalid after "
                            "transformation: milliseconds must be greater than 0 for delay action. Original content "
                            "has been preserved. Please check your transformation configuration.");

    const auto unknown = buildTransformedSequence({action(R"({"type":"typeMagic","parameters":{}})")});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().contains("Unknown action type: typeMagic"));

    // A join that cannot read its text fails on the third action and leaves a block in the private log.
    const QString longText = QString(150, QLatin1Char('x'));
    // The first action has no preprocessing and the second transforms well, so the error must name
    // action 3. Its text is 150 times the letter x, which is not JSON and gives join_json_keys
    // nothing to read. The temporary byte array behind constData() lives until the whole call
    // ends, long enough for action() to copy it.
    const auto failed = buildTransformedSequence({
        action(R"({"type":"ensureWindowFocus","parameters":{}})"),
        action(R"({"type":"pasteToFocused","parameters":{"text":"a\nb"},"preprocessingConfig":{"type":"newline_replacement","replacementText":" "}})"),
        action(QStringLiteral(R"({"type":"pasteToFocused","parameters":{"text":"%1"},"preprocessingConfig":{"type":"join_json_keys","delimiter":", "}})")
                   .arg(longText).toUtf8().constData()),
    });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().startsWith("Failed to build sequence at action 3 (pasteToFocused): Transformation "
                                          "\"join_json_keys\" failed for parameter \"text\". Error: "))
        << failed.error().toStdString();
    const QString block = transformLog();
    // The match begins at the closing bracket, so whatever stands inside the brackets before it is
    // left open.
    EXPECT_TRUE(block.contains("] TRANSFORMATION ERROR\nAction Type: pasteToFocused\nParameter: text\n"
                               "Transformation Type: join_json_keys\nTransformation Parameters: {"));
    // Long content is shortened in the log: of the 150 characters 97 remain, and with the three
    // dots that makes 100.
    EXPECT_TRUE(block.contains("Original Content: \"" + QString(97, QLatin1Char('x')) + "...\"\nError: "));
    EXPECT_TRUE(block.endsWith("---\n"));
    EXPECT_TRUE(QFileInfo(transformationErrorLogPath()).absolutePath() == appTempDirectory().value());
    // Masks out the read bits for group and others; both must be off, since the log holds content
    // from the actions.
    EXPECT_EQ(QFileInfo(transformationErrorLogPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A good build carries the transformed text and keeps the setting.
    const auto built = buildTransformedSequence({action(
        R"({"type":"pasteToFocused","parameters":{"text":"a\nb","n":3},"preprocessingConfig":{"type":"newline_replacement","replacementText":" / "}})")});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->at(0).textParameter("text"), "a / b");
    // The setting stays on the built action even though its text has already been transformed.
    EXPECT_TRUE(built->at(0).preprocessingConfig.has_value());
    // Parameters that are not text pass through unchanged, and the keys keep their order: n is
    // still 3 and still follows text.
    EXPECT_EQ(json::write(built->at(0).parameters).value(), QByteArray(R"({"text":"a / b","n":3})"));
}

// Saves three times: without groups, with groups, and with no file present. What is passed as
// std::nullopt must stay as stored, while a given group configuration replaces the old section.
TEST_F(SequenceSavingTest, SavingKeepsEverySectionOfOtherPagesAndTheGroupsUnlessGiven)
{
    writeConfig(R"({"version":"2.0","emrWindow":{"title":"PVS"},"targets":{"t1":{"status":"valid"}},)"
                R"("sequence":[],"groupExecutionConfig":{"groupConfigs":{"0":{"type":"split_long_text","maxLength":80}},)"
                R"("groupSkipConditions":{}},"patientNameConfig":{"mode":"single"}})");
    ASSERT_TRUE(await(saveAutomationSequence({action(R"({"type":"delay","parameters":{"milliseconds":5}})")}, std::nullopt)));
    json::Object document = storedDocument();
    // An action without a target is written with an explicit null targetId, although the input
    // left the key out.
    EXPECT_EQ(storedSequence(), R"([{"type":"delay","targetId":null,"parameters":{"milliseconds":5}}])");
    for (const char* key : {"emrWindow", "targets", "groupExecutionConfig", "patientNameConfig"})
        EXPECT_TRUE(document.contains(key)) << key;
    // The key alone would also be there for an emptied section, so a value from inside the groups
    // is checked as well.
    EXPECT_TRUE(configBytes().contains("\"maxLength\":80"));

    GroupExecutionConfig groups;
    groups.groupSkipConditions[1] = "{icd}";
    // The section is replaced as a whole and not merged: group 0 with its maxLength of 80 is gone
    // because the new configuration does not hold it. The empty sequence is a valid save and
    // clears the stored actions.
    ASSERT_TRUE(await(saveAutomationSequence({}, groups)));
    EXPECT_FALSE(configBytes().contains("maxLength"));
    EXPECT_TRUE(configBytes().contains("{icd}"));
    EXPECT_EQ(storedSequence(), "[]");
    // Each of the two saves over an existing file has left one entry.
    EXPECT_EQ(backups, QStringList({"native", "native"}));

    // No file yet: a new set-up with only the sequence.
    QFile::remove(configPath());
    // The file was deleted directly on disk, so the cached set-up is dropped too; otherwise the
    // next save could start from the old sections.
    ConfigPaths::instance().invalidateSetupCache();
    ASSERT_TRUE(await(saveAutomationSequence({action(R"({"type":"ensureWindowFocus","parameters":{}})")}, std::nullopt)));
    EXPECT_EQ(storedSequence(), R"([{"type":"ensureWindowFocus","targetId":null,"parameters":{}}])");
}

TEST_F(SequenceSavingTest, UnreadableGroupSettingsStayStoredUntilNewOnesAreSaved)
{
    // An array, a string and an object whose content does not fit: being an object is not enough
    // to be readable as group settings.
    for (const QByteArray& groups : {QByteArray(R"([1,2])"), QByteArray(R"("all")"), QByteArray(R"({"mode":"all"})")}) {
        SCOPED_TRACE(groups.toStdString());
        writeConfig(R"({"version":"2.0","targets":{"t1":{"status":"valid"}},"sequence":[],"groupExecutionConfig":)" + groups
                    + "}");
        // Confirms the starting point, that these settings really cannot be loaded, before the
        // save shows that they survive.
        EXPECT_FALSE(await(loadGroupExecutionConfig()));
        ASSERT_TRUE(await(saveAutomationSequence({action(R"({"type":"delay","parameters":{"milliseconds":5}})")}, std::nullopt)));
        const json::Object document = storedDocument();
        ASSERT_TRUE(document.contains("groupExecutionConfig"));
        // Compares the section as written text, so values and key order must both come through the
        // save unchanged.
        EXPECT_EQ(json::write(*document.find("groupExecutionConfig")).value(), groups);
        EXPECT_EQ(storedSequence(), R"([{"type":"delay","targetId":null,"parameters":{"milliseconds":5}}])");

        // Groups chosen anew replace what could not be read.
        GroupExecutionConfig chosen;
        chosen.groupSkipConditions[1] = "{icd}";
        ASSERT_TRUE(await(saveAutomationSequence({}, chosen)));
        EXPECT_TRUE(configBytes().contains("{icd}"));
        EXPECT_FALSE(configBytes().contains(groups));
    }
}

// A patient-name section that is no object is kept by a sequence save too.
TEST_F(SequenceSavingTest, AnUnreadablePatientNameSectionStaysStored)
{
    for (const QByteArray& names : {QByteArray(R"(["n1","n2"])"), QByteArray(R"("n1")")}) {
        SCOPED_TRACE(names.toStdString());
        writeConfig(R"({"version":"2.0","targets":{"t1":{"status":"valid"}},"sequence":[],"patientNameConfig":)" + names + "}");
        // The save touches only the sequence, yet it rewrites a document whose patientNameConfig
        // is an array or a string, so that raw value has to be carried along.
        ASSERT_TRUE(await(saveAutomationSequence({action(R"({"type":"delay","parameters":{"milliseconds":5}})")}, std::nullopt)));
        const json::Object document = storedDocument();
        ASSERT_TRUE(document.contains("patientNameConfig"));
        EXPECT_EQ(json::write(*document.find("patientNameConfig")).value(), names);
    }
}

// A save can fail in the build, while reading the stored file or because of what stands at its
// path. The first two must leave the bytes on disk exactly as they were.
TEST_F(SequenceSavingTest, AFailedBuildOrAnUnreadableFileWritesNothing)
{
    const QByteArray before = R"({"version":"2.0","targets":{"t1":{"status":"valid"}},"sequence":[]})";
    writeConfig(before);
    EXPECT_FALSE(await(saveAutomationSequence({action(R"({"type":"delay","parameters":{"milliseconds":0}})")}, std::nullopt)));
    EXPECT_EQ(configBytes(), before);

    // The first text is cut off and is no JSON at all. The other two are valid JSON of the wrong
    // shape: a sequence that is an object, and one whose element is a number.
    for (const QByteArray& unreadable : {QByteArray(R"({"targets":)"), QByteArray(R"({"sequence":{}})"),
                                         QByteArray(R"({"sequence":[7]})")}) {
        SCOPED_TRACE(unreadable.toStdString());
        writeConfig(unreadable);
        // An empty sequence has no action that could fail to build, so the error can only come
        // from the stored file.
        const auto saved = await(saveAutomationSequence({}, std::nullopt));
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().startsWith("The stored automation configuration cannot be read (")) << saved.error().toStdString();
        EXPECT_EQ(configBytes(), unreadable);
    }
    // Neither the failed build nor the three refused reads may leave a backup behind.
    EXPECT_TRUE(backups.isEmpty());

    // A folder at the file's place: the failure reaches the caller.
    blockConfigFile();
    const auto blocked = await(saveAutomationSequence({}, std::nullopt));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().contains("folder")) << blocked.error().toStdString();
}

// Starts two changes without waiting between them and checks that both end up in the file, which
// needs the second read to come after the first write.
TEST_F(SequenceSavingTest, ChangesStartedTogetherRunOneAfterTheOtherAndKeepEachOther)
{
    writeConfig(R"({"version":"2.0","targets":{},"sequence":[]})");
    // The first read is slow: without the queue the second change would read the old file too and
    // the first write would undo it.
    int reads = 0;
    AutomationSetupStoreOptions options;
    // Stands in for the store's read step, counting the calls and then handing over to the real
    // loader. The counter is raised before the first suspension, so each call knows its place even
    // when another is still waiting.
    options.read = [&reads]() -> QCoro::Task<SetupLoadResult> {
        // Only the first call sees 0 and waits 60 ms; later calls go straight to the loader.
        if (reads++ == 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(60);
            co_await timer;
        }
        co_return co_await ConfigPaths::instance().loadSetupDataResult();
    };
    // The store is replaced before the reference below is taken and before either change starts,
    // so both changes pass through the slowed read.
    AutomationSetupStore::setInstance(std::make_unique<AutomationSetupStore>(options));
    auto& store = AutomationSetupStore::instance();
    auto first = store.update([](SetupData& data) -> std::expected<void, QString> {
        data.targets["patient_name"] = QJsonObject{{"status", "valid"}};
        return {};
    });
    // The first result has not been awaited yet, so this save is requested while the first change
    // is still pending. It reaches the store through its shared instance, not through the local
    // reference.
    auto second = saveAutomationSequence({action(R"({"type":"delay","parameters":{"milliseconds":7}})")}, std::nullopt);
    EXPECT_FALSE(store.isIdle());
    EXPECT_TRUE(await(std::move(first)));
    EXPECT_TRUE(await(std::move(second)));
    EXPECT_TRUE(store.isIdle());
    // One read for each change: the second change loads the file again instead of reusing what the
    // first had read.
    EXPECT_EQ(reads, 2);
    // The target added by the first change must still be there after the second one has written
    // its sequence.
    EXPECT_TRUE(storedDocument().find("targets") && configBytes().contains("patient_name"));
    EXPECT_EQ(storedSequence(), R"([{"type":"delay","targetId":null,"parameters":{"milliseconds":7}}])");
    // With nothing left to run, draining succeeds within its limit of 100 ms.
    EXPECT_TRUE(await(store.drain(std::chrono::milliseconds(100))));

    // A change that refuses leaves the file as it was, and the next one still runs.
    const QByteArray kept = configBytes();
    // The callback refuses by returning an error, which must reach the caller as a failed result.
    EXPECT_FALSE(await(store.update([](SetupData&) -> std::expected<void, QString> { return std::unexpected(QString("no")); })));
    EXPECT_EQ(configBytes(), kept);
}

}  // namespace
