/*
 * Tests the page for trying out the browser connection: its summary text, its refusals, and
 * sending, reading and clicking in a live Chromium tab. CdpTestPageUiTest builds the page over
 * in-memory preferences and normally replaces the confirmation dialog with a recorder.
 * CdpTestPageBrowserTest adds the shared browser, a fixture server and a tab, and stores the
 * mappings the page will load. A browser test opens the page, waits until the tab has loaded,
 * starts an action and then checks both the page's report and the document itself. Preferences and
 * flags that open() reads must be set before it is called.
 */
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_test_page.h"
#include "chromium_harness.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

TEST(CdpTestSummaryTest, ShowsOptionalLinesOnlyWithCounts)
{
    CdpTestSendReport report;
    report.verified = 1;
    report.skipped = 2;
    report.details = {QStringLiteral("[OK] history: Sent and verified")};
    // The first value is longer than the preview allows: of its 60 characters, 50 are shown,
    // followed by "...". The short one stays whole.
    report.preview = {{QStringLiteral("history"), QString(60, QLatin1Char('x'))}, {QStringLiteral("icd"), QStringLiteral("G44.2")}};
    EXPECT_EQ(cdpTestSummary(report), QStringLiteral("Field Operation Summary:\nVerified: 1 fields\nSkipped: 2 unconfigured fields\n"
                                                     "Patient name fields excluded for safety\n\nDetailed Results:\n"
                                                     "[OK] history: Sent and verified\n\nData Preview:\n  history: ") +
                                           QString(50, QLatin1Char('x')) + QStringLiteral("...\n  icd: G44.2"));
    // Lines for unverified and failed fields were absent while their counts were zero; now they
    // must appear between the verified and the skipped line.
    report.unverified = 1;
    report.failed = 3;
    EXPECT_TRUE(cdpTestSummary(report).contains(
        QStringLiteral("Verified: 1 fields\nUnverified: 1 fields (sent but couldn't confirm)\nFailed: 3 fields\nSkipped")));
}

class CdpTestPageUiTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The page goes first, while its tab still exists, and the shared client it registered is
        // cleared so that nothing carries over to the next test. Work still queued is run last,
        // when the page can no longer start more.
        page.reset();
        setSharedCdpClient(nullptr);
        tab.reset();
        test::endPendingWork();
    }
    CdpTestPage& open(quint16 port)
    {
        CdpTestPageOptions options;
        options.preferences = &preferences;
        options.client.port = port;
        options.client.verifyDelay = 0ms;
        options.client.retryDelay = 0ms;
        options.connectDelay = 0ms;
        // Read once, when the page is built: a test that wants the real dialog sets
        // ownConfirmation before open(). The recorder reads accept at each question, and notes a
        // missing patient name as "-".
        if (!ownConfirmation) {
            options.confirm = [this](QWidget*, QString address, std::optional<QString> patient) -> QCoro::Task<bool> {
                asked.append(address + QStringLiteral(" | ") + patient.value_or(QStringLiteral("-")));
                co_return accept;
            };
        }
        page = std::make_unique<CdpTestPage>(options);
        // Loading the settings includes the attempt to connect, so a test can check isConnected()
        // or errorText() directly after open().
        test::await(page->loadCdpSettings());
        return *page;
    }
    // Reads the widget itself, so a test can tell what the user sees from what resultText() holds.
    QString shown() const { return page->findChild<QPlainTextEdit*>(QStringLiteral("cdpTestResults"))->toPlainText(); }
    QString text(TextKey key) const { return AppTranslator::of(page.get()).translate(key); }

    // Declared before the page, which keeps a pointer to it, and so destroyed after it.
    InMemoryPreferences preferences;
    std::unique_ptr<CdpTestPage> page;
    std::unique_ptr<test::ScopedTab> tab;
    QStringList asked;
    bool accept = true;
    bool ownConfirmation = false;
};

TEST_F(CdpTestPageUiTest, RefusesWithoutAddressOrConnection)
{
    // An empty address stops the page before it tries to connect, so the closed port plays no part
    // in the first message. The later action reports the missing connection instead.
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), QString()));
    open(fakes::closedPort());
    EXPECT_EQ(page->errorText(), text("automation.browser.noUrlConfigured"));
    EXPECT_EQ(sharedCdpClient(), page->client());
    test::await(page->testReadPatientName());
    EXPECT_EQ(page->errorText(), text("automation.browser.pleaseConnectFirst"));
    EXPECT_EQ(shown(), text("automation.browser.pleaseConnectFirst"));
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("cdpTestSend"))->isEnabled());
    EXPECT_FALSE(page->offersEmailTest());
    EXPECT_FALSE(page->grab().isNull());
}

class CdpTestPageBrowserTest : public CdpTestPageUiTest {
protected:
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("fields.html")));
        ASSERT_TRUE(tab->isOpen());
        ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("fields.html"))));
        // One mapping for each outcome: "findings" has no selector and is skipped, "ultrasound"
        // points at nothing and fails, and the patient's name is left out of sending. "history"
        // and "diagnosis" share one text area, and both are expected to be verified.
        ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::fieldMappings),
                                          QStringLiteral(R"({"patientName":"#input-filled","history":"#textarea-empty","findings":"",)"
                                                         R"("reason2":"#ce-empty","diagnosis":"#textarea-empty","ultrasound":"#nowhere"})")));
        ASSERT_TRUE(preferences.setStringList(QLatin1String(cdp_keys::patientNameSelectors), {QStringLiteral("#input-filled")}));
    }
    QString js(const QString& expression)
    {
        // Runs in the page's own tab through its client. A failed evaluation gives an empty
        // string, just as an empty field does.
        const CdpResult result = test::await(page->client()->evaluate(expression));
        return result ? json::textOf(*result) : QString();
    }

    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
};

TEST_F(CdpTestPageBrowserTest, SendsSampleDataAndReportsEveryField)
{
    open(harness->port());
    ASSERT_TRUE(page->isConnected()) << page->errorText().value_or(QString()).toStdString();
    // Connecting does not mean the document is there yet; without this wait the scripts could run
    // on a blank page.
    ASSERT_TRUE(test::waitForPage(*page->client()));
    test::await(page->testSendAllFields());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].endsWith(QStringLiteral("/fields.html | Alt"))) << asked[0].toStdString();
    // Of the six mappings, three are verified, one fails and one is skipped; the patient's name
    // accounts for the sixth and appears in no count.
    EXPECT_EQ(page->resultText().value_or(QString()),
              QStringLiteral("Field Operation Summary:\nVerified: 3 fields\nFailed: 1 fields\nSkipped: 1 unconfigured fields\n"
                             "Patient name fields excluded for safety\n\nDetailed Results:\n"
                             "[OK] history: Sent and verified\n[OK] reason2: Sent and verified\n[OK] diagnosis: Sent and verified\n"
                             "[FAIL] ultrasound: Failed (NOT FOUND)\n\nData Preview:\n"
                             "  history: Tension-type headache (G44.2)\n  reason2: reason2\n  ultrasound: Not indicated"));
    // The name field is mapped but must keep its value, since writing to it would put text over
    // the patient's identity.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#input-filled').value")), QStringLiteral("Alt"));
    EXPECT_EQ(shown(), page->resultText().value_or(QString()));

    test::await(page->testReadPatientName());
    EXPECT_EQ(page->resultText().value_or(QString()), QStringLiteral("Alt"));
    test::await(page->testClickSubmit());
    EXPECT_EQ(page->resultText().value_or(QString()),
              text("automation.browser.successfullyClicked") + QStringLiteral(R"(: button[type="submit"])"));
    EXPECT_EQ(js(QStringLiteral("String(window.xSubmits)")), QStringLiteral("1"));
}

TEST_F(CdpTestPageBrowserTest, DeclinedConfirmationWritesNothing)
{
    // Sending and clicking each ask once, which makes the two entries in asked.
    accept = false;
    open(harness->port());
    ASSERT_TRUE(page->isConnected());
    ASSERT_TRUE(test::waitForPage(*page->client()));
    test::await(page->testSendAllFields());
    test::await(page->testClickSubmit());
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#textarea-empty').value")), QString());
    // typeof yields the text "undefined" when no submit was counted, which differs from the empty
    // string of a failed evaluation.
    EXPECT_EQ(js(QStringLiteral("typeof window.xSubmits")), QStringLiteral("undefined"));
    EXPECT_FALSE(page->isBusy());
}

TEST_F(CdpTestPageBrowserTest, ItsOwnConfirmationNamesTabAndPatientAndEnterCancels)
{
    ownConfirmation = true;
    open(harness->port());
    ASSERT_TRUE(page->isConnected());
    ASSERT_TRUE(test::waitForPage(*page->client()));
    // The dialog is not reachable through the page's interface, so it is looked up among the
    // application's top-level windows.
    const auto visibleBox = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        }
        return static_cast<QMessageBox*>(nullptr);
    };
    // Cancelling has to come first: it expects an empty text area, which the write in the second
    // round fills.
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "written" : "cancelled");
        // Not awaited here: the action pauses at the dialog, and the test must answer it before
        // the task can finish.
        auto sending = page->testSendAllFields();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (box = visibleBox()) != nullptr; }));
        // With plain text, markup in an address or a name is shown as it stands.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_TRUE(box->text().contains(QStringLiteral("/fields.html"))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(
            AppTranslator::of(page.get()).translateWith("cdp.testConfirm.patient", {{"name", QStringLiteral("Alt")}})))
            << box->text().toStdString();
        ASSERT_NE(box->defaultButton(), nullptr);
        // Return presses the default button, so this check and the key press below together prove
        // that Enter cancels.
        EXPECT_EQ(box->defaultButton()->text(), text("common.cancel"));
        if (write) {
            QPushButton* confirm = nullptr;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == text("cdp.testConfirm.write"))
                    confirm = qobject_cast<QPushButton*>(button);
            ASSERT_NE(confirm, nullptr);
            QTest::mouseClick(confirm, Qt::LeftButton);
        } else {
            QTest::keyClick(box, Qt::Key_Return);
        }
        test::await(std::move(sending));
        EXPECT_EQ(js(QStringLiteral("document.querySelector('#textarea-empty').value")).isEmpty(), !write);
        EXPECT_EQ(js(QStringLiteral("document.querySelector('#input-filled').value")), QStringLiteral("Alt"));
    }
}

TEST_F(CdpTestPageBrowserTest, ClosingThePageDisconnectsItsClient)
{
    open(harness->port());
    ASSERT_TRUE(page->isConnected());
    // A second owner keeps the client alive, so its state can still be asked after the page is
    // gone.
    const std::shared_ptr<CdpClient> client = page->client();
    page.reset();
    EXPECT_FALSE(client->isConnected());
}

}  // namespace
}  // namespace nuvra
