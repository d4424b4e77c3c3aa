/*
 * Pastes by making the X server act as if Control+V had been typed, so the client with the
 * keyboard focus handles it as its own shortcut. Each public function opens an X connection of its
 * own and drops it on return; screen pointers and extension data live inside that connection. The
 * paste first waits until no modifier is down, then compares the focus, then looks up keycodes and
 * sends the presses and releases. The wait is the only place where the coroutine suspends, so the
 * owner may vanish there.
 */
#include "native/speech_to_cursor_bridge.h"

#include "dictation/physical_key.h"
#include "platform/log.h"
#include "platform/pending_work.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

namespace nuvra::host::SpeechToCursorBridge {

namespace {

// The keysym of lowercase v, which sits on the unshifted level that keycodeFor searches; uppercase
// V would not be found there.
constexpr quint32 kKeysymV = 0x0076;
constexpr quint32 kKeysymControlL = 0xffe3;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

Connection connect(const QByteArray& display, xcb_screen_t** screen)
{
    const char* name = display.isEmpty() ? nullptr : display.constData();
    if (name == nullptr && std::getenv("DISPLAY") == nullptr)
        return {};
    int screenNumber = 0;
    Connection connection(xcb_connect(name, &screenNumber));
    // xcb_connect returns an object even when it fails, so the error has to be asked for. The
    // deleter still disconnects a failed connection, which xcb requires to free it.
    if (!connection || xcb_connection_has_error(connection.get()))
        return {};
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator moves on
    // once.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0)
        return {};
    *screen = it.data;
    return connection;
}

bool hasXTest(xcb_connection_t* connection)
{
    // The reply is cached by the connection and belongs to it, so it must not be freed, unlike the
    // other replies here.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
    return extension != nullptr && extension->present;
}

// The keycode that the current layout gives the keysym, else the one of its US place.
xcb_keycode_t keycodeFor(xcb_connection_t* connection, quint32 keysym, int fallback)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int first = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(connection,
                                       xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr),
        &std::free);
    if (mapping) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perCode = mapping->keysyms_per_keycode;
        // Unshifted level only: a keysym on a shifted level would need Shift to type it.
        for (int code = 0; code < count && perCode > 0; ++code) {
            // The table is flat, with perCode entries for each keycode. With 7 per code and a
            // first keycode of 8, keycode 55 starts at index 47 * 7 = 329.
            if (syms[code * perCode] == keysym)
                return static_cast<xcb_keycode_t>(first + code);
        }
    }
    return static_cast<xcb_keycode_t>(fallback);
}

bool anyModifierDown(xcb_connection_t* connection)
{
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&std::free)> keymap(
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr), &std::free);
    // An unreadable keyboard counts as held, so the caller waits and finally gives up instead of
    // pasting blindly.
    if (!keymap)
        return true;
    for (const PhysicalKey& key : physicalKeyTable()) {
        // These eight HID usages are the left and right Control, Shift, Alt and GUI keys.
        if (key.usage < 0x700E0 || key.usage > 0x700E7)
            continue;
        const int code = key.xKeycode();
        // The keymap holds one bit per keycode: 37 is byte 4, bit 5.
        if (keymap->keys[code / 8] & (1 << (code % 8)))
            return true;
    }
    return false;
}

std::optional<quint32> topLevelFocus(xcb_connection_t* connection, xcb_window_t root)
{
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == root)
        return std::nullopt;
    xcb_window_t window = focus->focus;
    // The focus often lies in a nested child, so this climbs to the window directly below the
    // root. Each step is a round trip to the server; the limit keeps the climb finite.
    for (int depth = 0; depth < 64; ++depth) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
        if (!tree)
            return std::nullopt;
        if (tree->parent == root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return std::nullopt;
}

bool fakeKey(xcb_connection_t* connection, xcb_window_t root, quint8 type, xcb_keycode_t code)
{
    xcb_void_cookie_t cookie = xcb_test_fake_input_checked(connection, type, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    // Waits for the server's verdict, so each key event is accepted or refused before the next is
    // sent.
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection, cookie),
                                                                     &std::free);
    return !error;
}

}  // namespace

bool hasPastePermission(const QByteArray& display)
{
    xcb_screen_t* screen = nullptr;
    Connection connection = connect(display, &screen);
    return connection && hasXTest(connection.get());
}

std::optional<quint32> focusedTopLevelWindow(const QByteArray& display)
{
    xcb_screen_t* screen = nullptr;
    Connection connection = connect(display, &screen);
    if (!connection)
        return std::nullopt;
    return topLevelFocus(connection.get(), screen->root);
}

QCoro::Task<bool> pasteAtCursor(QObject* owner, PasteOptions options)
{
    QPointer<QObject> alive(owner);
    xcb_screen_t* screen = nullptr;
    Connection connection = connect(options.display, &screen);
    if (!connection) {
        log(QStringLiteral("SpeechToCursorBridge: no X display"));
        co_return false;
    }
    if (!hasXTest(connection.get())) {
        log(QStringLiteral("SpeechToCursorBridge: the X server has no XTEST"));
        co_return false;
    }
    // The limit covers the whole wait, not each poll. The keys are checked before the deadline, so
    // even a zero wait pastes when no modifier is down.
    const QDeadlineTimer deadline(options.modifierReleaseWait);
    while (anyModifierDown(connection.get())) {
        if (deadline.hasExpired()) {
            log(QStringLiteral("SpeechToCursorBridge: modifiers still held, not pasting"));
            co_return false;
        }
        const bool waited = co_await PendingWork::sleep(owner, options.pollInterval);
        if (!waited || !alive)
            co_return false;
    }
    const xcb_window_t root = screen->root;
    // Compared only after the wait, since the focus can move during it. An unreadable focus is
    // also a mismatch; without an expected window the check is skipped.
    if (options.expectedFocus) {
        const std::optional<quint32> now = topLevelFocus(connection.get(), root);
        if (now != options.expectedFocus) {
            log(QStringLiteral("SpeechToCursorBridge: the focus moved to another window, not pasting"));
            co_return false;
        }
    }
    const xcb_keycode_t control = keycodeFor(connection.get(), kKeysymControlL, 37);
    const xcb_keycode_t v = keycodeFor(connection.get(), kKeysymV, physicalKeyForUsage(0x70019)->xKeycode());
    bool ok = fakeKey(connection.get(), root, XCB_KEY_PRESS, control);
    bool vDown = false;
    if (ok) {
        vDown = fakeKey(connection.get(), root, XCB_KEY_PRESS, v);
        ok = vDown;
    }
    // Releases go out whatever happened above: a key left down would type into every window.
    if (vDown && !fakeKey(connection.get(), root, XCB_KEY_RELEASE, v))
        ok = false;
    if (!fakeKey(connection.get(), root, XCB_KEY_RELEASE, control))
        ok = false;
    xcb_flush(connection.get());
    // True means that the server took the events, not that the client pasted anything.
    co_return ok;
}

}  // namespace nuvra::host::SpeechToCursorBridge
