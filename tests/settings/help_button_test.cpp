/*
 * Checks what a user sees after asking for the help centre, and what copying a number to the
 * clipboard shows. The help tests put a button on a small page and let it open the address through
 * a launcher set by the test or through the process-wide UrlOpener, which one test points at a
 * shell script. A failed opening must leave a snack bar with the address, a successful one
 * nothing. The usage event goes to a local fake backend, so the session source and the events
 * service are replaced for the length of a test.
 */
#include "settings/help_button.h"

#include "fakes/fake_backend.h"
#include "platform/auth_session.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/url_opener.h"
#include "settings/product_links.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "patients/usage_events_service.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>


namespace nuvra {
namespace {

// Stands in for a signed-in user whose session never runs out of answers: a refresh hands back the
// same token, and the dereference in it is valid because currentSession always returns a value.
class SignedIn final : public AuthSessionSource {
public:
    std::optional<AuthSession> currentSession() const override
    {
        return AuthSession{.accessToken = QStringLiteral("tok-help"), .refreshToken = {}, .userId = QStringLiteral("u1"),
                           .expiresAt = {}};
    }
    QCoro::Task<std::expected<AuthSession, QString>> refreshSession() override { co_return *currentSession(); }
};

class HelpButtonIntegrationTest : public ::testing::Test {
protected:
    // The backend listens before the events service is set up, and the service is in place before
    // the button exists. The base URL is a callback, so it is read from the backend when it is
    // asked for. EXPECT is used because gtest's fatal assertions cannot be used in a constructor.
    HelpButtonIntegrationTest()
    {
        EXPECT_TRUE(backend.listen());
        AuthSessionSource::setInstance(std::make_shared<SignedIn>());
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(BackendServiceOptions{
            .baseUrl = [this] { return backend.httpBase().toString(); }, .http = &http}));
        page.resize(640, 480);
        auto* layout = new QVBoxLayout(&page);
        button = new HelpButton(HelpMode::patientList, QColor(Qt::white), true, &page);
        layout->addWidget(button);
        page.show();
    }
    // The events service holds a pointer to http and a callback into this fixture, so the global
    // reference is dropped here, before the members are destroyed.
    ~HelpButtonIntegrationTest() override
    {
        UsageEventsService::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
    }

    // Gives a null string when there is no messenger or no bar on show; QString treats null and
    // empty as equal, so tests can compare with QString() or use isEmpty().
    QString snackText() const
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(&page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }

    fakes::FakeBackend backend;
    HttpClient http;
    // Declared after backend and http, so the page and the button it owns are destroyed before
    // them.
    QWidget page;
    HelpButton* button = nullptr;
};

TEST_F(HelpButtonIntegrationTest, WithoutABrowserTheAddressStaysOnScreenForEightSecondsAndTheEventIsSent)
{
    QList<QUrl> launched;
    // Returning false reports that nothing could open the address, which is the case that must
    // produce the message.
    button->setLauncher([&](QUrl url) -> QCoro::Task<bool> {
        launched << url;
        co_return false;
    });
    bool handled = false;
    // The click returns before the coroutine behind it has to be finished; this signal marks the
    // point where the outcome can be checked.
    QObject::connect(button, &HelpButton::helpCenterHandled, button, [&] { handled = true; });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return handled; }));
    ASSERT_EQ(launched, QList<QUrl>{QUrl(product::helpCentreUrl())});

    SnackBarMessenger* messenger = SnackBarMessenger::of(&page);
    ASSERT_NE(messenger, nullptr);
    ASSERT_NE(messenger->current(), nullptr);
    EXPECT_EQ(messenger->current()->bar().duration, std::chrono::milliseconds(8000));
    EXPECT_EQ(snackText(), AppTranslator::of(&page).translateWith("help.openFailed",
                                                                  {{QStringLiteral("url"), product::helpCentreUrl()}}));
    EXPECT_TRUE(snackText().contains(product::helpCentreUrl()));
    // The address can be selected and copied by hand.
    bool selectable = false;
    // The bar may hold several labels, so the flag is read from the one whose text is the message.
    for (QLabel* label : messenger->current()->findChildren<QLabel*>()) {
        if (label->text() == snackText()) {
            selectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
        }
    }
    EXPECT_TRUE(selectable);

    // The event travels separately from the message, so its arrival is awaited on its own.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/events")) == 1; }));
    EXPECT_EQ(backend.requests(QStringLiteral("/events")).front().body,
              R"({"event_type":"help_opened","mode":"patient_list"})");
}

TEST_F(HelpButtonIntegrationTest, ABrowserThatEndsWithAnErrorIsToldAndOneThatRunsOnIsNot)
{
    // The desktop's opener, as xdg-open behaves when the browser behind it refuses to run (Chromium
    // as root without --no-sandbox), opens the page, or keeps running with it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString opener = dir.filePath(QStringLiteral("xdg-open"));
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // arg() fills in each %1 with the directory and leaves the %s of printf alone. A run
        // appends its argument count and first argument to calls, then acts on the word in the
        // mode file: fail exits with 1, stay sleeps 0.3 s and then writes ended, and open matches
        // no case and exits with 0 at once.
        script.write(
            QStringLiteral(
                "#!/bin/sh\n"
                "printf '%s|%s\\n' \"$#\" \"$1\" >> '%1/calls'\n"
                "case \"$(cat '%1/mode')\" in\n"
                "fail) echo 'Running as root without --no-sandbox is not supported.' >&2; exit 1 ;;\n"
                "stay) sleep 0.3; echo done > '%1/ended' ;;\n"
                "esac\n"
                "exit 0\n")
                .arg(dir.path())
                .toUtf8());
        script.close();
        ASSERT_TRUE(
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // The grace is how long the opener is watched. In the stay row 100 ms run out while the script
    // still sleeps its 300 ms, and an opener that is still running counts as success; the 20 s of
    // the other rows leave ample time to see the exit code.
    const struct {
        const char* mode;
        std::chrono::milliseconds grace;
        bool told;
    } rows[] = {{"fail", std::chrono::seconds(20), true},
                {"open", std::chrono::seconds(20), false},
                {"stay", std::chrono::milliseconds(100), false}};
    LogCapture logs;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        QFile mode(dir.filePath(QStringLiteral("mode")));
        ASSERT_TRUE(mode.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mode.write(row.mode);
        mode.close();
        // No launcher is set on the button in this test, so openHelpCenter goes through this
        // instance. The mode file is written first because the script reads it when it starts.
        UrlOpener::setInstance(std::make_shared<DesktopUrlOpener>(DesktopOpenerOptions{opener, row.grace}));
        // Removes the bar left by the row before; otherwise the message of the fail row would
        // still be there when the open row expects none.
        hideCurrentSnackBar(&page);
        test::await(button->openHelpCenter());
        EXPECT_EQ(snackText(),
                  row.told ? AppTranslator::of(&page).translateWith(
                                 "help.openFailed", {{QStringLiteral("url"), product::helpCentreUrl()}})
                           : QString());
    }
    UrlOpener::setInstance(nullptr);
    EXPECT_TRUE(logs.contains(QStringLiteral("UrlOpener: the desktop's opener ended with exit code 1")));
    // The address travels as one argument, never through a shell line.
    const QString once = QStringLiteral("1|") + product::helpCentreUrl() + u'\n';
    const auto calls = [&] {
        QFile file(dir.filePath(QStringLiteral("calls")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The last opener may still be starting when its time is up.
    ASSERT_TRUE(test::waitUntil([&] { return calls().count(u'\n') == 3; })) << calls().toStdString();
    EXPECT_EQ(calls(), once + once + once);
    // The opener left running ends on its own, and nothing of it outlives the test.
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(dir.filePath(QStringLiteral("ended"))); }));
    // The ended file is written just before the script exits, so this leaves the process a moment
    // to finish before its directory is removed.
    test::spinFor(std::chrono::milliseconds(50));
}

TEST_F(HelpButtonIntegrationTest, AnOpenedHelpCentreShowsNothing)
{
    button->setLauncher([](QUrl) -> QCoro::Task<bool> { co_return true; });
    test::await(button->openHelpCenter());
    EXPECT_TRUE(snackText().isEmpty());
}

TEST_F(HelpButtonIntegrationTest, APageClosedWhileTheBrowserStartsGetsNoMessage)
{
    // A signal without QPrivateSignal: QCoro's wait on those binds a null reference (UBSan).
    QAction gate;
    bool launched = false;
    button->setLauncher([&](QUrl) -> QCoro::Task<bool> {
        launched = true;
        co_await qCoro(&gate, &QAction::triggered);
        co_return false;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // No wait is needed: the click runs the launcher straight through to its co_await, where it
    // stays until the gate is triggered.
    ASSERT_TRUE(launched);
    // Deletes the button while its opening is still pending. The page stays alive, so a message
    // shown after the failed launch would be found by snackText.
    delete button;
    button = nullptr;
    // Lets the launcher finish with false, the result that shows a message when the button still
    // exists.
    gate.trigger();
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(snackText().isEmpty());
}

TEST(CopyToClipboardUiTest, TheNumberIsCopiedExactlyAsDisplayed)
{
    QWidget page;
    page.resize(400, 300);
    page.show();
    const QString number = QStringLiteral("+49 30 123 45-6");
    copyToClipboardWithNotice(&page, number);
    // The blanks and the hyphen stay in the copied text; it is not reduced to digits.
    EXPECT_EQ(QApplication::clipboard()->text(), number);
    SnackBarMessenger* messenger = SnackBarMessenger::of(&page);
    ASSERT_TRUE(messenger && messenger->current());
    EXPECT_EQ(messenger->current()->messageText(),
              AppTranslator::of(&page).translate("common.copied") + QStringLiteral(": ") + number);
    EXPECT_EQ(messenger->current()->bar().duration, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace nuvra
