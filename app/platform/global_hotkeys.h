#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <expected>
#include <map>
#include <memory>
#include <set>

class QSocketNotifier;
struct xcb_connection_t;

namespace nuvra {

// A key combination as the desktop sees it: an X keycode and the four modifiers.
struct GlobalHotkeyCombination {
    int keycode = 0;
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    auto operator<=>(const GlobalHotkeyCombination&) const = default;
};

enum class GlobalHotkeyError {
    unavailable,  // no facility here (Wayland, no display)
    taken,        // another client holds the combination
    invalidKey,
};
QString toString(GlobalHotkeyError error);

// System-wide hotkeys. A registration fires pressed once per press (repeats of a held key are not
// presses) and released when the key goes up. Two registrations may share a combination: both fire,
// and dropping one keeps the other.
class GlobalHotkeys : public QObject {
    Q_OBJECT
public:
    using Id = int;
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    virtual std::expected<Id, GlobalHotkeyError> registerHotkey(const GlobalHotkeyCombination& combination) = 0;
    virtual void unregisterHotkey(Id id) = 0;

    // The real facility of this session: X11 grabs, or an unavailable one on Wayland, where
    // XWayland grabs would only see X clients.
    static std::unique_ptr<GlobalHotkeys> forSession(const QByteArray& display = {});

signals:
    void pressed(GlobalHotkeys::Id id);
    void released(GlobalHotkeys::Id id);
};

// Every registration fails with `unavailable`.
class UnavailableGlobalHotkeys final : public GlobalHotkeys {
public:
    using GlobalHotkeys::GlobalHotkeys;
    bool isAvailable() const override { return false; }
    std::expected<Id, GlobalHotkeyError> registerHotkey(const GlobalHotkeyCombination&) override
    {
        return std::unexpected(GlobalHotkeyError::unavailable);
    }
    void unregisterHotkey(Id) override {}
};

// Key grabs on the root window over a connection of its own, with XKB's detectable auto-repeat so
// that a held key gives no false releases. Each combination is grabbed with every state of Caps Lock
// and Num Lock, else it would be dead while Num Lock is on.
class X11GlobalHotkeys final : public GlobalHotkeys {
    Q_OBJECT
public:
    // Null when the display cannot be reached.
    static std::unique_ptr<X11GlobalHotkeys> open(const QByteArray& display = {});
    ~X11GlobalHotkeys() override;

    bool isAvailable() const override { return true; }
    std::expected<Id, GlobalHotkeyError> registerHotkey(const GlobalHotkeyCombination& combination) override;
    void unregisterHotkey(Id id) override;
    bool detectableAutoRepeat() const { return detectableAutoRepeat_; }

private:
    X11GlobalHotkeys(xcb_connection_t* connection, quint32 root);
    void readEvents();
    quint16 modifierMask(const GlobalHotkeyCombination& combination) const;
    bool grab(const GlobalHotkeyCombination& combination);
    void ungrab(const GlobalHotkeyCombination& combination);

    xcb_connection_t* connection_;
    quint32 root_;
    quint16 numLockMask_ = 0x10;
    bool detectableAutoRepeat_ = false;
    QSocketNotifier* notifier_ = nullptr;
    Id nextId_ = 1;
    std::map<Id, GlobalHotkeyCombination> registrations_;
    std::set<GlobalHotkeyCombination> held_;
};

}  // namespace nuvra
