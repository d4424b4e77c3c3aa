#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace nuvra {

// The image of another program's window, found by its native handle, as the bytes of a BMP file.
// Called on a worker thread: it must touch no widget and no object of the UI thread.
using WindowCaptureFunction = std::function<std::optional<QByteArray>(qint64 windowHandle)>;

// The capture of this platform. Only the practice systems' Windows desktop can give one; everywhere
// else it logs that and gives none.
std::optional<QByteArray> captureWindowImage(qint64 windowHandle);

}  // namespace nuvra
