// Bringing configurations back: the apply step, the hosted listings, proposals and presets.

#include "hosted_config_fixture.h"

#include "fakes/demo_practices.h"

#include "integration/api_integration_configuration.h"
#include "integration/cdp_automation_config.h"
#include "integration/config_backup_trigger.h"
#include "integration/config_restore.h"
#include "integration/automation_mode_preferences.h"
#include "integration/pvs_preset_store.h"

#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::await;

namespace {

// The text must hold a JSON object. A failed check is only recorded and the value is dereferenced
// right after it, so a literal with a typo does not stop cleanly at this point.
json::Object parsed(const char* text)
{
    const auto value = json::parse(QByteArray(text));
    EXPECT_TRUE(value);
    return *json::asObject(*value);
}

// Builds the Qt form that the fake's table rows take, where parsed() builds the type that
// applyConfigDocument takes. Malformed text raises nothing here: QJsonDocument yields a null
// document and the result is an empty object.
QJsonObject qt(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Records each backup request instead of letting one run, so a test can tell whether an apply step
// asked for a backup and for which config type.
class ConfigRestoreIntegrationTest : public test::HostedConfigFixture {
protected:
    void SetUp() override
    {
        HostedConfigFixture::SetUp();
        setConfigBackupTrigger([this](const QString& type) { backups << type; });
    }
    void TearDown() override
    {
        // The trigger holds a pointer to this fixture. It is taken out before the fixture goes, or
        // a later call would append to a destroyed list.
        setConfigBackupTrigger(nullptr);
        HostedConfigFixture::TearDown();
    }
    // Config types in the order they were requested. Tests compare the whole list, so a second
    // request for the same type fails them just as a missing one does.
    QStringList backups;
};

// Runs each document against an emptied store. A row that applies must write its key, ask for
// exactly one backup and switch the mode; a row that fails must leave no key and no backup request
// behind, which shows that the checks come before the first write.
TEST_F(ConfigRestoreIntegrationTest, ApplyChecksEverythingBeforeWriting)
{
    struct Row {
        const char* name;
        const char* document;
        const char* type;
        // Passed on as the third argument. Each row that applies names a mode, and that mode must
        // be the one loaded afterwards.
        std::optional<QString> mode;
        // Compared as a prefix. Rows ending in a colon and a space fix only the part before the
        // parser's own detail, which may change freely.
        const char* error;           // "" when it applies
        // Read only for rows that apply; the failing rows leave it empty.
        const char* writtenKey;      // the preference written on success
    };
    // "api, unknown mode" pairs a good document with a bad mode. It must still leave the store
    // empty, so the mode has to be judged before the configuration is written, not when its turn
    // to be stored comes.
    const Row rows[] = {
        {"api", R"({"version":"2.0","apiIntegrationConfig":{"activeProvider":"duria"}})", "api_integration", QStringLiteral("api"), "", "api_integration_configuration"},
        {"api, unknown mode", R"({"apiIntegrationConfig":{"activeProvider":"duria"}})", "api_integration", QStringLiteral("pdf"), "Unknown automation mode: pdf", ""},
        {"api, wrong section", R"({"fileTransferConfig":{}})", "api_integration", std::nullopt, "Selected backup is not an API integration config", ""},
        {"api, unreadable record", R"({"apiIntegrationConfig":{"activeProvider":"fhir"}})", "api_integration", std::nullopt, "Selected backup is not a readable API integration config: Invalid ApiProvider: fhir", ""},
        {"file transfer", R"({"fileTransferConfig":{"format":"pegamed"}})", "file_transfer", QStringLiteral("file_transfer"), "", "file_transfer_configuration"},
        {"file transfer, section not a map", R"({"fileTransferConfig":"x"})", "file_transfer", std::nullopt, "Selected backup is not a file transfer config", ""},
        {"file transfer, unknown format", R"({"fileTransferConfig":{"format":"fax"}})", "file_transfer", std::nullopt, "Selected backup is not a readable file transfer config: ", ""},
        {"cdp", R"({"cdpConfig":{"emrUrl":"https://pvs.example","fieldMappings":{"history":"#ana"}}})", "cdp", QStringLiteral("cdp"), "", "cdp_emr_url"},
        {"cdp, separator a number", R"({"cdpConfig":{"patientNameSeparator":3}})", "cdp", std::nullopt, "Selected backup is not a readable CDP automation config: ", ""},
        {"native with a browser section", R"({"version":"2.0","targets":{},"cdpConfig":{}})", "native", std::nullopt, "Selected backup is not a native automation config", ""},
        {"native, targets a list", R"({"version":"2.0","targets":[]})", "native", std::nullopt, "Selected backup is not a readable native automation config: ", ""},
        {"unknown type", R"({})", "pdf", std::nullopt, "Unknown config type: pdf", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        preferences->setFailure(std::nullopt);
        // Failing rows assert that no key exists at all, so leftovers have to go first. Without
        // this, api_integration_configuration from the first row would still be there when the
        // second row checks for an empty store.
        for (const QString& key : preferences->keys())
            ASSERT_TRUE(preferences->remove(key));
        backups.clear();
        const auto applied = await(applyConfigDocument(parsed(row.document), QString::fromLatin1(row.type), row.mode));
        if (QByteArray(row.error).isEmpty()) {
            ASSERT_TRUE(applied) << applied.error().message.toStdString();
            EXPECT_TRUE(preferences->contains(QString::fromLatin1(row.writtenKey)));
            EXPECT_EQ(backups, QStringList{QString::fromLatin1(row.type)});
            EXPECT_EQ(AutomationModePreferences::load(), row.mode.value_or("native"));
        } else {
            ASSERT_FALSE(applied);
            EXPECT_TRUE(applied.error().message.startsWith(QString::fromUtf8(row.error))) << applied.error().message.toStdString();
            // Looks at all keys, not just the one for the row's type, so a half-finished write
            // such as a mode without its configuration is caught too.
            EXPECT_TRUE(preferences->keys().isEmpty()) << preferences->keys().join(',').toStdString();
            EXPECT_TRUE(backups.isEmpty());
        }
    }
    // Holds for the whole table: both native rows are refused, and the browser, API and
    // exchange-file rows keep their settings in the preferences, not in this file.
    EXPECT_FALSE(QFile::exists(configPath()));
}

// A browser configuration is spread over several keys. Applying one replaces the set as a whole:
// keys the new document does not mention are removed or get a default, so no mixture of old and
// new settings remains.
TEST_F(ConfigRestoreIntegrationTest, BrowserKeysAreWrittenTogetherAndStaleOnesGo)
{
    // These three keys belong to an earlier configuration and have no counterpart in the document
    // applied next.
    ASSERT_TRUE(preferences->setString(cdp_keys::preset, "libreOsteo"));
    ASSERT_TRUE(preferences->setString(cdp_keys::presetConfiguration, "{}"));
    ASSERT_TRUE(preferences->setString(cdp_keys::scrapedFields, "[]"));
    ASSERT_TRUE(await(applyConfigDocument(parsed(R"({"cdpConfig":{"emrUrl":"https://pvs.example","patientNameSelectors":["#n",null]}})"), "cdp")));
    EXPECT_FALSE(preferences->contains(cdp_keys::preset));
    EXPECT_FALSE(preferences->contains(cdp_keys::presetConfiguration));
    EXPECT_FALSE(preferences->contains(cdp_keys::scrapedFields));
    // The document has no fieldMappings, yet the key is written, as an empty map.
    EXPECT_EQ(preferences->getString(cdp_keys::fieldMappings), QStringLiteral("{}"));
    // The null entry becomes an empty string instead of being dropped, so the list keeps its
    // length of two and later selectors would keep their positions.
    EXPECT_EQ(preferences->getStringList(cdp_keys::patientNameSelectors), (QStringList{"#n", ""}));
    // An absent separator is stored as a single space. The table above shows that one of the wrong
    // type, the number 3, is refused instead.
    EXPECT_EQ(preferences->getString(cdp_keys::patientNameSeparator), QStringLiteral(" "));

    // A store that cannot write keeps every old key.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, "disk full"});
    const auto failed = await(applyConfigDocument(parsed(R"({"cdpConfig":{"emrUrl":"https://other.example"}})"), "cdp"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(preferences->getString(cdp_keys::emrUrl), QStringLiteral("https://pvs.example"));
}

// The native type writes to two places: the automation config goes to the file at configPath(),
// while windowTitlePatternSet goes to a preference of its own. Both must be there after one call.
TEST_F(ConfigRestoreIntegrationTest, NativeRestoreWritesTheFileAndThePatternSet)
{
    ASSERT_TRUE(await(applyConfigDocument(parsed(R"({"version":"2.0","emrWindow":{"searchCriteria":"Medistar","status":"valid"},"targets":{},"windowTitlePatternSet":"B"})"), "native", QStringLiteral("native"))));
    EXPECT_TRUE(QFile::exists(configPath()));
    EXPECT_EQ(preferences->getString("windowTitleRegexPatternSet"), QStringLiteral("B"));
    EXPECT_EQ(backups, QStringList{"native"});
}

// Covers which proposals a device gets to see, in what order, what one bad row does to the
// listing, and the exact parameters sent when a proposal is resolved.
TEST_F(ConfigRestoreIntegrationTest, ProposalsForThisDeviceOldestFirst)
{
    const QString device = DeviceIdentity::instance().deviceId();
    // A JSON null as deviceId makes a proposal that is bound to no device; such a row is listed
    // for this one as well.
    const auto proposal = [&](const QString& id, const QJsonValue& deviceId, const char* created, const char* status = "pending") {
        return QJsonObject{{"id", id}, {"user_id", userId}, {"device_id", deviceId}, {"status", status},
                           {"config_type", "api_integration"},
                           {"config_json", qt(R"({"apiIntegrationConfig":{"activeProvider":"duria"}})")},
                           {"note", "Duria einrichten"}, {"created_at", created}, {"automation_mode", "api"}};
    };
    // Stored out of order on purpose. p2 belongs to another device and p4 is already applied, so
    // p1 and p3 remain, and p1 comes first by its earlier created_at although p3 stands first in
    // the table.
    fake.setRows("automation_config_proposals",
                 QJsonArray{proposal("p3", device, "2026-03-03T10:00:00Z"), proposal("p1", QJsonValue(), "2026-03-01T10:00:00Z"),
                            proposal("p2", "aaaa-other", "2026-03-02T10:00:00Z"),
                            proposal("p4", device, "2026-03-04T10:00:00Z", "applied")});
    const auto listed = await(SupabaseConfigStore::listProposals(device));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, QStringLiteral("p1"));
    EXPECT_EQ(listed[1].id, QStringLiteral("p3"));
    // A short label, not the row's note "Duria einrichten".
    EXPECT_EQ(listed[0].summary, QStringLiteral("Duria"));
    const auto request = fake.requests("GET", "/rest/v1/automation_config_proposals").last();
    // Null needs a condition of its own, because an equality test never matches it. The quotes
    // around the id keep characters that have a meaning in the filter syntax, such as commas and
    // brackets, part of the value.
    EXPECT_EQ(request.queryValue("or"), QStringLiteral("(device_id.is.null,device_id.eq.\"%1\")").arg(device));

    // One unreadable row empties the listing.
    QJsonArray bad{proposal("p1", QJsonValue(), "2026-03-01T10:00:00Z")};
    QJsonObject noNote = proposal("p5", device, "2026-03-05T10:00:00Z");
    noNote.remove("note");
    bad.append(noNote);
    fake.setRows("automation_config_proposals", bad);
    // Has to exist before the call whose log line it is to catch.
    LogCapture logs;
    EXPECT_TRUE(await(SupabaseConfigStore::listProposals(device)).empty());
    EXPECT_TRUE(logs.contains("[SUPABASE_CONFIG] Error listing config proposals: "));

    // Simply hands the parameters back with status 200. No row changes here; the check below is on
    // the request that was sent.
    fake.addProcedure("resolve_config_proposal", [](const QJsonObject& params, const QString&) {
        return fakes::FakeRpcAnswer{200, params};
    });
    EXPECT_TRUE(await(SupabaseConfigStore::resolveProposal(device, "p1", "applied")));
    const QJsonObject sent = fake.requests("POST", "/rest/v1/rpc/resolve_config_proposal").last().json().object();
    // Compares the whole object, so a renamed, missing or additional parameter fails.
    EXPECT_EQ(sent, (QJsonObject{{"p_id", "p1"}, {"p_status", "applied"}, {"p_device_id", device}}));
    // An unknown status is a caller's mistake and throws out of the awaited task, unlike a look-up
    // that fails and is reported through the return value.
    EXPECT_THROW(await(SupabaseConfigStore::resolveProposal(device, "p1", "maybe")), std::invalid_argument);
}

// Checks the limit and order of the backup listing, that loads stay within the signed-in user's
// rows, and how the short summary is derived.
TEST_F(ConfigRestoreIntegrationTest, BackupListingsAndLoads)
{
    QJsonArray stored;
    // One row more than the listing returns. Ids run from 1 to 31 with created_at one second
    // apart, so id 31 is the newest, and it alone carries the device "mine".
    for (int i = 0; i < 31; ++i) {
        stored.append(QJsonObject{{"id", i + 1}, {"user_id", userId}, {"config_type", "cdp"},
                                  {"device_id", i == 30 ? "mine" : "theirs"}, {"device_name", "PC"},
                                  {"config_hash", "h"},
                                  {"created_at", QDateTime::fromSecsSinceEpoch(kStart + i, Qt::UTC).toString(Qt::ISODate)},
                                  {"config_json", qt(R"({"cdpConfig":{"emrUrl":"pvs.example:8443/app/akte"}})")}});
    }
    stored.append(QJsonObject{{"id", 99}, {"user_id", otherUserId}, {"config_type", "cdp"}, {"created_at", "2026-01-01T00:00:00Z"},
                              {"config_json", qt(R"({"cdpConfig":{}})")}});
    fake.setRows("automation_config_backups", stored);
    const auto listed = await(SupabaseConfigStore::listBackups("cdp"));
    // Of this user's 31 rows the newest 30 come back, beginning with id 31, so id 1 is the one
    // left out. Row 99 does not count, as it belongs to another user.
    ASSERT_EQ(listed.size(), 30u);
    EXPECT_EQ(listed.front().id, QStringLiteral("31"));
    EXPECT_EQ(listed.front().deviceId, QStringLiteral("mine"));
    // Only the host is kept: "pvs.example:8443/app/akte" loses its port and path, and the missing
    // scheme does not get in the way.
    EXPECT_EQ(listed.front().summary, QStringLiteral("pvs.example"));
    EXPECT_TRUE(await(SupabaseConfigStore::loadBackup("31")));
    EXPECT_FALSE(await(SupabaseConfigStore::loadBackup("99")));  // another user's
    EXPECT_FALSE(await(SupabaseConfigStore::loadBackup("1000")));
    // Each call fills one argument at most. Known names are matched whatever their case and shown
    // in their usual spelling, a program name is passed through as it is, and with nothing filled
    // there is no summary.
    EXPECT_EQ(configSummary("PEGAMED", {}, {}, {}), QStringLiteral("PegaMed"));
    EXPECT_EQ(configSummary({}, "t2med", {}, {}), QStringLiteral("T2Med"));
    EXPECT_EQ(configSummary({}, {}, "medistar.exe", {}), QStringLiteral("medistar.exe"));
    EXPECT_EQ(configSummary({}, {}, {}, {}), std::nullopt);
}

// Covers the preset listing, the match between the practice's PVS and a preset, and both reads
// running into their time limits.
TEST_F(ConfigRestoreIntegrationTest, PresetsAndThePracticesOwn)
{
    const auto preset = [](int id, const char* pvs, const char* name, QJsonValue order, bool active, const char* type = "file_transfer") {
        return QJsonObject{{"id", id}, {"pvs", pvs}, {"display_name", name}, {"config_type", type},
                           {"config_json", qt(R"({"fileTransferConfig":{"format":"pegamed"}})")},
                           {"sort_order", order}, {"is_active", active}, {"automation_mode", "file_transfer"}};
    };
    // Preset 3 has a blank name and preset 4 is inactive, so three remain. Medistar leads with
    // sort order 1; PegaMed and Albis share 2 and are ordered by name, which puts Albis first
    // although its id is higher.
    fake.setRows("pvs_automation_presets",
                 QJsonArray{preset(1, "pegamed", "PegaMed", 2, true), preset(2, "medistar", "Medistar", 1, true, "native"),
                            preset(3, "s3", "", 1, true), preset(4, "dbi", "DBI", 2, false), preset(5, "albis", "Albis", 2, true)});
    fake.setRows("users", QJsonArray{QJsonObject{{"user_id", userId}, {"pvs", "PegaMed"}}});
    const auto listed = await(PvsPresetStore::listPresets());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].displayName, QStringLiteral("Medistar"));
    EXPECT_EQ(listed[1].displayName, QStringLiteral("Albis"));
    EXPECT_EQ(listed[2].displayName, QStringLiteral("PegaMed"));
    EXPECT_TRUE(await(PvsPresetStore::loadPreset(1)));
    // The users row says "PegaMed"; the value comes back in lower case, the form used in the
    // presets' pvs column.
    EXPECT_EQ(await(fetchUserPvs()), QStringLiteral("pegamed"));
    EXPECT_TRUE(await(PvsPresetStore::presetForPvs("file_transfer")));
    // There is an active native preset, but it is for medistar. PVS and config type must both
    // match.
    EXPECT_FALSE(await(PvsPresetStore::presetForPvs("native")));

    // A read that hangs ends at the limit as a failed look-up, and the page is not left waiting.
    forgetUserPvs();
    setUserPvsLimit(std::chrono::milliseconds(50));
    fakes::SupabaseFault stall;
    stall.method = "GET";
    stall.pathPrefix = "/rest/v1/users";
    stall.stall = true;
    fake.addFault(stall);
    EXPECT_FALSE(await(PvsPresetStore::presetForPvs("file_transfer")));
    // The users table must answer again, or the next look-up would end there and never reach the
    // presets table.
    fake.clearFaults();
    SupabaseConfigStore::setLimits({std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(50)});
    stall.pathPrefix = "/rest/v1/pvs_automation_presets";
    // Two reads of the presets table follow and both have to meet the stall, so the count is set
    // explicitly.
    stall.times = -1;
    fake.addFault(stall);
    EXPECT_FALSE(await(PvsPresetStore::presetForPvs("file_transfer")));
    // For a listing, running into the limit looks the same as having no presets: an empty result,
    // not an exception.
    EXPECT_TRUE(await(PvsPresetStore::listPresets()).empty());
}

}  // namespace

namespace {

// Walks one proposal through its whole life on seeded data: listed, applied, resolved, and gone
// from the listing.
TEST_F(ConfigRestoreIntegrationTest, TheDevstackSeedsPresetsAndAProposal)
{
    fakes::seedIntegrationDemo(fake);
    fakes::seedConfigProposal(fake, userId);
    const auto presets = await(PvsPresetStore::listPresets());
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0].pvs, QStringLiteral("pegamed"));
    const QString device = DeviceIdentity::instance().deviceId();
    const auto proposals = await(SupabaseConfigStore::listProposals(device));
    ASSERT_EQ(proposals.size(), 1u);
    // Document, type and mode are passed on exactly as the listing delivered them, so a listed
    // proposal needs no conversion before it is applied.
    EXPECT_TRUE(await(applyConfigDocument(proposals[0].configJson, proposals[0].configType, proposals[0].automationMode)));
    EXPECT_TRUE(await(SupabaseConfigStore::resolveProposal(device, proposals[0].id, "applied")));
    // Here the stored row itself changes, unlike with the echoing procedure used further up. That
    // change is what empties the listing in the next check.
    EXPECT_EQ(fake.rows("automation_config_proposals").first().toObject().value("status").toString(), QStringLiteral("applied"));
    EXPECT_TRUE(await(SupabaseConfigStore::listProposals(device)).empty());
}

}  // namespace
