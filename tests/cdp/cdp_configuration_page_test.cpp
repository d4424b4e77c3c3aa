#include "cdp/browser_emr_config.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_configuration_page.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_field_mapping_editor.h"
#include "integration/config_backup_trigger.h"
#include "chromium_harness.h"
#include "fakes/fake_devtools.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include "support/child_process.h"
#include <QPushButton>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

QList<CategoryConfiguration> categories(std::initializer_list<const char*> keys)
{
    QList<CategoryConfiguration> list;
    for (const char* key : keys) {
        CategoryConfiguration category;
        category.key = QString::fromUtf8(key);
        list.append(category);
    }
    return list;
}

QStringList keysOf(const CdpFieldMapping& mapping)
{
    QStringList keys;
    for (const auto& entry : mapping) {
        keys.append(entry.first);
    }
    return keys;
}

class CdpConfigurationPageUiTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        page.reset();
        setConfigBackupTrigger({});
        test::endPendingWork();
    }

    CdpConfigurationPage& open(QList<CategoryConfiguration> list)
    {
        CdpConfigurationPageOptions options;
        options.preferences = &preferences;
        options.service = &service;
        options.client.port = port;
        options.client.tabListTimeout = 500ms;
        options.connectDelay = 0ms;
        options.discoverySettle = 0ms;
        options.cachedCategories = [list] { return std::optional<QList<CategoryConfiguration>>(list); };
        options.loadCategories = [list]() -> QCoro::Task<QList<CategoryConfiguration>> { co_return list; };
        page = std::make_unique<CdpConfigurationPage>(options);
        test::await(page->loadCdpConfigPage());
        return *page;
    }
    QString summary() const { return page->findChild<QLabel*>(QStringLiteral("cdpSummary"))->text(); }

    InMemoryPreferences preferences;
    CdpConfigurationService service;
    quint16 port = fakes::closedPort();
    std::unique_ptr<CdpConfigurationPage> page;
};

TEST_F(CdpConfigurationPageUiTest, FieldListFollowsTheCategories)
{
    open({});
    EXPECT_EQ(keysOf(page->fieldMappings()),
              (QStringList{"transcript", "temporaryTranscript", "history", "findings", "icd", "recommendation", "rezept",
                           "ebmleistung", "privatleistung", "vorderabschnitt", "augenhintergrund"}));
    EXPECT_EQ(summary(), QStringLiteral("Mapped Fields: 0 / 12"));
    EXPECT_FALSE(page->showsPresetChoice());
    EXPECT_FALSE(page->grab().isNull());

    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::preset), QStringLiteral("libre_osteo")));
    open(categories({"reason", "treatments", "conclusion", "diagnosis"}));
    EXPECT_TRUE(page->showsPresetChoice());
    EXPECT_EQ(page->preset(), CDPPreset::libreOsteo);
    EXPECT_EQ(keysOf(page->fieldMappings()), (QStringList{"transcript", "temporaryTranscript", "reason", "treatments", "conclusion", "diagnosis"}));

    open(categories({"reason", "medical_examination"}));
    EXPECT_FALSE(page->showsPresetChoice());
    EXPECT_EQ(page->preset(), CDPPreset::custom);
}

TEST_F(CdpConfigurationPageUiTest, StaleKeysGoWithCategoriesAndStayWithoutThem)
{
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings), QStringLiteral(R"({"old":"#o","reason":"#r"})")));
    open(categories({"reason"}));
    EXPECT_EQ(keysOf(page->fieldMappings()), (QStringList{"transcript", "temporaryTranscript", "reason"}));
    EXPECT_EQ(summary(), QStringLiteral("Mapped Fields: 1 / 4"));
    // A failed or empty category load must not make Save erase the practice's mappings.
    open({});
    EXPECT_TRUE(keysOf(page->fieldMappings()).contains(QStringLiteral("old")));
    EXPECT_TRUE(keysOf(page->fieldMappings()).contains(QStringLiteral("reason")));
    page->save();
    EXPECT_TRUE(preferences.getString(QLatin1String(cdp_keys::fieldMappings))->contains(QStringLiteral(R"("old":"#o")")));
}

TEST_F(CdpConfigurationPageUiTest, BrokenSettingsAreNamedAndKeptUntilSave)
{
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QString()));
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings), QStringLiteral("{broken")));
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::presetConfiguration), QStringLiteral(R"({"fieldMappings":[]})")));
    open(categories({"reason"}));
    EXPECT_EQ(page->brokenSettings(), (QStringList{"cdp_field_mappings", "cdp_preset_configuration"}));
    const QString shown = page->findChild<QLabel*>(QStringLiteral("cdpBrokenSettings"))->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("cdp_field_mappings"))) << shown.toStdString();
    EXPECT_EQ(preferences.getString(QLatin1String(cdp_keys::fieldMappings)).value(), QStringLiteral("{broken"));
    page->save();
    EXPECT_TRUE(page->brokenSettings().isEmpty());
    EXPECT_TRUE(parseCdpFieldMappings(preferences.getString(QLatin1String(cdp_keys::fieldMappings)).value()).has_value());
}

TEST_F(CdpConfigurationPageUiTest, SaveStoresSettingsPresetAndTriggersTheBackup)
{
    QStringList backups;
    setConfigBackupTrigger([&backups](const QString& type) { backups << type; });
    open(categories({"reason", "treatments", "conclusion", "hobbies_missing"}));
    page->setMapping(QStringLiteral("reason"), QStringLiteral("#reason"));
    page->setNameSelector(0, QStringLiteral("#family"));
    page->addNameSlot();
    EXPECT_EQ(page->countMappedFields(), 2);
    page->save();
    EXPECT_EQ(backups, QStringList{QStringLiteral("cdp")});
    EXPECT_EQ(preferences.getString(QLatin1String(cdp_keys::fieldMappings)).value(),
              QStringLiteral(R"({"transcript":null,"temporaryTranscript":null,"reason":"#reason","treatments":null,"conclusion":null,"hobbies_missing":null})"));
    EXPECT_EQ(preferences.getStringList(QLatin1String(cdp_keys::patientNameSelectors)).value(), QStringList{"#family"});
    const BrowserEmrConfig custom = loadCdpPresetConfiguration(preferences).value().value();
    EXPECT_EQ(custom.preset, CDPPreset::custom);
    EXPECT_EQ(custom.defaultEmrUrl, QString());
    EXPECT_EQ(custom.fieldMappings, (QList<std::pair<QString, QString>>{{"reason", "#reason"}}));
    EXPECT_FALSE(custom.additionalTabSteps.has_value());

    page->applyPreset(CDPPreset::libreOsteo);
    EXPECT_EQ(page->emrUrl(), QStringLiteral("localhost:8085"));
    EXPECT_EQ(page->fieldMappings()[2].second.value_or(QString()), QStringLiteral(R"(.tab-pane.active input[placeholder="Reason"])"));
    EXPECT_FALSE(keysOf(page->fieldMappings()).contains(QStringLiteral("hobbies")));
    page->save();
    EXPECT_EQ(preferences.getString(QLatin1String(cdp_keys::preset)).value(), QStringLiteral("libre_osteo"));
    EXPECT_EQ(loadCdpPresetConfiguration(preferences).value().value(), libreOsteoPreset());
}

TEST_F(CdpConfigurationPageUiTest, ConnectFailuresShowTheirReason)
{
    open({});
    page->findChild<QLineEdit*>(QStringLiteral("cdpEmrUrl"))->setText(QStringLiteral("localhost:8085"));
    test::await(page->connect());
    EXPECT_TRUE(page->errorText().startsWith(QStringLiteral("Exception: Chrome DevTools Protocol not available")));
    EXPECT_TRUE(page->errorText().contains(QStringLiteral("--user-data-dir")));
    EXPECT_FALSE(page->isConnecting());

    fakes::FakeDevTools peer;
    ASSERT_TRUE(peer.listen());
    peer.setTargets({{QStringLiteral("T"), QStringLiteral("page"), QStringLiteral("http://other.test/")}});
    port = peer.port();
    open({});
    page->findChild<QLineEdit*>(QStringLiteral("cdpEmrUrl"))->setText(QStringLiteral("localhost:8085"));
    test::await(page->connect());
    EXPECT_EQ(page->errorText(), QStringLiteral("Failed to navigate to URL"));
    EXPECT_FALSE(page->isConnected());
    test::await(page->scrapeFields());
    EXPECT_TRUE(page->scrapedFields().isEmpty());
}

TEST_F(CdpConfigurationPageUiTest, ConnectsScrapesMapsAndSavesAgainstChromium)
{
    QString error;
    test::ChromiumHarness* harness = test::ChromiumHarness::instance(&error);
    ASSERT_NE(harness, nullptr) << error.toStdString();
    test::FixtureServer server;
    ASSERT_TRUE(server.listen());
    test::ScopedTab tab(*harness, server.url(QStringLiteral("discovery.html")));
    ASSERT_TRUE(tab.isOpen());
    port = harness->port();
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("discovery.html"))));
    open(categories({"reason"}));
    // A saved address connects by itself.
    ASSERT_TRUE(page->isConnected()) << page->errorText().toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
        test::await(page->scrapeFields());
        return !page->scrapedFields().isEmpty();
    }));
    EXPECT_TRUE(preferences.getString(QLatin1String(cdp_keys::scrapedFields)).has_value());
    // Choose the field in the picker of the "reason" row (the rows of the last rebuild).
    test::spinFor(1ms);
    QWidget* row = page->findChild<QWidget*>(QStringLiteral("mapping_reason"));
    ASSERT_NE(row, nullptr);
    QPushButton* choice = row->findChild<QPushButton*>(QStringLiteral("choice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->text().startsWith(QStringLiteral("Click to select field")));
    choice->click();
    auto* picker = page->findChild<CdpFieldPickerDialog*>();
    ASSERT_NE(picker, nullptr);
    picker->setQuery(QStringLiteral("#FORM\\"));
    EXPECT_EQ(picker->shownFields(), 1);
    picker->select(QStringLiteral(R"(#form\:name)"));
    picker->confirm();
    EXPECT_EQ(page->fieldMappings()[2].second.value_or(QString()), QStringLiteral(R"(#form\:name)"));
    page->save();
    EXPECT_TRUE(preferences.getString(QLatin1String(cdp_keys::fieldMappings))->contains(QStringLiteral(R"("reason":"#form\\:name")")));
}

TEST_F(CdpConfigurationPageUiTest, ClosingThePageDisconnectsItsClient)
{
    fakes::FakeDevTools peer;
    ASSERT_TRUE(peer.listen());
    peer.setTargets({{QStringLiteral("T"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/")}});
    port = peer.port();
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QStringLiteral("localhost:8085")));
    open({});
    ASSERT_TRUE(page->isConnected());
    ASSERT_TRUE(test::waitUntil([&] { return peer.openSockets() == 1; }));
    page.reset();
    EXPECT_TRUE(test::waitUntil([&] { return peer.openSockets() == 0; }));
}

TEST_F(CdpConfigurationPageUiTest, ClosingThePageDuringDiscoveryStoresNothing)
{
    fakes::FakeDevTools peer;
    ASSERT_TRUE(peer.listen());
    peer.setTargets({{QStringLiteral("T"), QStringLiteral("page"), QStringLiteral("http://localhost:8085/")}});
    port = peer.port();
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QStringLiteral("localhost:8085")));
    const QString stored = QStringLiteral(R"([{"selector":"#alt","label":"Alt"}])");
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::scrapedFields), stored));
    open({});
    ASSERT_TRUE(page->isConnected());
    // The peer never answers the discovery: the page goes while it waits.
    auto scraping = page->scrapeFields();
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<QJsonObject> requests = peer.requests();
        return std::any_of(requests.begin(), requests.end(), [](const QJsonObject& request) {
            return request.value(QStringLiteral("method")).toString() == QStringLiteral("Runtime.evaluate");
        });
    }));
    page.reset();
    EXPECT_TRUE(test::waitUntil([&] { return scraping.isReady(); }));
    EXPECT_TRUE(test::waitUntil([&] { return peer.openSockets() == 0; }));
    EXPECT_EQ(preferences.getString(QLatin1String(cdp_keys::scrapedFields)).value_or(QString()), stored);
}

// The demo form the devstack serves, which scripts/run shows in Chromium: the page connects to it by
// its address and lists its fields, and every field the LibreOsteo preset maps is on it.
TEST_F(CdpConfigurationPageUiTest, TheDevstacksDemoFormConnectsAndListsItsFields)
{
    QString error;
    test::ChromiumHarness* harness = test::ChromiumHarness::instance(&error);
    ASSERT_NE(harness, nullptr) << error.toStdString();
    const QList<quint16> ports = fakes::closedPorts(4);
    ASSERT_EQ(ports.size(), 4);
    test::ChildProcess devstack;
    devstack.setProcessChannelMode(QProcess::MergedChannels);
    devstack.start(QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra_devstack"),
                   {QStringLiteral("--port"), QString::number(ports[0]), QStringLiteral("--errors-port"),
                    QString::number(ports[1]), QStringLiteral("--hosted-port"), QString::number(ports[2]),
                    QStringLiteral("--pvs-form-port"), QString::number(ports[3])});
    const auto stop = qScopeGuard([&devstack] {
        devstack.kill();
        devstack.waitForFinished(5000);
    });
    ASSERT_TRUE(devstack.waitForStarted(5000));
    QByteArray output;
    const QByteArray announced = "devstack: browser practice system demo form on http://localhost:" +
                                 QByteArray::number(ports[3]) + "/";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            output += devstack.readAll();
            return output.contains(announced) && output.contains("devstack: hosted auth and tables on");
        },
        40s))
        << output.toStdString();

    const QString address = QStringLiteral("localhost:%1").arg(ports[3]);
    test::ScopedTab tab(*harness, QUrl(QStringLiteral("http://") + address + QStringLiteral("/")));
    ASSERT_TRUE(tab.isOpen());
    port = harness->port();
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), address));
    open(categories({"reason"}));
    ASSERT_TRUE(page->isConnected()) << page->errorText().toStdString();
    CdpClientOptions readerOptions;
    readerOptions.port = harness->port();
    const std::shared_ptr<CdpClient> reader = CdpClient::create(readerOptions);
    ASSERT_TRUE(test::await(reader->connectToTab(address)));
    ASSERT_TRUE(test::waitForPage(*reader));
    ASSERT_TRUE(test::waitUntil([&] {
        test::await(page->scrapeFields());
        return !page->scrapedFields().isEmpty();
    }));
    // Every field the preset maps is on the form: those of a further tab once that tab is shown.
    const BrowserEmrConfig preset = libreOsteoPreset();
    const auto present = [&](const QString& selector) {
        const CdpResult found = test::await(reader->evaluate(
            QStringLiteral("document.querySelector(%1) ? 'found' : 'missing'")
                .arg(QString::fromUtf8(json::write(json::Value(selector)).value()))));
        return found.has_value() && json::textOf(*found) == QStringLiteral("found");
    };
    QStringList later;
    for (const CdpTabStep& step : preset.additionalTabSteps.value_or(QList<CdpTabStep>{}))
        later << step.fieldKeys;
    QStringList first = preset.patientNameSelectors;
    for (const auto& [key, selector] : preset.fieldMappings)
        if (!later.contains(key))
            first << selector;
    ASSERT_GT(first.size(), 2);
    for (const QString& selector : first)
        EXPECT_TRUE(present(selector)) << selector.toStdString();
    for (const CdpTabStep& step : preset.additionalTabSteps.value_or(QList<CdpTabStep>{})) {
        ASSERT_TRUE(step.tabClickSelector.startsWith(QStringLiteral("text:")));
        const QString label = step.tabClickSelector.mid(5);
        ASSERT_TRUE(test::await(reader->evaluate(
            QStringLiteral("(function () { Array.from(document.querySelectorAll('a')).find(function (a) { "
                           "return a.textContent.trim() === %1; }).click(); return 'clicked'; })()")
                .arg(QString::fromUtf8(json::write(json::Value(label)).value())))));
        for (const QString& key : step.fieldKeys) {
            const auto mapped = std::find_if(preset.fieldMappings.begin(), preset.fieldMappings.end(),
                                             [&](const auto& entry) { return entry.first == key; });
            ASSERT_NE(mapped, preset.fieldMappings.end()) << key.toStdString();
            EXPECT_TRUE(test::waitUntil([&] { return present(mapped->second); })) << mapped->second.toStdString();
        }
    }
}

}  // namespace
}  // namespace nuvra
