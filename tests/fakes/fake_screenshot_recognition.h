#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace nuvra::fakes {

// One part of a multipart/form-data body as it crossed the wire.
struct FormPart {
    QByteArray name;
    std::optional<QByteArray> fileName;
    QByteArray contentType;  // empty when the part had none
    QByteArray data;
};

// Every part of a multipart/form-data body, in order; none when the body is not one.
std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body);

// The backend's patient recognition from a window image: POST "/patient-screenshot-recognition/".
// Answers 200 with a small JSON object unless scripted; a bearer the check refuses gets 401.
class FakeScreenshotRecognition {
public:
    struct Upload {
        QByteArray authorization;
        QByteArray contentType;
        std::optional<QList<FormPart>> parts;  // none: the body was not multipart
    };

    explicit FakeScreenshotRecognition(FakeBackend& backend);

    // Answers every later request with this (401, 404, 429, 500, garbage, a stall ...).
    void setResponse(FakeResponse response) { response_ = std::move(response); }
    void setTokenCheck(std::function<bool(const QString& token)> check) { tokenCheck_ = std::move(check); }
    QList<Upload> uploads() const { return uploads_; }

    static inline const QString kPath = QStringLiteral("/patient-screenshot-recognition/");

private:
    FakeResponse route(const RecordedRequest& request);

    FakeResponse response_ = FakeResponse::json(200, QByteArray(R"({"status":"queued"})"));
    std::function<bool(const QString&)> tokenCheck_;
    QList<Upload> uploads_;
};

}  // namespace nuvra::fakes
