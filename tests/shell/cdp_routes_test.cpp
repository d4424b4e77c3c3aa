// The browser practice system's pages in the running app, against real headless Chromium: the
// configuration page connects, discovers, maps and saves; the test page sends its sample data.
#include "accounts/auth_service.h"
#include "cdp/cdp_client.h"
#include "cdp/cdp_configuration_page.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_test_page.h"
#include "cdp/chromium_harness.h"
#include "fakes/demo_practices.h"
#include "fakes/fake_supabase.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "shell/startup.h"
#include "demo_practice_app.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/route_table.h"
#include "conversation/conversation_page.h"
#include "patients/patient_name_cipher.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace nuvra;

namespace {

class CdpRoutesBrowserTest : public test::DemoPracticeApp {
protected:
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
        ASSERT_NO_FATAL_FAILURE(seedDemoPractices(QStringLiteral("Routes-")));
        ASSERT_TRUE(preferences->setString(QStringLiteral("automation_mode"), QStringLiteral("cdp")));
        ASSERT_TRUE(preferences->setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("fields.html"))));
        // The pages read the process-wide store, which start-up sets only when it opens the file itself.
        Preferences::setInstance(preferences);
        ASSERT_NO_FATAL_FAILURE(startSignedIn());
        CdpClientOptions client;
        client.port = harness->port();
        client.verifyDelay = 0ms;
        client.retryDelay = 0ms;
        setDefaultCdpClientOptions(client);
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("fields.html")));
        ASSERT_TRUE(tab->isOpen());
    }

    void TearDown() override
    {
        setDefaultCdpClientOptions({});
        stopApp();
        tab.reset();
        test::endPendingWork();
    }

    template <typename Page>
    Page* open(const QString& route)
    {
        EXPECT_TRUE(appNavigator()->pushNamed(route));
        return qobject_cast<Page*>(appNavigator()->currentPage());
    }

    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
};

TEST_F(CdpRoutesBrowserTest, ConfigureThenTestFromTheRunningApp)
{
    LogCapture capture;
    auto* configuration = open<CdpConfigurationPage>(QStringLiteral("/cdp/configuration"));
    ASSERT_NE(configuration, nullptr);
    QPointer<CdpConfigurationPage> alive(configuration);
    // The stored address connects by itself.
    ASSERT_TRUE(test::waitUntil([&] { return alive && alive->isConnected(); }))
        << capture.lines().filter(QRegularExpression(QStringLiteral("CDP|URL|Field"))).join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(test::waitUntil([&] {
        test::await(alive->scrapeFields());
        return !alive->scrapedFields().isEmpty();
    }));
    configuration->setMapping(QStringLiteral("transcript"), QStringLiteral("#textarea-empty"));
    configuration->save();
    EXPECT_TRUE(preferences->getString(QLatin1String(cdp_keys::fieldMappings))->contains(QStringLiteral(R"("transcript":"#textarea-empty")")));

    auto* testPage = open<CdpTestPage>(QStringLiteral("/cdp/test"));
    ASSERT_NE(testPage, nullptr);
    QPointer<CdpTestPage> shown(testPage);
    ASSERT_TRUE(test::waitUntil([&] { return shown && shown->isConnected(); }));
    ASSERT_TRUE(test::waitForPage(*testPage->client()));
    // The doctor confirms the sample data in the dialog.
    const QString write = AppTranslator::of(testPage).translate("cdp.testConfirm.write");
    QTimer confirmer;
    QObject::connect(&confirmer, &QTimer::timeout, [&write] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == write) {
                        button->click();
                    }
                }
            }
        }
    });
    confirmer.start(10);
    test::await(testPage->testSendAllFields());
    confirmer.stop();
    EXPECT_TRUE(testPage->resultText().value_or(QString()).contains(QStringLiteral("[OK] transcript: Sent and verified")))
        << testPage->resultText().value_or(testPage->errorText().value_or(QString())).toStdString();
    const CdpResult value = test::await(testPage->client()->evaluate(QStringLiteral("document.querySelector('#textarea-empty').value")));
    EXPECT_EQ(json::textOf(value.value()), QStringLiteral("transcript"));
}

TEST_F(CdpRoutesBrowserTest, TheConversationPagesSendFillsTheMappedField)
{
    ASSERT_TRUE(preferences->setString(QLatin1String(cdp_keys::fieldMappings), QStringLiteral(R"({"history":"#textarea-empty"})")));
    const QString stored = seedErika();
    ASSERT_FALSE(stored.isEmpty());
    // The practice system's form has loaded, as it has when a doctor sends.
    auto reader = CdpClient::create(defaultCdpClientOptions());
    ASSERT_TRUE(test::await(reader->connectToTab(server.address(QStringLiteral("fields.html")))));
    ASSERT_TRUE(test::waitForPage(*reader));
    ConversationPageArguments arguments;
    arguments.initialPatientId = QStringLiteral("41");
    arguments.initialPatientName = stored;
    ASSERT_TRUE(appNavigator()->pushNamed(kConversationRoute, QVariant::fromValue(arguments)));
    auto* page = qobject_cast<ConversationPage*>(appNavigator()->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return page->patientReady() && !page->isLoading(); }));
    ASSERT_FALSE(page->sendButton()->isHidden());
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return page->sendDialog() != nullptr; }, 15s));
    // The fixture names no patient: the doctor confirms the unchecked send.
    SendDocumentationDialog* dialog = page->sendDialog();
    ASSERT_NE(dialog->sendAnywayBox(), nullptr);
    dialog->sendAnywayBox()->setChecked(true);
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !appNavigator()->canPop(); }, 15s));
    const CdpResult value = test::await(reader->evaluate(QStringLiteral("document.querySelector('#textarea-empty').value")));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(json::textOf(*value), QStringLiteral("Halsschmerzen seit drei Tagen."));
    reader->disconnect();
}

}  // namespace
