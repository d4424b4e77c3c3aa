/*
 * Checks the stored and printed forms of the automation records: sequence actions, status
 * messages, target descriptions and the settings for groups. The JSON tests read a literal, write
 * it back as compact text and compare that text, so key order and omitted fields count. Several
 * then read the output again and expect an equal record. Target descriptions are compared byte by
 * byte with a binary fixture. The tests for group settings redirect the execution log and its
 * clock, which is state shared by the process and therefore reset after each test.
 */
#include "automation/automation_service.h"
#include "automation/group_execution_config.h"
#include "automation/sequence_action.h"
#include "platform/automation_log.h"
#include "platform/config_paths.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/ui_automation/target_info.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// A literal that doesn't parse is recorded as a failure, and the test goes on with an empty
// object.
json::Object object(const char* text)
{
    auto parsed = json::parseObject(QByteArray(text));
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(json::Object{});
}

// Keys are written in the order they are held, so comparing this text also compares their order.
QString compact(const json::Object& json)
{
    return QString::fromUtf8(*json::write(json));
}

TEST(SequenceActionTest, ReadsAndWritesTheStoredForm)
{
    struct Case {
        const char* stored;
        const char* written;  // "" when the read must fail
    };
    // A missing target is written as null. A preprocessing config of an unknown type is dropped,
    // and a missing delimiter becomes an empty one. The mode "STRIP" is not recognised because
    // case matters, so no mode is written. A repeated key keeps its first position but takes its
    // last value, here "{b}". A wrong type for a required field makes the read fail.
    const Case cases[] = {
        {R"({"type":"pasteToTargetSimple","targetId":"a","parameters":{"text":"{history}","skipIfEmpty":"{history}"}})",
         R"({"type":"pasteToTargetSimple","targetId":"a","parameters":{"text":"{history}","skipIfEmpty":"{history}"}})"},
        // Parameters keep their stored order.
        {R"({"type":"delay","parameters":{"z":1,"a":2}})", R"({"type":"delay","targetId":null,"parameters":{"z":1,"a":2}})"},
        {R"({"type":"x","targetId":null,"parameters":{},"preprocessingConfig":{"type":"other"}})",
         R"({"type":"x","targetId":null,"parameters":{}})"},
        {R"({"type":"x","parameters":{},"preprocessingConfig":null})", R"({"type":"x","targetId":null,"parameters":{}})"},
        {R"({"type":"x","parameters":{},"preprocessingConfig":{"type":"join_json_keys","delimiter":", "}})",
         R"({"type":"x","targetId":null,"parameters":{},"preprocessingConfig":{"type":"join_json_keys","delimiter":", "}})"},
        {R"({"type":"x","parameters":{},"preprocessingConfig":{"type":"join_json_keys","delimiter":"","icdSuffixMode":"STRIP"}})",
         R"({"type":"x","targetId":null,"parameters":{},"preprocessingConfig":{"type":"join_json_keys","delimiter":""}})"},
        {R"({"type":"x","parameters":{},"preprocessingConfig":{"type":"join_json_keys","icdSuffixMode":"addPlus","prefix":"L: ","suffix":null}})",
         R"({"type":"x","targetId":null,"parameters":{},"preprocessingConfig":{"type":"join_json_keys","delimiter":"","icdSuffixMode":"addPlus","prefix":"L: "}})"},
        {R"({"type":"x","parameters":{},"preprocessingConfig":{"type":"newline_replacement"}})",
         R"({"type":"x","targetId":null,"parameters":{},"preprocessingConfig":{"type":"newline_replacement","replacementText":""}})"},
        {R"({"type":"x","parameters":{"skipIfEmpty":"{a}","text":"t","skipIfEmpty":"{b}"}})",
         R"({"type":"x","targetId":null,"parameters":{"skipIfEmpty":"{b}","text":"t"}})"},
        {R"({"type":1,"parameters":{}})", ""},
        {R"({"parameters":{}})", ""},
        {R"({"type":"x","targetId":3,"parameters":{}})", ""},
        {R"({"type":"x","parameters":[]})", ""},
        {R"({"type":"x"})", ""},
        {R"({"type":"x","parameters":{},"preprocessingConfig":"join_json_keys"})", ""},
    };
    for (const Case& c : cases) {
        const auto action = SequenceAction::fromJson(object(c.stored));
        // An empty expected text marks a row whose read has to fail, so nothing is written or
        // compared for it.
        if (*c.written == 0) {
            EXPECT_FALSE(action.has_value()) << c.stored;
            continue;
        }
        ASSERT_TRUE(action.has_value()) << c.stored << action.error().toStdString();
        EXPECT_EQ(compact(action->toJson()), QString::fromUtf8(c.written)) << c.stored;
        // Reading the written form again has to give an equal action, so saving a loaded sequence
        // loses nothing more.
        EXPECT_EQ(SequenceAction::fromJson(action->toJson()), action) << c.stored;
    }
}

TEST(SequenceActionTest, EqualityAndTextForms)
{
    const auto a = *SequenceAction::fromJson(object(R"({"type":"sendKey","targetId":"t","parameters":{"vkCode":13,"x":"y"}})"));
    const auto b = *SequenceAction::fromJson(object(R"({"type":"sendKey","targetId":"t","parameters":{"x":"y","vkCode":13}})"));
    // Parameters are equal whatever their order, although the order is kept when writing.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, *SequenceAction::fromJson(object(R"({"type":"sendKey","targetId":"t","parameters":{"x":"y"}})")));
    EXPECT_NE(a, *SequenceAction::fromJson(object(R"({"type":"sendKey","targetId":"t","parameters":{"x":"y","vkCode":13.5}})")));
    EXPECT_NE(a, *SequenceAction::fromJson(object(R"({"type":"sendKey","parameters":{"x":"y","vkCode":13}})")));
    SequenceAction withConfig = a;
    withConfig.preprocessingConfig = NewlineReplacementConfig{" "};
    EXPECT_NE(a, withConfig);
    SequenceAction otherKind = a;
    otherKind.preprocessingConfig = JoinJsonKeysConfig{" ", IcdSuffixMode::none, "", ""};
    // Both configs hold a single blank, so only their kind tells them apart.
    EXPECT_NE(withConfig, otherKind);

    EXPECT_EQ(withConfig.toString(), "SequenceAction(type: sendKey, targetId: t, parameters: {\"vkCode\":13,\"x\":\"y\"}, "
                                     "preprocessingConfig: NewlineReplacementConfig(replacementText: \" \"))");
    EXPECT_EQ(JoinJsonKeysConfig({", ", IcdSuffixMode::strip, "L", "R"}).toString(),
              "JoinJsonKeysConfig(delimiter: \", \", icdSuffixMode: IcdSuffixMode.strip, prefix: \"L\", suffix: \"R\")");
    // The third field is the content that failed. The message below leaves it out and names only
    // the transformation, the parameter, the action and the reason.
    const TransformationBuildError error{"pasteToFocused", "text", "[]", JoinJsonKeysConfig{}, "JSON array cannot be empty"};
    EXPECT_EQ(error.toString(), "TransformationBuildError: Failed to apply join_json_keys transformation to parameter \"text\" "
                                "in action \"pasteToFocused\": JSON array cannot be empty");
}

// There are three outcomes: the number, an empty optional when the key is absent, and an error
// when the value has another type. Text such as "500" is not converted.
TEST(SequenceActionTest, IntegerParametersMustBeStoredAsIntegers)
{
    const auto action = *SequenceAction::fromJson(object(R"({"type":"delay","parameters":{"milliseconds":"500","n":5}})"));
    EXPECT_FALSE(action.integerParameter("milliseconds").has_value());
    EXPECT_EQ(action.integerParameter("n").value(), std::optional<qint64>(5));
    EXPECT_EQ(action.integerParameter("absent").value(), std::optional<qint64>());
}

TEST(StatusMessageTest, TextOfEveryStatus)
{
    const SequenceAction paste{"pasteToFocused", {}, {}, {}};
    const SequenceAction verify{"verifySimple", {}, {}, {}};
    // A code without a text of its own, such as -9, falls back to a message that shows the number.
    const std::pair<int, const char*> cases[] = {
        {-1, "Target not found for action: pasteToFocused"},
        {-2, "Invalid parameter for action: pasteToFocused"},
        {-3, "System error for action: pasteToFocused"},
        {-4, "Cancelled by user for action: pasteToFocused"},
        {-5, "Clipboard held by another program for action: pasteToFocused"},
        {-6, "Clipboard empty after write for action: pasteToFocused"},
        {-7, "Clipboard content changed after write for action: pasteToFocused"},
        {-9, "Unknown error (code: -9) for action: pasteToFocused"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(statusMessageFor(status, paste), QString::fromUtf8(text));
    // For a verify action -1 means that the text didn't match, not that the target is missing. The
    // next check shows that -3 reads the same for both kinds.
    EXPECT_EQ(statusMessageFor(-1, verify), "Text verification failed for action: verifySimple");
    EXPECT_EQ(statusMessageFor(-3, verify), "System error for action: verifySimple");
}

// The record has a fixed binary layout, so any change to field order, size or padding shows up as
// a difference from the fixture.
TEST(TargetInfoTest, ByteImageMatchesTheNativeLayout)
{
    const QByteArray fixture = test::readFixture("automation/target_info.bin");
    ASSERT_EQ(fixture.size(), 3256);
    // The second value needs more than 32 bits, and one class name has a letter outside ASCII, so
    // truncation or a wrong text encoding would change the bytes.
    const TargetInfo made = TargetInfo::make("txtAnamnese", 0x0000000100000401LL, -5, 260, 3,
                                             {{50033, "TPanel", 2}, {50004, QStringLiteral("TEdit\u00e4"), 1}});
    EXPECT_EQ(made.toBytes(), fixture);
    const auto read = TargetInfo::fromBytes(fixture);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, made);
    EXPECT_EQ(read->automationIdText(), "txtAnamnese");
    EXPECT_EQ(read->treePath(), (std::vector<TreePathLevel>{{50033, "TPanel", 2}, {50004, QStringLiteral("TEdit\u00e4"), 1}}));
    // Data that is one byte short is refused and not read in part.
    EXPECT_FALSE(TargetInfo::fromBytes(fixture.left(3255)));
}

TEST(TargetInfoTest, LongFieldsAreCutAndUnusedLevelsStayZero)
{
    std::vector<TreePathLevel> deep;
    // 25 levels with 70-character names exceed both limits, the 20 levels of the path and the room
    // for a class name.
    for (int i = 0; i < 25; ++i) deep.push_back({50000 + i, QString(70, QLatin1Char('c')), i});
    const TargetInfo info = TargetInfo::make(QString(300, QLatin1Char('a')), 1, 0, 0, 3, deep);
    EXPECT_EQ(info.automationIdText(), QString(255, QLatin1Char('a')));
    // The field has 256 places and the last is kept for the terminating zero, which is why 300
    // characters are cut to 255.
    EXPECT_EQ(info.automationId[255], 0);
    EXPECT_EQ(info.depth, 20);
    EXPECT_EQ(info.classNameText(19), QString(63, QLatin1Char('c')));
    // The control types count up from 50000, so 50019 in the last slot shows that the first 20
    // levels are kept and the deeper ones dropped.
    EXPECT_EQ(info.controlType[19], 50019);

    const TargetInfo shallow = TargetInfo::make("x", 1, 0, 0, 3, {{1, "A", 0}, {2, "B", 1}, {3, "C", 2}});
    const QByteArray bytes = shallow.toBytes();
    for (int level = 3; level < 20; ++level) {
        EXPECT_EQ(shallow.controlType[level], 0);
        EXPECT_EQ(shallow.childIndex[level], 0);
        // Class names start at byte 616 and take 128 bytes per level, which is 63 two-byte
        // characters and a zero. Level 3 therefore starts at 616 + 384 = 1000.
        EXPECT_EQ(bytes.mid(616 + 128 * level, 128), QByteArray(128, '\0'));
    }
}

// Sends the execution log to a temporary folder and stops its clock, so that whole log lines can
// be compared.
class GroupConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setExecutionLogOverrides(dir.filePath("automation_execution.log"),
                                 [] { return QDateTime(QDate(2026, 12, 31), QTime(9, 30, 0, 125)); });
    }
    // The overrides would outlive the test, so they are cleared before the folder they point to is
    // deleted.
    void TearDown() override { setExecutionLogOverrides(std::nullopt, {}); }
    QString logFile() const
    {
        QFile file(dir.filePath("automation_execution.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QTemporaryDir dir;
};

// One bad entry must not cost the others: it is left out and the rest load.
TEST_F(GroupConfigTest, ReaderToleratesBadEntriesAndLogsOnlyTheWorthyLines)
{
    LogCapture logs;
    const auto config = GroupExecutionConfig::fromJson(object(
        R"({"groupConfigs":{"abc":{"type":"split_long_text"},"1":{"type":"split_long_text"},"2":{"type":"split_long_text","maxLength":"abc"},
            "3":{"type":"send_each_json_key","removePlusSigns":true,"extractIcdCodesOnly":true},"4":{"type":"other"},
            "5":{"type":"split_long_text","maxLength":0},"6":{"type":"split_long_text","maxLength":1099511627776},"7":[]},
            "groupSkipConditions":{"0":"{history","8":"  ","x":"{a}","9":"any:{history},{findings}","10":""}})"));
    ASSERT_TRUE(config);
    // Entries 1, 3, 5 and 6 remain. "abc" is no index, 2 has text as its length, 4 has an unknown
    // type and 7 is not an object.
    EXPECT_EQ(config->groupConfigs.size(), 4u);
    // No length was stored for this entry, so it gets the default of 255.
    EXPECT_EQ(config->groupConfigs.at(1), MultiSendConfig(SplitLongTextConfig{255}));
    EXPECT_EQ(config->groupConfigs.at(3), MultiSendConfig(SendEachJsonKeyConfig{true, true, false}));
    // A length of 0 loads although it can't be used. The reader checks types only, and validate
    // reports such values, as the end of this test shows.
    EXPECT_EQ(config->groupConfigs.at(5), MultiSendConfig(SplitLongTextConfig{0}));
    EXPECT_EQ(config->groupConfigs.at(6), MultiSendConfig(SplitLongTextConfig{1099511627776}));
    // The blank condition of 8 is kept while the empty one of 10 is dropped. "{history" lacks its
    // brace and "x" is no index.
    EXPECT_EQ(config->groupSkipConditions, (std::map<int, QString>{{8, "  "}, {9, "any:{history},{findings}"}}));
    // The indices of both maps are merged in ascending order, so a group with only a skip
    // condition is included.
    EXPECT_EQ(config->groupIndices(), (std::vector<int>{1, 3, 5, 6, 8, 9}));
    EXPECT_TRUE(logs.contains("Warning: Invalid skip condition syntax for group 0: \"{history\". Condition ignored."));
    EXPECT_TRUE(logs.contains("CONFIG: Total configs loaded: 4"));

    // The file is compared as a whole, so the warning about group 0 must not be in it: that one
    // goes to the general log only.
    EXPECT_EQ(logFile(),
              "[2026-12-31T09:30:00.125] CONFIG: Warning: Failed to load group config for entry 2: type 'String' is not a "
              "subtype of type 'int?'. Entry ignored.\n"
              "[2026-12-31T09:30:00.125] CONFIG: Total configs loaded: 4\n");
    EXPECT_EQ(SplitLongTextConfig{0}.validate(), "Max length must be greater than 0");
    EXPECT_EQ(SendEachJsonKeyConfig({true, true, false}).validate(),
              "Cannot enable both \"Remove plus signs\" and \"Extract ICD codes only\" simultaneously");
}

// A configuration that holds nothing reads as none, and one with content survives writing and
// reading.
TEST_F(GroupConfigTest, EmptyConfigurationsReadAsNoneAndRoundTrip)
{
    EXPECT_FALSE(GroupExecutionConfig::fromJson(object(R"({"groupConfigs":{}})")));
    // Sections of the wrong type are treated like empty ones.
    EXPECT_FALSE(GroupExecutionConfig::fromJson(object(R"({"groupConfigs":"x","groupSkipConditions":[]})")));
    GroupExecutionConfig config;
    config.groupConfigs[2] = SplitLongTextConfig{10};
    config.groupConfigs[0] = SendEachJsonKeyConfig{false, true, true};
    // Groups are written by ascending index although 2 was added first. The skip conditions have
    // no key at all while there are none.
    EXPECT_EQ(compact(config.toJson()),
              R"({"groupConfigs":{"0":{"type":"send_each_json_key","removePlusSigns":false,"extractIcdCodesOnly":true,"albisIcdFormat":true},"2":{"type":"split_long_text","maxLength":10}}})");
    EXPECT_EQ(GroupExecutionConfig::fromJson(config.toJson()), config);
    config.groupSkipConditions[2] = "{findings}";
    EXPECT_EQ(GroupExecutionConfig::fromJson(config.toJson()), config);
    // Group 2 now has both a config and a condition but is listed once.
    EXPECT_EQ(config.groupIndices(), (std::vector<int>{0, 2}));
    EXPECT_EQ(config.toString(),
              "GroupExecutionConfig(groupConfigs: {0: SendEachJsonKeyConfig(removePlusSigns: false, extractIcdCodesOnly: true, "
              "albisIcdFormat: true), 2: SplitLongTextConfig(maxLength: 10)}, groupSkipConditions: {2: {findings}})");
}

}  // namespace
