/*
 * Checks the state behind the file transfer settings page: what a fresh page holds, what a format
 * preset changes, and how stored settings pass through applyLoadedConfiguration() and come back
 * out of collectConfiguration(). Settings are mostly compared as whole JSON texts, so key order,
 * filled-in defaults and dropped keys all count. The last test hands the collected configuration
 * to checkConfigurationForSave(), which accepts it or answers with an error that opens with the
 * label of the control concerned.
 */
#include "export/file_transfer_page_state.h"
#include "platform/json_values.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

QByteArray settingsOf(const FileTransferConfiguration& configuration)
{
    return json::write(configuration.formatSettings).value();
}

// Sets the format and its settings and nothing else, so folders, encoding and the rest stay as a
// default FileTransferConfiguration has them. The text must be a JSON object; wrong types belong
// inside it.
FileTransferConfiguration stored(FileTransferFormat format, const char* settings)
{
    FileTransferConfiguration configuration;
    configuration.format = format;
    configuration.formatSettings = json::parseObject(QByteArray(settings)).value();
    return configuration;
}

// Neither a load nor a preset runs first, so the text pins the page's own defaults. A mapping that
// is off, such as procedures at 6340, is written with enabled false rather than left out.
TEST(FileTransferPageStateTest, AFreshPageSavesTheGenericGdtDefaults)
{
    const FileTransferConfiguration saved = FileTransferPageState{}.collectConfiguration();
    EXPECT_EQ(saved.format, FileTransferFormat::gdt);
    EXPECT_EQ(settingsOf(saved),
              QByteArray(R"({"receiverGdtId":"8315","senderGdtId":"8316","icdExportMode":"simple_split",)"
                         R"("diagnosetexteField":"6000","codeSeparator":",","bdtBaseCodeField":"6001",)"
                         R"("bdtCertaintyField":"6003","bdtLateralityField":"6004","bdtDescriptionField":"6006",)"
                         R"("fieldMappings":{"history":{"gdtField":"6330","enabled":true},)"
                         R"("findings":{"gdtField":"6220","enabled":true},"recommendation":{"gdtField":"8402","enabled":true},)"
                         R"("icd":{"gdtField":"6331","enabled":true},"ebmleistung":{"gdtField":"6332","enabled":true},)"
                         R"("privatleistung":{"gdtField":"6333","enabled":true},"procedures":{"gdtField":"6340","enabled":false},)"
                         R"("ultrasound":{"gdtField":"6341","enabled":false},"opIndikation":{"gdtField":"6342","enabled":false},)"
                         R"("therapy":{"gdtField":"6343","enabled":false},"roentgen":{"gdtField":"6344","enabled":false},)"
                         R"("allergies":{"gdtField":"6345","enabled":false},"rezept":{"gdtField":"6346","enabled":false}},)"
                         R"("multilineMode":"separate_fields"})"));
}

TEST(FileTransferPageStateTest, FormatPresetsSetOnlyTheirValues)
{
    FileTransferPageState state;
    // The export folder has a value before the preset runs and must survive it, while the two
    // folders not set here are filled from the home folder: /home/praxis gives
    // /home/praxis/GDT/Import.
    state.exportFolder = QStringLiteral("/srv/pvs/in");
    // Emptied first, so that the later comparison with the defaults fails unless selectFormat()
    // puts the records back.
    state.tomedoSettings.categoryRecords.clear();
    state.selectFormat(FileTransferFormat::tomedo, QStringLiteral("/home/praxis"));
    EXPECT_EQ(state.exportFolder, QStringLiteral("/srv/pvs/in"));
    EXPECT_EQ(state.importFolder, QStringLiteral("/home/praxis/GDT/Import"));
    EXPECT_EQ(state.archiveFolder, QStringLiteral("/home/praxis/GDT/Archive"));
    EXPECT_EQ(state.encoding, QStringLiteral("cp1252"));
    EXPECT_EQ(state.exportPrefix, QStringLiteral("nuv2pvs"));
    EXPECT_EQ(state.receiverId, QStringLiteral("_TOMEDO_"));
    EXPECT_EQ(state.tomedoSettings.categoryRecords, TomedoExportSettings::defaultCategoryRecords());
    // One preset brings the revision to 1, and so does one load of a tomedo configuration further
    // down.
    EXPECT_EQ(state.tomedoSettingsRevision, 1);

    FileTransferPageState isynet;
    isynet.selectFormat(FileTransferFormat::isynetKelmon, {});
    EXPECT_EQ(isynet.icdExportMode, QStringLiteral("full_bdt_split"));
    EXPECT_EQ(isynet.codeSeparator, QStringLiteral("-"));
    EXPECT_EQ(isynet.receiverId, QStringLiteral("ISYNET"));
    // On a fresh page the rows from procedures to rezept are off, so this loop fails unless the
    // preset turns them on.
    for (const FileTransferMappingRow& row : isynet.gdtMappings) {
        EXPECT_TRUE(row.enabled) << row.key.toStdString();
    }
    // The result is dereferenced without a check, so the key has to name a row of gdtMappings. The
    // preset moves icd from 6331 to 6001 and privatleistung from 6333 to 5001.
    EXPECT_EQ(*isynet.mappingField(isynet.gdtMappings, QStringLiteral("icd")), QStringLiteral("6001"));
    EXPECT_EQ(*isynet.mappingField(isynet.gdtMappings, QStringLiteral("privatleistung")), QStringLiteral("5001"));

    FileTransferPageState fresh;
    // Changed by hand to show that the two presets below move the export extension to .xml and
    // back to .gdt without touching the import side.
    fresh.importExtension = QStringLiteral(".txt");
    fresh.selectFormat(FileTransferFormat::medisoftware, {});
    EXPECT_EQ(fresh.exportExtension, QStringLiteral(".xml"));
    fresh.selectFormat(FileTransferFormat::s3, {});
    EXPECT_EQ(fresh.exportExtension, QStringLiteral(".gdt"));
    EXPECT_EQ(fresh.importExtension, QStringLiteral(".txt"));
    EXPECT_EQ(fresh.receiverId, QStringLiteral("8315"));  // S3 leaves the ids as they were
    // Qt compares a null and an empty string as equal, so either passes.
    EXPECT_EQ(fileTransferFormatDescription(FileTransferFormat::custom), QString());
    EXPECT_EQ(stripDots(QStringLiteral("01.01.1980")), QStringLiteral("01011980"));
}

// Loads each stored text into a new page and collects it with no change in between. Any difference
// between the two texts is therefore the work of loading and collecting.
TEST(FileTransferPageStateTest, LoadingFillsTheItemsAndCollectingWritesThemBack)
{
    struct Row {
        const char* name;
        FileTransferFormat format;
        const char* stored;
        const char* saved;
    };
    // In the GDT row the bare text "7000" becomes gdtField 7000 with enabled true, while findings,
    // stored with just enabled false, keeps 6220. Absent ids become PRAX_EDV and NUVRA007, not the
    // 8315 and 8316 of a fresh page. DBI takes the number 6016 as a text but puts 6003 in place of
    // 9999. PegaMed turns "an " into AN and a null into LD.
    const std::vector<Row> rows{
        {"generic GDT without ids, combined mode, text mapping, extra keys dropped", FileTransferFormat::gdt,
         R"({"icdExportMode":"combined","deviceKennfeld":"X","maxLineLength":60,"fieldMappings":{"history":"7000","findings":{"enabled":false}}})",
         R"({"receiverGdtId":"PRAX_EDV","senderGdtId":"NUVRA007","icdExportMode":"icd_only","diagnosetexteField":"6000",)"
         R"("codeSeparator":",","bdtBaseCodeField":"6001","bdtCertaintyField":"6003","bdtLateralityField":"6004",)"
         R"("bdtDescriptionField":"6006","fieldMappings":{"history":{"gdtField":"7000","enabled":true},)"
         R"("findings":{"gdtField":"6220","enabled":false},"recommendation":{"gdtField":"8402","enabled":true},)"
         R"("icd":{"gdtField":"6331","enabled":true},"ebmleistung":{"gdtField":"6332","enabled":true},)"
         R"("privatleistung":{"gdtField":"6333","enabled":true},"procedures":{"gdtField":"6340","enabled":false},)"
         R"("ultrasound":{"gdtField":"6341","enabled":false},"opIndikation":{"gdtField":"6342","enabled":false},)"
         R"("therapy":{"gdtField":"6343","enabled":false},"roentgen":{"gdtField":"6344","enabled":false},)"
         R"("allergies":{"gdtField":"6345","enabled":false},"rezept":{"gdtField":"6346","enabled":false}},)"
         R"("multilineMode":"separate_fields"})"},
        {"DBI keeps its extra mapping and fixes certainty and side", FileTransferFormat::dbi,
         R"({"receiverGdtId":"DBI_X","fieldMappings":{"icdCode":"6011","icdSicherheit":"9999","icdBeschreibung":{"gdtField":6016,"enabled":true},"therapy":{"gdtField":"6400","enabled":true}},"multilineMode":"join_with_double_space"})",
         R"({"receiverGdtId":"DBI_X","senderGdtId":"NUVRA007","satzart":"6310","includeNuvraIdentifier":true,)"
         R"("multilineMode":"join_with_double_space","fieldMappings":{"history":{"gdtField":"3662","enabled":true},)"
         R"("findings":{"gdtField":"6220","enabled":true},"recommendation":{"gdtField":"6260","enabled":true},)"
         R"("icdCode":{"gdtField":"6011","enabled":true},"icdSicherheit":{"gdtField":"6003","enabled":true},)"
         R"("icdSeite":{"gdtField":"6004","enabled":true},"icdBeschreibung":{"gdtField":"6016","enabled":true},)"
         R"("ebmleistung":{"gdtField":"5001","enabled":true},"privatleistung":{"gdtField":"5001","enabled":true},)"
         R"("therapy":{"gdtField":"6400","enabled":true}}})"},
        {"S3 drops an extra mapping and stores no diagnosis texts", FileTransferFormat::s3,
         R"({"includeNuvraIdentifier":false,"fieldMappings":{"therapy":"6400"}})",
         R"({"receiverGdtId":"S3_EMR","senderGdtId":"NUVRA007","satzart":"6310","includeNuvraIdentifier":false,)"
         R"("multilineMode":"separate_fields","fieldMappings":{"history":{"gdtField":"3662","enabled":true},)"
         R"("findings":{"gdtField":"6220","enabled":true},"recommendation":{"gdtField":"6260","enabled":true},)"
         R"("icdCode":{"gdtField":"6001","enabled":true},"ebmleistung":{"gdtField":"5001","enabled":true},)"
         R"("privatleistung":{"gdtField":"5001","enabled":true}}})"},
        {"PegaMed Sparten trimmed and in capitals", FileTransferFormat::pegamed,
         R"({"multilineMode":"nonsense","spartenMappings":{"history":"an ","icd":null}})",
         R"({"multilineMode":"separate_lines","spartenMappings":{"history":"AN","findings":"BF","recommendation":"TH",)"
         R"("icd":"LD","ebmleistung":"BZ","privatleistung":"BZ"}})"},
        {"Medisoftware", FileTransferFormat::medisoftware, R"({"multilineMode":"xml_entity"})",
         R"({"fieldMappings":{"findings":"befund","history":"anamnese","recommendation":"therapie",)"
         R"("ebmleistung":"kassenleistung","privatleistung":"privatleistung","icd":"icd_codes"},"multilineMode":"xml_entity"})"},
        {"custom", FileTransferFormat::custom, R"({"anything":1})", R"({})"},
    };
    for (const Row& row : rows) {
        FileTransferPageState state;
        // Keys that are dropped or corrected must not appear in this list. It names settings of a
        // type that cannot be read, as the next test shows.
        const QStringList unread = state.applyLoadedConfiguration(stored(row.format, row.stored));
        EXPECT_TRUE(unread.isEmpty()) << row.name << ": " << unread.join(',').toStdString();
        EXPECT_EQ(settingsOf(state.collectConfiguration()), QByteArray(row.saved)) << row.name;
    }
}

TEST(FileTransferPageStateTest, MistypedSettingsKeepTheirItemAndAreNamed)
{
    FileTransferPageState state;
    // Both bad values are valid JSON of the wrong type. An id given as a number is reported,
    // unlike a mapping's gdtField, where the DBI row above has a number accepted.
    const QStringList unread = state.applyLoadedConfiguration(stored(
        FileTransferFormat::gdt, R"({"receiverGdtId":8315,"senderGdtId":"S1","codeSeparator":"-","fieldMappings":[1]})"));
    EXPECT_EQ(unread, (QStringList{"receiverGdtId", "fieldMappings"}));
    // A mistyped id leaves the page's value in place, whereas an absent one is replaced by
    // PRAX_EDV on loading.
    EXPECT_EQ(state.receiverId, QStringLiteral("8315"));  // as it was
    EXPECT_EQ(state.senderId, QStringLiteral("S1"));
    EXPECT_EQ(state.codeSeparator, QStringLiteral("-"));

    FileTransferPageState tomedo;
    // The spaces around the id must be gone after load and collect; which of the two steps trims
    // them is left open.
    FileTransferConfiguration configuration = stored(FileTransferFormat::tomedo, R"({"receiverGdtId":" _TOMEDO_ "})");
    tomedo.applyLoadedConfiguration(configuration);
    EXPECT_EQ(tomedo.tomedoSettingsRevision, 1);
    // Held in a local, because find() returns an iterator that is valid no longer than the object
    // it searched.
    const auto settings = tomedo.collectConfiguration().formatSettings;
    EXPECT_EQ(json::textOf(*settings.find(QStringLiteral("receiverGdtId"))), QStringLiteral("_TOMEDO_"));
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// Collecting hands over unusable values without complaint, so the check is a step of its own
// between collecting and storing.
TEST(FileTransferPageStateTest, ASaveNoWriterWouldTakeIsRefusedByItsControl)
{
    struct Row {
        const char* name;
        std::function<void(FileTransferPageState&)> change;
        // Start of the expected error text; nullopt means that the save must be accepted.
        std::optional<QString> control;
    };
    // The charset is judged together with the format: cp1252 passes for tomedo and custom but not
    // for GDT, while ibm850 passes for GDT. An empty prefix or extension passes; ../NUVRA and
    // .g/dt are refused, since a slash in a file name would lead into another folder.
    const std::vector<Row> rows{
        {"fresh page", [](FileTransferPageState&) {}, std::nullopt},
        {"leaving tomedo keeps cp1252", [](FileTransferPageState& s) {
             // The second preset leaves the encoding alone, so the cp1252 set by the first one
             // stays behind and is refused for GDT.
             s.selectFormat(FileTransferFormat::tomedo, QStringLiteral("/home/p"));
             s.selectFormat(FileTransferFormat::gdt, {});
         }, QStringLiteral("File Encoding: ")},
        {"tomedo with cp1252", [](FileTransferPageState& s) { s.selectFormat(FileTransferFormat::tomedo, {}); }, std::nullopt},
        {"ibm850 for GDT", [](FileTransferPageState& s) { s.encoding = QStringLiteral("ibm850"); }, std::nullopt},
        {"prefix with a folder", [](FileTransferPageState& s) { s.exportPrefix = QStringLiteral("../NUVRA"); },
         QStringLiteral("Export Prefix: ")},
        {"extension with a slash", [](FileTransferPageState& s) { s.exportExtension = QStringLiteral(".g/dt"); },
         QStringLiteral("Export File Extension: ")},
        {"empty prefix and extension are stored", [](FileTransferPageState& s) {
             s.exportPrefix.clear();
             s.exportExtension.clear();
         }, std::nullopt},
        {"custom keeps any charset", [](FileTransferPageState& s) {
             // Set directly instead of through selectFormat(), so that no preset changes other
             // values.
             s.format = FileTransferFormat::custom;
             s.encoding = QStringLiteral("cp1252");
         }, std::nullopt},
    };
    for (const Row& row : rows) {
        FileTransferPageState state;
        row.change(state);
        const auto checked = checkConfigurationForSave(state.collectConfiguration());
        if (row.control) {
            // Has to stop the test on failure, because the next line reads error(), which a
            // successful result does not hold.
            ASSERT_FALSE(checked) << row.name;
            EXPECT_TRUE(checked.error().startsWith(*row.control)) << row.name << ": " << checked.error().toStdString();
        } else {
            EXPECT_TRUE(checked) << row.name << ": " << (checked ? std::string() : checked.error().toStdString());
        }
    }
}

}  // namespace
}  // namespace nuvra
