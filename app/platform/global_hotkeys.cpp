#include "platform/global_hotkeys.h"

#include "platform/log.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
// xkb.h names a field "explicit", a keyword of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <vector>

namespace nuvra {

namespace {

// xcb allocates replies and errors with malloc, so they are released with free, not delete. A null
// reply is fine, as unique_ptr then skips the deleter.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr quint32 kKeysymNumLock = 0xff7f;

// The modifier bit that carries Num Lock in this keymap (Mod2 on nearly every desktop).
quint16 findNumLockMask(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Both ends count: keycodes 8 to 255 give 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(connection,
                                       xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr),
        &std::free);
    Reply<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr), &std::free);
    if (!mapping || !modifiers)
        return XCB_MOD_MASK_2;
    std::set<int> numLockCodes;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    for (int code = 0; code < count; ++code) {
        for (int level = 0; level < mapping->keysyms_per_keycode; ++level) {
            // The keysyms lie in one flat array, a row per keycode starting at min_keycode. With a
            // minimum of 8 and 7 keysyms per keycode, the row of keycode 77 starts at (77 - 8) * 7
            // = 483.
            if (syms[code * mapping->keysyms_per_keycode + level] == kKeysymNumLock)
                numLockCodes.insert(setup->min_keycode + code);
        }
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            // The rows follow the bit order of the modifier state, so row 4 yields 1 << 4 = 0x10,
            // which is Mod2. Unused slots hold keycode 0 and match nothing, because X keycodes
            // start at 8.
            if (numLockCodes.contains(codes[modifier * perModifier + i]))
                return static_cast<quint16>(1u << modifier);
        }
    }
    return XCB_MOD_MASK_2;
}

}  // namespace

QString toString(GlobalHotkeyError error)
{
    switch (error) {
    case GlobalHotkeyError::unavailable: return QStringLiteral("global hotkeys are unavailable in this session");
    case GlobalHotkeyError::taken: return QStringLiteral("the combination is held by another program");
    case GlobalHotkeyError::invalidKey: return QStringLiteral("the key has no keycode");
    }
    return {};
}

// Falls back to the unavailable kind instead of returning null, so callers learn of the lack
// through isAvailable or a failed registration. A Wayland session type wins even when a display is
// passed in.
std::unique_ptr<GlobalHotkeys> GlobalHotkeys::forSession(const QByteArray& display)
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" || (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")))
        return std::make_unique<UnavailableGlobalHotkeys>();
    if (auto x11 = X11GlobalHotkeys::open(display))
        return x11;
    return std::make_unique<UnavailableGlobalHotkeys>();
}

std::unique_ptr<X11GlobalHotkeys> X11GlobalHotkeys::open(const QByteArray& display)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb reports a failed connect through an error state on the returned object, which still has
    // to be disconnected to be freed.
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        if (connection != nullptr)
            xcb_disconnect(connection);
        return nullptr;
    }
    // Walks to the screen that the display string selects, for example 1 for ":0.1"; its root
    // window is where the keys are grabbed.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<X11GlobalHotkeys>(new X11GlobalHotkeys(connection, it.data->root));
}

X11GlobalHotkeys::X11GlobalHotkeys(xcb_connection_t* connection, quint32 root)
    : connection_(connection), root_(root)
{
    numLockMask_ = findNumLockMask(connection_);
    // The server expects this handshake before any other XKB request on the connection.
    Reply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(connection_, xcb_xkb_use_extension(connection_, 1, 0), nullptr), &std::free);
    if (xkb && xkb->supported) {
        Reply<xcb_xkb_per_client_flags_reply_t> flags(
            xcb_xkb_per_client_flags_reply(
                connection_,
                xcb_xkb_per_client_flags(connection_, XCB_XKB_ID_USE_CORE_KBD,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                         XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
                nullptr),
            &std::free);
        // The reply holds the flags now in effect, so this records what the server granted, not
        // what was asked.
        detectableAutoRepeat_ = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
    }
    if (!detectableAutoRepeat_)
        log(QStringLiteral("GlobalHotkeys: no detectable auto-repeat; a held key may report releases"));
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11GlobalHotkeys::readEvents);
}

X11GlobalHotkeys::~X11GlobalHotkeys()
{
    // The notifier goes first, since it watches the descriptor that the disconnect closes.
    delete notifier_;
    // Closing the connection releases its grabs.
    xcb_disconnect(connection_);
}

// Control with Alt gives 0x04 | 0x08 = 0x0C. The lock bits stay out, so the result can serve both
// as the base of the grabs and for comparison with a masked event state.
quint16 X11GlobalHotkeys::modifierMask(const GlobalHotkeyCombination& combination) const
{
    quint16 mask = 0;
    if (combination.control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (combination.alt)
        mask |= XCB_MOD_MASK_1;
    if (combination.shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (combination.meta)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

bool X11GlobalHotkeys::grab(const GlobalHotkeyCombination& combination)
{
    const quint16 base = modifierMask(combination);
    const quint16 locks[] = {0, XCB_MOD_MASK_LOCK, numLockMask_, static_cast<quint16>(XCB_MOD_MASK_LOCK | numLockMask_)};
    // All four requests are sent before the first answer is awaited, which saves a round trip for
    // each.
    std::vector<xcb_void_cookie_t> cookies;
    for (const quint16 lock : locks) {
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, base | lock,
                                               static_cast<xcb_keycode_t>(combination.keycode),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool ok = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        Reply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie), &std::free);
        if (error)
            ok = false;
    }
    // All or nothing: if one lock state is refused, the ones that succeeded are given back.
    if (!ok)
        ungrab(combination);
    // Waiting for the replies may have queued events that the socket will not signal again.
    QMetaObject::invokeMethod(this, &X11GlobalHotkeys::readEvents, Qt::QueuedConnection);
    return ok;
}

void X11GlobalHotkeys::ungrab(const GlobalHotkeyCombination& combination)
{
    const quint16 base = modifierMask(combination);
    const quint16 locks[] = {0, XCB_MOD_MASK_LOCK, numLockMask_, static_cast<quint16>(XCB_MOD_MASK_LOCK | numLockMask_)};
    // An ungrab of a grab held by another client changes nothing of theirs.
    for (const quint16 lock : locks)
        xcb_ungrab_key(connection_, static_cast<xcb_keycode_t>(combination.keycode), root_, base | lock);
    // Without the flush the requests could sit in the output buffer, leaving the keys grabbed.
    xcb_flush(connection_);
}

std::expected<GlobalHotkeys::Id, GlobalHotkeyError> X11GlobalHotkeys::registerHotkey(
    const GlobalHotkeyCombination& combination)
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // Must precede the grab, which narrows the keycode to 8 bits: 300 would otherwise become 44,
    // another key.
    if (combination.keycode < setup->min_keycode || combination.keycode > setup->max_keycode)
        return std::unexpected(GlobalHotkeyError::invalidKey);
    // An equal combination already has its grabs, so a second registration only adds an entry.
    bool shared = false;
    for (const auto& [id, existing] : registrations_)
        shared = shared || existing == combination;
    if (!shared && !grab(combination))
        return std::unexpected(GlobalHotkeyError::taken);
    const Id id = nextId_++;
    registrations_.emplace(id, combination);
    return id;
}

void X11GlobalHotkeys::unregisterHotkey(Id id)
{
    const auto it = registrations_.find(id);
    if (it == registrations_.end())
        return;
    // Copied because the erase destroys the entry, while the combination is still needed below.
    const GlobalHotkeyCombination combination = it->second;
    registrations_.erase(it);
    for (const auto& [other, existing] : registrations_) {
        if (existing == combination)
            return;
    }
    // A leftover entry would make a later registration of the same combination look held and
    // swallow its press.
    held_.erase(combination);
    ungrab(combination);
}

void X11GlobalHotkeys::readEvents()
{
    // Drops Caps Lock, Num Lock and button bits before comparing: Control with Num Lock on arrives
    // as 0x14, and 0x14 & 0x4D leaves 0x04.
    const quint16 relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
        Reply<xcb_generic_event_t> event(raw, &std::free);
        // The top bit only marks events sent by another client.
        const quint8 type = event->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            continue;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        std::vector<Id> fire;
        if (type == XCB_KEY_PRESS) {
            for (const auto& [id, combination] : registrations_) {
                if (combination.keycode == key->detail && modifierMask(combination) == (key->state & relevant) &&
                    !held_.contains(combination))
                    fire.push_back(id);
            }
            // Marked after the search, not during it, or the second of two registrations sharing a
            // combination would find it held and stay silent.
            for (const Id id : fire)
                held_.insert(registrations_.at(id));
            // Signals go out once the loop over registrations_ is done, so a slot may register or
            // unregister without upsetting the iteration.
            for (const Id id : fire)
                emit pressed(id);
        } else {
            // The modifiers may already be up: a held combination ends with its key.
            std::vector<GlobalHotkeyCombination> ended;
            for (const GlobalHotkeyCombination& combination : held_) {
                if (combination.keycode == key->detail)
                    ended.push_back(combination);
            }
            // Works on a copy, since erasing from held_ while walking it would invalidate the
            // iterator.
            for (const GlobalHotkeyCombination& combination : ended) {
                held_.erase(combination);
                for (const auto& [id, registered] : registrations_) {
                    if (registered == combination)
                        fire.push_back(id);
                }
            }
            for (const Id id : fire)
                emit released(id);
        }
    }
}

}  // namespace nuvra
