#include "patients/screenshot_service.h"

#include "platform/app_config.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/pending_work.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace nuvra {
namespace {

QCoro::Task<void> upload(QPointer<ScreenshotService> service, QPointer<HttpClient> http,
                         std::function<QCoro::Task<std::optional<QString>>()> tokenSource, QString base,
                         QByteArray image, qint64 patientId, std::chrono::milliseconds timeout)
{
    const auto ended = [&service](int status) {
        if (service)
            emit service->uploadEnded(status);
    };
    const std::optional<QString> token = tokenSource ? co_await tokenSource() : co_await getValidToken();
    if (!token || token->isEmpty()) {
        log(QStringLiteral("ScreenshotService: Not authenticated. Cannot send screenshot."));
        ended(0);
        co_return;
    }
    // The page (and its service) may have gone while the token was read; the upload still goes out.
    std::unique_ptr<HttpClient> own;
    if (!http)
        http = HttpClient::instance();
    if (!http) {
        own = std::make_unique<HttpClient>();
        http = own.get();
    }
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(base + ScreenshotService::kPath);
    if (!request.url.isValid()) {
        log(QStringLiteral("ScreenshotService: Exception sending screenshot: invalid address"));
        ended(0);
        co_return;
    }
    request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()});
    request.timeout = timeout;
    MultipartBody body;
    body.addFile("file", QStringLiteral("screenshot.bmp"), "application/octet-stream", image);
    body.addField("patient_id", QString::number(patientId));
    request.multipart = std::move(body);
    log(QStringLiteral("ScreenshotService: Sending screenshot (BMP) for patient_id %1 to %2...")
            .arg(patientId)
            .arg(request.url.toString()));
    QCoro::Task<HttpResult> sending = http->send(std::move(request));
    // Fire and forget: the caller has long gone on when the answer comes.
    log(QStringLiteral("ScreenshotService: Screenshot request fired (not waiting for response)"));
    const HttpResult result = co_await std::move(sending);
    if (!result) {
        log(QStringLiteral("ScreenshotService: Error sending screenshot request: ") + toString(result.error()));
        ended(0);
        co_return;
    }
    log(QStringLiteral("ScreenshotService: Screenshot request sent (status: %1)").arg(result->status));
    ended(result->status);
}

}  // namespace

ScreenshotService::ScreenshotService(ScreenshotServiceOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    baseUrl_ = options_.baseUrl ? options_.baseUrl() : backendBaseUrl();
    if (baseUrl_.isEmpty())
        log(QStringLiteral("ScreenshotService: WARNING - AppConfig.baseApiUrl is not set or is empty. "
                           "Endpoint calls will likely fail."));
    if (!options_.capture)
        options_.capture = &captureWindowImage;
}

ScreenshotService::~ScreenshotService() = default;

QCoro::Task<std::optional<QByteArray>> ScreenshotService::captureWindow(qint64 windowHandle)
{
    QPointer<ScreenshotService> self(this);
    const WindowCaptureFunction capture = options_.capture;
    auto* watcher = new QFutureWatcher<std::optional<QByteArray>>(this);
    watcher->setFuture(QtConcurrent::run([capture, windowHandle]() -> std::optional<QByteArray> {
        try {
            return capture(windowHandle);
        } catch (const std::exception& error) {
            log(QStringLiteral("ScreenshotService: Error capturing window: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            log(QStringLiteral("ScreenshotService: Error capturing window: unknown failure"));
        }
        return std::nullopt;
    }));
    QPointer<QFutureWatcher<std::optional<QByteArray>>> guard(watcher);
    const bool finished = watcher->isFinished() ||
                          co_await PendingWork::nextSignal(watcher, &QFutureWatcherBase::finished);
    // isNull, not a cast: this can run while the service is being destroyed.
    if (self.isNull() || guard.isNull() || !finished)
        co_return std::nullopt;
    std::optional<QByteArray> image = watcher->result();
    watcher->deleteLater();
    if (image && image->isEmpty())
        image.reset();
    co_return image;
}

void ScreenshotService::sendScreenshot(QByteArray image, qint64 patientId)
{
    if (baseUrl_.isEmpty()) {
        log(QStringLiteral("ScreenshotService: Base URL is empty. Cannot send screenshot."));
        emit uploadEnded(0);
        return;
    }
    HttpClient* http = options_.http ? options_.http : HttpClient::instance();
    if (!http) {
        if (!ownHttp_)
            ownHttp_ = std::make_unique<HttpClient>();
        http = ownHttp_.get();
    }
    upload(QPointer<ScreenshotService>(this), QPointer<HttpClient>(http), options_.tokenSource, baseUrl_, std::move(image), patientId,
           options_.requestTimeout);
}

}  // namespace nuvra
