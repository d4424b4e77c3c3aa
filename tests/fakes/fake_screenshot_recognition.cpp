#include "fakes/fake_screenshot_recognition.h"

#include <QRegularExpression>

namespace nuvra::fakes {

std::optional<QList<FormPart>> parseMultipart(const QByteArray& contentType, const QByteArray& body)
{
    const qsizetype at = contentType.indexOf("boundary=");
    if (!contentType.startsWith("multipart/form-data") || at < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(at + 9);
    if (const qsizetype end = boundary.indexOf(';'); end >= 0)
        boundary = boundary.left(end);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype from = body.indexOf(delimiter);
    if (from < 0)
        return std::nullopt;
    QList<FormPart> parts;
    static const QRegularExpression nameOf(QStringLiteral("\\bname=\"([^\"]*)\""));
    static const QRegularExpression fileOf(QStringLiteral("\\bfilename=\"([^\"]*)\""));
    static const QRegularExpression typeOf(QStringLiteral("(?im)^content-type:\\s*(.*?)\\s*$"));
    while (true) {
        const qsizetype after = from + delimiter.size();
        if (body.mid(after, 2) == "--")
            return parts;  // the closing delimiter
        const qsizetype start = after + 2;  // past CRLF
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            return std::nullopt;  // no closing delimiter: a cut body
        const QByteArray part = body.mid(start, next - start);
        const qsizetype headEnd = part.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        const QString head = QString::fromUtf8(part.left(headEnd));
        FormPart parsed;
        parsed.name = nameOf.match(head).captured(1).toUtf8();
        if (const auto file = fileOf.match(head); file.hasMatch())
            parsed.fileName = file.captured(1).toUtf8();
        parsed.contentType = typeOf.match(head).captured(1).toUtf8();
        parsed.data = part.mid(headEnd + 4);
        parts.append(parsed);
        from = next + 2;
    }
}

FakeScreenshotRecognition::FakeScreenshotRecognition(FakeBackend& backend)
{
    backend.addRoute("POST", kPath, [this](const RecordedRequest& request) { return route(request); });
}

FakeResponse FakeScreenshotRecognition::route(const RecordedRequest& request)
{
    Upload upload{request.header("Authorization"), request.header("Content-Type"),
                  parseMultipart(request.header("Content-Type"), request.body)};
    uploads_.append(upload);
    const QByteArray authorization = upload.authorization;
    if (!authorization.startsWith("Bearer ") ||
        (tokenCheck_ && !tokenCheck_(QString::fromUtf8(authorization.mid(7)))))
        return FakeResponse::json(401, QByteArray(R"({"detail":"Not authenticated"})"));
    return response_;
}

}  // namespace nuvra::fakes
