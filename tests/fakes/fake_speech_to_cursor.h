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

// One dictation socket as the backend saw it.
struct SpeechToCursorConnection {
    QByteArray target;
    QString path;
    RawHeaders headers;
    bool authenticated = false;
    QList<WebSocketFrame> frames;
    std::optional<int> clientCloseCode;
    bool open = false;

    QByteArray header(const QByteArray& name) const;
    QList<QByteArray> texts() const;
    // The binary frames' bytes, in order.
    QByteArray audio() const;
    // How many frames arrived after the "recording_stopped" text; -1 when none came.
    int framesAfterStop() const;
};

// What the backend does on each socket.
struct SpeechToCursorScript {
    // Texts sent as soon as the socket is authenticated.
    QList<QByteArray> onConnect{};
    // Sent when "recording_stopped" arrives; none: silence.
    std::optional<QByteArray> onStop = QByteArrayLiteral(R"({"status":"success","text":"Der Patient klagt über Kopfschmerzen seit drei Tagen."})");
    // Sent as a binary frame instead of the text above.
    bool answerBinary = false;
    // Close (1011) once this many audio bytes have arrived; 0: never.
    qint64 closeAfterAudioBytes = 0;
    // Answer the upgrade with 503.
    bool refuseUpgrade = false;
};

// The backend's "/speech-to-cursor/{patient}" socket: checks the bearer token (close 1008 after the
// upgrade, as the real one does), records path, headers and frames, and plays its script.
class FakeSpeechToCursor : public QObject {
    Q_OBJECT
public:
    explicit FakeSpeechToCursor(FakeBackend& backend, QObject* parent = nullptr);
    ~FakeSpeechToCursor() override;

    void setExpectedToken(std::optional<QString> token) { expectedToken_ = std::move(token); }
    void setScript(SpeechToCursorScript script) { script_ = std::move(script); }
    SpeechToCursorScript& script() { return script_; }

    int connectionCount() const { return int(connections_.size()); }
    int openConnectionCount() const;
    SpeechToCursorConnection connection(int index) const;

signals:
    void stopReceived();

private:
    struct Live;
    void onUpgraded(QWebSocket* socket, const RecordedRequest& request);

    std::optional<QString> expectedToken_;
    SpeechToCursorScript script_;
    std::vector<std::shared_ptr<Live>> connections_;
};

}  // namespace nuvra::fakes
