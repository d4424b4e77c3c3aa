#pragma once

#include "dictation/linux_clipboard_backend.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace nuvra {

class PortalConnection;

struct ClipboardWriteOptions {
    // For Klipper; the session bus when empty.
    QString busAddress;
    // "wl-copy" on PATH when empty.
    QString wlCopyProgram;
    std::chrono::milliseconds limit{5000};
};

// Puts the dictated text on the clipboard with the facility the session offers: the toolkit's
// (X11, and unverified Wayland), Klipper over the session bus, or wl-copy reading the text from its
// standard input (never an argument: command lines are visible to every user). False on failure.
QCoro::Task<bool> writeClipboardWith(LinuxClipboardBackend backend, QString text, ClipboardWriteOptions options = {});

}  // namespace nuvra
