#include "fakes/fake_icd_register.h"

#include "fakes/fake_billing_linkages.h"
#include "fakes/fake_supabase.h"
#include "platform/text_codec.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

namespace nuvra::fakes {

namespace {

FakeResponse detail(int status, const QString& text)
{
    return FakeResponse::json(status, QJsonDocument(QJsonObject{{"detail", text}}));
}

QJsonObject uploadJson(const FakeIcdRegister::Upload& upload)
{
    return QJsonObject{{"id", upload.id},
                       {"uploaded_at", upload.uploadedAt.toUTC().toString(Qt::ISODate)},
                       {"parsed_row_count", qint64(upload.rows.size())},
                       {"status", upload.status},
                       {"notes", QJsonValue()}};
}

}  // namespace

FakeIcdRegister::FakeIcdRegister(FakeBackend& backend, FakeSupabase* tables) : tables_(tables)
{
    backend.addRoute("GET", QStringLiteral("/icd-register/status"), [this](const RecordedRequest& r) { return route(r); });
    backend.addRoute("POST", QStringLiteral("/icd-register"), [this](const RecordedRequest& r) { return route(r); });
    backend.addRoute("POST", QStringLiteral("/icd-register/*"), [this](const RecordedRequest& r) { return route(r); });
}

std::optional<std::pair<QByteArray, QByteArray>> FakeIcdRegister::filePart(const QByteArray& contentType,
                                                                           const QByteArray& body)
{
    const qsizetype at = contentType.indexOf("boundary=");
    if (!contentType.startsWith("multipart/form-data") || at < 0)
        return std::nullopt;
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    qsizetype from = body.indexOf(delimiter);
    while (from >= 0) {
        const qsizetype start = from + delimiter.size() + 2;  // past CRLF
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            return std::nullopt;
        const QByteArray part = body.mid(start, next - start);
        const qsizetype headEnd = part.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const QByteArray head = part.left(headEnd);
            static const QRegularExpression name(QStringLiteral("name=\"file\""));
            static const QRegularExpression file(QStringLiteral("filename=\"((?:[^\"\\\\]|\\\\.)*)\""));
            const QString headText = QString::fromUtf8(head);
            if (name.match(headText).hasMatch()) {
                const auto fileName = file.match(headText);
                return std::make_pair(fileName.hasMatch() ? fileName.captured(1).toUtf8() : QByteArray(),
                                      part.mid(headEnd + 4));
            }
        }
        from = next + 2;
    }
    return std::nullopt;
}

std::expected<QList<std::pair<QString, QString>>, QString> FakeIcdRegister::parseRegisterFile(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return std::unexpected(QStringLiteral("Die Datei enthält Binärdaten und ist keine Registerdatei."));
    auto text = Utf8Codec().decode(bytes);
    if (!text)
        text = Windows1252Codec().decode(bytes);
    if (!text)
        return std::unexpected(QStringLiteral("Die Datei ist nicht lesbar."));
    static const QRegularExpression code(QStringLiteral("^[A-Z][0-9]{2}(\\.[0-9A-Z]{0,4})?[GVAZ+*!#]?$"));
    QList<std::pair<QString, QString>> rows;
    for (QString line : text->split(QLatin1Char('\n'))) {
        line.remove(QLatin1Char('\r'));
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        qsizetype split = -1;
        for (const QChar separator : {QLatin1Char(';'), QLatin1Char('\t'), QLatin1Char(',')}) {
            split = line.indexOf(separator);
            if (split >= 0)
                break;
        }
        const QString first = (split < 0 ? line : line.left(split)).trimmed().remove(QLatin1Char('"'));
        if (!code.match(first).hasMatch())
            continue;  // a header or a blank line
        rows.append({first, split < 0 ? QString() : line.mid(split + 1).trimmed().remove(QLatin1Char('"'))});
    }
    if (rows.isEmpty())
        return std::unexpected(QStringLiteral("Die Datei enthält keine ICD-10-GM-Codes."));
    return rows;
}

FakeResponse FakeIcdRegister::route(const RecordedRequest& request)
{
    if (!scripted_.isEmpty())
        return scripted_.takeFirst();
    if (auto refused = FakeBillingLinkages::refuseBearer(request, tokenCheck_))
        return *refused;
    const QByteArray authorization = request.header("Authorization");
    const QString user = FakeBillingLinkages::userOf(authorization);
    const QUrlQuery query(QString::fromUtf8(request.query));
    if (request.method == "GET") {
        const int limit = query.queryItemValue(QStringLiteral("limit")).toInt();
        QJsonArray list;
        for (qsizetype i = uploads_.size() - 1; i >= 0 && (limit <= 0 || list.size() < limit); --i) {
            if (uploads_[i].user == user)
                list.append(uploadJson(uploads_[i]));
        }
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{"uploads", list}}));
    }
    if (request.path == QLatin1String("/icd-register")) {
        if (request.body.size() > maxBytes_ + 4096)
            return detail(422, QStringLiteral("Die Datei ist zu groß."));
        const auto part = filePart(request.header("Content-Type"), request.body);
        if (!part)
            return detail(422, QStringLiteral("Es wurde keine Datei gesendet."));
        if (part->second.size() > maxBytes_)
            return detail(422, QStringLiteral("Die Datei ist zu groß."));
        const auto rows = parseRegisterFile(part->second);
        if (!rows)
            return detail(422, rows.error());
        Upload upload;
        upload.id = ++nextId_;
        upload.user = user;
        upload.fileName = QString::fromUtf8(part->first);
        upload.uploadedAt = now_.value_or(QDateTime::currentDateTimeUtc());
        upload.rows = *rows;
        uploads_.append(upload);
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{"upload_id", upload.id},
                                                                 {"status", upload.status},
                                                                 {"parsed_row_count", qint64(upload.rows.size())}}));
    }
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);  // icd-register, id, step
    if (parts.size() != 3)
        return detail(404, QStringLiteral("Not Found"));
    bool ok = false;
    const qint64 id = parts[1].toLongLong(&ok);
    Upload* upload = nullptr;
    for (Upload& candidate : uploads_) {
        if (ok && candidate.id == id && candidate.user == user)
            upload = &candidate;
    }
    if (upload == nullptr)
        return detail(404, QStringLiteral("Upload nicht gefunden."));
    if (parts[2] == QLatin1String("seed")) {
        upload->status = QStringLiteral("seeded");
        return FakeResponse::json(200, QJsonDocument(QJsonObject{{"upload_id", upload->id},
                                                                 {"entry_count", qint64(upload->rows.size())},
                                                                 {"stats", QJsonObject{}},
                                                                 {"block_preview", QJsonValue()}}));
    }
    if (parts[2] != QLatin1String("enable"))
        return detail(404, QStringLiteral("Not Found"));
    if (upload->status != QLatin1String("seeded") && upload->status != QLatin1String("enabled"))
        return detail(409, QStringLiteral("Das Register muss zuerst vorbereitet werden."));
    for (Upload& other : uploads_) {
        if (other.user == user && other.status == QLatin1String("enabled"))
            other.status = QStringLiteral("seeded");
    }
    upload->status = QStringLiteral("enabled");
    if (tables_ != nullptr) {
        QJsonArray catalog;
        for (const auto& [code, description] : upload->rows)
            catalog.append(QJsonObject{{"code", code}, {"description", description}});
        QJsonArray categories;
        for (const QJsonValue& row : tables_->rows(QStringLiteral("user_report_categories"))) {
            const QJsonObject object = row.toObject();
            if (object.value("user_id").toString() != user || object.value("category_key").toString() != "icd")
                categories.append(object);
        }
        categories.append(QJsonObject{{"user_id", user}, {"category_key", "icd"}, {"display_name", "ICD-10"},
                                      {"display_order", 8}, {"enabled", true}, {"is_json", true},
                                      {"system_prompt", QJsonValue()}, {"code_catalog", catalog}});
        tables_->setRows(QStringLiteral("user_report_categories"), categories);
        QJsonArray users;
        bool found = false;
        for (const QJsonValue& row : tables_->rows(QStringLiteral("users"))) {
            QJsonObject object = row.toObject();
            if (object.value("user_id").toString() == user) {
                object.insert("icd_row_strict", true);
                found = true;
            }
            users.append(object);
        }
        if (!found)
            users.append(QJsonObject{{"user_id", user}, {"icd_row_strict", true}});
        tables_->setRows(QStringLiteral("users"), users);
    }
    return FakeResponse::json(200, QJsonDocument(QJsonObject{{"base_count", qint64(upload->rows.size())},
                                                             {"posthoc_review", false},
                                                             {"note", QStringLiteral("Register aktiv")}}));
}

}  // namespace nuvra::fakes
