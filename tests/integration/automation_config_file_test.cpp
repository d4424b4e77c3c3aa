// automation_config.json: the writer, the loader's reads and caches, the save and a file that must
// not be overwritten.

#include "integration/automation_config_loader.h"
#include "integration/config_backup_trigger.h"
#include "integration/native_automation_config.h"
#include "integration/patient_validator.h"

#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/file_modes.h"
#include "support/test_support.h"
#include "ui/app_translator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace nuvra;
using nuvra::test::await;

namespace {

std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class AutomationConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigPathOptions pathOptions;
        pathOptions.environment = [this](const char* name) {
            return QByteArray(name) == "HOME" ? home.path().toUtf8() : QByteArray();
        };
        pathOptions.workingDirectory = [this] { return home.path(); };
        pathOptions.now = [this] { return now; };
        paths = std::make_unique<ConfigPaths>(pathOptions);
        AutomationConfigLoaderOptions options;
        options.paths = paths.get();
        options.now = [this] { return now; };
        AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>(options));
        Preferences::setInstance(preferences);
        setConfigBackupTrigger([this](const QString& type) { backups << type; });
    }
    void TearDown() override
    {
        setConfigBackupTrigger(nullptr);
        PatientValidator::clearWindowCache();
        AutomationConfigLoader::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    AutomationConfigLoader& loader() { return AutomationConfigLoader::instance(); }
    QString path() const { return home.path() + "/.config/Quorvel Labs/Quorvel/automation_config.json"; }
    void write(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    NativeConfigSaveOptions saveOptions()
    {
        NativeConfigSaveOptions options;
        options.paths = paths.get();
        options.now = [this] { return now.toLocalTime(); };
        return options;
    }
    static SetupData setupFromFixture()
    {
        const QByteArray bytes = test::readFixture(QStringLiteral("integration/automation_config_written.json"));
        return SetupData::fromJson(*json::asObject(*json::parse(bytes)));
    }

    QTemporaryDir home;
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 15, 30, 42)).toUTC();
    std::unique_ptr<ConfigPaths> paths;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    QStringList backups;
};

TEST_F(AutomationConfigFileTest, TheWriterLaysTheDocumentOutInStoredOrder)
{
    const QByteArray expected = test::readFixture(QStringLiteral("integration/automation_config_written.json"));
    const SetupData data = setupFromFixture();
    EXPECT_EQ(text(json::write(AutomationConfigDocument::toJson(data, now.toLocalTime())).value()), text(expected));

    // Empty group settings and absent optional sections leave their keys out; no window is null.
    SetupData bare;
    bare.groupExecutionConfig = QJsonObject{{"groupConfigs", QJsonObject{}}, {"groupSkipConditions", QJsonObject{}}};
    EXPECT_EQ(json::write(AutomationConfigDocument::toJson(bare, now.toLocalTime())).value(),
              QByteArray(R"({"version":"2.0","lastModified":"2026-03-04T10:15:30.042","emrWindow":null,)"
                         R"("targets":{},"sequence":[]})"));
}

TEST_F(AutomationConfigFileTest, SaveWritesOwnerOnlyDropsCachesAndSchedulesTheBackup)
{
    test::UmaskGuard umask(0);
    write(R"({"version":"2.0","targets":{"old":{"status":"valid"}}})");
    ASSERT_EQ(await(loader().loadTargets()).value().size(), 1u);
    LogCapture logs;
    const auto saved = await(saveNativeAutomationConfig(setupFromFixture(), saveOptions()));
    ASSERT_TRUE(saved) << saved.error().toStdString();
    EXPECT_FALSE(saved->setAsidePath);
    EXPECT_EQ(text(readFile(path())), text(test::readFixture(QStringLiteral("integration/automation_config_written.json"))));
    EXPECT_EQ(test::fileMode(path()), mode_t(0600));
    EXPECT_EQ(backups, QStringList{"native"});
    const QStringList order{"[DATA_SERVICE] Local config file saved successfully",
                            "[CACHE CLEAR] Cache invalidated after save", "AutomationConfigLoader: Cache cleared",
                            "[PATIENT_VALIDATOR] Window cache cleared",
                            "[PATIENT_VALIDATOR] Window search criteria loaded from automation_config.json: Medistar",
                            "[DATA_SERVICE] PatientValidator window cache reloaded after saving configuration"};
    qsizetype at = -1;
    for (const QString& line : order) {
        const qsizetype found = logs.lines().indexOf(line, at + 1);
        EXPECT_GT(found, at) << line.toStdString();
        at = found;
    }
    // Within five minutes the targets still come from the new file.
    const auto targets = await(loader().loadTargets());
    ASSERT_TRUE(targets);
    ASSERT_EQ(targets->size(), 2u);
    EXPECT_EQ(targets->at(0).id, QStringLiteral("insurance_type"));
    EXPECT_EQ(PatientValidator::windowSearchCriteria(), QStringLiteral("Medistar"));
}

TEST_F(AutomationConfigFileTest, LoadTable)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        // The line loadConfig logs; empty when it reads the file.
        const char* configLine;
        // What loadTargets gives: a count, or -1 for an error.
        int targets;
        // What loadEmrWindow gives: 1 a window, 0 none, -1 an error.
        int window;
    };
    const Row rows[] = {
        {"empty", "", "AutomationConfigLoader: Error loading config: the file is empty", 0, 0},
        {"blank", " \n", "AutomationConfigLoader: Error loading config: the file is empty", 0, 0},
        {"not JSON", "{\"version\":", "AutomationConfigLoader: Error loading config: ", 0, 0},
        {"an array", "[]", "AutomationConfigLoader: Error loading config: the document is not a JSON object", 0, 0},
        {"not UTF-8", "{\"version\":\"2\xff\"}", "AutomationConfigLoader: Error loading config: ", 0, 0},
        {"targets a list", R"({"targets":[]})", "", -1, 0},
        {"emrWindow a text", R"({"emrWindow":"x"})", "", 0, -1},
        {"emrWindow null", R"({"emrWindow":null})", "", 0, 0},
        {"window of wrong types", R"({"emrWindow":{"hwnd":"12"}})", "", 0, 0},
        {"one bad target of two",
         R"({"targets":{"a":{"status":3},"b":{}},"emrWindow":{"status":"valid","searchCriteria":""}})", "", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(row.bytes);
        loader().clearCache();
        LogCapture logs;
        EXPECT_EQ(await(loader().loadConfig()).has_value(), QByteArray(row.configLine).isEmpty());
        if (!QByteArray(row.configLine).isEmpty()) {
            EXPECT_TRUE(logs.contains(QString::fromUtf8(row.configLine))) << logs.lines().join('\n').toStdString();
        }
        const auto targets = await(loader().loadTargets());
        EXPECT_EQ(targets ? int(targets->size()) : -1, row.targets);
        const auto window = await(loader().loadEmrWindow());
        EXPECT_EQ(window ? int(window->has_value()) : -1, row.window);
        PatientValidator::clearWindowCache();
        EXPECT_FALSE(await(PatientValidator::loadPatientNameConfig()));
    }
    // The one good target, the window that is not valid without a search text.
    const auto targets = await(loader().loadTargets());
    EXPECT_EQ(targets->at(0).friendlyName, QStringLiteral("b"));
    EXPECT_EQ(targets->at(0).status, QStringLiteral("unknown"));
    EXPECT_FALSE(await(loader().getValidTarget(QStringLiteral("b"))));
    EXPECT_FALSE((*await(loader().loadEmrWindow()))->isValid());

    // A folder at the path, a file over the limit and no file at all.
    QFile::remove(path());
    LogCapture logs;
    EXPECT_FALSE(await(loader().loadConfig()));
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Config file not found: automation_config.json"));
    EXPECT_FALSE(await(PatientValidator::loadPatientNameConfig()));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] No automation config found"));
    QByteArray large = R"({"pad":")" + QByteArray(5 * 1024 * 1024, 'x') + R"("})";
    write(large);
    EXPECT_FALSE(await(loader().loadConfig()));
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Error loading config: the file is larger than 5 MB"));
    EXPECT_FALSE(await(paths->loadSetupData()));
    EXPECT_TRUE(logs.contains("ConfigPaths: automation_config.json cannot be used: the file is larger than 5 MB"));
    QFile::remove(path());
    ASSERT_TRUE(QDir().mkpath(path()));
    EXPECT_FALSE(await(loader().loadConfig()));
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Error loading config: the path is a folder"));
}

TEST_F(AutomationConfigFileTest, TargetsAndTreePaths)
{
    QByteArray steps;
    for (int i = 0; i < 25; ++i)
        steps += (i ? "," : "") + QByteArrayLiteral(R"({"controlType":50000,"className":")")
                 + QByteArray(i == 0 ? 80 : 3, 'c') + QByteArrayLiteral(R"(","index":)") + QByteArray::number(i)
                 + "}";
    write(R"({"targets":{"patient_name":{"friendlyName":"Name","status":"valid","nativeTarget":{"automationId":"n",)"
          R"("x":5,"treePath":[)" + steps + R"(]}},"broken_path":{"status":"valid","nativeTarget":{"treePath":"x"}}}})");
    LogCapture logs;
    const auto target = await(loader().getValidTarget(QStringLiteral("patient_name")));
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->treePath);
    ASSERT_EQ(target->treePath->size(), 20u);
    EXPECT_EQ(target->treePath->at(0).className, QString(63, 'c'));
    EXPECT_EQ(target->treePath->at(19).index, 19);
    const auto broken = await(loader().getValidTarget(QStringLiteral("broken_path")));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->treePath);
    EXPECT_TRUE(logs.contains("AutomationTargetData: Error parsing tree path: treePath is not a list"));
    EXPECT_FALSE(await(loader().getValidTarget(QStringLiteral("absent"))));
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Target not found: absent"));

    AutomationTargetData written = *broken;
    written.treePath = std::vector<TreePathLevel>{};
    EXPECT_EQ(json::write(written.toJson()).value(),
              QByteArray(R"({"friendlyName":"broken_path","type":"unknown","recordedAt":"","status":"valid",)"
                         R"("nativeTarget":{"automationId":"","hwnd":0,"x":0,"y":0,"identificationMethod":0}})"));
}

TEST_F(AutomationConfigFileTest, BothCachesShareOneAgeOfFiveMinutes)
{
    write(R"({"targets":{"a":{}},"emrWindow":{"status":"valid","searchCriteria":"Medistar"}})");
    ASSERT_EQ(await(loader().loadTargets())->size(), 1u);
    const QDateTime loaded = now;
    write(R"({"targets":{},"emrWindow":null})");
    LogCapture logs;
    now = loaded.addSecs(4 * 60 + 59);
    EXPECT_EQ(await(loader().loadTargets())->size(), 1u);
    EXPECT_EQ(await(loader().loadTargets())->size(), 1u);  // serving the cache leaves it whole
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Returning cached targets"));
    now = loaded.addSecs(5 * 60);
    EXPECT_EQ(await(loader().loadTargets())->size(), 0u);

    // Loading the window renews the age of the targets too.
    write(R"({"targets":{"a":{},"b":{}},"emrWindow":{"status":"valid","searchCriteria":"Medistar"}})");
    loader().clearCache();
    const QDateTime start = now;
    ASSERT_EQ(await(loader().loadTargets())->size(), 2u);
    now = start.addSecs(4 * 60);
    ASSERT_TRUE(*await(loader().loadEmrWindow()));
    write(R"({"targets":{},"emrWindow":null})");
    now = start.addSecs(8 * 60);
    EXPECT_EQ(await(loader().loadTargets())->size(), 2u);
    EXPECT_TRUE(*await(loader().loadEmrWindow()));
    now = start.addSecs(9 * 60);
    EXPECT_EQ(await(loader().loadTargets())->size(), 0u);
}

TEST_F(AutomationConfigFileTest, AFailedSaveKeepsTheOldFileAndTheCaches)
{
    // A folder where the file belongs.
    write(R"({"targets":{"a":{}}})");
    ASSERT_EQ(await(loader().loadTargets())->size(), 1u);
    QFile::remove(path());
    ASSERT_TRUE(QDir().mkpath(path() + "/inside"));
    LogCapture logs;
    auto saved = await(saveNativeAutomationConfig(setupFromFixture(), saveOptions()));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(QFileInfo(path() + "/inside").isDir());
    EXPECT_EQ(await(loader().loadTargets())->size(), 1u);
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: Returning cached targets"));
    EXPECT_FALSE(logs.contains("[DATA_SERVICE] Local config file saved successfully"));
    EXPECT_TRUE(backups.isEmpty());

    // A file where the folder belongs.
    ASSERT_TRUE(QDir(QFileInfo(path()).absolutePath()).removeRecursively());
    QFile blocker(QFileInfo(path()).absolutePath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();
    saved = await(saveNativeAutomationConfig(setupFromFixture(), saveOptions()));
    ASSERT_FALSE(saved);
    EXPECT_EQ(readFile(blocker.fileName()), QByteArray("not a folder"));
    EXPECT_TRUE(backups.isEmpty());
    const QString text = nativeConfigSaveFailedText(AppTranslator(QStringLiteral("en")), saved.error());
    EXPECT_TRUE(text.startsWith("The automation configuration could not be saved: ")) << text.toStdString();
}

TEST_F(AutomationConfigFileTest, AnUnreadableOrNewerFileIsSetAsideNeverOverwritten)
{
    struct Row {
        const char* name;
        QByteArray bytes;
        bool setAside;
    };
    const Row rows[] = {
        {"truncated", R"({"version":"2.0","targets":{)", true},
        {"an array", "[1]", true},
        {"not UTF-8", "{\"a\":\"\xc3\"}", true},
        {"empty", "", true},
        {"version 3", R"({"version":"3.1","targets":{}})", true},
        {"version 2.9", R"({"version":"2.9","targets":{}})", false},
        {"no version", R"({"targets":{}})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        write(row.bytes);
        const auto saved = await(saveNativeAutomationConfig(setupFromFixture(), saveOptions()));
        ASSERT_TRUE(saved) << saved.error().toStdString();
        EXPECT_EQ(saved->setAsidePath.has_value(), row.setAside);
        if (saved->setAsidePath) {
            EXPECT_EQ(readFile(*saved->setAsidePath), row.bytes);
            EXPECT_TRUE(QFileInfo(*saved->setAsidePath).fileName().startsWith("automation_config.unreadable-"));
            const QString notice = nativeConfigSetAsideText(AppTranslator(QStringLiteral("de")), *saved->setAsidePath);
            EXPECT_TRUE(notice.contains(*saved->setAsidePath));
        }
        EXPECT_EQ(text(readFile(path())), text(test::readFixture(QStringLiteral("integration/automation_config_written.json"))));
    }
}

TEST_F(AutomationConfigFileTest, PatternSetMigratesOnce)
{
    EXPECT_EQ(AutomationConfigLoader::migrateWindowTitlePatternSet(*preferences), QStringLiteral("C"));
    EXPECT_TRUE(preferences->keys().isEmpty());
    ASSERT_TRUE(preferences->setString(kWindowTitlePatternSetKey, "B"));
    LogCapture logs;
    EXPECT_EQ(AutomationConfigLoader::migrateWindowTitlePatternSet(*preferences), QStringLiteral("C"));
    EXPECT_TRUE(logs.contains("AutomationConfigLoader: migrating window title pattern set B -> C"));
    EXPECT_EQ(preferences->getString(kWindowTitlePatternSetKey), QStringLiteral("C"));
    EXPECT_EQ(preferences->getBool(kWindowTitlePatternSetMigratedKey), true);
    ASSERT_TRUE(preferences->setString(kWindowTitlePatternSetKey, "B"));
    EXPECT_EQ(AutomationConfigLoader::migrateWindowTitlePatternSet(*preferences), QStringLiteral("B"));
}

TEST_F(AutomationConfigFileTest, PatientNameTargets)
{
    write(R"({"targets":{"patient_name":{}},"patientNameConfig":{"targetIds":["last","first"],"concatenationString":", "}})");
    LogCapture logs;
    EXPECT_EQ(await(PatientValidator::loadPatientNameTargetIds()), (QStringList{"last", "first"}));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] patient_name target exists in targets section"));
    write(R"({"targets":{}})");
    EXPECT_FALSE(await(PatientValidator::hasPatientNameTargets()));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] No patientNameConfig section in automation_config.json"));
    write(R"({"targets":[],"patientNameConfig":{"targetIds":["x"]}})");
    EXPECT_FALSE(await(PatientValidator::loadPatientNameConfig()));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Error loading patient name config: "));
}

}  // namespace
