#include "platform/window_capture.h"

#include "platform/log.h"

namespace nuvra {

std::optional<QByteArray> captureWindowImage(qint64 windowHandle)
{
    Q_UNUSED(windowHandle);
    // The handle is a Windows window handle from the practice system's desktop; there is no window of
    // that kind to read here.
    log(QStringLiteral("ScreenshotService: Screenshot capture is only supported on Windows."));
    return std::nullopt;
}

}  // namespace nuvra
