#include "fakes/fake_documentation_routes.h"

#include "fakes/fake_speech_backend.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace nuvra::fakes {

namespace {

QString patientOf(const QString& path, const QString& prefix)
{
    return path.mid(prefix.size());
}

// The inner text of an open gap: not a formula ("=") and not a gender choice ("g:").
bool isOpenGap(const QString& inner)
{
    return !inner.startsWith(QLatin1Char('=')) && !inner.trimmed().startsWith(QLatin1String("g:"));
}

}  // namespace

FakeDocumentationRoutes::FakeDocumentationRoutes(FakeBackend& backend, const FakeSpeechBackend* speech)
    : backend_(backend), speech_(speech)
{
    backend_.addRoute("POST", QStringLiteral("/categorize/*"),
                      [this](const RecordedRequest& request) { return categorize(request); });
    backend_.addRoute("POST", QStringLiteral("/template-fill/*"),
                      [this](const RecordedRequest& request) { return fill(request); });
}

std::optional<FakeResponse> FakeDocumentationRoutes::faultResponse(DocumentationFault fault)
{
    switch (fault) {
    case DocumentationFault::none:
        return std::nullopt;
    case DocumentationFault::unauthorized:
        return FakeResponse::json(401, QByteArray(R"({"detail":"Not authenticated"})"));
    case DocumentationFault::notFound:
        return FakeResponse::json(404, QByteArray(R"({"detail":"Not found"})"));
    case DocumentationFault::rateLimited:
        return FakeResponse::json(429, QByteArray(R"({"detail":"Too many requests"})"));
    case DocumentationFault::serverError:
        return FakeResponse::text(500, "<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
    case DocumentationFault::garbage:
        return FakeResponse::text(200, "<html>not json", "text/html");
    case DocumentationFault::hang:
        return FakeResponse::stalled();
    }
    return std::nullopt;
}

QString FakeDocumentationRoutes::transcriptFor(const QString& patientId) const
{
    if (const auto set = transcripts_.constFind(patientId); set != transcripts_.constEnd())
        return set.value();
    if (!speech_)
        return {};
    const QString path = QStringLiteral("/stream-ambient/") + patientId;
    QString last;
    for (const SpeechConnection& connection : speech_->connections()) {
        if (connection.path != path)
            continue;
        for (const QByteArray& text : connection.sent) {
            const QJsonObject frame = QJsonDocument::fromJson(text).object();
            const QString transcript = frame.value(QStringLiteral("transcript")).toString();
            if (!transcript.isEmpty())
                last = transcript;
        }
    }
    return last;
}

std::optional<QJsonObject> FakeDocumentationRoutes::categorizedRowFor(const QString& patientId) const
{
    if (const auto set = rows_.constFind(patientId); set != rows_.constEnd())
        return set.value();
    if (!speech_)
        return std::nullopt;
    // The sections the live session sent, the later frames over the earlier ones.
    static const QStringList columns{"transcript", "history", "findings", "procedures", "recommendation",
                                     "diagnosis", "rezept", "icd", "ebmleistung", "privatleistung", "therapy",
                                     "ultrasound", "op_indikation", "roentgen", "allergies", "vorderabschnitt",
                                     "augenhintergrund"};
    const QString path = QStringLiteral("/stream-ambient/") + patientId;
    QJsonObject row;
    for (const SpeechConnection& connection : speech_->connections()) {
        if (connection.path != path)
            continue;
        for (const QByteArray& text : connection.sent) {
            const QJsonObject frame = QJsonDocument::fromJson(text).object();
            for (const QString& column : columns) {
                if (frame.value(column).isString())
                    row.insert(column, frame.value(column));
            }
        }
    }
    if (row.value(QStringLiteral("transcript")).toString().isEmpty())
        return std::nullopt;
    row.insert(QStringLiteral("patientID"), patientId);
    return row;
}

QList<QByteArray> FakeDocumentationRoutes::categorizeQueries() const
{
    QList<QByteArray> queries;
    for (const RecordedRequest& request : backend_.requests()) {
        if (request.path.startsWith(QStringLiteral("/categorize/")))
            queries << request.query;
    }
    return queries;
}

FakeResponse FakeDocumentationRoutes::categorize(const RecordedRequest& request) const
{
    if (const auto fault = faultResponse(categorizeFault_))
        return *fault;
    const QString patientId = patientOf(request.path, QStringLiteral("/categorize/"));
    const std::optional<QJsonObject> row = categorizedRowFor(patientId);
    if (!row)
        return FakeResponse::json(404, QByteArray(R"({"detail":"Patient not found"})"));
    const QUrlQuery query(QString::fromUtf8(request.query));
    const QStringList keys = query.allQueryItemValues(QStringLiteral("categories"), QUrl::FullyDecoded);
    if (keys.isEmpty())
        return FakeResponse::json(200, QJsonDocument(*row));
    QJsonObject answer;
    const QJsonObject custom = row->value(QStringLiteral("custom_fields")).toObject();
    QJsonObject answerCustom;
    for (const QString& key : keys) {
        const QString column = key == QLatin1String("opIndikation") ? QStringLiteral("op_indikation") : key;
        if (row->contains(column))
            answer.insert(column, row->value(column));
        else if (custom.contains(key))
            answerCustom.insert(key, custom.value(key));
    }
    if (!answerCustom.isEmpty())
        answer.insert(QStringLiteral("custom_fields"), answerCustom);
    if (row->contains(QStringLiteral("patientID")))
        answer.insert(QStringLiteral("patientID"), row->value(QStringLiteral("patientID")));
    return FakeResponse::json(200, QJsonDocument(answer));
}

QString FakeDocumentationRoutes::fillGaps(const QString& text, const QString& transcript)
{
    QString out;
    qsizetype at = 0;
    while (true) {
        const qsizetype open = text.indexOf(QStringLiteral("[["), at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QStringLiteral("]]"), open + 2);
        if (open < 0 || close < 0) {
            out += text.mid(at);
            return out;
        }
        out += text.mid(at, open - at);
        const QString inner = text.mid(open + 2, close - open - 2);
        const QString label = inner.section(QLatin1Char(':'), 0, 0).trimmed();
        QString value;
        if (isOpenGap(inner) && !label.isEmpty()) {
            const qsizetype found = transcript.indexOf(label, 0, Qt::CaseInsensitive);
            if (found >= 0) {
                const qsizetype start = found + label.size();
                qsizetype end = transcript.indexOf(QLatin1Char('.'), start);
                if (end < 0)
                    end = transcript.size();
                value = transcript.mid(start, end - start).trimmed();
            }
        }
        out += value.isEmpty() ? text.mid(open, close + 2 - open) : value;
        at = close + 2;
    }
}

FakeResponse FakeDocumentationRoutes::fill(const RecordedRequest& request) const
{
    if (const auto fault = faultResponse(fillFault_))
        return *fault;
    const QString patientId = patientOf(request.path, QStringLiteral("/template-fill/"));
    const QString transcript = transcriptFor(patientId);
    if (transcript.isEmpty())
        return FakeResponse::json(400, QByteArray(R"({"detail":"No transcript"})"));
    const QJsonObject data = request.jsonBody().object().value(QStringLiteral("data")).toObject();
    QJsonObject answer;
    for (auto it = data.begin(); it != data.end(); ++it)
        answer.insert(it.key(), fillGaps(it.value().toString(), transcript));
    return FakeResponse::json(200, QJsonDocument(answer));
}

}  // namespace nuvra::fakes
