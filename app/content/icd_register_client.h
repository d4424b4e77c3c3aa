#pragma once

#include "platform/app_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class HttpClient;
struct HttpResponse;
struct MultipartBody;

struct IcdRegisterUpload {
    qint64 id = 0;
    std::optional<QDateTime> uploadedAt;
    std::optional<qint64> parsedRowCount;
    QString status = QStringLiteral("uploaded");

    // `idKey` is "id" in the status list and "upload_id" in the upload answer.
    static std::expected<IcdRegisterUpload, QString> fromJson(const QJsonObject& object,
                                                              const QString& idKey = QStringLiteral("id"));
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const IcdRegisterUpload&) const = default;
};

struct IcdRegisterError {
    QString message;
    // A transport failure (time-out, network), shown through the app's error texts.
    std::optional<AppError> cause;
};

template <typename T>
using IcdRegisterResult = std::expected<T, IcdRegisterError>;

struct IcdSeedResult {
    qint64 entryCount = 0;
};
struct IcdEnableResult {
    QString note;
};

struct IcdRegisterClientOptions {
    std::chrono::milliseconds statusTimeout{30000};
    std::chrono::milliseconds uploadTimeout{120000};
    std::chrono::milliseconds seedTimeout{600000};
    std::chrono::milliseconds enableTimeout{120000};
    // The upload's limit covers the wait for the answer's head; its body then has this long.
    std::chrono::milliseconds uploadBodyTimeout{30000};
    // The backend's HTTP base; the selected backend's when empty.
    std::function<QString()> baseUrl{};
    // The signed-in session's token; getValidToken when empty.
    std::function<QCoro::Task<std::optional<QString>>()> token{};
    // A client of its own when null.
    HttpClient* http = nullptr;
};

class IcdRegisterClient {
public:
    explicit IcdRegisterClient(IcdRegisterClientOptions options = {});
    ~IcdRegisterClient();

    QCoro::Task<IcdRegisterResult<QList<IcdRegisterUpload>>> fetchUploads();
    QCoro::Task<IcdRegisterResult<IcdRegisterUpload>> upload(QByteArray bytes, QString fileName);
    QCoro::Task<IcdRegisterResult<IcdSeedResult>> seed(qint64 uploadId);
    QCoro::Task<IcdRegisterResult<IcdEnableResult>> enable(qint64 uploadId);

    // The form part "file": '"', CR and LF of the name are percent-encoded, so that a name never
    // reshapes the part's header; everything else stays as UTF-8.
    static MultipartBody buildIcdRegisterUploadPart(const QByteArray& bytes, const QString& fileName);
    static QString safePartFileName(const QString& fileName);

private:
    HttpClient& http();
    QCoro::Task<IcdRegisterResult<QJsonObject>> call(QByteArray method, QString pathAndQuery,
                                                     std::optional<MultipartBody> body,
                                                     std::chrono::milliseconds timeout, QString fallback,
                                                     std::optional<std::chrono::milliseconds> bodyTimeout = {});

    IcdRegisterClientOptions options_;
    std::unique_ptr<HttpClient> own_;
};

}  // namespace nuvra
