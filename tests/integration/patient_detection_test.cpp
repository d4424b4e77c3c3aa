// Patient detection: the title patterns, the recorded targets over an in-memory desktop, the browser
// step, the insurance and the invalid results; and no name or title in any log line.

#include "automation/automation_service.h"
#include "integration/automation_config_loader.h"
#include "integration/emr_info.h"
#include "integration/patient_validator.h"
#include "integration/window_title_patterns.h"

#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace nuvra;
using nuvra::test::await;

namespace {

TEST(WindowTitlePatternsTest, TitlesBySet)
{
    struct Row {
        const char* title;
        const char* set;
        const char* name;  // "" for none
        bool dateStripped;
    };
    const Row rows[] = {
        {"Mustermann, Max, *01.02.1980 (45 J)", "A", "Mustermann, Max", false},
        {"Mustermann, Max, *01.02.1980 (45 J)", "B", "Mustermann, Max", false},
        {"Mustermann, Max, *01.02.1980 (45 J)", "C", "Mustermann | Max | 01.02.1980", false},
        {"Mustermann, Max *01.02.1980 (45 J)", "A", "Mustermann, Max *01.02.1980", false},
        {"Praxis - Müller-Lüdenscheidt, Hans-Peter 3.4.1975", "A", "", false},
        {"Praxis - Müller-Lüdenscheidt, Hans-Peter 3.4.1975", "B", "Müller-Lüdenscheidt, Hans-Peter", false},
        // A lone hyphen is no name word: the PVS's name stays out of the surname.
        {"Praxis - Müller-Lüdenscheidt, Hans-Peter 3.4.1975", "C", "Müller-Lüdenscheidt | Hans-Peter | 3.4.1975", false},
        {"Medistar - Müller-Lüdenscheidt, Hans-Peter 3.4.1975", "C", "Müller-Lüdenscheidt | Hans-Peter | 3.4.1975",
         false},
        {"Medistar - Müller, Hans", "C", "Müller, Hans", false},
        {"Patient: Mustermann, Max 01.02.1980 Alter: 45", "A", "Patient: Mustermann, Max", true},
        {"(123) Max Mustermann 12.3.1970 Alter: 54", "A", "Max Mustermann", true},
        {"(123) Max Mustermann 12.3.1970 Alter: 54", "B", "Max Mustermann", true},
        {"(123) Max Mustermann 12.3.1970 Alter: 54", "C", "Max Mustermann", true},
        {"Mustermann, Max 01.02.1980", "B", "Mustermann, Max", false},
        {"O’Brien, Seán 7.8.2001", "C", "O’Brien | Seán | 7.8.2001", false},
        {"von Stein, Anna-Lena", "C", "von Stein, Anna-Lena", false},
        {"MÜLLER, HANS 1.1.1950", "C", "MÜLLER | HANS | 1.1.1950", false},
        {"Medistar", "C", "", false},
        {"", "C", "", false},
        {"Mustermann, Max, *01.02.1980 (45 J)", "Z", "Mustermann, Max", false},  // unknown set: A
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.title) + " / " + row.set);
        const auto [stripped, name] = matchPatientInWindowTitle(QString::fromUtf8(row.title), QLatin1String(row.set));
        const auto uncached = matchPatientInWindowTitleUncached(QString::fromUtf8(row.title), QLatin1String(row.set));
        EXPECT_EQ(uncached.second, name);
        if (QByteArray(row.name).isEmpty()) {
            EXPECT_FALSE(name) << name.value_or(QString()).toStdString();
            continue;
        }
        ASSERT_TRUE(name);
        EXPECT_EQ(name->toStdString(), std::string(row.name));
        EXPECT_EQ(stripped, row.dateStripped);
    }
}

TEST(TargetInfoFromTargetTest, BytesAsTheBackendReadsThem)
{
    AutomationTargetData target;
    target.automationId = QString(300, QLatin1Char('a'));
    target.hwnd = 0x0102030405060708;
    target.x = -5;
    target.y = 7;
    target.identificationMethod = 3;
    std::vector<TreePathLevel> path;
    for (int i = 0; i < 25; ++i)
        path.push_back(TreePathLevel{50000 + i, i == 1 ? QString(80, QLatin1Char('c')) : QStringLiteral("Edit"), i});
    target.treePath = path;

    QByteArray expected(3256, '\0');
    const auto put16 = [&](int offset, char16_t unit) { qToLittleEndian<quint16>(unit, expected.data() + offset); };
    const auto put32 = [&](int offset, qint32 value) { qToLittleEndian<qint32>(value, expected.data() + offset); };
    for (int i = 0; i < 255; ++i)
        put16(i * 2, u'a');
    qToLittleEndian<qint64>(0x0102030405060708, expected.data() + 512);
    put32(520, -5);
    put32(524, 7);
    put32(528, 3);
    put32(532, 20);
    for (int step = 0; step < 20; ++step) {
        put32(536 + step * 4, 50000 + step);
        const QString name = step == 1 ? QString(63, QLatin1Char('c')) : QStringLiteral("Edit");
        for (int i = 0; i < name.size(); ++i)
            put16(616 + step * 128 + i * 2, name.at(i).unicode());
        put32(3176 + step * 4, step);
    }
    EXPECT_EQ(targetInfoFromTarget(target).toBytes().toHex().toStdString(), expected.toHex().toStdString());

    target.treePath.reset();
    const TargetInfo bare = targetInfoFromTarget(target);
    EXPECT_EQ(bare.depth, 0);
    EXPECT_EQ(bare.classNameText(0), QString());
}

TEST(EmrInfoTest, TextFormHidesTheNameAndInsuranceLabels)
{
    const EMRInfo valid{QStringLiteral("Mustermann, Max"), QStringLiteral("max@example.org"), QStringLiteral("GKV"), 42,
                        true, std::nullopt};
    EXPECT_FALSE(valid.toString().contains(QStringLiteral("Mustermann")));
    EXPECT_FALSE(valid.toString().contains(QStringLiteral("example.org")));
    EXPECT_TRUE(valid.toString().startsWith(QStringLiteral("EMRInfo(patientName: #")));
    EXPECT_TRUE(valid.toString().endsWith(QStringLiteral("insuranceType: GKV, windowHandle: 42)")));
    EXPECT_EQ(logSafeHash(QStringLiteral("Mustermann, Max")), logSafeHash(QStringLiteral("Mustermann, Max")));
    EXPECT_NE(logSafeHash(QStringLiteral("Mustermann, Max")), logSafeHash(QStringLiteral("Mustermann, Moritz")));
    EXPECT_EQ(EMRInfo::invalid(kEmrWindowNotFound).toString(), QStringLiteral("EMRInfo(invalid: EMR window not found)"));
    EXPECT_EQ(valid, valid);
    EXPECT_NE(valid, EMRInfo::invalid(kEmrWindowNotFound));
}

// The names and titles of the fixture; none may reach a log line.
const char* const kPrivate[] = {"Mustermann", "Max", "Müller", "Lüdenscheidt", "Hans-Peter", "3.4.1975"};

class PatientDetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigPathOptions pathOptions;
        pathOptions.environment = [this](const char* name) {
            return QByteArray(name) == "HOME" ? home.path().toUtf8() : QByteArray();
        };
        paths = std::make_unique<ConfigPaths>(pathOptions);
        AutomationConfigLoaderOptions options;
        options.paths = paths.get();
        AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>(options));
        Preferences::setInstance(preferences);
        PatientValidator::clearWindowCache();
    }
    void TearDown() override
    {
        PatientValidator::setBrowserPatientNameReader(nullptr);
        PatientValidator::clearWindowCache();
        AutomationService::setBackend(nullptr);
        AutomationConfigLoader::setInstance(nullptr);
        Preferences::setInstance(nullptr);
    }

    void writeConfig(const QByteArray& bytes)
    {
        const QString path = home.path() + "/.config/Quorvel Labs/Quorvel/automation_config.json";
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        AutomationConfigLoader::instance().clearCache();
        PatientValidator::clearWindowCache();
    }

    std::shared_ptr<InMemoryDesktop> useDesktop(const QString& title, const QString& first)
    {
        const QByteArray json = QStringLiteral(
            R"({"windows":[{"handle":7,"title":"Editor","process":"editor","root":{"controlType":50032}},)"
            R"({"handle":9,"title":"%1","process":"medistar.exe","root":{"controlType":50032,"rect":[0,0,800,600],)"
            R"("children":[{"controlType":50004,"automationId":"last","value":"Mustermann","rect":[0,0,10,10]},)"
            R"({"controlType":50004,"automationId":"first","value":"%2","rect":[0,20,10,10]},)"
            R"({"controlType":50004,"automationId":"kasse","value":"privat","rect":[0,40,10,10]}]}}]})")
                                   .arg(title, first)
                                   .toUtf8();
        auto desktop = InMemoryDesktop::fromJson(json);
        EXPECT_TRUE(desktop) << desktop.error().toStdString();
        AutomationService::setBackend(*desktop);
        return *desktop;
    }

    static QByteArray config(const char* nameConfig, const char* window = R"({"status":"valid","searchCriteria":"medistar"})")
    {
        return QByteArray(R"({"version":"2.0","emrWindow":)") + window
               + R"(,"targets":{"last":{"status":"valid","nativeTarget":{"automationId":"last"}},)"
                 R"("first":{"status":"valid","nativeTarget":{"automationId":"first"}},)"
                 R"("stale":{"status":"recorded","nativeTarget":{"automationId":"first"}},)"
                 R"("missing":{"status":"valid","nativeTarget":{"automationId":"nowhere"}},)"
                 R"("insurance_type":{"status":"valid","nativeTarget":{"automationId":"kasse"}}})"
               + nameConfig + "}";
    }

    void expectNothingPrivate(const LogCapture& logs, const InMemoryDesktop* desktop)
    {
        QStringList lines = logs.lines();
        if (desktop)
            lines << desktop->traceLines();
        for (const QString& line : lines) {
            for (const char* secret : kPrivate)
                EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << line.toStdString();
        }
    }

    QTemporaryDir home;
    std::unique_ptr<ConfigPaths> paths;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
};

TEST_F(PatientDetectionTest, RecordedTargetsMakeTheName)
{
    auto desktop = useDesktop(QStringLiteral("Medistar"), QStringLiteral("Max"));
    writeConfig(config(R"(,"patientNameConfig":{"targetIds":["last","stale","missing","first"],"concatenationString":", "})"));
    LogCapture logs;
    const EMRInfo info = await(PatientValidator::extractEMRInfo());
    EXPECT_EQ(info, (EMRInfo{QStringLiteral("Mustermann, Max"), std::nullopt, QStringLiteral("Privat"), 9, true,
                             std::nullopt}));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Final extraction method used: automation_targets"))
        << logs.lines().join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Target not found in automation_config.json: stale"));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Target missing returned empty/null text"));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Insurance type from target: \"privat\" -> Privat"));
    bool success = false;
    for (const QString& line : desktop->traceLines())
        success = success || line.contains("[INFO] [EMR] EMR extraction: SUCCESS - Patient: #");
    EXPECT_TRUE(success) << desktop->traceLines().join('\n').toStdString();
    expectNothingPrivate(logs, desktop.get());

    // An empty second part is left out; the held window is used again.
    desktop = useDesktop(QStringLiteral("Medistar"), QString());
    writeConfig(config(R"(,"patientNameConfig":{"targetIds":["last","first"],"concatenationString":", "})"));
    EXPECT_EQ(await(PatientValidator::extractEMRInfo()).patientName, QStringLiteral("Mustermann"));
    EXPECT_EQ(PatientValidator::lastWindowHandle(), 9);
    expectNothingPrivate(logs, desktop.get());
}

TEST_F(PatientDetectionTest, TheBrowserComesFirstThenTheTitle)
{
    auto desktop = useDesktop(QStringLiteral("Medistar - Müller-Lüdenscheidt, Hans-Peter 3.4.1975"), QStringLiteral("Max"));
    writeConfig(config(R"(,"patientNameConfig":{"targetIds":["last"]})"));
    PatientValidator::setBrowserPatientNameReader([]() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("  Mustermann, Max  ");
    });
    LogCapture logs;
    EMRInfo info = await(PatientValidator::extractEMRInfo());
    EXPECT_EQ(info.patientName, QStringLiteral("Mustermann, Max"));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Final extraction method used: cdp"));
    for (const InMemoryDesktop::Call& call : desktop->calls())
        EXPECT_FALSE(call.operation == "getTargetText" && call.target && call.target->automationIdText() == "last");

    // No browser name and no name configuration: the title, by the default set.
    PatientValidator::setBrowserPatientNameReader(nullptr);
    writeConfig(config(""));
    info = await(PatientValidator::extractEMRInfo());
    EXPECT_EQ(info.patientName, QStringLiteral("Müller-Lüdenscheidt | Hans-Peter | 3.4.1975"));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Final extraction method used: window_title_regex"));
    expectNothingPrivate(logs, desktop.get());
}

TEST_F(PatientDetectionTest, TheThreeInvalidResults)
{
    LogCapture logs;
    // No recorded window.
    auto desktop = useDesktop(QStringLiteral("Medistar - Mustermann, Max"), QStringLiteral("Max"));
    writeConfig(config("", R"({"status":"valid","searchCriteria":""})"));
    EXPECT_EQ(await(PatientValidator::extractEMRInfo()), EMRInfo::invalid(kEmrWindowNotFound));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] No window search criteria configured"));
    // A recorded window on a desktop without the backend.
    AutomationService::setBackend(std::make_shared<UnavailableUiAutomation>());
    writeConfig(config(""));
    EXPECT_EQ(await(PatientValidator::extractEMRInfo()), EMRInfo::invalid(kEmrWindowNotFound));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] No window found matching: medistar"));
    // A window whose title names nobody, and no targets.
    desktop = useDesktop(QStringLiteral("Medistar"), QStringLiteral("Max"));
    EXPECT_EQ(await(PatientValidator::extractEMRInfo()), EMRInfo::invalid(kEmrNameNotExtracted));
    // A failure on the way.
    PatientValidator::setBrowserPatientNameReader([]() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("browser gone");
        co_return std::nullopt;
    });
    EXPECT_EQ(await(PatientValidator::extractEMRInfo()),
              EMRInfo::invalid(QStringLiteral("EMR extraction failed: browser gone")));
    bool failedLine = false;
    for (const QString& line : desktop->traceLines())
        failedLine = failedLine || line.contains("[ERROR] [EMR] EMR extraction: FAILED - EMR extraction failed: browser gone (");
    EXPECT_TRUE(failedLine);
    expectNothingPrivate(logs, desktop.get());
}

TEST_F(PatientDetectionTest, InsuranceLabels)
{
    struct Row {
        const char* text;
        const char* label;
    };
    for (const Row& row : {Row{"privat", "Privat"}, Row{" Privatpatient", "Privat"}, Row{"AOK", "GKV"}, Row{"", "GKV"}}) {
        SCOPED_TRACE(row.text);
        const QByteArray json = QByteArray(R"({"windows":[{"handle":9,"title":"Medistar","process":"m",)"
                                           R"("root":{"controlType":50032,"rect":[0,0,800,600],"children":[)"
                                           R"({"controlType":50004,"automationId":"last","value":"X","rect":[0,0,10,10]},)"
                                           R"({"controlType":50004,"automationId":"kasse","value":")")
                                + row.text + R"(","rect":[0,40,10,10]}]}}]})";
        auto desktop = InMemoryDesktop::fromJson(json);
        ASSERT_TRUE(desktop);
        AutomationService::setBackend(*desktop);
        writeConfig(config(R"(,"patientNameConfig":{"targetIds":["last"]})"));
        EXPECT_EQ(await(PatientValidator::extractEMRInfo()).insuranceType, QString::fromUtf8(row.label));
    }
    // No insurance target at all.
    writeConfig(R"({"emrWindow":{"status":"valid","searchCriteria":"medistar"},"targets":{"last":{"status":"valid","nativeTarget":{"automationId":"last"}}},"patientNameConfig":{"targetIds":["last"]}})");
    EXPECT_EQ(await(PatientValidator::extractEMRInfo()).insuranceType, QStringLiteral("GKV"));
}

}  // namespace
