/*
 * Runs pasting and the recording indicator against a private X server, with a text field client in
 * a child process at the receiving end. Key presses and window ids travel through that server, so
 * a test can compare the bridge's answers with what the field prints and what a second X
 * connection reads back. The X tests wait for a line from the client before they act. The tests
 * outside the fixture start no server: they check the table of window hints, the answers without a
 * reachable display, and the method channel together with the shared indicator panel.
 */
#include "native/recording_overlay_panel.h"
#include "native/speech_to_cursor_bridge.h"
#include "native/speech_to_cursor_channel.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "support/test_support.h"
#include "support/xvfb_server.h"

#include "support/child_process.h"
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nuvra::host {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The text field client on the test's X server, read line by line.
class TextFieldProbe {
public:
    // The child gets the server's environment, so its window opens on the test's display and not
    // on the desktop of whoever runs the tests. Its error output goes straight to the test's own,
    // which keeps standard output free for the line protocol.
    TextFieldProbe(const test::XvfbServer& server, const QStringList& arguments)
    {
        process_.setProcessEnvironment(server.environment());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // canReadLine() leaves a half-received line in the process buffer until its newline comes,
        // so lines_ holds complete lines. The lambda uses this without a context object, which
        // holds because the destructor ends the process while lines_ still exists.
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(QStringLiteral(NUVRA_X11_TEXT_FIELD_PROBE), arguments);
    }
    ~TextFieldProbe()
    {
        // kill() returns at once, so the wait is what reaps the child. It has to happen here:
        // lines_ is destroyed before process_, and output arriving during the wait is still
        // appended to it.
        process_.kill();
        process_.waitForFinished(5000);
    }

    // Searches from the oldest line and removes nothing, so a line printed before the call is
    // found too, and prefixes may be asked for in another order than they were printed. The same
    // prefix gives the same first line again. The result is the rest of the line, "42" for "ready
    // 42", or nothing when waitUntil gives up.
    std::optional<QString> waitFor(const QString& prefix)
    {
        std::optional<QString> found;
        waitUntil([&] {
            for (const QString& line : lines_) {
                if (line.startsWith(prefix)) {
                    found = line.mid(prefix.size());
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Base64 carries line breaks and outer blanks through the line protocol: "text QmVmdW5k"
    // becomes "Befund". A line with nothing after "text " has lost its blank to trimmed() and is
    // not counted.
    QStringList texts() const
    {
        QStringList out;
        for (const QString& line : lines_) {
            if (line.startsWith(u"text "))
                out << QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
        }
        return out;
    }

private:
    test::ChildProcess process_;
    QStringList lines_;
};

// The test's own connection, to press keys like a user and to read which keys are down.
class XClient {
public:
    explicit XClient(const QString& display) : connection_(xcb_connect(display.toLatin1().constData(), nullptr))
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XClient() { xcb_disconnect(connection_); }

    // Takes XCB_KEY_PRESS or XCB_KEY_RELEASE. The sync makes sure the server knows the key's new
    // state before the caller goes on, so a paste started next already sees a held modifier.
    void key(quint8 type, quint8 keycode)
    {
        xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
        sync();
    }
    void click(int x, int y)
    {
        // Motion with detail 0 is absolute on the root window. It has to come first, because the
        // button events happen wherever the pointer stands.
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root_, 0, 0, 0);
        sync();
    }
    int keysDown()
    {
        // The keymap is 32 bytes, one bit for each of 256 keycodes, so the sum of the set bits is
        // the number of keys held: left Alt alone gives 1.
        auto* reply = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
        int down = 0;
        for (int i = 0; reply != nullptr && i < 32; ++i)
            down += __builtin_popcount(reply->keys[i]);
        std::free(reply);
        return down;
    }

    // The names of the atoms, or the numbers, a window's property holds; empty when it has none.
    QStringList atomNames(xcb_window_t window, const QByteArray& property)
    {
        QStringList names;
        for (const quint32 value : values(window, property, XCB_ATOM_ATOM)) {
            // The name in the reply has no terminating zero, hence the explicit length below. An
            // atom without a reply is left out of the list.
            auto* reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, value), nullptr);
            if (reply != nullptr)
                names << QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
            std::free(reply);
        }
        return names;
    }
    QList<quint32> values(xcb_window_t window, const QByteArray& property, xcb_atom_t type)
    {
        // The 1 asks for existing atoms only: a name the server does not know gives XCB_ATOM_NONE
        // and an empty list instead of creating an atom.
        auto* interned = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 1, uint16_t(property.size()), property.constData()), nullptr);
        const xcb_atom_t atom = interned != nullptr ? interned->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(interned);
        QList<quint32> out;
        if (atom == XCB_ATOM_NONE)
            return out;
        // Reads at most 64 values of 32 bits and leaves the property in place. If it is stored
        // under another type than the one asked for, the server sends no value and the list stays
        // empty.
        auto* reply = xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, atom, type, 0, 64), nullptr);
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
            // The length is in bytes, four to a value: 16 bytes give 4 entries.
            for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
                out << data[i];
        }
        std::free(reply);
        return out;
    }

private:
    // Waiting for a reply proves that the server has handled the requests sent before it. A flush
    // would only put them on the wire.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// A keycode, as XTest takes it, not a keysym. The tests hold it down to play a hotkey's modifier
// that the user has not let go yet.
constexpr quint8 kAltL = 64;

// googletest builds a new fixture for each test, so each one has its own X server and no focus,
// clipboard or held key passes from one test to the next.
class X11PasteIntegrationTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so without a server the tests stop here with
    // its error.
    void SetUp() override { ASSERT_TRUE(server_.isRunning()) << server_.error().toStdString(); }

    SpeechToCursorBridge::PasteOptions options() const
    {
        SpeechToCursorBridge::PasteOptions o;
        o.display = server_.display().toLatin1();
        return o;
    }

    test::XvfbServer server_;
    QObject owner_;
};

TEST_F(X11PasteIntegrationTest, ControlVReachesTheFocusedFieldAndLeavesNoKeyDown)
{
    const QString text = QStringLiteral("Blutdruck 120/80 mmHg, Müller");
    TextFieldProbe probe(server_, {QStringLiteral("--title"), QStringLiteral("PVS Patient"),
                                   QStringLiteral("--clipboard"), text});
    const std::optional<QString> window = probe.waitFor(QStringLiteral("ready "));
    ASSERT_TRUE(window);
    EXPECT_TRUE(SpeechToCursorBridge::hasPastePermission(options().display));
    const std::optional<quint32> focus = SpeechToCursorBridge::focusedTopLevelWindow(options().display);
    ASSERT_TRUE(focus);
    // The client prints its own window id, which gives the bridge's answer something independent
    // to be measured against.
    EXPECT_EQ(*focus, window->toUInt());

    SpeechToCursorBridge::PasteOptions o = options();
    o.expectedFocus = focus;
    EXPECT_TRUE(test::await(SpeechToCursorBridge::pasteAtCursor(&owner_, o)));
    // The field handles the paste in its own process, possibly after the call has finished, so its
    // text has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return probe.texts().contains(text); }));
    XClient client(server_.display());
    EXPECT_EQ(client.keysDown(), 0);
}

TEST_F(X11PasteIntegrationTest, NoKeyGoesOutWhenTheFocusMovedOrAModifierStaysHeld)
{
    TextFieldProbe probe(server_, {QStringLiteral("--clipboard"), QStringLiteral("Befund")});
    const std::optional<QString> window = probe.waitFor(QStringLiteral("ready "));
    ASSERT_TRUE(window);
    XClient client(server_.display());

    SpeechToCursorBridge::PasteOptions moved = options();
    // The focus has not really moved. An expected id that differs from the focused window gives
    // the paste the same mismatch.
    moved.expectedFocus = window->toUInt() + 0x1000;
    EXPECT_FALSE(test::await(SpeechToCursorBridge::pasteAtCursor(&owner_, moved)));

    client.key(XCB_KEY_PRESS, kAltL);
    SpeechToCursorBridge::PasteOptions held = options();
    // Alt stays down longer than these 100 ms, so the paste has to give up instead of sending its
    // keys on top of Alt.
    held.modifierReleaseWait = 100ms;
    EXPECT_FALSE(test::await(SpeechToCursorBridge::pasteAtCursor(&owner_, held)));
    // Alt is released before the final count, so keysDown() shows what the paste itself left
    // behind.
    client.key(XCB_KEY_RELEASE, kAltL);
    // A stray key would need time to reach the field. Without this pause the empty list would
    // prove nothing about either attempt.
    test::spinFor(200ms);
    EXPECT_TRUE(probe.texts().isEmpty());
    EXPECT_EQ(client.keysDown(), 0);
}

TEST_F(X11PasteIntegrationTest, APasteWaitsForTheHotkeysModifiersToBeReleased)
{
    TextFieldProbe probe(server_, {QStringLiteral("--clipboard"), QStringLiteral("Anamnese")});
    ASSERT_TRUE(probe.waitFor(QStringLiteral("ready ")));
    XClient client(server_.display());
    client.key(XCB_KEY_PRESS, kAltL);
    // Fires while the await below is running, well inside the 5 s the paste may wait.
    QTimer::singleShot(150ms, [&] { client.key(XCB_KEY_RELEASE, kAltL); });
    SpeechToCursorBridge::PasteOptions o = options();
    o.modifierReleaseWait = 5s;
    EXPECT_TRUE(test::await(SpeechToCursorBridge::pasteAtCursor(&owner_, o)));
    ASSERT_TRUE(waitUntil([&] { return probe.texts().contains(QStringLiteral("Anamnese")); }));
    EXPECT_EQ(client.keysDown(), 0);
}

TEST_F(X11PasteIntegrationTest, TheIndicatorTakesNoFocusAndLetsClicksThrough)
{
    TextFieldProbe probe(server_, {QStringLiteral("--overlay"), QStringLiteral("recording")});
    // The blank at the end of the prefix keeps this apart from the "overlay-window " line, which
    // carries the window id.
    const std::optional<QString> overlay = probe.waitFor(QStringLiteral("overlay "));
    const std::optional<QString> window = probe.waitFor(QStringLiteral("ready "));
    ASSERT_TRUE(overlay && window);
    EXPECT_EQ(*overlay, QStringLiteral("908 20 96 96"));  // 1024 − 96 − 20, 20 from the top
    // Gives the indicator time to take the focus, if it were going to.
    test::spinFor(100ms);
    EXPECT_EQ(SpeechToCursorBridge::focusedTopLevelWindow(options().display), window->toUInt());
    XClient client(server_.display());
    // The middle of the indicator: 908 + 48 = 956 and 20 + 48 = 68. The text field reports the
    // click, so it went through the indicator to the window below.
    client.click(908 + 48, 20 + 48);
    EXPECT_EQ(probe.waitFor(QStringLiteral("click ")), QStringLiteral("956 68"));
}

TEST_F(X11PasteIntegrationTest, TheIndicatorStandsOnEveryDesktopAboveFullScreenAndOutOfTheWindowList)
{
    TextFieldProbe probe(server_, {QStringLiteral("--overlay"), QStringLiteral("recording")});
    const std::optional<QString> id = probe.waitFor(QStringLiteral("overlay-window "));
    ASSERT_TRUE(id);
    const auto window = xcb_window_t(id->toUInt());
    // toUInt() gives 0 for text that is not a number, and the property reads below need a real
    // window.
    ASSERT_NE(window, 0u);
    XClient client(server_.display());
    const QStringList states = client.atomNames(window, "_NET_WM_STATE");
    for (const char* wanted : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                               "_NET_WM_STATE_ABOVE"})
        EXPECT_TRUE(states.contains(QLatin1String(wanted))) << wanted << " in " << states.join(' ').toStdString();
    // 0xFFFFFFFF is the window manager hint for a window shown on all desktops.
    EXPECT_EQ(client.values(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), QList<quint32>{0xFFFFFFFFu});
}

TEST(RecordingOverlayPanelTest, EachBehaviourFlagGivesItsHints)
{
    using namespace RecordingOverlayPanel;
    // Pinning the combined value as a number makes a change to one of its flags show up here.
    EXPECT_EQ(kCollectionBehaviour, 337u);
    const struct {
        unsigned behaviour;
        QStringList states;
    } rows[] = {
        {0, {}},
        {stationary, {}},
        {canJoinAllSpaces, {"_NET_WM_STATE_STICKY"}},
        {ignoresCycle, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}},
        {fullScreenAuxiliary, {"_NET_WM_STATE_ABOVE"}},
        {kCollectionBehaviour,
         {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}},
    };
    // Lists compare with their order, so the combined flags must give sticky, skip taskbar, skip
    // pager, above. The stationary flag has no hint and gives an empty list.
    for (const auto& row : rows)
        EXPECT_EQ(netWmStatesFor(row.behaviour), row.states) << row.behaviour;
}

TEST(X11PasteTest, WithoutAReachableDisplayNothingIsPasted)
{
    QObject owner;
    SpeechToCursorBridge::PasteOptions o;
    // No X server is expected under this display number. The calls must then answer false or
    // nothing, and the paste must still finish.
    o.display = QByteArrayLiteral(":65000");
    EXPECT_FALSE(SpeechToCursorBridge::hasPastePermission(o.display));
    EXPECT_FALSE(SpeechToCursorBridge::focusedTopLevelWindow(o.display));
    EXPECT_FALSE(test::await(SpeechToCursorBridge::pasteAtCursor(&owner, o)));
}

TEST(SpeechToCursorChannelTest, AnswersEveryMethodAndColoursTheIndicator)
{
    channels::ChannelBridge bridge;
    QObject owner;
    SpeechToCursorBridge::PasteOptions o;
    o.display = QByteArrayLiteral(":65000");
    // Both ends use the same channel name over one bridge. The unreachable display fixes the
    // permission, paste and focus answers further down, whatever machine the test runs on.
    serveSpeechToCursorChannel(channels::MethodChannel(&bridge.hostMessenger(), "nuvra/speech_to_cursor"), &owner, o);
    channels::MethodChannel app(&bridge.appMessenger(), "nuvra/speech_to_cursor");
    auto call = [&](const QString& method, const channels::EncodableValue& arguments = {}) {
        return test::await(app.invokeMethodAsync(method, arguments));
    };
    // Hiding makes no panel (another test of this process may have made one already).
    const bool existed = RecordingOverlayPanel::panel() != nullptr;
    EXPECT_EQ(call("hideOverlay"), channels::MethodResult::success(true));
    EXPECT_EQ(RecordingOverlayPanel::panel() != nullptr, existed);

    struct Case {
        channels::EncodableValue arguments;
        QColor colour;
    };
    // No arguments, "hidden" and a state that is not a string all give the same green. The last
    // row matters beyond the loop: its orange is the colour the face check reads afterwards.
    const Case cases[] = {
        {channels::EncodableValue(), QColor(52, 199, 89)},
        {channels::EncodableMap{{"state", "noSignal"}, {"message", "Kein Mikrofonsignal: USB"}}, QColor(255, 149, 0)},
        {channels::EncodableMap{{"state", "hidden"}}, QColor(52, 199, 89)},
        {channels::EncodableMap{{"state", 3}}, QColor(52, 199, 89)},
        {channels::EncodableMap{{"state", "processing"}}, QColor(10, 132, 255)},
        {channels::EncodableMap{{"state", "connecting"}}, QColor(10, 132, 255)},
        {channels::EncodableMap{{"state", "error"}}, QColor(255, 59, 48)},
        {channels::EncodableMap{{"state", "snippetInserted"}}, QColor(94, 92, 230)},
        {channels::EncodableMap{{"state", "recordingSilent"}}, QColor(255, 149, 0)},
    };
    OverlayCircleView* first = nullptr;
    for (const Case& c : cases) {
        EXPECT_EQ(call("showOverlay", c.arguments), channels::MethodResult::success(true));
        OverlayCircleView* panel = RecordingOverlayPanel::panel();
        ASSERT_NE(panel, nullptr);
        if (first == nullptr)
            first = panel;
        EXPECT_EQ(panel, first);  // one panel, recoloured
        EXPECT_EQ(panel->centerColor(), c.colour);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->size(), QSize(96, 96));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTransparentForInput));
    }
    // The face: white disc, a grey ring, the centre's colour.
    const QImage face = first->grab().toImage();
    EXPECT_EQ(face.pixelColor(48, 48), QColor(255, 149, 0));
    const QColor ring = face.pixelColor(48 + 22, 48);
    EXPECT_LT(std::abs(ring.red() - 44) + std::abs(ring.green() - 46) + std::abs(ring.blue() - 51), 30);
    EXPECT_EQ(face.pixelColor(48 + 19, 48), QColor(Qt::white));

    EXPECT_EQ(call("hideOverlay"), channels::MethodResult::success(true));
    // Hiding must keep the panel object alive, since first is still read here and a later
    // showOverlay reuses it.
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(call("hasAccessibilityPermission"), channels::MethodResult::success(false));
    EXPECT_EQ(call("requestAccessibilityPermission"), channels::MethodResult::success(false));
    EXPECT_EQ(call("pasteAtCursor"), channels::MethodResult::success(false));
    // No focused window is a success with an empty value, not an error.
    EXPECT_EQ(call("focusedWindow"), channels::MethodResult::success({}));
    EXPECT_TRUE(call("bringToFront").isNotImplemented());
}

}  // namespace
}  // namespace nuvra::host
