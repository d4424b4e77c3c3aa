#include "fakes/fake_field_correction.h"

#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>

namespace nuvra::fakes {

namespace {

constexpr int kPolicyViolation = 1008;
const QString kRoute = QStringLiteral("/correct-field/");

QJsonObject parsedObject(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isObject() ? document.object() : QJsonObject();
}

}  // namespace

struct FakeFieldCorrection::Live {
    CorrectionConnection record;
    QPointer<QWebSocket> socket;
    std::vector<bool> fired;
};

QByteArray CorrectionConnection::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QList<QByteArray> CorrectionConnection::texts() const
{
    QList<QByteArray> result;
    for (const WebSocketFrame& frame : frames) {
        if (!frame.binary) {
            result.append(frame.data);
        }
    }
    return result;
}

QString CorrectionConnection::requestId() const
{
    return init ? init->value(QStringLiteral("request_id")).toString() : QString();
}

CorrectionStep CorrectionStep::send(Trigger trigger, QJsonObject text, qint64 audioBytes)
{
    CorrectionStep step;
    step.trigger = trigger;
    step.action = Action::send;
    step.text = std::move(text);
    step.audioBytes = audioBytes;
    return step;
}

CorrectionStep CorrectionStep::sendRaw(Trigger trigger, QByteArray text, qint64 audioBytes)
{
    CorrectionStep step = send(trigger, {}, audioBytes);
    step.raw = std::move(text);
    return step;
}

CorrectionStep CorrectionStep::acknowledge()
{
    return send(Trigger::init, QJsonObject{{QStringLiteral("status"), QStringLiteral("init_acknowledged")},
                                           {QStringLiteral("request_id"), QStringLiteral("{request_id}")}});
}

CorrectionStep CorrectionStep::liveTranscripts(qint64 every, QStringList words)
{
    CorrectionStep step;
    step.trigger = Trigger::audioBytes;
    step.action = Action::liveTranscripts;
    step.every = std::max<qint64>(every, 1);
    step.words = std::move(words);
    return step;
}

CorrectionStep CorrectionStep::processing(Trigger trigger, qint64 audioBytes)
{
    return send(trigger,
                QJsonObject{{QStringLiteral("status"), QStringLiteral("processing")},
                            {QStringLiteral("request_id"), QStringLiteral("{request_id}")}},
                audioBytes);
}

CorrectionStep CorrectionStep::success(const QString& correctedText, Trigger trigger)
{
    return send(trigger, QJsonObject{{QStringLiteral("status"), QStringLiteral("success")},
                                     {QStringLiteral("request_id"), QStringLiteral("{request_id}")},
                                     {QStringLiteral("field_name"), QStringLiteral("{field_name}")},
                                     {QStringLiteral("corrected_text"), correctedText}});
}

CorrectionStep CorrectionStep::error(const QString& text, Trigger trigger)
{
    return send(trigger, QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                     {QStringLiteral("request_id"), QStringLiteral("{request_id}")},
                                     {QStringLiteral("error"), text}});
}

CorrectionStep CorrectionStep::closeWith(Trigger trigger, int code, QString reason, qint64 audioBytes)
{
    CorrectionStep step;
    step.trigger = trigger;
    step.action = Action::close;
    step.closeCode = code;
    step.closeReason = std::move(reason);
    step.audioBytes = audioBytes;
    return step;
}

CorrectionStep CorrectionStep::abortConnection(Trigger trigger, qint64 audioBytes)
{
    CorrectionStep step;
    step.trigger = trigger;
    step.action = Action::abort;
    step.audioBytes = audioBytes;
    return step;
}

QList<CorrectionStep> FakeFieldCorrection::answering(const QString& correctedText)
{
    return {CorrectionStep::acknowledge(),
            CorrectionStep::liveTranscripts(8000, correctedText.split(QLatin1Char(' '), Qt::SkipEmptyParts)),
            CorrectionStep::processing(), CorrectionStep::success(correctedText)};
}

FakeFieldCorrection::FakeFieldCorrection(FakeBackend& backend, QObject* parent) : QObject(parent)
{
    QPointer<FakeFieldCorrection> self(this);
    backend.addWebSocketRoute(kRoute, [self](QWebSocket* socket, const RecordedRequest& request) {
        if (self) {
            self->onUpgraded(socket, request);
        } else {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
    });
}

FakeFieldCorrection::~FakeFieldCorrection()
{
    for (const auto& live : connections_) {
        if (live->socket) {
            live->socket->disconnect(this);
        }
    }
}

QList<CorrectionConnection> FakeFieldCorrection::connections() const
{
    QList<CorrectionConnection> all;
    for (const auto& live : connections_) {
        all.append(live->record);
    }
    return all;
}

CorrectionConnection FakeFieldCorrection::connection(int number) const
{
    if (number < 1 || number > int(connections_.size())) {
        return {};
    }
    return connections_[size_t(number - 1)]->record;
}

int FakeFieldCorrection::openConnectionCount() const
{
    int open = 0;
    for (const auto& live : connections_) {
        open += live->record.open ? 1 : 0;
    }
    return open;
}

void FakeFieldCorrection::onUpgraded(QWebSocket* socket, const RecordedRequest& request)
{
    auto live = std::make_shared<Live>();
    live->socket = socket;
    live->fired.assign(size_t(steps_.size()), false);
    CorrectionConnection& record = live->record;
    record.number = int(connections_.size()) + 1;
    record.target = request.target;
    record.patientId = request.path.mid(kRoute.size());
    record.headers = request.headers;
    record.open = true;
    connections_.push_back(live);
    Live* raw = live.get();

    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, raw](const QString& text) { onText(raw, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, raw](const QByteArray& data) { onBinary(raw, data); });
    connect(socket, &QWebSocket::disconnected, this, [this, raw, socket] {
        raw->record.open = false;
        if (!raw->record.serverCloseCode) {
            raw->record.clientCloseCode = int(socket->closeCode());
            raw->record.clientCloseReason = socket->closeReason();
        }
        emit connectionClosed(raw->record.number);
    });

    const QByteArray authorization = request.header("Authorization");
    const QByteArray token =
        authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
    if (token.isEmpty() || (expectedToken_ && token != expectedToken_->toUtf8())) {
        record.serverCloseCode = kPolicyViolation;
        record.serverCloseReason =
            token.isEmpty() ? QStringLiteral("No token provided") : QStringLiteral("Authentication failed");
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, record.serverCloseReason);
        return;
    }
    record.authenticated = true;
}

void FakeFieldCorrection::onText(Live* live, const QString& text)
{
    CorrectionConnection& record = live->record;
    record.frames.append(WebSocketFrame{false, text.toUtf8()});
    const QJsonObject message = parsedObject(text.toUtf8());
    const QString type = message.value(QStringLiteral("type")).toString();
    emit frameReceived(record.number);
    if (!record.authenticated) {
        return;
    }
    if (type == QLatin1String("init") && !record.init) {
        record.init = message;
        runSteps(live, CorrectionStep::Trigger::init);
    } else if (type == QLatin1String("recording_stopped") && !record.stopped) {
        record.stopped = message;
        record.stoppedFrameIndex = int(record.frames.size()) - 1;
        runSteps(live, CorrectionStep::Trigger::stopped);
    }
}

void FakeFieldCorrection::onBinary(Live* live, const QByteArray& data)
{
    CorrectionConnection& record = live->record;
    record.frames.append(WebSocketFrame{true, data});
    const qint64 before = record.audio.size();
    record.audio += data;
    if (record.stopped) {
        ++record.audioFramesAfterStop;
    }
    emit frameReceived(record.number);
    if (!record.authenticated) {
        return;
    }
    for (qsizetype i = 0; i < steps_.size(); ++i) {
        const CorrectionStep& step = steps_[i];
        if (step.trigger == CorrectionStep::Trigger::audioBytes &&
            step.action == CorrectionStep::Action::liveTranscripts) {
            perform(live, step, before);
        }
    }
    runSteps(live, CorrectionStep::Trigger::audioBytes);
}

void FakeFieldCorrection::runSteps(Live* live, CorrectionStep::Trigger trigger)
{
    for (qsizetype i = 0; i < steps_.size() && i < qsizetype(live->fired.size()); ++i) {
        const CorrectionStep& step = steps_[i];
        if (live->fired[size_t(i)] || step.trigger != trigger ||
            step.action == CorrectionStep::Action::liveTranscripts) {
            continue;
        }
        if (trigger == CorrectionStep::Trigger::audioBytes && live->record.audio.size() < step.audioBytes) {
            continue;
        }
        live->fired[size_t(i)] = true;
        perform(live, step, 0);
    }
}

void FakeFieldCorrection::sendText(Live* live, QJsonObject text)
{
    const CorrectionConnection& record = live->record;
    const QJsonObject init = record.init.value_or(QJsonObject());
    for (auto it = text.begin(); it != text.end(); ++it) {
        const QString value = it.value().toString();
        if (value == QLatin1String("{request_id}")) {
            it.value() = init.value(QStringLiteral("request_id"));
        } else if (value == QLatin1String("{field_name}")) {
            it.value() = init.value(QStringLiteral("field_name"));
        } else if (value == QLatin1String("{patient_id}")) {
            it.value() = record.patientId;
        }
    }
    const QByteArray bytes = QJsonDocument(text).toJson(QJsonDocument::Compact);
    live->socket->sendTextMessage(QString::fromUtf8(bytes));
    live->record.sent.append(bytes);
}

void FakeFieldCorrection::perform(Live* live, const CorrectionStep& step, qint64 previousAudio)
{
    QWebSocket* socket = live->socket;
    CorrectionConnection& record = live->record;
    if (!socket || !record.open) {
        return;
    }
    switch (step.action) {
    case CorrectionStep::Action::send:
        if (!step.raw.isEmpty()) {
            socket->sendTextMessage(QString::fromUtf8(step.raw));
            record.sent.append(step.raw);
            return;
        }
        sendText(live, step.text);
        return;
    case CorrectionStep::Action::liveTranscripts: {
        // One text per `every` bytes crossed by this frame, each a word longer.
        const qint64 before = previousAudio / step.every;
        const qint64 after = record.audio.size() / step.every;
        for (qint64 n = before + 1; n <= after; ++n) {
            const qsizetype words = std::min<qsizetype>(qsizetype(n), step.words.size());
            sendText(live, QJsonObject{{QStringLiteral("type"), QStringLiteral("live_transcript")},
                                       {QStringLiteral("request_id"), QStringLiteral("{request_id}")},
                                       {QStringLiteral("transcript"),
                                        step.words.mid(0, words).join(QLatin1Char(' '))}});
        }
        return;
    }
    case CorrectionStep::Action::close:
        record.serverCloseCode = step.closeCode;
        record.serverCloseReason = step.closeReason;
        socket->close(QWebSocketProtocol::CloseCode(step.closeCode), step.closeReason);
        return;
    case CorrectionStep::Action::abort:
        record.serverCloseCode = 1006;
        socket->abort();
        return;
    }
}

}  // namespace nuvra::fakes
