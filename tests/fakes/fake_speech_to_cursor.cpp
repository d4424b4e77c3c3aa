/*
 * Plays the backend's end of a dictation WebSocket for tests. The route registered in the
 * constructor hands an accepted socket to onUpgraded, which creates a Live entry, connects the
 * socket's signals to it and then checks the bearer token. From there the signal handlers append
 * frames to the entry's record and react as the script says, while connection() gives tests a copy
 * of that record. Entries stay in connections_ for the life of the fake, so an index remains valid
 * after its socket has gone.
 */
#include "fakes/fake_speech_to_cursor.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace nuvra::fakes {

struct FakeSpeechToCursor::Live {
    QPointer<QWebSocket> socket;
    SpeechToCursorConnection record;
    qint64 audioBytes = 0;
    bool closedByUs = false;
};

QByteArray SpeechToCursorConnection::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QList<QByteArray> SpeechToCursorConnection::texts() const
{
    QList<QByteArray> out;
    for (const WebSocketFrame& frame : frames) {
        if (!frame.binary)
            out << frame.data;
    }
    return out;
}

QByteArray SpeechToCursorConnection::audio() const
{
    QByteArray out;
    for (const WebSocketFrame& frame : frames) {
        if (frame.binary)
            out += frame.data;
    }
    return out;
}

int SpeechToCursorConnection::framesAfterStop() const
{
    for (int i = 0; i < frames.size(); ++i) {
        // Compares exact bytes, while the handler in onUpgraded parses the JSON. For the frames
        // audio, stop, audio, audio the stop is at i = 1 and the result is 4 - 1 - 1 = 2.
        if (!frames[i].binary && frames[i].data == R"({"type":"recording_stopped"})")
            return int(frames.size()) - 1 - i;
    }
    return -1;
}

FakeSpeechToCursor::FakeSpeechToCursor(FakeBackend& backend, QObject* parent) : QObject(parent)
{
    // The backend keeps these callbacks and may call them after this object is destroyed; the
    // guarded pointer is null by then and the upgrade is refused.
    QPointer<FakeSpeechToCursor> self(this);
    backend.addWebSocketRoute(
        QStringLiteral("/speech-to-cursor/"),
        [self](QWebSocket* socket, const RecordedRequest& request) {
            if (self)
                self->onUpgraded(socket, request);
            else
                socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        },
        [self](const RecordedRequest&) {
            return self && !self->script_.refuseUpgrade ? UpgradeDecision::accept : UpgradeDecision::refuse;
        });
}

FakeSpeechToCursor::~FakeSpeechToCursor()
{
    // The handlers use plain Live pointers. They must be disconnected before the members, and with
    // them the entries, are destroyed.
    for (const auto& live : connections_) {
        if (live->socket)
            live->socket->disconnect(this);
    }
}

int FakeSpeechToCursor::openConnectionCount() const
{
    int open = 0;
    for (const auto& live : connections_)
        open += live->record.open ? 1 : 0;
    return open;
}

SpeechToCursorConnection FakeSpeechToCursor::connection(int index) const
{
    // The index counts from 0 in order of arrival; at() throws for one out of range.
    return connections_.at(std::size_t(index))->record;
}

void FakeSpeechToCursor::onUpgraded(QWebSocket* socket, const RecordedRequest& request)
{
    auto live = std::make_shared<Live>();
    live->socket = socket;
    live->record.target = request.target;
    live->record.path = request.path;
    live->record.headers = request.headers;
    live->record.open = true;
    connections_.push_back(live);
    Live* raw = live.get();
    connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& text) {
        raw->record.frames.append(WebSocketFrame{false, text.toUtf8()});
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value(QStringLiteral("type")).toString() != u"recording_stopped" || !raw->socket)
            return;
        emit stopReceived();
        if (script_.onStop) {
            if (script_.answerBinary)
                raw->socket->sendBinaryMessage(*script_.onStop);
            else
                raw->socket->sendTextMessage(QString::fromUtf8(*script_.onStop));
        }
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, raw](const QByteArray& data) {
        raw->record.frames.append(WebSocketFrame{true, data});
        raw->audioBytes += data.size();
        // With a limit of 100 and frames of 60 bytes, the second frame brings the sum to 120 and
        // closes the socket. The closedByUs flag keeps frames still arriving from closing it
        // again.
        if (script_.closeAfterAudioBytes > 0 && raw->audioBytes >= script_.closeAfterAudioBytes && !raw->closedByUs &&
            raw->socket) {
            raw->closedByUs = true;
            raw->socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection, QStringLiteral("backend failure"));
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [raw, socket] {
        raw->record.open = false;
        raw->record.clientCloseCode = int(socket->closeCode());
    });
    // Checked after the handlers are connected, so a refused connection is also recorded, with
    // authenticated still false.
    const QByteArray authorization = request.header("Authorization");
    const QByteArray token = authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
    if (token.isEmpty() || (expectedToken_ && token != expectedToken_->toUtf8())) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Authentication failed"));
        return;
    }
    live->record.authenticated = true;
    for (const QByteArray& text : std::as_const(script_.onConnect))
        socket->sendTextMessage(QString::fromUtf8(text));
}

}  // namespace nuvra::fakes
