// The proposal dialog and its start-up loop, and the cloud backups dialog, over the tables fake.

#include "hosted_config_fixture.h"

#include "integration/config_backup_trigger.h"
#include "integration/config_dialogs.h"
#include "integration/automation_mode_preferences.h"

#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

QJsonObject qt(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

class ConfigDialogsUiTest : public test::HostedConfigFixture {
protected:
    void SetUp() override
    {
        HostedConfigFixture::SetUp();
        setConfigBackupTrigger([](const QString&) {});
        fake.addProcedure("resolve_config_proposal", [this](const QJsonObject& params, const QString&) {
            answers << params.value("p_id").toString() + "=" + params.value("p_status").toString();
            return fakes::FakeRpcAnswer{200, QJsonValue()};
        });
        home.resize(1000, 700);
        home.show();
    }
    void TearDown() override
    {
        setConfigBackupTrigger(nullptr);
        HostedConfigFixture::TearDown();
    }
    QJsonObject proposal(const QString& id, const char* document, const char* created, const char* mode = "api")
    {
        return QJsonObject{{"id", id}, {"user_id", userId}, {"device_id", QJsonValue()}, {"status", "pending"},
                           {"config_type", "api_integration"}, {"config_json", qt(document)},
                           {"note", "Vorschlag " + id}, {"created_at", created}, {"automation_mode", mode}};
    }
    ConfigProposalDialog* openDialog() const { return home.findChild<ConfigProposalDialog*>(); }

    QWidget home;
    QStringList answers;
};

TEST_F(ConfigDialogsUiTest, ProposalsOneAfterAnother)
{
    const char* good = R"({"apiIntegrationConfig":{"activeProvider":"duria"}})";
    fake.setRows("automation_config_proposals",
                 QJsonArray{proposal("p1", good, "2026-03-01T10:00:00Z"), proposal("p2", good, "2026-03-02T10:00:00Z"),
                            proposal("p3", R"({"fileTransferConfig":{}})", "2026-03-03T10:00:00Z"),
                            proposal("p4", good, "2026-03-04T10:00:00Z", "pdf")});
    bool done = false;
    [](QWidget* page, bool* finished) -> QCoro::Task<void> {
        co_await checkConfigProposalsAtStart(page, std::chrono::milliseconds(1));
        *finished = true;
    }(&home, &done);

    // Accept: applied, recorded, mode switched.
    ASSERT_TRUE(waitUntil([&] { return openDialog() != nullptr; }));
    EXPECT_FALSE(home.grab().isNull());
    QTest::mouseClick(openDialog()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, QStringList{"p1=applied"});
    EXPECT_EQ(AutomationModePreferences::load(), QStringLiteral("api"));

    // A click beside: nothing sent, the next one comes.
    ASSERT_TRUE(waitUntil([&] { return openDialog() && openDialog()->findChild<QLabel*>() && !openDialog()->isBusy()
                                      && openDialog()->windowTitle().size() > 0 && openDialog()->parentWidget(); }));
    QWidget* scrim = openDialog()->parentWidget();
    QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_TRUE(waitUntil([&] { return openDialog() && openDialog()->parentWidget() != scrim; }));
    EXPECT_EQ(answers.size(), 1);

    // A document without its section: the error shows, nothing is sent, decline then answers.
    QTest::mouseClick(openDialog()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return openDialog()->errorLabel()->isVisible(); }));
    EXPECT_EQ(openDialog()->errorLabel()->text(), QStringLiteral("Der Vorschlag konnte nicht übernommen werden. Ihre Konfiguration wurde nicht geändert."));
    EXPECT_EQ(answers.size(), 1);
    QTest::mouseClick(openDialog()->declineButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers.last(), QStringLiteral("p3=dismissed"));

    // An unknown mode: refused before the configuration is written.
    ASSERT_TRUE(preferences->remove("api_integration_configuration"));
    ASSERT_TRUE(waitUntil([&] { return openDialog() != nullptr && !openDialog()->errorLabel()->isVisible(); }));
    QTest::mouseClick(openDialog()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return openDialog()->errorLabel()->isVisible(); }));
    EXPECT_FALSE(preferences->contains("api_integration_configuration"));
    // The home page goes: the loop ends with the dialog.
    home.hide();
    openDialog()->reject();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(answers.size(), 2);
}

TEST_F(ConfigDialogsUiTest, BackupsDialogStates)
{
    const QString mine = DeviceIdentity::instance().deviceId();
    fake.setRows("automation_config_backups",
                 QJsonArray{QJsonObject{{"id", 1}, {"user_id", userId}, {"config_type", "file_transfer"}, {"device_id", mine},
                                        {"device_name", "Empfang"}, {"created_at", "2026-03-01T10:00:00Z"},
                                        {"config_json", qt(R"({"fileTransferConfig":{"format":"pegamed"}})")}},
                            QJsonObject{{"id", 2}, {"user_id", userId}, {"config_type", "file_transfer"}, {"device_id", "other"},
                                        {"created_at", "2026-03-02T10:00:00Z"}, {"config_json", qt(R"({})")}}});
    std::optional<std::optional<QString>> chosen;
    [](QWidget* page, std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
        *out = co_await restoreFromCloud(page, QStringLiteral("file_transfer"));
    }(&home, &chosen);
    ConfigBackupsDialog* dialog = home.findChild<ConfigBackupsDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->state(), QStringLiteral("loading"));
    ASSERT_TRUE(waitUntil([&] { return dialog->state() == "list"; }));
    ASSERT_EQ(dialog->list()->count(), 2);
    EXPECT_TRUE(dialog->list()->item(0)->text().startsWith(QStringLiteral("Unbekanntes Gerät\n")));
    EXPECT_TRUE(dialog->list()->item(1)->text().startsWith(QStringLiteral("Empfang  —  Dieses Gerät\n01.03.2026")));
    EXPECT_TRUE(dialog->list()->item(1)->text().endsWith(QStringLiteral("·  PegaMed")));
    EXPECT_FALSE(home.grab().isNull());
    QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, dialog->list()->visualItemRect(dialog->list()->item(1)).center());
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, QStringLiteral("1"));

    // No rows, a failing read, and a dialog closed while it loads.
    const auto openAndWait = [&](const char* expected) {
        chosen.reset();
        [](QWidget* page, std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
            *out = co_await restoreFromCloud(page, QStringLiteral("cdp"));
        }(&home, &chosen);
        ConfigBackupsDialog* opened = home.findChild<ConfigBackupsDialog*>();
        EXPECT_TRUE(waitUntil([&] { return opened->state() != "loading"; }));
        EXPECT_EQ(opened->state(), QString::fromLatin1(expected));
        opened->findChild<QPushButton*>("backupsCancel")->click();
        EXPECT_TRUE(waitUntil([&] { return chosen.has_value(); }));
        EXPECT_FALSE(*chosen);
    };
    openAndWait("empty");
    fake.addFault({"GET", QStringLiteral("/rest/v1/automation_config_backups"), 1, 0, 500, R"({"message":"down"})"});
    openAndWait("failed");
    fakes::SupabaseFault hold;
    hold.method = "GET";
    hold.pathPrefix = "/rest/v1/automation_config_backups";
    hold.hold = true;
    fake.addFault(hold);
    chosen.reset();
    [](QWidget* page, std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
        *out = co_await restoreFromCloud(page, QStringLiteral("cdp"));
    }(&home, &chosen);
    ASSERT_TRUE(waitUntil([&] { return fake.count("GET", "/rest/v1/automation_config_backups") >= 4; }));
    home.findChild<ConfigBackupsDialog*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    fake.releaseHeld();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(home.findChild<ConfigBackupsDialog*>(), nullptr);
}

}  // namespace
