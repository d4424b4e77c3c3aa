#pragma once

#include "fakes/fake_backend.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra::fakes {

class FakeSupabase;

// The backend's ICD register routes on a FakeBackend. A register file is lines of code and
// description split by ";", tab or ",", in UTF-8 or Windows-1252, with an optional header line;
// a file without a code row, with NUL bytes or above the size limit is refused with 422 and a
// German detail, and nothing is stored. Enabling writes the user's "icd" report category and
// users.icd_row_strict into the tables fake, as the real backend does; the enabled register stays
// until another is enabled.
class FakeIcdRegister {
public:
    struct Upload {
        qint64 id = 0;
        QString user;
        QString fileName;
        QString status = QStringLiteral("uploaded");
        QDateTime uploadedAt;
        QList<std::pair<QString, QString>> rows;
    };

    FakeIcdRegister(FakeBackend& backend, FakeSupabase* tables = nullptr);

    void setMaxBytes(qsizetype bytes) { maxBytes_ = bytes; }
    void setClock(QDateTime now) { now_ = std::move(now); }
    // Answers the next register request with this instead.
    void scriptNext(FakeResponse response) { scripted_.append(std::move(response)); }
    // Refuses bearers the check rejects with 401; without a check any bearer passes.
    void setTokenCheck(std::function<bool(const QString& token)> check) { tokenCheck_ = std::move(check); }
    QList<Upload> uploads() const { return uploads_; }

    // The rows of a register file, or the German reason it is refused.
    static std::expected<QList<std::pair<QString, QString>>, QString> parseRegisterFile(const QByteArray& bytes);
    // The "file" part of a multipart body: its file name as sent and its bytes.
    static std::optional<std::pair<QByteArray, QByteArray>> filePart(const QByteArray& contentType,
                                                                     const QByteArray& body);

private:
    FakeResponse route(const RecordedRequest& request);

    FakeSupabase* tables_;
    qsizetype maxBytes_ = 20 * 1024 * 1024;
    std::optional<QDateTime> now_;
    QList<FakeResponse> scripted_;
    std::function<bool(const QString&)> tokenCheck_;
    QList<Upload> uploads_;
    qint64 nextId_ = 0;
};

}  // namespace nuvra::fakes
