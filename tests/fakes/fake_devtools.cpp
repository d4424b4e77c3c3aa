#include "fakes/fake_devtools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace nuvra::fakes {

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

DevToolsReply DevToolsReply::value(qint64 id, const QJsonValue& value, std::chrono::milliseconds delay)
{
    QJsonObject inner{{QStringLiteral("type"), value.isString() ? QStringLiteral("string") : QStringLiteral("object")},
                      {QStringLiteral("value"), value}};
    return {Kind::frame, compact({{QStringLiteral("id"), id}, {QStringLiteral("result"), QJsonObject{{QStringLiteral("result"), inner}}}}),
            delay};
}

DevToolsReply DevToolsReply::undefined(qint64 id)
{
    return {Kind::frame,
            compact({{QStringLiteral("id"), id},
                     {QStringLiteral("result"),
                      QJsonObject{{QStringLiteral("result"), QJsonObject{{QStringLiteral("type"), QStringLiteral("undefined")}}}}}})};
}

DevToolsReply DevToolsReply::error(qint64 id, const QString& message)
{
    return {Kind::frame,
            compact({{QStringLiteral("id"), id},
                     {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32000}, {QStringLiteral("message"), message}}}})};
}

DevToolsReply DevToolsReply::exception(qint64 id, const QString& description)
{
    const QJsonObject exception{{QStringLiteral("type"), QStringLiteral("object")},
                                {QStringLiteral("subtype"), QStringLiteral("error")},
                                {QStringLiteral("description"), description}};
    const QJsonObject result{
        {QStringLiteral("result"), exception},
        {QStringLiteral("exceptionDetails"),
         QJsonObject{{QStringLiteral("text"), QStringLiteral("Uncaught")}, {QStringLiteral("exception"), exception}}}};
    return {Kind::frame, compact({{QStringLiteral("id"), id}, {QStringLiteral("result"), result}})};
}

DevToolsReply DevToolsReply::raw(QByteArray frame, std::chrono::milliseconds delay)
{
    return {Kind::frame, std::move(frame), delay};
}

DevToolsReply DevToolsReply::closeSocket(int code, std::chrono::milliseconds delay)
{
    return {Kind::close, {}, delay, code};
}

FakeDevTools::FakeDevTools(QObject* parent) : QObject(parent)
{
    backend_.addRoute("GET", QStringLiteral("/json/list"), [this](const RecordedRequest&) {
        if (tabList_) {
            return *tabList_;
        }
        QJsonArray list;
        for (const DevToolsTarget& target : targets_) {
            QJsonObject entry{{QStringLiteral("description"), QString()},
                              {QStringLiteral("id"), target.id},
                              {QStringLiteral("title"), target.title},
                              {QStringLiteral("type"), target.type},
                              {QStringLiteral("url"), target.url}};
            const QString socket = target.webSocketDebuggerUrl.value_or(
                QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(backend_.port()).arg(target.id));
            if (!socket.isEmpty()) {
                entry.insert(QStringLiteral("webSocketDebuggerUrl"), socket);
            }
            list.append(entry);
        }
        return FakeResponse::json(200, QJsonDocument(list));
    });
    backend_.addWebSocketRoute(
        QStringLiteral("/devtools/page/"),
        [this](QWebSocket* socket, const RecordedRequest&) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
                const QByteArray frame = text.toUtf8();
                frames_.append(frame);
                const QJsonObject request = QJsonDocument::fromJson(frame).object();
                const QList<DevToolsReply> replies = responder_ ? responder_(request) : QList<DevToolsReply>{};
                QPointer<QWebSocket> target(socket);
                for (const DevToolsReply& reply : replies) {
                    const auto act = [target, reply] {
                        if (!target) {
                            return;
                        }
                        if (reply.kind == DevToolsReply::Kind::frame) {
                            target->sendTextMessage(QString::fromUtf8(reply.frame));
                        } else if (reply.kind == DevToolsReply::Kind::close) {
                            target->close(QWebSocketProtocol::CloseCode(reply.closeCode));
                        } else {
                            target->abort();
                        }
                    };
                    if (reply.delay.count() == 0) {
                        act();
                    } else {
                        QTimer::singleShot(reply.delay, socket, act);
                    }
                }
            });
        },
        [this](const RecordedRequest&) { return upgrade_; });
}

bool FakeDevTools::listen(quint16 port)
{
    return backend_.listen(port);
}

QList<QJsonObject> FakeDevTools::requests() const
{
    QList<QJsonObject> list;
    for (const QByteArray& frame : frames_) {
        list.append(QJsonDocument::fromJson(frame).object());
    }
    return list;
}

QList<RecordedRequest> FakeDevTools::upgrades() const
{
    QList<RecordedRequest> list;
    for (const RecordedRequest& request : backend_.requests()) {
        if (request.webSocket) {
            list.append(request);
        }
    }
    return list;
}

}  // namespace nuvra::fakes
