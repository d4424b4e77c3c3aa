#include "fakes/fake_speech_backend.h"

#include "ui/voice_phrases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>

namespace nuvra::fakes {

namespace {

constexpr int kPolicyViolation = 1008;

bool isRecordingStopped(const QByteArray& data)
{
    if (data.size() > 256) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data);
    return document.isObject() && document.object().value(QStringLiteral("type")) == QStringLiteral("recording_stopped");
}

QByteArray findHeader(const RawHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

}  // namespace

struct FakeSpeechBackend::Live {
    SpeechConnection record;
    QPointer<QWebSocket> socket;
};

QByteArray SpeechConnection::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

bool SpeechConnection::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QByteArray SpeechConnection::audio() const
{
    QByteArray bytes;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames[i].binary && i != recordingStoppedFrameIndex) {
            bytes += frames[i].data;
        }
    }
    return bytes;
}

QList<QByteArray> SpeechConnection::texts() const
{
    QList<QByteArray> result;
    for (const WebSocketFrame& frame : frames) {
        if (!frame.binary) {
            result.append(frame.data);
        }
    }
    return result;
}

SpeechStep SpeechStep::text(Trigger trigger, QByteArray payload, qint64 audioBytes, int connection)
{
    SpeechStep step;
    step.trigger = trigger;
    step.action = Action::sendText;
    step.payload = std::move(payload);
    step.audioBytes = audioBytes;
    step.connection = connection;
    return step;
}

SpeechStep SpeechStep::closeWith(Trigger trigger, int code, QString reason, qint64 audioBytes, int connection)
{
    SpeechStep step;
    step.trigger = trigger;
    step.action = Action::close;
    step.closeCode = code;
    step.closeReason = std::move(reason);
    step.audioBytes = audioBytes;
    step.connection = connection;
    return step;
}

SpeechStep SpeechStep::abortConnection(Trigger trigger, qint64 audioBytes, int connection)
{
    SpeechStep step;
    step.trigger = trigger;
    step.action = Action::abort;
    step.audioBytes = audioBytes;
    step.connection = connection;
    return step;
}

FakeSpeechBackend::FakeSpeechBackend(FakeBackend& backend, QObject* parent) : QObject(parent)
{
    QPointer<FakeSpeechBackend> self(this);
    backend.addWebSocketRoute(
        QStringLiteral("/stream-ambient/"),
        [self](QWebSocket* socket, const RecordedRequest& request) {
            if (self) {
                self->onUpgraded(socket, request);
            } else {
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
            }
        },
        [self](const RecordedRequest& request) { return self ? self->gate(request) : UpgradeDecision::refuse; });
}

FakeSpeechBackend::~FakeSpeechBackend()
{
    for (const auto& live : connections_) {
        if (live->socket) {
            live->socket->disconnect(this);
        }
    }
}

void FakeSpeechBackend::setScript(QList<SpeechStep> steps)
{
    steps_ = std::move(steps);
    fired_.assign(steps_.size(), false);
}

void FakeSpeechBackend::addStep(SpeechStep step)
{
    steps_.append(std::move(step));
    fired_.push_back(false);
}

void FakeSpeechBackend::stallHandshakes(int count)
{
    stallsPending_ += count;
}

void FakeSpeechBackend::refuseHandshakes(int count)
{
    refusalsPending_ += count;
}

void FakeSpeechBackend::resume()
{
    stallsPending_ = 0;
    refusalsPending_ = 0;
}

void FakeSpeechBackend::dropAll()
{
    for (const auto& live : connections_) {
        if (live->socket && live->record.open) {
            live->record.abortedByServer = true;
            live->socket->abort();
        }
    }
}

void FakeSpeechBackend::closeAll(int code, const QString& reason)
{
    for (const auto& live : connections_) {
        if (live->socket && live->record.open) {
            live->record.serverCloseCode = code;
            live->record.serverCloseReason = reason;
            live->socket->close(QWebSocketProtocol::CloseCode(code), reason);
        }
    }
}

QList<SpeechConnection> FakeSpeechBackend::connections() const
{
    QList<SpeechConnection> all;
    for (const auto& live : connections_) {
        all.append(live->record);
    }
    return all;
}

SpeechConnection FakeSpeechBackend::connection(int number) const
{
    if (number < 1 || number > int(connections_.size())) {
        return {};
    }
    return connections_[size_t(number - 1)]->record;
}

int FakeSpeechBackend::openConnectionCount() const
{
    int open = 0;
    for (const auto& live : connections_) {
        open += live->record.open ? 1 : 0;
    }
    return open;
}

QByteArray FakeSpeechBackend::allAudio() const
{
    return allAudio_;
}

UpgradeDecision FakeSpeechBackend::gate(const RecordedRequest&)
{
    if (refusalsPending_ > 0) {
        --refusalsPending_;
        ++refusedCount_;
        return UpgradeDecision::refuse;
    }
    if (stallsPending_ > 0) {
        --stallsPending_;
        ++stalledCount_;
        return UpgradeDecision::stall;
    }
    return UpgradeDecision::accept;
}

void FakeSpeechBackend::onUpgraded(QWebSocket* socket, const RecordedRequest& request)
{
    auto live = std::make_shared<Live>();
    live->socket = socket;
    SpeechConnection& record = live->record;
    record.number = int(connections_.size()) + 1;
    record.target = request.target;
    record.path = request.path;
    record.query = request.query;
    record.headers = request.headers;
    record.open = true;
    connections_.push_back(live);
    Live* raw = live.get();

    connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
        raw->record.frames.append(WebSocketFrame{false, text.toUtf8()});
        emit frameReceived(raw->record.number);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, raw](const QByteArray& data) { onBinary(raw, data); });
    connect(socket, &QWebSocket::disconnected, this, [this, raw, socket] {
        raw->record.open = false;
        if (!raw->record.serverCloseCode && !raw->record.abortedByServer) {
            raw->record.clientCloseCode = int(socket->closeCode());
            raw->record.clientCloseReason = socket->closeReason();
        }
        emit connectionClosed(raw->record.number);
    });

    const QByteArray authorization = request.header("Authorization");
    const QByteArray token = authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
    if (token.isEmpty()) {
        record.serverCloseCode = kPolicyViolation;
        record.serverCloseReason = QStringLiteral("No token provided");
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, record.serverCloseReason);
        emit connectionOpened(record.number);
        return;
    }
    if (expectedToken_ && token != expectedToken_->toUtf8()) {
        record.serverCloseCode = kPolicyViolation;
        record.serverCloseReason = QStringLiteral("Authentication failed");
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, record.serverCloseReason);
        emit connectionOpened(record.number);
        return;
    }
    record.authenticated = true;
    if (sessionEnded_) {
        sessionEnded_ = false;
        sessionAudio_ = 0;
        fired_.assign(steps_.size(), false);
    }
    emit connectionOpened(record.number);
    runSteps(raw, SpeechStep::Trigger::connected);
}

void FakeSpeechBackend::onBinary(Live* live, const QByteArray& data)
{
    SpeechConnection& record = live->record;
    record.frames.append(WebSocketFrame{true, data});
    const bool stopped = !record.recordingStopped && isRecordingStopped(data);
    if (stopped) {
        record.recordingStopped = true;
        record.recordingStoppedFrameIndex = int(record.frames.size()) - 1;
        sessionEnded_ = true;
    } else {
        record.audioBytes += data.size();
        totalAudio_ += data.size();
        sessionAudio_ += data.size();
        allAudio_ += data;
    }
    emit frameReceived(record.number);
    if (!record.authenticated) {
        return;
    }
    runSteps(live, stopped ? SpeechStep::Trigger::recordingStopped : SpeechStep::Trigger::audioBytes);
}

namespace {

bool asksForTranslation(const QByteArray& query)
{
    const QUrlQuery items(QString::fromUtf8(query));
    return !items.queryItemValue(QStringLiteral("translate")).isEmpty();
}

}  // namespace

void FakeSpeechBackend::runSteps(Live* live, SpeechStep::Trigger trigger)
{
    // A step may close the connection; the loop goes on for the steps that do not need it.
    for (qsizetype i = 0; i < steps_.size(); ++i) {
        const SpeechStep& step = steps_[i];
        if (fired_[size_t(i)] || step.trigger != trigger) {
            continue;
        }
        if (step.connection != 0 && step.connection != live->record.number) {
            continue;
        }
        if (trigger == SpeechStep::Trigger::audioBytes && sessionAudio_ < step.audioBytes) {
            continue;
        }
        if (step.translatedOnly && !asksForTranslation(live->record.query)) {
            continue;
        }
        fired_[size_t(i)] = true;
        perform(live, step);
    }
}

void FakeSpeechBackend::perform(Live* live, const SpeechStep& step)
{
    QWebSocket* socket = live->socket;
    SpeechConnection& record = live->record;
    switch (step.action) {
    case SpeechStep::Action::sendText:
        if (socket && record.open) {
            socket->sendTextMessage(QString::fromUtf8(step.payload));
            record.sent.append(step.payload);
        }
        return;
    case SpeechStep::Action::sendBinary:
        if (socket && record.open) {
            socket->sendBinaryMessage(step.payload);
            record.sent.append(step.payload);
        }
        return;
    case SpeechStep::Action::close:
        if (socket && record.open) {
            record.serverCloseCode = step.closeCode;
            record.serverCloseReason = step.closeReason;
            socket->close(QWebSocketProtocol::CloseCode(step.closeCode), step.closeReason);
        }
        return;
    case SpeechStep::Action::abort:
        if (socket && record.open) {
            record.abortedByServer = true;
            socket->abort();
        }
        return;
    case SpeechStep::Action::stallHandshakes:
        stallHandshakes(step.count);
        return;
    case SpeechStep::Action::refuseHandshakes:
        refuseHandshakes(step.count);
        return;
    case SpeechStep::Action::resume:
        resume();
        return;
    }
}

QList<SpeechStep> FakeSpeechBackend::germanConsultation()
{
    using T = SpeechStep::Trigger;
    // One second of 16 kHz mono PCM16.
    constexpr qint64 second = 32000;
    const auto at = [](qint64 bytes, const char* json) { return SpeechStep::text(T::audioBytes, json, bytes); };
    const auto translated = [](qint64 bytes, const char* json) {
        SpeechStep step = SpeechStep::text(T::audioBytes, json, bytes);
        step.translatedOnly = true;
        return step;
    };
    return {
        at(1 * second, R"({"temporarytranscript":"Guten Tag, Frau Berger, was führt Sie"})"),
        at(2 * second, R"({"type":"transcription","content":"Guten Tag, Frau Berger, was führt Sie heute zu mir?"})"),
        at(3 * second, R"({"type":"voice_mode","mode":"directed","category":"history"})"),
        at(4 * second,
           R"({"transcript":"Guten Tag, Frau Berger, was führt Sie heute zu mir? Ich habe seit drei Tagen Halsschmerzen und kann kaum schlucken.","temporarytranscript":"","history":"Seit drei Tagen Halsschmerzen und Schluckbeschwerden, kein Fieber, keine Vorerkrankungen."})"),
        at(5 * second, R"({"type":"voice_attention","level":"listening"})"),
        at(6 * second, R"({"status":"no_audio_warning","state":"warning"})"),
        at(7 * second, R"({"status":"no_audio_warning","state":"resolved"})"),
        at(8 * second,
           R"({"category":"findings","findings":"Rachenring gerötet, Tonsillen beidseits vergrößert ohne Beläge, zervikale Lymphknoten tastbar."})"),
        at(9 * second, R"({"type":"categorizer_state","state":"running"})"),
        at(11 * second, R"({"type":"session_phase","phase":"ending_soon","source":"duration","elapsed_seconds":"11"})"),
        at(12 * second,
           R"({"icd":"```json\n[{\"code\":\"J03.9\",\"description\":\"Akute Tonsillitis, nicht näher bezeichnet\"}]\n```","ebmleistung":"[{\"code\":\"03230\",\"description\":\"Problemorientiertes ärztliches Gespräch\"}]","privatleistung":"[{\"code\":\"1\",\"description\":\"Beratung\"}]","billing_messages":"[\"03230 setzt mindestens 10 Minuten Gesprächsdauer voraus.\"]","icd_provenance":{"J03.9":{"rule":"symptom_match","source":"validator"}}})"),
        at(13 * second, R"({"type":"voice_mode","mode":"sweep"})"),
        at(14 * second,
           R"({"diagnosis":"Akute Tonsillitis","recommendation":"Ibuprofen 400 mg bei Bedarf, viel trinken, Wiedervorstellung bei Fieber oder Atemnot.","source":"sweep"})"),
        at(15 * second, R"({"type":"command_complete","command":"sweep"})"),
        at(16 * second, R"({"type":"voice_mode","mode":"idle"})"),
        SpeechStep::text(T::recordingStopped, R"({"status":"recording_stopped_acknowledged"})"),
        SpeechStep::text(
            T::recordingStopped,
            R"({"transcript":"Guten Tag, Frau Berger, was führt Sie heute zu mir? Ich habe seit drei Tagen Halsschmerzen und kann kaum schlucken. Dann schaue ich mir das einmal an.","temporarytranscript":"","therapy":"Symptomatische Therapie mit Ibuprofen, Halsschmerztabletten."})"),
        SpeechStep::text(T::recordingStopped, R"({"status":"transcription_complete"})"),
        translated(second / 2, R"({"type":"translation_state","state":"active"})"),
        translated(
            3 * second,
            R"({"type":"translation_update","channels":{"de":{"final":"Guten Tag, was führt Sie heute zu mir?","partial":"","source_language":"de"}},"turns":[{"start_ms":1200,"source":"de","target":"tr","original":"Guten Tag, was führt Sie heute zu mir?","original_partial":"","text":"İyi günler, sizi bugün bana ne getirdi?","partial":""}]})"),
        translated(
            10 * second,
            R"({"type":"translation_update","language":"de","final":"Guten Tag, was führt Sie heute zu mir? Ich habe seit drei Tagen Halsschmerzen.","partial":"","channels":{"de":{"final":"Guten Tag, was führt Sie heute zu mir? Ich habe seit drei Tagen Halsschmerzen.","partial":"","source_language":"tr"},"tr":{"final":"Üç gündür boğazım ağrıyor.","partial":"","source_language":"tr"}},"turns":[{"start_ms":1200,"source":"de","target":"tr","original":"Guten Tag, was führt Sie heute zu mir?","original_partial":"","text":"İyi günler, sizi bugün bana ne getirdi?","partial":""},{"start_ms":4200,"source":"tr","target":"de","original":"Üç gündür boğazım ağrıyor.","original_partial":"","text":"Ich habe seit drei Tagen Halsschmerzen.","partial":""}]})"),
    };
}

QList<SpeechStep> FakeSpeechBackend::voiceCommands()
{
    using T = SpeechStep::Trigger;
    constexpr qint64 second = 32000;
    const voice_phrases::Spoken& spoken = voice_phrases::spoken(QStringLiteral("de"));
    const auto said = [](const char* words) {
        return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("transcription")},
                                         {QStringLiteral("content"), QString::fromUtf8(words)}})
            .toJson(QJsonDocument::Compact);
    };
    return {
        SpeechStep::text(T::audioBytes, said(spoken.findingsExample), 1 * second),
        SpeechStep::text(T::audioBytes, R"({"type":"voice_mode","mode":"directed","category":"findings"})", 1 * second),
        SpeechStep::text(T::audioBytes, said(spoken.exitWord), 2 * second),
        SpeechStep::text(T::audioBytes, R"({"type":"voice_mode","mode":"idle"})", 2 * second),
        SpeechStep::text(T::recordingStopped, R"({"status":"transcription_complete"})"),
    };
}

std::optional<QList<SpeechStep>> FakeSpeechBackend::scriptFromJson(const QByteArray& json, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return std::optional<QList<SpeechStep>>();
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (!document.isArray())
        return fail(QStringLiteral("a script is a JSON list of steps"));
    QList<SpeechStep> steps;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject step = value.toObject();
        const QString on = step.value(QStringLiteral("on")).toString();
        SpeechStep::Trigger trigger = SpeechStep::Trigger::connected;
        if (on == QLatin1String("audio"))
            trigger = SpeechStep::Trigger::audioBytes;
        else if (on == QLatin1String("recording_stopped"))
            trigger = SpeechStep::Trigger::recordingStopped;
        else if (on != QLatin1String("connected"))
            return fail(QStringLiteral("unknown trigger \"%1\"").arg(on));
        const QJsonValue text = step.value(QStringLiteral("text"));
        if (!text.isObject())
            return fail(QStringLiteral("every step needs a \"text\" object"));
        const qint64 bytes = qint64(step.value(QStringLiteral("bytes")).toDouble());
        steps << SpeechStep::text(trigger, QJsonDocument(text.toObject()).toJson(QJsonDocument::Compact), bytes);
    }
    return steps;
}

}  // namespace nuvra::fakes
