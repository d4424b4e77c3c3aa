#pragma once

#include "platform/window_capture.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;

struct ScreenshotServiceOptions {
    // Empty: the selected backend's address, read once when the service is made.
    std::function<QString()> baseUrl = {};
    // Null: the process-wide client, else one of the service's own.
    HttpClient* http = nullptr;
    // Empty: the signed-in session's token (getValidToken).
    std::function<QCoro::Task<std::optional<QString>>()> tokenSource = {};
    // Empty: this platform's capture (captureWindowImage).
    WindowCaptureFunction capture = {};
    // The recognition runs on the backend's side; a request still open after this is given up.
    std::chrono::milliseconds requestTimeout{30000};
};

// Sends the practice system's window to the backend, which recognises the patient shown in it. One
// per conversation page. Nothing here reaches the user; every outcome is logged.
class ScreenshotService : public QObject {
    Q_OBJECT
public:
    explicit ScreenshotService(ScreenshotServiceOptions options = {}, QObject* parent = nullptr);
    ~ScreenshotService() override;

    // The window's image as BMP bytes, captured on a worker thread; none when there is none or the
    // capture failed.
    QCoro::Task<std::optional<QByteArray>> captureWindow(qint64 windowHandle);
    // Starts the upload and returns at once; the answer is logged, never read.
    void sendScreenshot(QByteArray image, qint64 patientId);

    QString baseUrl() const { return baseUrl_; }

    static inline const QString kPath = QStringLiteral("/patient-screenshot-recognition/");

signals:
    // An upload ended: the answer's status, or 0 when none came (not sent, refused, timed out).
    void uploadEnded(int status);

private:
    ScreenshotServiceOptions options_;
    QString baseUrl_;
    std::unique_ptr<HttpClient> ownHttp_;
};

}  // namespace nuvra
