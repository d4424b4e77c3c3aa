#include "dictation/keyboard_service.h"
#include "dictation/memory_hotkeys.h"

#include "dictation/hotkey_preferences.h"
#include "dictation/speech_to_cursor_service.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <gtest/gtest.h>

#include <memory>

namespace nuvra {
namespace {

class LogLines {
public:
    LogLines() : previous_(setLogSink([this](const QString& line) { lines << line; })) {}
    ~LogLines() { setLogSink(previous_); }
    QStringList lines;

private:
    LogSink previous_;
};

TEST(KeyboardServiceTest, StoppingRunsTheLiveOwnersReleaseOnceAndAlwaysLogs)
{
    KeyboardService& keyboard = KeyboardService::instance();
    LogLines log;
    int stopped = 0;
    {
        auto owner = std::make_unique<QObject>();
        keyboard.startMonitoring(owner.get(), [&stopped] { ++stopped; });
        EXPECT_TRUE(keyboard.isMonitoring());
        keyboard.stopMonitoring();
        keyboard.stopMonitoring();
        EXPECT_EQ(stopped, 1);
        EXPECT_FALSE(keyboard.isMonitoring());

        // A monitor whose owner let go by itself has nothing left to stop.
        keyboard.startMonitoring(owner.get(), [&stopped] { ++stopped; });
        keyboard.forget(owner.get());
        keyboard.stopMonitoring();
        EXPECT_EQ(stopped, 1);

        // Another owner's forget leaves the monitor in place.
        QObject other;
        keyboard.startMonitoring(owner.get(), [&stopped] { ++stopped; });
        keyboard.forget(&other);
        EXPECT_TRUE(keyboard.isMonitoring());
    }
    // The owner is gone: its release is never called into a destroyed object.
    EXPECT_FALSE(keyboard.isMonitoring());
    keyboard.stopMonitoring();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(log.lines.count(QStringLiteral("[KeyboardService] Stopped monitoring")), 4);
}

TEST(KeyboardServiceTest, StoppingTheMonitorReleasesTheDictationGrabUntilTheKeyIsInstalledAgain)
{
    InMemoryPreferences preferences;
    MemoryHotkeys hotkeys;
    SpeechToCursorOptions options;
    options.preferences = &preferences;
    options.hotkeys = &hotkeys;
    auto service = std::make_unique<SpeechToCursorService>(options);
    service->initialize();
    ASSERT_EQ(hotkeys.registered.size(), 1u);
    EXPECT_TRUE(KeyboardService::instance().isMonitoring());

    // What the capture dialog does first: the keys must reach it, not the grab.
    KeyboardService::instance().stopMonitoring();
    EXPECT_TRUE(hotkeys.registered.empty());

    // Cancel installs the kept key again, and it can be released again.
    ASSERT_TRUE(service->updateHotkey(HotkeyPreferences::loadStcHotkey(preferences)).has_value());
    EXPECT_EQ(hotkeys.registered.size(), 1u);
    EXPECT_TRUE(KeyboardService::instance().isMonitoring());
    service->suspendHotkey();
    EXPECT_TRUE(hotkeys.registered.empty());
    EXPECT_FALSE(KeyboardService::instance().isMonitoring());

    ASSERT_TRUE(service->updateHotkey(HotkeyPreferences::loadStcHotkey(preferences)).has_value());
    service.reset();
    EXPECT_FALSE(KeyboardService::instance().isMonitoring());
    KeyboardService::instance().stopMonitoring();
}

}  // namespace
}  // namespace nuvra
