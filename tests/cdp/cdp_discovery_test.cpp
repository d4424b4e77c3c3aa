#include "cdp/cdp_browser_sender.h"
#include "chromium_harness.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

QString text(const json::Object& field, const char* key)
{
    const json::Value* value = field.find(QLatin1String(key));
    return value ? json::textOf(*value) : QStringLiteral("<absent>");
}

TEST(CdpStableSelectorTest, PrefersModelPlaceholderEditorThenId)
{
    const struct {
        const char* ngModel;
        const char* placeholder;
        const char* editable;
        const char* selector;
        const char* stable;
    } cases[] = {
        {"model.reason_description", "", "", "div.tab-pane.active:nth-child(2) > textarea", R"(.tab-pane.active [ng-model="model.reason_description"])"},
        {"$parent.$data", "Reason", "", "div.tab-pane > form > input", R"(.tab-pane.active [placeholder="Reason"])"},
        {"$parent.$data", "", "", "div.tab-pane > form > input", ".tab-pane.active div.tab-pane > form > input"},
        {"", "", "patient.family_name", "html > body > span", R"([editable-text="patient.family_name"])"},
        {"", "", "", "#main > div > input", "#main > div > input"},
        {"", "", "", "html > body > div#x > input", "#x"},
        {"", "", "", R"(#form\:name)", R"(#form\:name)"},
        {"", "", "", R"(html > div > #\31 abc > input)", R"(#\31 abc)"},
        {"say \"hi\"\\", "", "", "html > input", R"([ng-model="say \"hi\"\\"])"},
    };
    for (const auto& c : cases) {
        const json::Object field{{QStringLiteral("ngModel"), c.ngModel},
                                 {QStringLiteral("placeholder"), c.placeholder},
                                 {QStringLiteral("editable"), c.editable},
                                 {QStringLiteral("selector"), c.selector}};
        EXPECT_EQ(buildStableSelector(field), QString::fromUtf8(c.stable)) << c.selector;
    }
    EXPECT_EQ(buildStableSelector(json::Object{}), QString());
}

TEST(CdpStableSelectorTest, CollidingRecordsKeepTheirStructuralPath)
{
    QList<json::Object> fields = {
        json::Object{{QStringLiteral("ngModel"), "row.dose"}, {QStringLiteral("selector"), "div.row:nth-child(1) > input"}},
        json::Object{{QStringLiteral("ngModel"), "row.dose"}, {QStringLiteral("selector"), "div.row:nth-child(2) > input"}},
        json::Object{{QStringLiteral("ngModel"), "model.x"}, {QStringLiteral("selector"), "html > input"}}};
    assignStableSelectors(fields);
    EXPECT_EQ(text(fields[0], "stableSelector"), QStringLiteral("div.row:nth-child(1) > input"));
    EXPECT_EQ(text(fields[1], "stableSelector"), QStringLiteral("div.row:nth-child(2) > input"));
    EXPECT_EQ(text(fields[2], "stableSelector"), QStringLiteral(R"([ng-model="model.x"])"));
}

class CdpDiscoveryBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
    }
    void TearDown() override
    {
        if (client) {
            client->disconnect();
        }
        tab.reset();
        test::endPendingWork();
    }
    QList<json::Object> discover(const QString& page)
    {
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(page));
        EXPECT_TRUE(tab->isOpen());
        client = CdpClient::create(CdpClientOptions{.port = harness->port()});
        EXPECT_TRUE(test::await(client->connectToTab(server.address(page))));
        EXPECT_TRUE(test::waitForPage(*client));
        auto fields = test::await(CdpBrowserSender::discoverFields(client, 0ms));
        EXPECT_TRUE(fields.has_value()) << (fields ? "" : fields.error().toStdString());
        return fields.value_or(QList<json::Object>{});
    }
    // The field whose structural or stable selector is this, and whether it is there.
    const json::Object* find(const QList<json::Object>& fields, const QString& selector)
    {
        for (const json::Object& field : fields) {
            if (text(field, "selector") == selector || text(field, "stableSelector") == selector) {
                return &field;
            }
        }
        return nullptr;
    }
    QString read(const QString& selector)
    {
        const auto values = test::await(client->getFields(json::Object{{QStringLiteral("v"), selector}}));
        return values ? values->value(QStringLiteral("v")).value_or(QStringLiteral("<missing>")) : QStringLiteral("<error>");
    }

    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
    std::shared_ptr<CdpClient> client;
};

TEST_F(CdpDiscoveryBrowserTest, ListsFieldsWithEscapedSelectorsThatFindThem)
{
    LogCapture capture;
    const QList<json::Object> fields = discover(QStringLiteral("discovery.html"));
    ASSERT_FALSE(fields.isEmpty());
    const json::Object* named = find(fields, QStringLiteral(R"(#form\:name)"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(text(*named, "nearbyLabel"), QStringLiteral("Name"));
    EXPECT_EQ(read(text(*named, "stableSelector")), QStringLiteral("Erika"));
    const json::Object* digit = find(fields, QStringLiteral(R"(#\31 abc)"));
    ASSERT_NE(digit, nullptr);
    EXPECT_EQ(text(*digit, "placeholder"), QStringLiteral("Erste"));
    EXPECT_NE(text(*digit, "nearbyLabel"), QStringLiteral("This heading is far too long to be taken as a label because it runs on and on past one hundred characters"));
    const json::Object* secret = find(fields, QStringLiteral("#secret"));
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(text(*secret, "value"), QString());
    EXPECT_EQ(text(*secret, "currentText"), QString());
    const json::Object* family = find(fields, QStringLiteral(R"([editable-text="patient.family_name"])"));
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(text(*family, "type"), QStringLiteral("CONTENTEDITABLE"));
    int notes = 0;
    for (const json::Object& field : fields) {
        if (text(field, "currentText") == QLatin1String("eins\nzwei & drei")) {
            ++notes;
        }
    }
    EXPECT_EQ(notes, 1);
    int editors = 0;
    int doses = 0;
    for (const json::Object& field : fields) {
        editors += text(field, "ngModel") == QLatin1String("$parent.$data") ? 1 : 0;
        if (text(field, "ngModel") == QLatin1String("row.dose")) {
            ++doses;
            EXPECT_EQ(text(field, "stableSelector"), text(field, "selector"));
        }
    }
    EXPECT_EQ(editors, 1);
    EXPECT_EQ(doses, 2);
    const json::Object* wide = nullptr;
    for (const json::Object& field : fields) {
        wide = text(field, "type") == QLatin1String("TEXTAREA") ? &field : wide;
    }
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(text(*wide, "selector"),
              QStringLiteral("html > body:nth-child(2) > main:nth-child(3) > section > div:nth-child(2) > div > textarea.wide.big"));
    EXPECT_EQ(text(*wide, "nearbyLabel"), QStringLiteral("Befund"));
    EXPECT_FALSE(capture.lines().join(QLatin1Char('\n')).contains(QStringLiteral("geheim-123")));
}

TEST_F(CdpDiscoveryBrowserTest, ActivePaneLimitsTheListAndPrefixesStableSelectors)
{
    // The examination pane's nine fields; the history pane is not shown.
    const QList<json::Object> fields = discover(QStringLiteral("libreosteo.html"));
    ASSERT_EQ(fields.size(), 9);
    const json::Object* reason = find(fields, QStringLiteral(R"(.tab-pane.active [ng-model="model.reason_description"])"));
    ASSERT_NE(reason, nullptr);
    for (const json::Object& field : fields) {
        EXPECT_FALSE(text(field, "ngModel").startsWith(QLatin1String("patient.surgical"))) << text(field, "ngModel").toStdString();
    }
}

TEST_F(CdpDiscoveryBrowserTest, DisconnectedClientFails)
{
    auto fresh = CdpClient::create();
    EXPECT_EQ(test::await(CdpBrowserSender::discoverFields(fresh, 0ms)).error(), QStringLiteral("Not connected to any tab. Connect first."));
}

}  // namespace
}  // namespace nuvra
