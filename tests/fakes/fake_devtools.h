#pragma once

#include "fakes/fake_backend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvra::fakes {

// One target of the tab list.
struct DevToolsTarget {
    QString id;
    QString type = QStringLiteral("page");
    QString url;
    QString title = QStringLiteral("Tab");
    // None: "ws://127.0.0.1:<port>/devtools/page/<id>"; an empty text leaves the member out.
    std::optional<QString> webSocketDebuggerUrl{};
};

// What the peer does about one request frame.
struct DevToolsReply {
    enum class Kind { frame, close, abort };
    Kind kind = Kind::frame;
    QByteArray frame{};
    std::chrono::milliseconds delay{0};
    int closeCode = 1000;

    static DevToolsReply value(qint64 id, const QJsonValue& value, std::chrono::milliseconds delay = {});
    static DevToolsReply undefined(qint64 id);
    static DevToolsReply error(qint64 id, const QString& message);
    static DevToolsReply exception(qint64 id, const QString& description);
    static DevToolsReply raw(QByteArray frame, std::chrono::milliseconds delay = {});
    static DevToolsReply closeSocket(int code = 1000, std::chrono::milliseconds delay = {});
};

// The browser's DevTools endpoint on loopback: the tab list over HTTP and one WebSocket per tab.
// It records every frame and answers each request as the responder says (no replies: it stalls).
class FakeDevTools : public QObject {
public:
    using Responder = std::function<QList<DevToolsReply>(const QJsonObject& request)>;

    explicit FakeDevTools(QObject* parent = nullptr);
    bool listen(quint16 port = 0);
    quint16 port() const { return backend_.port(); }

    void setTargets(QList<DevToolsTarget> targets) { targets_ = std::move(targets); }
    // Replaces the tab list's answer; none gives the targets.
    void setTabListResponse(std::optional<FakeResponse> response) { tabList_ = std::move(response); }
    void setResponder(Responder responder) { responder_ = std::move(responder); }
    void setUpgradeDecision(UpgradeDecision decision) { upgrade_ = decision; }

    // Every text frame the client sent, in order, over all sockets.
    QList<QByteArray> frames() const { return frames_; }
    QList<QJsonObject> requests() const;
    int tabListRequests() const { return backend_.requestCount(QStringLiteral("/json/list")); }
    QList<RecordedRequest> upgrades() const;
    int openSockets() const { return int(backend_.openWebSockets().size()); }

private:
    FakeBackend backend_;
    QList<DevToolsTarget> targets_;
    std::optional<FakeResponse> tabList_;
    Responder responder_;
    UpgradeDecision upgrade_ = UpgradeDecision::accept;
    QList<QByteArray> frames_;
};

}  // namespace nuvra::fakes
