/*
 * Starts the dictation services against a fake desktop portal on a private session bus and checks
 * when a stored setting leads to a shortcut bind. A test brings up the fake, sets the preference
 * it needs and calls startDictationServices, then reads the outcome from two sides: the portal
 * service's state and the report lines of the fake.
 */
#include "dictation/dictation_startup.h"
#include "dictation/fake_portal_process.h"
#include "dictation/linux_dictation_service.h"
#include "dictation/speech_to_cursor_service.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Answers no for any program name, so the outcome does not depend on what the test machine has
// installed.
QCoro::Task<bool> notInstalled(QString)
{
    co_return false;
}

class DictationStartupIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so portal is not dereferenced while
        // still null.
        ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
        Preferences::setInstance(preferences);
        LinuxDictationOptions options;
        options.busAddress = bus.address();
        options.isCommandAvailable = [](QString program) { return notInstalled(program); };
        portal = std::make_unique<LinuxDictationService>(options);
    }
    void TearDown() override
    {
        // The services were given a raw pointer to portal, so they are disposed while it still
        // exists.
        disposeDictationServices();
        Preferences::setInstance(nullptr);
    }

    // Members are destroyed in reverse order, so the bus outlives the service that uses it.
    test::PrivateSessionBus bus;
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<LinuxDictationService> portal;
};

TEST_F(DictationStartupIntegrationTest, DictationTurnedOnForTheDesktopIsBoundAgainAfterARestart)
{
    FakePortal fake(bus, {});
    ASSERT_TRUE(fake.ready);
    preferences->setBool("linux_stc_enabled", true);
    DictationStartupOptions options;
    options.portal = portal.get();
    startDictationServices(options);
    ASSERT_NE(SpeechToCursorService::instance(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return portal->state().shortcutBound; }));
    EXPECT_EQ(fake.matching("dialog BindShortcuts").size(), 1);
    // Capturing starts after the bind, so the awaited line must come from the activation.
    LogCapture logs;
    ASSERT_TRUE(fake.command("activate"));
    ASSERT_TRUE(waitUntil([&] { return logs.contains("[SpeechToCursor] _onHotkeyDown: mode="); }));
}

TEST_F(DictationStartupIntegrationTest, TheRebindWaitsForTheFirstFrame)
{
    FakePortal fake(bus, {});
    ASSERT_TRUE(fake.ready);
    preferences->setBool("linux_stc_enabled", true);
    std::vector<std::function<void()>> waiting;
    DictationStartupOptions options;
    options.portal = portal.get();
    options.afterFirstFrame = [&waiting](std::function<void()> work) { waiting.push_back(std::move(work)); };
    startDictationServices(options);
    // An absence cannot be waited for, so the event loop runs for a while to let a premature bind
    // show itself.
    test::spinFor(200ms);
    EXPECT_FALSE(portal->state().shortcutBound);
    EXPECT_FALSE(fake.has("dialog BindShortcuts")) << "no desktop dialog before the window is drawn";
    ASSERT_EQ(waiting.size(), 1u);
    // Running the stored callback by hand plays the first frame.
    waiting.front()();
    ASSERT_TRUE(waitUntil([&] { return portal->state().shortcutBound; }));
    EXPECT_EQ(fake.matching("dialog BindShortcuts").size(), 1);
}

TEST_F(DictationStartupIntegrationTest, NotTurnedOnMeansNoDialogAtStart)
{
    FakePortal fake(bus, {});
    ASSERT_TRUE(fake.ready);
    DictationStartupOptions options;
    options.portal = portal.get();
    startDictationServices(options);
    test::spinFor(200ms);
    EXPECT_FALSE(portal->state().shortcutBound);
    EXPECT_FALSE(fake.has("dialog BindShortcuts"));
}

}  // namespace
}  // namespace nuvra
