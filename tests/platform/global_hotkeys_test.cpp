/*
 * Tests global hotkeys against a private Xvfb server with real key events and real grabs. One
 * connection belongs to the hotkeys under test; further X clients type through the XTest extension
 * or compete for the same grabs. Each press or release signal becomes a line of text with the
 * registration's id, and the tests compare that log. The server has to run before a client
 * connects and has to outlive them, which fixes the order of set-up and tear-down. The last test
 * needs no server and covers sessions without hotkeys.
 */
#include "platform/global_hotkeys.h"

#include "support/test_support.h"
#include "support/xvfb_server.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// X keycodes stand for keys, not characters. The same numbers go into the simulated typing and
// into the registered combinations, so the two agree whatever layout is loaded.
constexpr int kControlL = 37;
constexpr int kAltL = 64;
constexpr int kNumLock = 77;
constexpr int kD = 40;
constexpr int kF = 41;

// A second X client: types like the user, or holds a grab of its own.
class XClient {
public:
    // Key grabs belong to a connection, so each XClient competes with the hotkeys as a separate
    // program would.
    explicit XClient(const QString& display) : connection_(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XClient() { xcb_disconnect(connection_); }

    // The type is XCB_KEY_PRESS or XCB_KEY_RELEASE. A key pressed here stays down on the server
    // until its release is sent.
    void key(quint8 type, int keycode)
    {
        xcb_test_fake_input(connection_, type, static_cast<xcb_keycode_t>(keycode), XCB_CURRENT_TIME, root_, 0, 0, 0);
        sync();
    }
    // Modifiers go down before the key and up after it, so both the press and the release of the
    // key happen with the modifiers held.
    void tap(std::initializer_list<int> modifiers, int keycode)
    {
        for (int m : modifiers)
            key(XCB_KEY_PRESS, m);
        key(XCB_KEY_PRESS, keycode);
        key(XCB_KEY_RELEASE, keycode);
        for (int m : modifiers)
            key(XCB_KEY_RELEASE, m);
    }
    bool grab(quint16 modifiers, int keycode)
    {
        // The checked request lets xcb_request_check wait for the server's verdict. A combination
        // already grabbed by another client comes back as an error, hence false.
        auto cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, static_cast<xcb_keycode_t>(keycode),
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        auto* error = xcb_request_check(connection_, cookie);
        std::free(error);
        return error == nullptr;
    }

private:
    // A request with a reply flushes the queue, and since the server handles a connection's
    // requests in order, the reply means the fake input before it has been processed.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

struct Events {
    explicit Events(GlobalHotkeys& hotkeys)
    {
        // The lambdas keep a pointer to this object, so it must stay at its address while the
        // hotkeys can emit; the fixture holds it on the heap.
        QObject::connect(&hotkeys, &GlobalHotkeys::pressed, [this](GlobalHotkeys::Id id) { log << QStringLiteral("down %1").arg(id); });
        QObject::connect(&hotkeys, &GlobalHotkeys::released, [this](GlobalHotkeys::Id id) { log << QStringLiteral("up %1").arg(id); });
    }
    QStringList log;
};

class X11GlobalHotkeysIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.isRunning()) << server_.error().toStdString();
        hotkeys_ = X11GlobalHotkeys::open(server_.display().toLatin1());
        ASSERT_TRUE(hotkeys_);
        events_ = std::make_unique<Events>(*hotkeys_);
        user_ = std::make_unique<XClient>(server_.display());
    }
    void TearDown() override
    {
        // The user's client first: the grabs end with the hotkeys' connection, the server last.
        user_.reset();
        events_.reset();
        hotkeys_.reset();
    }

    // Control and Alt with the other modifiers left at their defaults. On the X side this is the
    // mask Control plus Mod1 used in the grabs below.
    static GlobalHotkeyCombination controlAlt(int keycode)
    {
        GlobalHotkeyCombination c;
        c.keycode = keycode;
        c.control = true;
        c.alt = true;
        return c;
    }

    // Declared first, so it is destroyed last, even when SetUp stops halfway.
    test::XvfbServer server_;
    std::unique_ptr<X11GlobalHotkeys> hotkeys_;
    std::unique_ptr<Events> events_;
    std::unique_ptr<XClient> user_;
};

TEST_F(X11GlobalHotkeysIntegrationTest, DownAndUpOnlyForTheExactCombinationAlsoWithNumLock)
{
    // With detectable auto-repeat the server sends repeated presses without releases in between,
    // so a release means the key really went up.
    EXPECT_TRUE(hotkeys_->detectableAutoRepeat());
    const auto id = hotkeys_->registerHotkey(controlAlt(kD));
    ASSERT_TRUE(id);
    user_->tap({kControlL, kAltL}, kD);
    ASSERT_TRUE(waitUntil([&] { return events_->log.size() == 2; }));
    EXPECT_EQ(events_->log, (QStringList{QStringLiteral("down %1").arg(*id), QStringLiteral("up %1").arg(*id)}));

    // Other modifiers, or none, are not the hotkey.
    events_->log.clear();
    user_->tap({kControlL}, kD);
    user_->tap({}, kD);
    // Absence cannot be waited for, so the events get a fixed time in which they would have
    // arrived.
    test::spinFor(100ms);
    EXPECT_TRUE(events_->log.isEmpty());

    // With Num Lock on.
    user_->tap({}, kNumLock);
    // Num Lock adds a bit to the modifier state, and an X grab matches that state exactly. A grab
    // for Control and Alt alone would miss this tap.
    user_->tap({kControlL, kAltL}, kD);
    ASSERT_TRUE(waitUntil([&] { return events_->log.size() == 2; }));
    user_->tap({}, kNumLock);
}

TEST_F(X11GlobalHotkeysIntegrationTest, AHeldKeyIsOnePressAndTheReleaseComesWithTheKey)
{
    const auto id = hotkeys_->registerHotkey(controlAlt(kD));
    ASSERT_TRUE(id);
    user_->key(XCB_KEY_PRESS, kControlL);
    user_->key(XCB_KEY_PRESS, kAltL);
    user_->key(XCB_KEY_PRESS, kD);
    // Repeated key-downs of the held key, as auto-repeat sends them.
    user_->key(XCB_KEY_PRESS, kD);
    user_->key(XCB_KEY_PRESS, kD);
    ASSERT_TRUE(waitUntil([&] { return !events_->log.isEmpty(); }));
    // Modifiers released first: the combination still ends with its key.
    user_->key(XCB_KEY_RELEASE, kAltL);
    user_->key(XCB_KEY_RELEASE, kControlL);
    test::spinFor(100ms);
    // Three key-downs and two modifier releases must have left a single line: one "down" and as
    // yet no "up".
    EXPECT_EQ(events_->log, QStringList{QStringLiteral("down %1").arg(*id)});
    user_->key(XCB_KEY_RELEASE, kD);
    ASSERT_TRUE(waitUntil([&] { return events_->log.size() == 2; }));
    EXPECT_EQ(events_->log.last(), QStringLiteral("up %1").arg(*id));
}

TEST_F(X11GlobalHotkeysIntegrationTest, ACombinationHeldElsewhereIsRefusedAndLeavesNoGrab)
{
    // Covers only the mask without lock bits. The variants with lock bits are still free, so a
    // registration can win some grabs before it fails on this one.
    ASSERT_TRUE(user_->grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, kF));
    EXPECT_EQ(hotkeys_->registerHotkey(controlAlt(kF)), std::unexpected(GlobalHotkeyError::taken));
    // Our partial grabs (the lock variants) were undone: another client can take them.
    XClient third(server_.display());
    // Mod2 is the usual Num Lock bit. This variant was not taken by the user's client, so a
    // refusal here would mean that the failed registration had kept it.
    EXPECT_TRUE(third.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2, kF));
    GlobalHotkeyCombination bad;
    // X keycodes start at 8, so 3 cannot be a key.
    bad.keycode = 3;
    EXPECT_EQ(hotkeys_->registerHotkey(bad), std::unexpected(GlobalHotkeyError::invalidKey));
}

TEST_F(X11GlobalHotkeysIntegrationTest, TwoRegistrationsOnOneCombinationBothFireAndOneCanGo)
{
    const auto transfer = hotkeys_->registerHotkey(controlAlt(kD));
    const auto dictation = hotkeys_->registerHotkey(controlAlt(kD));
    ASSERT_TRUE(transfer && dictation);
    user_->tap({kControlL, kAltL}, kD);
    // Two registrations with one down and one up each make four lines. The order between the
    // registrations is left open.
    ASSERT_TRUE(waitUntil([&] { return events_->log.size() == 4; }));
    EXPECT_TRUE(events_->log.contains(QStringLiteral("down %1").arg(*transfer)));
    EXPECT_TRUE(events_->log.contains(QStringLiteral("down %1").arg(*dictation)));

    events_->log.clear();
    // The other registration still needs the shared grab, so removing the first must not release
    // it.
    hotkeys_->unregisterHotkey(*transfer);
    user_->tap({kControlL, kAltL}, kD);
    ASSERT_TRUE(waitUntil([&] { return events_->log.size() == 2; }));
    EXPECT_EQ(events_->log, (QStringList{QStringLiteral("down %1").arg(*dictation), QStringLiteral("up %1").arg(*dictation)}));

    hotkeys_->unregisterHotkey(*dictation);
    // Released for good: another client may now grab it.
    XClient other(server_.display());
    EXPECT_TRUE(other.grab(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, kD));
}

TEST(GlobalHotkeysTest, AWaylandSessionHasNone)
{
    const QByteArray old = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    // Yields an object even where hotkeys cannot work, so callers ask isAvailable() instead of
    // testing for null.
    const auto hotkeys = GlobalHotkeys::forSession(":0");
    EXPECT_FALSE(hotkeys->isAvailable());
    EXPECT_EQ(hotkeys->registerHotkey(GlobalHotkeyCombination{40, true, true, false, false}),
              std::unexpected(GlobalHotkeyError::unavailable));
    qputenv("XDG_SESSION_TYPE", old);
    // Opening a display without a server, by contrast, gives a null pointer.
    EXPECT_EQ(X11GlobalHotkeys::open(":65000"), nullptr);
}

}  // namespace
}  // namespace nuvra
