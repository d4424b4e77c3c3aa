/*
 * Checks how browser settings are read from JSON, written back and kept in preferences. A config
 * passes from parsed JSON through fromJson into a BrowserEmrConfig, and returns through toJson or
 * toStoredText; input of the wrong shape yields an error text that starts with the path of the
 * broken member. The service tests save into an in-memory store and load into a separate service,
 * so the values compared have really gone through the stored texts. Every test builds its own
 * objects, so none depends on another having run.
 */
#include "cdp/browser_emr_config.h"
#include "cdp/cdp_configuration_service.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Takes the result without checking it, so the text must be valid JSON. Broken JSON is tested
// through fromStoredText instead.
json::Value parsed(const char* text)
{
    return json::parse(QByteArray(text)).value();
}

TEST(BrowserEmrConfigTest, EmptyObjectReadsAsDefaults)
{
    const auto config = BrowserEmrConfig::fromJson(parsed("{}"));
    ASSERT_TRUE(config.has_value()) << config.error().toStdString();
    EXPECT_EQ(config->preset, CDPPreset::custom);
    EXPECT_EQ(config->defaultEmrUrl, QString());
    EXPECT_EQ(config->writeMode, CDPWriteMode::append);
    EXPECT_TRUE(config->fillDuplicateFields);
    EXPECT_TRUE(config->preSendActions.isEmpty());
    EXPECT_FALSE(config->additionalTabSteps.has_value());
    EXPECT_TRUE(config->fieldMappings.isEmpty());
    EXPECT_EQ(config->patientNameSeparator, QStringLiteral(" "));
    EXPECT_FALSE(config->emailSelector.has_value());
    // Comparing with a default-constructed config also covers the members that aren't listed
    // above.
    EXPECT_EQ(*config, BrowserEmrConfig{});
}

// An unknown text falls back to the default without an error, and a difference in case is enough
// to make it unknown. A value that isn't a text is an error instead, as the number stored for
// writeMode further down shows.
TEST(BrowserEmrConfigTest, EnumerationsCompareExactly)
{
    const auto config = BrowserEmrConfig::fromJson(parsed(R"({"preset":"LibreOsteo","writeMode":"Overwrite"})"));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->preset, CDPPreset::custom);
    EXPECT_EQ(config->writeMode, CDPWriteMode::append);
    const auto exact = BrowserEmrConfig::fromJson(parsed(R"({"preset":"libre_osteo","writeMode":"overwrite"})"));
    EXPECT_EQ(exact->preset, CDPPreset::libreOsteo);
    EXPECT_EQ(exact->writeMode, CDPWriteMode::overwrite);
}

// An explicit 0 is a real value and stays. Null and a missing member both become 500, for actions
// and tab steps alike.
TEST(BrowserEmrConfigTest, WaitsDefaultTo500AndZeroStays)
{
    const auto config = BrowserEmrConfig::fromJson(parsed(
        R"({"preSendActions":[{"type":"click","selector":"#a","waitMs":0},{"type":"click","selector":"#b","waitMs":null}],
            "additionalTabSteps":[{"tabName":"T","tabClickSelector":"text:T","fieldKeys":["x"]}]})"));
    ASSERT_TRUE(config.has_value()) << config.error().toStdString();
    EXPECT_EQ(config->preSendActions[0].waitMs, 0);
    EXPECT_EQ(config->preSendActions[1].waitMs, 500);
    EXPECT_EQ(config->additionalTabSteps->at(0).waitAfterClickMs, 500);
}

TEST(BrowserEmrConfigTest, BrokenMembersNameThemselves)
{
    // Paths join members with dots and put list positions in brackets, counted from 0, so the null
    // in second place is patientNameSelectors[1]. The text "5" is not converted to a number, and
    // the empty fieldKeys beside it is accepted, unlike a missing one.
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"fieldMappings":{"reason":"#r","history":3}})", "fieldMappings.history: not a text"},
        {R"({"patientNameSelectors":["#a",null]})", "patientNameSelectors[1]: not a text"},
        {R"({"preSendActions":[{"type":"click"}]})", "preSendActions[0].selector: missing"},
        {R"({"additionalTabSteps":[{"tabName":"H","tabClickSelector":"text:H"}]})",
         "additionalTabSteps[0].fieldKeys: missing"},
        {R"({"additionalTabSteps":[{"tabName":"H","tabClickSelector":"x","fieldKeys":[],"waitAfterClickMs":"5"}]})",
         "additionalTabSteps[0].waitAfterClickMs: not a wait in milliseconds"},
        {R"({"fillDuplicateFields":"yes"})", "fillDuplicateFields: not a truth value"},
        {R"([])", "not an object"},
    };
    for (const auto& c : cases) {
        const auto config = BrowserEmrConfig::fromJson(parsed(c.json));
        ASSERT_FALSE(config.has_value()) << c.json;
        EXPECT_EQ(config.error(), QString::fromUtf8(c.error)) << c.json;
    }
    // Only the start is compared, because the rest of the message depends on the parser.
    EXPECT_TRUE(BrowserEmrConfig::fromStoredText(QStringLiteral("{broken")).error().startsWith(QStringLiteral("not JSON")));
}

TEST(BrowserEmrConfigTest, WritesTwelveKeysInOrderAndReadsBack)
{
    const BrowserEmrConfig preset = libreOsteoPreset();
    const QByteArray text = json::write(json::Value(preset.toJson())).value();
    // The text is checked from both ends, which leaves most of the field mappings out. The count
    // of 13 and the read-back below cover those.
    EXPECT_TRUE(text.startsWith(
        R"({"preset":"libre_osteo","defaultEmrUrl":"localhost:8085","writeMode":"append","fillDuplicateFields":true,)"
        R"("preSendActions":[{"type":"click","selector":"button[ng-click*=\"editFormManager.call_action\"]","waitMs":500}],)"
        R"("additionalTabSteps":[{"tabName":"History","tabClickSelector":"text:History","waitAfterClickMs":500,)"
        R"("fieldKeys":["surgical_history","medical_history","family_history","trauma_history"]}],)"
        R"("fieldMappings":{"reason":".tab-pane.active input[placeholder=\"Reason\"]",)"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(
        R"("patientNameSelectors":["[editable-text=\"patient.family_name\"]","[editable-text=\"patient.first_name\"]"],)"
        R"("patientNameSeparator":" ","emailSelector":"[editable-email=\"patient.email\"]",)"
        R"("emailTabClickSelector":null,"returnTabClickSelector":null})"))
        << text.toStdString();
    EXPECT_EQ(preset.fieldMappings.size(), 13);
    EXPECT_EQ(BrowserEmrConfig::fromStoredText(preset.toStoredText()).value(), preset);

    BrowserEmrConfig custom;
    custom.defaultEmrUrl = QStringLiteral("pvs.local");
    const QByteArray customText = json::write(json::Value(custom.toJson())).value();
    // An unset member is written as null rather than left out, and the next line shows that null
    // reads back as unset.
    EXPECT_NE(customText.indexOf(R"("additionalTabSteps":null)"), -1);
    EXPECT_EQ(BrowserEmrConfig::fromStoredText(QString::fromUtf8(customText)).value(), custom);

    // Changes the two given settings and carries the mappings over from the preset.
    const BrowserEmrConfig changed = createBrowserEmrConfig(preset, CDPWriteMode::overwrite, false);
    EXPECT_EQ(changed.writeMode, CDPWriteMode::overwrite);
    EXPECT_FALSE(changed.fillDuplicateFields);
    EXPECT_EQ(changed.fieldMappings, preset.fieldMappings);
}

TEST(CdpConfigurationServiceTest, SavesInOrderSkippingEmptySelectorsAndLoadsBack)
{
    InMemoryPreferences preferences;
    CdpConfigurationService service;
    // The order is deliberately not alphabetical, and "findings" has no selector, so the stored
    // text shows both that the order is kept and that an unset mapping survives.
    const CdpFieldMapping mappings = {{QStringLiteral("history"), QStringLiteral("#h")},
                                      {QStringLiteral("findings"), std::nullopt},
                                      {QStringLiteral("diagnosis"), QStringLiteral("#d")}};
    // Of the four name selectors, the unset one and the empty one are dropped, which leaves two in
    // the stored list. Mappings are handled differently: one without a selector stays, as null.
    ASSERT_TRUE(saveCdpSettings(service, preferences, QStringLiteral("localhost:8085"), mappings,
                                {QStringLiteral("#family"), std::nullopt, QString(), QStringLiteral("#first")},
                                QStringLiteral(", ")));
    EXPECT_EQ(preferences.getString(QStringLiteral("cdp_field_mappings")).value(),
              QStringLiteral(R"({"history":"#h","findings":null,"diagnosis":"#d"})"));
    EXPECT_EQ(preferences.getStringList(QStringLiteral("cdp_patient_name_selectors")).value(),
              (QStringList{QStringLiteral("#family"), QStringLiteral("#first")}));

    CdpConfigurationService loaded;
    // The capture starts before loading, so it catches the lines that loading writes.
    LogCapture capture;
    // The returned list names the keys that could not be read, so an empty list means that all
    // went well.
    EXPECT_TRUE(loadCdpConfiguration(loaded, preferences).isEmpty());
    EXPECT_EQ(loaded.fieldMappings.value(), mappings);
    EXPECT_EQ(loaded.patientNameSeparator.value(), QStringLiteral(", "));
    // Three mappings are loaded but 2 are counted, since the one without a selector is not
    // configured.
    EXPECT_TRUE(capture.contains(QStringLiteral("  Field mappings: 2 configured")));
    EXPECT_TRUE(capture.contains(QStringLiteral("  Scraped fields: 0 available")));
}

TEST(CdpConfigurationServiceTest, BrokenStoredTextsAreNamedAndKept)
{
    InMemoryPreferences preferences;
    ASSERT_TRUE(preferences.setString(QStringLiteral("cdp_emr_url"), QStringLiteral("localhost:8085")));
    // This text is valid JSON of the wrong shape, while the next one breaks off in the middle.
    // Both must be reported in the same way.
    ASSERT_TRUE(preferences.setString(QStringLiteral("cdp_field_mappings"), QStringLiteral(R"({"history":[1]})")));
    ASSERT_TRUE(preferences.setString(QStringLiteral("cdp_scraped_fields"), QStringLiteral("[{\"selector\"")));
    ASSERT_TRUE(preferences.setString(QStringLiteral("cdp_preset_configuration"), QStringLiteral(R"({"writeMode":1})")));
    CdpConfigurationService service;
    // The broken preset is not in the list, because loadCdpPresetConfiguration reads it separately
    // and returns its own error.
    EXPECT_EQ(loadCdpConfiguration(service, preferences),
              (QStringList{QStringLiteral("cdp_field_mappings"), QStringLiteral("cdp_scraped_fields")}));
    EXPECT_EQ(service.emrUrl.value(), QStringLiteral("localhost:8085"));
    EXPECT_FALSE(service.fieldMappings.has_value());
    // Loading leaves the unreadable text in the store as it was, so nothing the user had saved is
    // lost by a failed read.
    EXPECT_EQ(preferences.getString(QStringLiteral("cdp_field_mappings")).value(), QStringLiteral(R"({"history":[1]})"));
    EXPECT_EQ(loadCdpPresetConfiguration(preferences).error(), QStringLiteral("writeMode: not a text"));

    const QList<json::Object> fields = {json::Object{{QStringLiteral("selector"), "#a"}}};
    ASSERT_TRUE(saveCdpScrapedFields(service, preferences, fields));
    EXPECT_EQ(preferences.getString(QStringLiteral("cdp_scraped_fields")).value(), QStringLiteral(R"([{"selector":"#a"}])"));
    // Saving a preset writes its name under one key and the whole configuration under another,
    // which replaces the broken text stored above.
    ASSERT_TRUE(saveCdpPreset(preferences, libreOsteoPreset()));
    EXPECT_EQ(preferences.getString(QStringLiteral("cdp_preset")).value(), QStringLiteral("libre_osteo"));
    EXPECT_EQ(loadCdpPresetConfiguration(preferences).value().value(), libreOsteoPreset());
}

TEST(CdpConfigurationServiceTest, FailedWriteLeavesServiceUnchanged)
{
    InMemoryPreferences preferences;
    CdpConfigurationService service;
    // Makes the store fail before anything is saved. The URL must then stay unset in the service,
    // so the service can't run ahead of what was stored.
    preferences.setFailure(PreferencesError{});
    EXPECT_FALSE(saveCdpSettings(service, preferences, QStringLiteral("x"), {}, {}, QStringLiteral(" ")));
    EXPECT_FALSE(service.emrUrl.has_value());
}

}  // namespace
}  // namespace nuvra
