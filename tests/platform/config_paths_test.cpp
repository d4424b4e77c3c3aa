/*
 * Checks how ConfigPaths finds, creates, migrates and loads automation_config.json, with temporary
 * folders in place of the real home and working directory. The fixture feeds it an environment, a
 * working directory and a clock through callbacks that read the fixture's own members, so a test
 * can change HOME or move time forward after the object exists. The tests await its operations,
 * then compare results, files on disk and captured log lines. The last test covers SetupData by
 * itself, without files.
 */
#include "platform/config_paths.h"
#include "platform/log.h"
#include "support/file_modes.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

// Creates missing parent folders first, so writing to expectedPath() also makes the configuration
// folder. A failed ASSERT leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Fixture : ::testing::Test {
    QTemporaryDir home;
    QTemporaryDir work;
    QDateTime now = QDateTime(QDate(2026, 12, 31), QTime(9, 0), Qt::UTC);
    std::map<QByteArray, QByteArray> env;

    void SetUp() override { env["HOME"] = home.path().toUtf8(); }

    ConfigPaths makePaths()
    {
        ConfigPathOptions options;
        // An unset variable yields a null array, while one set to "" yields an empty, non-null
        // one. The lambdas hold `this`, so the ConfigPaths must not outlive the fixture.
        options.environment = [this](const char* name) {
            auto it = env.find(QByteArray(name));
            return it == env.end() ? QByteArray() : it->second;
        };
        options.workingDirectory = [this] { return work.path(); };
        options.now = [this] { return now; };
        return ConfigPaths(options);
    }

    QString expectedPath() const { return home.path() + "/.config/Quorvel Labs/Quorvel/automation_config.json"; }
};

using ConfigPathsTest = Fixture;

TEST_F(ConfigPathsTest, PathFollowsTheXdgLayoutAndIsComputedOnce)
{
    auto paths = makePaths();
    LogCapture logs;
    test::await(paths.ensureConfigPathsInitialized());
    EXPECT_EQ(paths.cachedConfigFilePath(), expectedPath());
    EXPECT_TRUE(logs.contains("Config path initialized: " + expectedPath()));

    // A later change of HOME does not move the file within one process.
    env["HOME"] = "/elsewhere";
    test::await(paths.ensureConfigPathsInitialized());
    EXPECT_EQ(test::await(paths.automationConfigFilePath()), expectedPath());
    EXPECT_EQ(logs.count("Config path initialized"), 1);

    // The variable is set after construction, yet the path follows it: the environment is read
    // when the path is first asked for. HOME is still /elsewhere here, so the result also shows
    // that XDG_CONFIG_HOME takes precedence.
    auto xdg = makePaths();
    env["XDG_CONFIG_HOME"] = (home.path() + "/xdg").toUtf8();
    EXPECT_EQ(xdg.cachedConfigFilePath(), home.path() + "/xdg/Quorvel Labs/Quorvel/automation_config.json");
}

TEST_F(ConfigPathsTest, MissingOrEmptyHomeFailsAndIsRetried)
{
    // The loop variable hides the fixture's `home` folder, hence this->home below. The null entry
    // removes the variable and the empty one sets it to nothing; both must give the same error.
    for (const QByteArray& home : {QByteArray(), QByteArray("")}) {
        if (home.isNull()) {
            env.erase("HOME");
        } else {
            env["HOME"] = home;
        }
        auto paths = makePaths();
        try {
            test::await(paths.ensureConfigPathsInitialized());
            ADD_FAILURE() << "expected a failure";
        } catch (const ConfigPathError& error) {
            EXPECT_STREQ(error.what(), "HOME environment variable not found");
        }
        // The flag is cleared on failure, so a later call computes again.
        env["HOME"] = this->home.path().toUtf8();
        test::await(paths.ensureConfigPathsInitialized());
        EXPECT_EQ(paths.cachedConfigFilePath(), expectedPath());
    }
}

TEST_F(ConfigPathsTest, LegacyFileIsCopiedOnceAndPreserved)
{
    auto paths = makePaths();
    writeFile(work.path() + "/automation_config.json", R"({"targets":{}})");
    LogCapture logs;
    EXPECT_TRUE(test::await(paths.migrateLegacyAutomationConfig()));
    EXPECT_EQ(readFile(expectedPath()), R"({"targets":{}})");
    EXPECT_TRUE(QFileInfo::exists(work.path() + "/automation_config.json"));
    EXPECT_TRUE(logs.contains("Created config directory: "));
    EXPECT_TRUE(logs.contains("Config copied from automation_config.json to " + expectedPath()));
    EXPECT_TRUE(logs.contains("Legacy config file preserved at automation_config.json"));
    EXPECT_EQ(QFileInfo(expectedPath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // The next start finds the new file and keeps it untouched.
    writeFile(work.path() + "/automation_config.json", R"({"changed":true})");
    // The legacy content now differs from the first copy, so a second copy would show up in the
    // file comparison below.
    EXPECT_FALSE(test::await(paths.migrateLegacyAutomationConfig()));
    EXPECT_TRUE(logs.contains("AppData config already exists, skipping migration"));
    EXPECT_EQ(readFile(expectedPath()), R"({"targets":{}})");
}

TEST_F(ConfigPathsTest, TheConfigurationFolderIsMadeOwnerOnlyAtEveryLevel)
{
    // With an open umask, a level made without a mode of its own would be writable by everyone.
    test::UmaskGuard umask(0);
    auto paths = makePaths();
    test::await(paths.ensureConfigDirectory());
    // Under umask 0 no permission bits are masked off, so 0700 has to come from the mode requested
    // at creation. The temporary home starts without .config, so the call makes all three levels.
    for (const char* level : {"/.config", "/.config/Quorvel Labs", "/.config/Quorvel Labs/Quorvel"}) {
        EXPECT_EQ(test::fileMode(home.path() + QString::fromLatin1(level)), mode_t(0700)) << level;
    }
}

TEST_F(ConfigPathsTest, NoLegacyFileAndCopyFailure)
{
    auto paths = makePaths();
    LogCapture logs;
    EXPECT_FALSE(test::await(paths.migrateLegacyAutomationConfig()));
    EXPECT_TRUE(logs.contains("No legacy config file to migrate"));

    // A folder where the configuration folder should be makes the copy fail; nothing escapes.
    writeFile(work.path() + "/automation_config.json", "{}");
    // A plain file now stands at the middle level of the path, so the folder below it cannot be
    // created; the call must return false and log instead of throwing.
    writeFile(home.path() + "/.config/Quorvel Labs", "not a folder");
    EXPECT_FALSE(test::await(paths.migrateLegacyAutomationConfig()));
    EXPECT_TRUE(logs.contains("Error during config migration: "));
}

TEST_F(ConfigPathsTest, SetupDataIsCachedForFiveMinutes)
{
    auto paths = makePaths();
    writeFile(expectedPath(), R"({"windowTitlePatternSet":"tomedo","sequence":[{"type":"click"}]})");
    LogCapture logs;
    auto first = test::await(paths.loadSetupData());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitlePatternSet, "tomedo");
    ASSERT_EQ(first->sequence.size(), 1u);
    EXPECT_TRUE(first->targets.empty());
    EXPECT_TRUE(logs.contains("[CACHE UPDATE] SetupData cached at 2026-12-31T09:00:00.000Z"));

    writeFile(expectedPath(), R"({"windowTitlePatternSet":"changed"})");
    now = now.addSecs(299);
    auto second = test::await(paths.loadSetupData());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->windowTitlePatternSet, "tomedo");
    EXPECT_TRUE(logs.contains("[CACHE HIT] Returning cached SetupData (age: 299s)"));
    // A hit hands out a copy; the cache itself stays whole for the next caller.
    auto again = test::await(paths.loadSetupData());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->windowTitlePatternSet, "tomedo");
    EXPECT_EQ(again->sequence.size(), 1u);

    // 299 + 1 = 300 s: the entry expires at exactly 300, not after it. The hits at 299 must not
    // restart the clock either, or the age here would be 1 s and the old value would come back.
    now = now.addSecs(1);
    auto third = test::await(paths.loadSetupData());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->windowTitlePatternSet, "changed");
}

TEST_F(ConfigPathsTest, SetupDataTypeRules)
{
    struct Case {
        const char* json;
        bool yields;
        bool groupPresent;
    };
    // Type errors fall into two groups. A wrong groupExecutionConfig or patientNameConfig still
    // gives a result, with a group config lacking groupConfigs dropped; a wrong type in the other
    // listed fields, or a root that is no object, rejects the whole file.
    const Case cases[] = {
        {R"({"groupExecutionConfig":[1,2]})", true, false},
        {R"({"groupExecutionConfig":{"mode":"all"}})", true, false},
        {R"({"groupExecutionConfig":{"groupConfigs":{"0":{"type":"split_long_text"}}}})", true, true},
        {R"({"patientNameConfig":"x"})", true, false},
        {R"({"sequence":{"a":1}})", false, false},
        {R"({"sequence":[1]})", false, false},
        {R"({"emrWindow":"x"})", false, false},
        {R"({"windowTitlePatternSet":3})", false, false},
        {R"({"targets":[]})", false, false},
        {R"(not json)", false, false},
        {R"([1,2])", false, false},
    };
    for (const Case& c : cases) {
        // A new object per case starts with an empty cache. The clock stands still here, so a
        // shared one would answer later cases with earlier data.
        auto paths = makePaths();
        writeFile(expectedPath(), c.json);
        LogCapture logs;
        auto data = test::await(paths.loadSetupData());
        EXPECT_EQ(data.has_value(), c.yields) << c.json;
        if (data) {
            EXPECT_EQ(data->groupExecutionConfig.has_value(), c.groupPresent) << c.json;
        } else {
            // A damaged file is said, so that a setting that seems lost can be traced.
            EXPECT_EQ(logs.count("ConfigPaths: automation_config.json cannot be used: "), 1) << c.json;
        }
    }
    // An absent file is a normal state: no data and no log line, unlike the damaged files above,
    // which log once each.
    auto missing = makePaths();
    QFile::remove(expectedPath());
    LogCapture logs;
    EXPECT_FALSE(test::await(missing.loadSetupData()));
    EXPECT_TRUE(logs.lines().isEmpty());
}

TEST(SetupDataTest, JsonRoundTripAndText)
{
    const QJsonObject json = QJsonDocument::fromJson(
                                 R"({"emrWindow":{"title":"T"},"targets":{"a":{"x":1}},"sequence":[{"k":1}],
                                     "patientNameConfig":{"p":true},"windowTitlePatternSet":"w"})")
                                 .object();
    const SetupData data = SetupData::fromJson(json);
    EXPECT_EQ(SetupData::fromJson(data.toJson()), data);
    // The text form prints emrWindow as compact JSON but shows targets and sequence only as
    // counts.
    EXPECT_TRUE(data.toString().startsWith("SetupData(emrWindow: {\"title\":\"T\"}, targets: 1, sequence: 1"));
}

}  // namespace
