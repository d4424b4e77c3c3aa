#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace nuvra::fakes {

// One live-session WebSocket as the backend saw it.
struct SpeechConnection {
    int number = 0;        // 1-based, in the order the upgrades completed
    QByteArray target;     // request target as sent
    QString path;          // decoded path
    QByteArray query;      // raw query without '?'
    RawHeaders headers;
    bool authenticated = false;
    QList<WebSocketFrame> frames;  // every client frame, in order
    qint64 audioBytes = 0;         // binary bytes other than recording_stopped
    bool recordingStopped = false; // the binary recording_stopped arrived
    int recordingStoppedFrameIndex = -1;
    QList<QByteArray> sent;        // texts the backend sent, in order
    std::optional<int> clientCloseCode;
    QString clientCloseReason;
    std::optional<int> serverCloseCode;  // the backend closed with this code
    QString serverCloseReason;
    bool abortedByServer = false;
    bool open = false;

    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // The audio frames' bytes, concatenated in order.
    QByteArray audio() const;
    // The text frames, in order.
    QList<QByteArray> texts() const;
};

// One scripted reaction of the backend.
struct SpeechStep {
    enum class Trigger {
        connected,         // a connection has been authenticated
        audioBytes,        // the session's audio (over all its connections) reached `audioBytes`
        recordingStopped,  // the binary recording_stopped arrived
    };
    enum class Action {
        sendText,
        sendBinary,
        close,             // closing handshake with closeCode / closeReason
        abort,             // drop the TCP connection without a close frame
        stallHandshakes,   // the next `count` upgrades are never answered
        refuseHandshakes,  // the next `count` upgrades are answered 503
        resume,            // clears pending stalls and refusals
    };

    Trigger trigger = Trigger::connected;
    int connection = 0;    // only on this connection number; 0 for any
    qint64 audioBytes = 0;
    Action action = Action::sendText;
    QByteArray payload{};
    int closeCode = 1000;
    QString closeReason{};
    int count = 1;
    // Only in a session whose connection asked for a translation ("translate=" in its query).
    bool translatedOnly = false;

    static SpeechStep text(Trigger trigger, QByteArray payload, qint64 audioBytes = 0, int connection = 0);
    static SpeechStep closeWith(Trigger trigger, int code, QString reason, qint64 audioBytes = 0, int connection = 0);
    static SpeechStep abortConnection(Trigger trigger, qint64 audioBytes = 0, int connection = 0);
};

// The speech backend's live session on "/stream-ambient/{patient}": authenticates the bearer token as
// the real backend does (close 1008 after the upgrade), records every frame per connection, and plays a
// script of steps on triggers. Each step fires once per session; a session runs from its first
// connection through reconnects until recording_stopped, and the next connection starts a new one.
class FakeSpeechBackend : public QObject {
    Q_OBJECT
public:
    // Installs its route on the backend, which must outlive it.
    explicit FakeSpeechBackend(FakeBackend& backend, QObject* parent = nullptr);
    ~FakeSpeechBackend() override;

    // Without an expected token any non-empty bearer token is accepted.
    void setExpectedToken(std::optional<QString> token) { expectedToken_ = std::move(token); }
    void setScript(QList<SpeechStep> steps);
    void addStep(SpeechStep step);

    void stallHandshakes(int count);
    void refuseHandshakes(int count);
    void resume();
    // Drops every open session without a close frame.
    void dropAll();
    void closeAll(int code, const QString& reason);

    QList<SpeechConnection> connections() const;
    SpeechConnection connection(int number) const;
    int connectionCount() const { return int(connections_.size()); }
    int openConnectionCount() const;
    int stalledHandshakes() const { return stalledCount_; }
    int refusedHandshakes() const { return refusedCount_; }
    // Audio of every connection in order of arrival.
    QByteArray allAudio() const;
    qint64 totalAudioBytes() const { return totalAudio_; }

    // A German consultation that uses every message kind the app understands, paced by the audio it
    // receives, ending with the acknowledgement, the final frame and "transcription_complete". A
    // session that asks for a translation also gets the translation's state and its turns.
    static QList<SpeechStep> germanConsultation();
    // The doctor speaks the coach card's findings phrase, then the exit word: the backend's voice
    // assistant enters the findings and leaves again.
    static QList<SpeechStep> voiceCommands();
    // A script of texts as JSON: [{"on": "connected" | "audio" | "recording_stopped", "bytes": N,
    // "text": {...}}, ...]; "text" is sent as it stands. An error names what is wrong.
    static std::optional<QList<SpeechStep>> scriptFromJson(const QByteArray& json, QString* error = nullptr);

signals:
    void connectionOpened(int number);
    void frameReceived(int number);
    void connectionClosed(int number);

private:
    struct Live;

    UpgradeDecision gate(const RecordedRequest& request);
    void onUpgraded(QWebSocket* socket, const RecordedRequest& request);
    void onBinary(Live* live, const QByteArray& data);
    void runSteps(Live* live, SpeechStep::Trigger trigger);
    void perform(Live* live, const SpeechStep& step);

    std::optional<QString> expectedToken_;
    QList<SpeechStep> steps_;
    std::vector<bool> fired_;
    int stallsPending_ = 0;
    int refusalsPending_ = 0;
    int stalledCount_ = 0;
    int refusedCount_ = 0;
    qint64 totalAudio_ = 0;
    qint64 sessionAudio_ = 0;
    bool sessionEnded_ = false;
    QByteArray allAudio_;
    std::vector<std::shared_ptr<Live>> connections_;
};

}  // namespace nuvra::fakes
