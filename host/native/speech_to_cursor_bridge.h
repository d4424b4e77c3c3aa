#pragma once

#include <QByteArray>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace nuvra::host {

// Paste at the cursor of whatever X11 client has the keyboard focus: a synthetic Control+V through
// XTEST on a connection of its own. Wayland sessions paste through the portal in the app instead.
namespace SpeechToCursorBridge {

struct PasteOptions {
    // Empty: $DISPLAY.
    QByteArray display;
    // The hotkey's modifiers may still be down; Control+V with Alt held is another shortcut.
    std::chrono::milliseconds modifierReleaseWait{1000};
    std::chrono::milliseconds pollInterval{20};
    // The top-level window that had the focus when the dictation began; the paste goes nowhere else.
    std::optional<quint32> expectedFocus;
};

// Whether a display with XTEST is reachable: what stands in for the accessibility permission here.
bool hasPastePermission(const QByteArray& display = {});

// The top-level window (a child of the root) that holds the keyboard focus, or none.
std::optional<quint32> focusedTopLevelWindow(const QByteArray& display = {});

// Posts Control+V; false when there is no display or XTEST, a modifier stays held past the wait,
// the focus moved away from the expected window, or a key event was refused. The key-ups always
// follow once a key-down went out.
QCoro::Task<bool> pasteAtCursor(QObject* owner, PasteOptions options);

}  // namespace SpeechToCursorBridge

}  // namespace nuvra::host
