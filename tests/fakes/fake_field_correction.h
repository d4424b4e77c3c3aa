#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace nuvra::fakes {

// One "/correct-field/{patient}" WebSocket as the backend saw it.
struct CorrectionConnection {
    int number = 0;  // 1-based, in the order the upgrades completed
    QByteArray target;
    QString patientId;  // the decoded last path segment
    RawHeaders headers;
    bool authenticated = false;
    QList<WebSocketFrame> frames;        // every client frame, in order
    std::optional<QJsonObject> init;     // the first text frame of type "init"
    std::optional<QJsonObject> stopped;  // the first text frame of type "recording_stopped"
    int stoppedFrameIndex = -1;
    QByteArray audio;  // the binary frames, concatenated in order
    int audioFramesAfterStop = 0;
    QList<QByteArray> sent;  // texts the backend sent, in order
    std::optional<int> clientCloseCode;
    QString clientCloseReason;
    std::optional<int> serverCloseCode;
    QString serverCloseReason;
    bool open = false;

    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> texts() const;
    QString requestId() const;
};

// One scripted reaction. Texts are JSON objects; a string member "{request_id}", "{field_name}" or
// "{patient_id}" becomes the value the init frame (or the path) gave.
struct CorrectionStep {
    enum class Trigger {
        init,        // the init frame arrived
        audioBytes,  // the connection's audio reached `audioBytes`
        stopped,     // recording_stopped arrived
    };
    enum class Action { send, close, abort, liveTranscripts };

    Trigger trigger = Trigger::init;
    qint64 audioBytes = 0;
    Action action = Action::send;
    QJsonObject text{};
    QByteArray raw{};  // sent as it stands in place of `text` when set (malformed frames)
    int closeCode = 1000;
    QString closeReason{};
    // liveTranscripts: one more word of `words` every `every` bytes of audio.
    qint64 every = 0;
    QStringList words{};

    static CorrectionStep send(Trigger trigger, QJsonObject text, qint64 audioBytes = 0);
    static CorrectionStep sendRaw(Trigger trigger, QByteArray text, qint64 audioBytes = 0);
    static CorrectionStep acknowledge();
    static CorrectionStep liveTranscripts(qint64 every, QStringList words);
    static CorrectionStep processing(Trigger trigger = Trigger::stopped, qint64 audioBytes = 0);
    static CorrectionStep success(const QString& correctedText, Trigger trigger = Trigger::stopped);
    static CorrectionStep error(const QString& text, Trigger trigger = Trigger::stopped);
    static CorrectionStep closeWith(Trigger trigger, int code, QString reason, qint64 audioBytes = 0);
    static CorrectionStep abortConnection(Trigger trigger, qint64 audioBytes = 0);
};

// The backend's re-dictation socket: checks the bearer token as the real one does (accepts the
// upgrade, then closes with 1008), records every frame, and plays its script on each connection.
// Without steps after the stop it stays silent.
class FakeFieldCorrection : public QObject {
    Q_OBJECT
public:
    explicit FakeFieldCorrection(FakeBackend& backend, QObject* parent = nullptr);
    ~FakeFieldCorrection() override;

    // Without an expected token any non-empty bearer token is accepted.
    void setExpectedToken(std::optional<QString> token) { expectedToken_ = std::move(token); }
    void setScript(QList<CorrectionStep> steps) { steps_ = std::move(steps); }
    // Acknowledge, a live transcript per 8000 bytes, and on the stop "processing" and the success.
    static QList<CorrectionStep> answering(const QString& correctedText);

    QList<CorrectionConnection> connections() const;
    CorrectionConnection connection(int number) const;
    int connectionCount() const { return int(connections_.size()); }
    int openConnectionCount() const;

signals:
    void frameReceived(int number);
    void connectionClosed(int number);

private:
    struct Live;

    void onUpgraded(QWebSocket* socket, const RecordedRequest& request);
    void onText(Live* live, const QString& text);
    void onBinary(Live* live, const QByteArray& data);
    void runSteps(Live* live, CorrectionStep::Trigger trigger);
    void perform(Live* live, const CorrectionStep& step, qint64 previousAudio);
    void sendText(Live* live, QJsonObject text);

    std::optional<QString> expectedToken_;
    QList<CorrectionStep> steps_;
    std::vector<std::shared_ptr<Live>> connections_;
};

}  // namespace nuvra::fakes
