#include "export/file_transfer_configuration.h"
#include "export/tomedo_export_settings.h"
#include "platform/json_values.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

json::Object objectOf(const char* text)
{
    auto object = json::parseObject(QByteArray(text));
    EXPECT_TRUE(object.has_value()) << text;
    return object.value_or(json::Object{});
}

QStringList keysOf(const json::Object& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.fields()) keys << key;
    return keys;
}

TEST(FileTransferConfigurationTest, EmptyObjectGivesEveryDefault)
{
    const auto c = FileTransferConfiguration::fromJson(json::Object{});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->importFolder, QString());
    EXPECT_EQ(c->exportFolder, QString());
    EXPECT_EQ(c->archiveFolder, QString());
    EXPECT_EQ(c->filePrefix, u"GDT");
    EXPECT_EQ(c->exportPrefix, u"NUVRA");
    EXPECT_EQ(c->importExtension, u".gdt");
    EXPECT_EQ(c->exportExtension, u".gdt");
    EXPECT_EQ(c->encoding, u"utf-8");
    EXPECT_EQ(c->format, FileTransferFormat::gdt);
    EXPECT_TRUE(c->formatSettings.isEmpty());
    EXPECT_FALSE(c->isComplete());
    // Nulls count as absent.
    EXPECT_EQ(*FileTransferConfiguration::fromJson(objectOf(R"({"exportPrefix":null,"formatSettings":null})")), *c);
}

TEST(FileTransferConfigurationTest, WrongTypesAndUnknownFormatsFailTheRead)
{
    const struct {
        const char* json;
        const char* message;
    } rows[] = {
        {R"({"importFolder":3})", "\"importFolder\" must be a text"},
        {R"({"exportExtension":true})", "\"exportExtension\" must be a text"},
        {R"({"encoding":["utf-8"]})", "\"encoding\" must be a text"},
        {R"({"format":1})", "\"format\" must be a text"},
        {R"({"formatSettings":"x"})", "\"formatSettings\" must be an object"},
        {R"({"format":"GDT"})", "Invalid FileTransferFormat: GDT"},
        {R"({"format":"bdt"})", "Invalid FileTransferFormat: bdt"},
    };
    for (const auto& row : rows) {
        const auto c = FileTransferConfiguration::fromJson(objectOf(row.json));
        ASSERT_FALSE(c.has_value()) << row.json;
        EXPECT_TRUE(c.error().message.contains(QString::fromUtf8(row.message))) << c.error().message.toStdString();
    }
}

TEST(FileTransferConfigurationTest, EncodingCheckIsCaseSensitive)
{
    LogCapture logs;
    for (const char* name : {"utf-8", "iso-8859-1", "ibm850", "cp1252"}) {
        const auto c = FileTransferConfiguration::fromJson(json::Object{{"encoding", name}});
        EXPECT_EQ(c->encoding, QString::fromLatin1(name));
    }
    EXPECT_FALSE(logs.contains("Invalid encoding"));
    const auto upper = FileTransferConfiguration::fromJson(json::Object{{"encoding", "UTF-8"}});
    EXPECT_EQ(upper->encoding, u"utf-8");
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: Invalid encoding \"UTF-8\", defaulting to utf-8"));
}

TEST(FileTransferConfigurationTest, FormatsByStoredTextAndTheOldInterarztName)
{
    for (FileTransferFormat format : enumValues<FileTransferFormat>())
        EXPECT_EQ(*parseFileTransferFormat(storedName(format)), format);
    EXPECT_EQ(storedName(FileTransferFormat::isynetKelmon), u"isynet_kelmon");
    const auto c = FileTransferConfiguration::fromJson(json::Object{{"format", "intermedinet"}});
    EXPECT_EQ(c->format, FileTransferFormat::interarzt);
    EXPECT_EQ(*c->toJson().find("format"), json::Value("interarzt"));
}

TEST(FileTransferConfigurationTest, WritesDeclarationOrderAndSettingsAsHeld)
{
    const json::Object stored = objectOf(
        R"({"formatSettings":{"zeta":1,"fieldMappings":{"therapy":{"gdtField":"6330","letter":"TH"},"history":"6227"},"alpha":[1]},
            "format":"dbi","exportFolder":"/x","encoding":"ibm850"})");
    const auto c = FileTransferConfiguration::fromJson(stored);
    ASSERT_TRUE(c.has_value());
    const json::Object written = c->toJson();
    EXPECT_EQ(keysOf(written), (QStringList{"importFolder", "exportFolder", "archiveFolder", "filePrefix", "exportPrefix",
                                            "importExtension", "exportExtension", "encoding", "format", "formatSettings"}));
    const json::Object& settings = *json::asObject(*written.find("formatSettings"));
    EXPECT_EQ(keysOf(settings), (QStringList{"zeta", "fieldMappings", "alpha"}));
    EXPECT_EQ(keysOf(*json::asObject(*settings.find("fieldMappings"))), (QStringList{"therapy", "history"}));
    // Reading what was written gives an equal record.
    const auto again = FileTransferConfiguration::fromJson(*json::parseObject(*json::write(written)));
    EXPECT_EQ(*again, *c);
}

TEST(FileTransferConfigurationTest, EqualityComparesNestedSettingsByContent)
{
    const auto a = FileTransferConfiguration::fromJson(objectOf(R"({"formatSettings":{"m":{"a":[1,{"b":2}],"c":"d"}}})"));
    const auto b = FileTransferConfiguration::fromJson(objectOf(R"({"formatSettings":{"m":{"c":"d","a":[1,{"b":2}]}}})"));
    const auto c = FileTransferConfiguration::fromJson(objectOf(R"({"formatSettings":{"m":{"c":"d","a":[1,{"b":3}]}}})"));
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    auto d = *a;
    d.exportPrefix = "other";
    EXPECT_NE(d, *a);
}

TEST(FileTransferConfigurationTest, CompletenessNeedsAllThreeFolders)
{
    FileTransferConfiguration c;
    c.importFolder = "/in";
    c.exportFolder = "/out";
    EXPECT_FALSE(c.isComplete()) << "the archive folder is needed although the export does not use it";
    c.archiveFolder = "/archive";
    EXPECT_TRUE(c.isComplete());
    c.encoding = "UTF-8";
    EXPECT_FALSE(c.isComplete());
    EXPECT_EQ(FileTransferConfiguration{}.toString(),
              u"FileTransferConfiguration(format: gdt, encoding: utf-8, import: , export: , archive: )");
}

TEST(TomedoExportSettingsTest, DefaultsAndReadingRules)
{
    const auto defaults = TomedoExportSettings::fromJson(json::Object{});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->receiverGdtId, u"_TOMEDO_");
    EXPECT_EQ(defaults->senderGdtId, u"NUVRA007");
    EXPECT_EQ(defaults->codeLineFormat, TomedoCodeLineFormat::codeAndText);
    ASSERT_EQ(defaults->categoryRecords.size(), 9);
    EXPECT_EQ(defaults->categoryRecords[2], (TomedoCategoryRecord{{"diagnosis", "icd"}, "DIA", true}));
    EXPECT_TRUE(defaults->nativeBilling);

    const auto read = TomedoExportSettings::fromJson(objectOf(
        R"({"receiverGdtId":"  ","senderGdtId":" TX1 ","codeLineFormat":"text_only",
            "categoryRecords":[{"source":"findings","kuerzel":" BEF "},{"sources":["history",7],"enabled":false}],
            "nativeBilling":false,"nativeTiming":{"keyPauseMs":1,"lookupWaitMs":99999,"afterCodeWaitMs":"5"}})"));
    ASSERT_TRUE(read.has_value()) << read.error().message.toStdString();
    EXPECT_EQ(read->receiverGdtId, u"_TOMEDO_");
    EXPECT_EQ(read->senderGdtId, u"TX1");
    EXPECT_EQ(read->codeLineFormat, TomedoCodeLineFormat::textOnly);
    ASSERT_EQ(read->categoryRecords.size(), 3) << "the recommendation record is appended";
    EXPECT_EQ(read->categoryRecords[0], (TomedoCategoryRecord{{"findings"}, " BEF ", true}));
    EXPECT_EQ(read->categoryRecords[1], (TomedoCategoryRecord{{"history", "7"}, "", false}));
    EXPECT_EQ(read->categoryRecords[2], (TomedoCategoryRecord{{"recommendation"}, "THE", true}));
    EXPECT_FALSE(read->nativeBilling);
    EXPECT_EQ(read->nativeTiming, (TomedoNativeTiming{5, 2000, 900}));

    const auto withRecommendation = TomedoExportSettings::fromJson(
        objectOf(R"({"categoryRecords":[{"sources":["recommendation","history"],"kuerzel":"X"}]})"));
    EXPECT_EQ(withRecommendation->categoryRecords.size(), 1);
    const auto notAList = TomedoExportSettings::fromJson(objectOf(R"({"categoryRecords":{"a":1}})"));
    EXPECT_EQ(notAList->categoryRecords, TomedoExportSettings::defaultCategoryRecords());
}

TEST(TomedoExportSettingsTest, TimingTruncatesFractionsAndIgnoresNonObjects)
{
    EXPECT_EQ(TomedoNativeTiming::fromJson(*json::parse(R"({"keyPauseMs":7.9,"lookupWaitMs":-5,"afterCodeWaitMs":1e300})")),
              (TomedoNativeTiming{7, 100, 3000}));
    EXPECT_EQ(TomedoNativeTiming::fromJson(json::Value("fast")), TomedoNativeTiming{});
}

TEST(TomedoExportSettingsTest, BrokenRecordsFailAndWrittenFormRoundTrips)
{
    EXPECT_FALSE(TomedoExportSettings::fromJson(objectOf(R"({"categoryRecords":["ANA"]})")).has_value());
    EXPECT_FALSE(TomedoExportSettings::fromJson(objectOf(R"({"categoryRecords":[{"enabled":"yes"}]})")).has_value());
    EXPECT_FALSE(TomedoExportSettings::fromJson(objectOf(R"({"nativeBilling":"true"})")).has_value());

    TomedoExportSettings settings;
    settings.codeLineFormat = TomedoCodeLineFormat::codeOnly;
    settings.nativeTiming.keyPauseMs = 40;
    const json::Object written = settings.toJson();
    EXPECT_EQ(keysOf(written), (QStringList{"receiverGdtId", "senderGdtId", "codeLineFormat", "categoryRecords",
                                            "nativeBilling", "nativeTiming"}));
    EXPECT_EQ(*written.find("codeLineFormat"), json::Value("code_only"));
    EXPECT_EQ(*TomedoExportSettings::fromJson(written), settings);
}

TEST(TomedoExportSettingsTest, NativeBillingNeedsTheTomedoFormat)
{
    FileTransferConfiguration c;
    c.format = FileTransferFormat::tomedo;
    EXPECT_TRUE(isTomedoNativeBillingActive(c));
    c.formatSettings.set("nativeBilling", false);
    EXPECT_FALSE(isTomedoNativeBillingActive(c));
    c.formatSettings.set("nativeBilling", true);
    c.format = FileTransferFormat::gdt;
    EXPECT_FALSE(isTomedoNativeBillingActive(c));
}

TEST(GDTConfigurationTest, LegacyRecord)
{
    const auto legacy = GDTConfiguration::fromJson(
        objectOf(R"({"importFolder":"/i","exportFolder":"/e","archiveFolder":"/a","exportExtension":".bdt"})"));
    ASSERT_TRUE(legacy.has_value());
    EXPECT_EQ(legacy->importExtension, u".bdt");
    EXPECT_EQ(legacy->receiverGdtId, u"8315");
    EXPECT_EQ(keysOf(legacy->toJson()), (QStringList{"importFolder", "exportFolder", "archiveFolder", "filePrefix",
                                                     "exportPrefix", "importExtension", "exportExtension",
                                                     "receiverGdtId", "senderGdtId"}));
    EXPECT_EQ(*GDTConfiguration::fromJson(legacy->toJson()), *legacy);
    EXPECT_EQ(legacy->toString(), u"GDTConfiguration(import: /i, export: /e, archive: /a)");
    EXPECT_FALSE(GDTConfiguration::fromJson(objectOf(R"({"importFolder":"/i","exportFolder":"/e"})")).has_value());
    EXPECT_FALSE(GDTConfiguration::fromJson(objectOf(R"({"importFolder":"/i","exportFolder":"/e","archiveFolder":1})")).has_value());
}

class FileTransferConfigurationStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    LogCapture logs;

    std::optional<FileTransferConfiguration> load()
    {
        return test::await(FileTransferConfiguration::load(*preferences));
    }
};

TEST_F(FileTransferConfigurationStoreTest, SaveThenLoadGivesTheSameRecord)
{
    FileTransferConfiguration c;
    c.importFolder = "/in";
    c.exportFolder = "/out";
    c.archiveFolder = "/arc";
    c.format = FileTransferFormat::tomedo;
    c.encoding = "cp1252";
    c.formatSettings = objectOf(R"({"nativeBilling":false,"categoryRecords":[{"sources":["history"],"kuerzel":"ANA"}]})");
    ASSERT_TRUE(test::await(FileTransferConfiguration::save(c, *preferences)).has_value());
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: Saved configuration for tomedo format"));
    const auto stored = preferences->getString("file_transfer_configuration");
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->startsWith(R"({"importFolder":"/in","exportFolder":"/out")")) << stored->toStdString();
    EXPECT_EQ(load(), c);
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: Loaded configuration for tomedo format"));
}

TEST_F(FileTransferConfigurationStoreTest, SaveFailureReachesTheCaller)
{
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "disk full"});
    EXPECT_FALSE(test::await(FileTransferConfiguration::save(FileTransferConfiguration{}, *preferences)).has_value());
    EXPECT_FALSE(logs.contains("Saved configuration"));
}

TEST_F(FileTransferConfigurationStoreTest, NothingStored)
{
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: No saved configuration found"));
}

TEST_F(FileTransferConfigurationStoreTest, BrokenStoredTextNeverFallsBackToTheLegacyOne)
{
    ASSERT_TRUE(preferences->setString("gdt_configuration", R"({"importFolder":"/i","exportFolder":"/e","archiveFolder":"/a"})"));
    for (const char* broken : {"{not json", R"({"format":"nope"})", R"({"importFolder":5})", "[1]"}) {
        logs.clear();
        ASSERT_TRUE(preferences->setString("file_transfer_configuration", QString::fromUtf8(broken)));
        EXPECT_EQ(load(), std::nullopt) << broken;
        EXPECT_TRUE(logs.contains("FileTransferConfiguration: Error loading configuration: ")) << broken;
        EXPECT_FALSE(logs.contains("migrating")) << broken;
    }
    ASSERT_TRUE(preferences->setInt("file_transfer_configuration", 3));
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_FALSE(logs.contains("migrating"));
}

TEST_F(FileTransferConfigurationStoreTest, MigratesTheLegacyRecordEveryTimeWithoutSaving)
{
    const QString legacy = R"({"importFolder":"/i","exportFolder":"/e","archiveFolder":"/a","exportExtension":".bdt","senderGdtId":"ME"})";
    ASSERT_TRUE(preferences->setString("gdt_configuration", legacy));
    const auto migrated = load();
    ASSERT_TRUE(migrated.has_value());
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: Found old gdt_configuration, migrating..."));
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: Migration completed, old data preserved"));
    EXPECT_EQ(migrated->importFolder, u"/i");
    EXPECT_EQ(migrated->importExtension, u".gdt") << "the migration defaults the import extension itself";
    EXPECT_EQ(migrated->exportExtension, u".bdt");
    EXPECT_EQ(migrated->format, FileTransferFormat::gdt);
    EXPECT_EQ(migrated->encoding, u"utf-8");
    const json::Object expectedSettings = objectOf(R"({"receiverGdtId":"8315","senderGdtId":"ME","fieldMappings":{
        "history":{"gdtField":"6330","enabled":true},"findings":{"gdtField":"6220","enabled":true},
        "recommendation":{"gdtField":"8402","enabled":true},"icd":{"gdtField":"6331","enabled":true},
        "ebmleistung":{"gdtField":"6332","enabled":true},"privatleistung":{"gdtField":"6333","enabled":true}}})");
    EXPECT_EQ(migrated->formatSettings, expectedSettings);
    EXPECT_FALSE(preferences->contains("file_transfer_configuration"));
    EXPECT_EQ(*preferences->getString("gdt_configuration"), legacy);
    EXPECT_EQ(load(), migrated);

    ASSERT_TRUE(preferences->setString("gdt_configuration", "{broken"));
    logs.clear();
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_TRUE(logs.contains("FileTransferConfiguration: Error migrating old config: "));
}

}  // namespace
