/*
 * Drives a real DuriaConnectionSection widget, offscreen or on, against the fixture's fake Duria
 * and in-memory stores. The first test checks the static host and port rules without a widget; the
 * others open a section, type or click as a user would, and then look at both the fields and the
 * saved configuration. Control goes from the fields through saveAndConnect() to storage, sign-in
 * and topic loading, so the tests also count requests at the fake to see how far an attempt got.
 * Stores must be filled before open(), because the section loads its settings while opening.
 */
#include "pvs_api/duria_connection_section.h"

#include "integration/automation_mode_preferences.h"
#include "pvs_api/duria_test_fixture.h"
#include "ui/form_fields.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::test;

namespace {

// Has to equal the production GUID the application falls back to: no test stores one, yet the
// sign-in test and DuriaSystemSettings::current() are both compared with it.
const QString kProductionGuid = QStringLiteral("3B1D7C42-5A90-4F6E-8C13-D27A64E0B5F8");
const QString kTestGuid = QStringLiteral("C4A08F13-62EB-4B57-9D24-7E15A3C86F02");

TEST(DuriaConnectionSectionTest, HostAndPortChecks)
{
    // IPv6 addresses need brackets. The empty host passes because these checks judge format; an
    // address left empty is turned down later by saveAndConnect(), see BadAddressStoresNothing.
    for (const char* host : {"duria.praxis.local", "10.0.0.5", "[fe80::1]", "localhost", ""})
        EXPECT_FALSE(DuriaConnectionSection::hostError(QString::fromLatin1(host))) << host;
    // Path, user, query and fragment characters are refused because the host is pasted into a URL.
    // A colon outside brackets is refused too: "h:80" would smuggle in a second port, and
    // "fe80::1" could not be told from host and port.
    for (const char* host : {"duria/api", "user@duria", "duria?x", "duria#x", "duria praxis", "fe80::1", "[fe80::1", "[nohost]", "h:80"})
        EXPECT_TRUE(DuriaConnectionSection::hostError(QString::fromLatin1(host))) << host;
    // Both ends of the range 1 to 65535 are included, and an empty port is no format error either.
    for (const char* port : {"1", "52773", "65535", ""})
        EXPECT_FALSE(DuriaConnectionSection::portError(QString::fromLatin1(port))) << port;
    // 65536 is the first value too high. "+80" and "8o" show that a sign or a letter makes the
    // port invalid even when digits are present.
    for (const char* port : {"0", "65536", "99999", "+80", "8o"})
        EXPECT_TRUE(DuriaConnectionSection::portError(QString::fromLatin1(port))) << port;
}

class DuriaConnectionSectionUiTest : public DuriaFixture {
protected:
    void SetUp() override
    {
        // The base class must run first: it installs the stores and starts the fake's listener.
        DuriaFixture::SetUp();
        // The section signs in with the production GUID unless the test system is chosen, so the
        // fake is given the same id.
        duria.setApplicationId(kProductionGuid);
        // A and B are the targets of the default mapping. X is offered but stays unmapped, which
        // shows that loading topics does not map whatever it finds.
        duria.setTopics(QJsonArray{QJsonObject{{"id", "A"}, {"name", "Anamnese"}}, QJsonObject{{"id", "B"}, {"name", "Befund"}},
                                   QJsonObject{{"id", "X"}, {"name", "Sonstiges"}}});
    }

    // Shows a section and waits for its asynchronous load. The callbacks capture the fixture, so
    // the section must not outlive the test. EXPECT is used because ASSERT cannot appear in a
    // function that returns a value.
    std::unique_ptr<DuriaConnectionSection> open()
    {
        DuriaConnectionSectionOptions o;
        o.changed = [this] { ++changes; };
        o.afterSave = [this] { ++backups; };
        o.requestTimeout = std::chrono::seconds(5);
        o.categories = []() -> QCoro::Task<QList<CategoryConfiguration>> { co_return QList<CategoryConfiguration>{}; };
        auto section = std::make_unique<DuriaConnectionSection>(o);
        section->resize(700, 900);
        section->show();
        EXPECT_TRUE(waitUntil([&] { return !section->isLoading(); }));
        return section;
    }

    // Sends real key events, so the line edits react as they do to a user. The fields are cleared
    // first because keyClicks() inserts into the existing text; an empty argument therefore leaves
    // the field empty.
    void typeAddress(DuriaConnectionSection& section, const QString& host, const QString& port)
    {
        section.hostField()->clear();
        QTest::keyClicks(section.hostField(), host);
        section.portField()->clear();
        QTest::keyClicks(section.portField(), port);
    }

    int changes = 0;
    int backups = 0;
};

TEST_F(DuriaConnectionSectionUiTest, OpensWithTheDefaults)
{
    auto section = open();
    EXPECT_FALSE(section->useTestSystem());
    EXPECT_EQ(section->hostField()->text(), QStringLiteral("localhost"));
    EXPECT_EQ(section->portField()->text(), QStringLiteral("52773"));
    EXPECT_EQ(section->encodingChoice()->currentData().toString(), QStringLiteral("utf8_as_latin1"));
    EXPECT_EQ(section->userNameField()->text(), QString());
    EXPECT_TRUE(section->diagnosticsLine()->text().contains(QStringLiteral("Nicht bei Duria angemeldet")) ||
                !section->signedIn());
    // grab() renders the widget, so the paint and layout code runs as part of the test.
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(DuriaConnectionSectionUiTest, TestSystemIsRecognisedAndSwitchingBackRestores)
{
    DuriaConnectionSettings stored;
    stored.baseUrl = QStringLiteral("http://duria.praxis.local:6000/api/duria");
    // The address is an ordinary practice host, so it is the GUID that marks the test system.
    // Lower case checks that the comparison ignores case.
    stored.applicationId = kTestGuid.toLower();
    ASSERT_TRUE(ApiIntegrationConfiguration::save(ApiIntegrationConfiguration{ApiProvider::duria, std::nullopt, stored}));
    auto section = open();
    EXPECT_TRUE(section->useTestSystem());

    auto production = open();
    // Starts from the stored test system, moves to production and types an address that is never
    // saved.
    production->selectSystem(false);
    typeAddress(*production, QStringLiteral("duria.praxis.local"), QStringLiteral("6000"));
    // The argument names the button: true is the test system, false is production. Choosing the
    // test system swaps the address and permits insecure transport.
    QTest::mouseClick(production->systemButton(true), Qt::LeftButton);
    EXPECT_TRUE(production->useTestSystem());
    EXPECT_TRUE(production->allowInsecureTransport());
    EXPECT_EQ(production->hostField()->text(), QStringLiteral("duria-test.invalid"));  // until configured
    // The section has to remember the unsaved production address across the switch, and the
    // insecure transport permission must be withdrawn again.
    QTest::mouseClick(production->systemButton(false), Qt::LeftButton);
    EXPECT_EQ(production->hostField()->text(), QStringLiteral("duria.praxis.local"));
    EXPECT_EQ(production->portField()->text(), QStringLiteral("6000"));
    EXPECT_FALSE(production->allowInsecureTransport());

    // The test system's address and GUIDs are settings.
    ASSERT_TRUE(preferences->setString(QStringLiteral("duria_test_system_base_url"), QStringLiteral("http://192.168.7.7:52773/api/duria")));
    // current() picks up the new preference without a section being reopened.
    EXPECT_EQ(DuriaSystemSettings::current().testSystemBaseUrl, QStringLiteral("http://192.168.7.7:52773/api/duria"));
    EXPECT_EQ(DuriaSystemSettings::current().productionClientGuid, kProductionGuid);
}

TEST_F(DuriaConnectionSectionUiTest, BadAddressStoresNothing)
{
    auto section = open();
    // The error appears while typing, before any attempt to save.
    typeAddress(*section, QStringLiteral("fe80::1"), QStringLiteral("52773"));
    EXPECT_FALSE(section->fieldErrorLine()->isHidden());
    EXPECT_FALSE(section->fieldErrorLine()->text().isEmpty());
    await(section->saveAndConnect());
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    // A valid host does not make up for a port above 65535.
    typeAddress(*section, QStringLiteral("127.0.0.1"), QStringLiteral("70000"));
    await(section->saveAndConnect());
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    // Empty fields pass hostError() and portError(), so this covers the separate refusal of a
    // missing address.
    typeAddress(*section, QString(), QString());
    await(section->saveAndConnect());
    EXPECT_FALSE(ApiIntegrationConfiguration::load());
    // Refusal comes before any network traffic, not just before storage.
    EXPECT_TRUE(duria.allRequests().isEmpty());
    EXPECT_FALSE(section->grab().isNull());
}

TEST_F(DuriaConnectionSectionUiTest, SaveAndConnectSignsInAndLoadsTopicsAndPractitioners)
{
    auto section = open();
    // The fake's port is known only at run time, so it is read from the server.
    typeAddress(*section, QStringLiteral("127.0.0.1"), QString::number(duria.server().port()));
    QTest::keyClicks(section->userNameField(), QStringLiteral("praxis"));
    QTest::keyClicks(section->passwordField(), QStringLiteral("geheim"));
    section->saveButton()->click();
    // A click returns no task to await, so the test polls the saving flag instead.
    ASSERT_TRUE(waitUntil([&] { return !section->isSaving(); }));
    EXPECT_TRUE(section->signedIn());
    // The password leaves the field after sign-in; further down it is found in the secure store.
    EXPECT_EQ(section->passwordField()->text(), QString());
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("api"));
    const auto stored = ApiIntegrationConfiguration::load();
    ASSERT_TRUE(stored && stored->duria);
    EXPECT_EQ(stored->activeProvider, ApiProvider::duria);
    // Host and port are combined with a fixed scheme and path to give the stored base URL.
    EXPECT_EQ(stored->duria->baseUrl, QStringLiteral("http://127.0.0.1:%1/api/duria").arg(duria.server().port()));
    EXPECT_EQ(stored->duria->applicationId, kProductionGuid);
    // Default mapping, only for topics Duria offers.
    EXPECT_EQ(stored->duria->categoryTopicMap,
              (OrderedTextMap{{QStringLiteral("history"), QStringLiteral("A")}, {QStringLiteral("findings"), QStringLiteral("B")}}));
    // X is kept as available although no category points to it.
    EXPECT_EQ(stored->duria->availableTopics.size(), 3u);
    EXPECT_EQ(stored->duria->availablePractitioners,
              (OrderedTextMap{{QStringLiteral("11"), QStringLiteral("Dr. Eva Lind")}, {QStringLiteral("7"), QStringLiteral("7")}}));
    EXPECT_EQ(section->practitioners().size(), 2u);
    // Two practitioners plus one extra entry make three.
    EXPECT_EQ(section->practitionerChoice()->count(), 3);
    EXPECT_EQ(DuriaFixture::stored("duria_password"), QStringLiteral("geheim"));
    // A lower bound suffices for change notices, while the number of afterSave calls in this one
    // sign-in is fixed at three.
    EXPECT_GE(changes, 2);
    EXPECT_EQ(backups, 3);
    EXPECT_EQ(section->mappingVersion(), 1);
    EXPECT_FALSE(section->grab().isNull());

    // A second load leaves the user's mapping alone.
    ApiIntegrationConfiguration edited = *stored;
    // Replaces the mapping with a topic the fake does not offer and saves it past the section.
    // Loading again must neither restore the defaults nor drop the vanished topic.
    edited.duria->categoryTopicMap = {{QStringLiteral("diagnosis"), QStringLiteral("GONE")}};
    ASSERT_TRUE(ApiIntegrationConfiguration::save(edited));
    await(section->loadTopics());
    EXPECT_EQ(ApiIntegrationConfiguration::load()->duria->categoryTopicMap, edited.duria->categoryTopicMap);
}

TEST_F(DuriaConnectionSectionUiTest, FailedSignInStillSavesAndShowsTheError)
{
    auto section = open();
    typeAddress(*section, QStringLiteral("127.0.0.1"), QString::number(duria.server().port()));
    QTest::keyClicks(section->userNameField(), QStringLiteral("praxis"));
    // A distinctive wrong password, so that its appearance in the error text would be noticed
    // below.
    QTest::keyClicks(section->passwordField(), QStringLiteral("falsch-9x"));
    await(section->saveAndConnect());
    EXPECT_FALSE(section->signedIn());
    ASSERT_TRUE(section->diagnosticsError());
    EXPECT_TRUE(section->diagnosticsError()->startsWith(QStringLiteral("Duria login failed (401)")));
    EXPECT_FALSE(section->diagnosticsError()->contains(QStringLiteral("falsch-9x")));
    // Mode and provider are saved although the sign-in failed, so the user need not enter the
    // address again.
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("api"));
    EXPECT_EQ(ApiIntegrationConfiguration::load()->activeProvider, ApiProvider::duria);
    // Topics are not requested after a failed sign-in.
    EXPECT_TRUE(duria.requests(QStringLiteral("possible-topics")).isEmpty());
    EXPECT_FALSE(section->grab().isNull());
}

}  // namespace
