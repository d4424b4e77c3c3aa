/*
 * Talks to the desktop portal over a D-Bus connection of its own. Messages go out through send(),
 * which turns a lost bus or a cancelled wait into an error reply. request() and call() first check
 * that the bus answers and throw PortalException on failure, while the probing calls report
 * failure as false or an empty optional. request() also waits for the Response signal that carries
 * the real answer, caught by a ResponseCatcher. The unwrap functions turn values that may still be
 * marshalled into plain Qt containers.
 */
#include "dictation/portal_connection.h"

#include "platform/pending_work.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <QUuid>

#include <memory>

namespace nuvra {

// Writes the D-Bus structure (sa{sv}). The field order is the wire format, so it must stay the
// same here and in the reading operator.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

// The static initialiser runs once per process, however many connections are made. Both the
// structure and its list are registered, so that a list of shortcuts held in a QVariant can be
// marshalled.
void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(done);
}

// Joins the error name and the reply's values with spaces: name E with values a and b gives "E a
// b". Trimming drops the trailing space when there are no values.
QString errorText(const QDBusMessage& reply)
{
    QStringList values;
    for (const QVariant& value : reply.arguments())
        values << value.toString();
    return (reply.errorName() + u' ' + values.join(u' ')).trimmed();
}

// Catches the Response of one request; the first that carries two values counts.
class ResponseCatcher : public QObject {
    Q_OBJECT
public:
    // Stays empty until a usable Response arrives; request() tells an answer from a timeout by
    // this field.
    std::optional<PortalResponse> response;
    bool timedOut = false;

public slots:
    void onResponse(const QDBusMessage& message)
    {
        // request() may listen on two paths with this one slot, so a repeated signal must not
        // overwrite the first answer.
        if (response || message.arguments().size() < 2)
            return;
        const QList<QVariant> values = message.arguments();
        PortalResponse answer;
        answer.code = values[0].toUInt();
        // Results that are not a readable vardict become an empty map, and the response code is
        // still delivered.
        answer.results = unwrapVardict(values[1]).value_or(QVariantMap{});
        // Stored before the signal goes out, because the waiting coroutine may resume inside the
        // emit and read it at once.
        response = answer;
        emit settled();
    }
    // Uses the same signal as an answer, so request() has a single thing to wait for.
    void onTimeout()
    {
        timedOut = true;
        emit settled();
    }

signals:
    void settled();
};

}  // namespace

// Accepts a map Qt has already decoded, or a raw argument of signature a{sv}. Nothing is returned
// for other types, which keeps a wrong type distinct from an empty map. Only the outer variant of
// each entry is removed; nested containers stay as they came.
std::optional<QVariantMap> unwrapVardict(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->metaType() == QMetaType::fromType<QDBusVariant>())
                *it = it->value<QDBusVariant>().variant();
        }
        return map;
    }
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    // Must be const: on a non-const QDBusArgument, calls such as beginMapEntry() pick the
    // overloads for writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a{sv}")
        return std::nullopt;
    QVariantMap map;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant entry;
        argument.beginMapEntry();
        argument >> key >> entry;
        argument.endMapEntry();
        map.insert(key, entry.variant());
    }
    argument.endMap();
    return map;
}

// Accepts only a still marshalled a(sa{sv}) and checks the signature before reading, since the
// begin and end calls below must mirror that layout exactly.
std::optional<QList<PortalShortcut>> unwrapShortcuts(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != u"a(sa{sv})")
        return std::nullopt;
    QList<PortalShortcut> shortcuts;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalShortcut shortcut;
        argument.beginStructure();
        argument >> shortcut.id;
        QVariantMap properties;
        argument.beginMap();
        // Inside beginMap() this tests the end of the inner property map; after endMap() the outer
        // test refers to the array again.
        while (!argument.atEnd()) {
            QString key;
            QDBusVariant entry;
            argument.beginMapEntry();
            argument >> key >> entry;
            argument.endMapEntry();
            properties.insert(key, entry.variant());
        }
        argument.endMap();
        argument.endStructure();
        shortcut.properties = properties;
        shortcuts << shortcut;
    }
    argument.endArray();
    return shortcuts;
}

// QDBusConnection has no default constructor, so bus_ starts with a stand-by name and is replaced
// in the body. The UUID gives each object its own connection, so close() does not cut another
// one's.
PortalConnection::PortalConnection(QString busAddress, QObject* parent)
    : QObject(parent),
      bus_(QStringLiteral("x")),
      name_(QStringLiteral("nuvra-portal-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    registerTypes();
    bus_ = busAddress.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)
                                : QDBusConnection::connectToBus(busAddress, name_);
}

PortalConnection::~PortalConnection()
{
    close();
}

void PortalConnection::close()
{
    QDBusConnection::disconnectFromBus(name_);
    connected_ = false;
}

// The bus and message are taken by value because the coroutine can outlive the caller's arguments.
// Failures come back as error messages, so callers must check the reply type.
QCoro::Task<QDBusMessage> PortalConnection::send(QDBusConnection bus, QDBusMessage message,
                                                 std::chrono::milliseconds limit)
{
    if (!bus.isConnected())
        co_return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("not connected to the bus"));
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, int(limit.count())));
    // Waits only while the call is pending, as a finished watcher may have no further signal to
    // give.
    if (!watcher->isFinished()) {
        const bool finished = co_await PendingWork::nextSignal(watcher.get(), &QDBusPendingCallWatcher::finished);
        if (!finished)
            co_return message.createErrorReply(QDBusError::NoReply, QStringLiteral("cancelled"));
    }
    co_return watcher->reply();
}

// The flag is set only after a successful Ping, so a failed attempt throws and the next call tries
// again. Once set, a later loss of the bus shows up in send() instead.
QCoro::Task<void> PortalConnection::ensureConnected()
{
    if (connected_)
        co_return;
    QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    const QDBusMessage reply = co_await send(bus_, ping, std::chrono::seconds(5));
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw PortalException(QStringLiteral("no session bus: ") + errorText(reply));
    connected_ = true;
}

QString PortalConnection::uniqueName() const
{
    return bus_.isConnected() ? bus_.baseService() : QString();
}

// The counter keeps tokens distinct within this object: at 3, kind "req" gives nuvra_req_3 and
// leaves 4 for the next.
QString PortalConnection::nextPortalHandleToken(const QString& kind)
{
    return QStringLiteral("nuvra_") + kind + u'_' + QString::number(tokenCounter_++);
}

// Builds the path where the portal will place the request: sender :1.42 with token nuvra_req_3
// ends in /request/1_42/nuvra_req_3.
QString PortalConnection::portalRequestPath(const QString& uniqueName, const QString& token)
{
    QString sender = uniqueName;
    sender.remove(u':');
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
}

// An error, a reply of another shape or a version that is not an unsigned integer gives nothing,
// so absence of the interface is not an exception.
QCoro::Task<std::optional<quint32>> PortalConnection::portalVersion(QString interfaceName)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interfaceName << QStringLiteral("version");
    const QDBusMessage reply = co_await send(bus_, get, std::chrono::seconds(5));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != u"v" || reply.arguments().isEmpty())
        co_return std::nullopt;
    const QVariant version = reply.arguments().first().value<QDBusVariant>().variant();
    if (version.metaType() != QMetaType::fromType<uint>())
        co_return std::nullopt;
    co_return version.toUInt();
}

QCoro::Task<bool> PortalConnection::registerApplication(QString appId)
{
    // Cleared first, so that an earlier failure does not remain after a successful registration.
    registryError_.clear();
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                       QStringLiteral("Register"));
    call << appId << QVariant::fromValue(QVariantMap{});
    const QDBusMessage reply = co_await send(bus_, call, std::chrono::seconds(5));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        registryError_ = errorText(reply);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> PortalConnection::nameHasOwner(QString name, std::chrono::milliseconds limit)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("NameHasOwner"));
    call << name;
    const QDBusMessage reply = co_await send(bus_, call, limit);
    // The signature check also guarantees that first() has a value. False covers a failed call as
    // well as a name without an owner.
    co_return reply.type() == QDBusMessage::ReplyMessage && reply.signature() == u"b" && reply.arguments().first().toBool();
}

// Runs in a fixed order: connect, subscribe, call, wait, unsubscribe. The arguments callback
// receives the token and has to pass it on as the request's handle token, or the portal will not
// use the expected path.
QCoro::Task<PortalResponse> PortalConnection::request(QString interfaceName, QString method,
                                                      std::function<QVariantList(const QString&)> arguments,
                                                      std::chrono::milliseconds timeout)
{
    co_await ensureConnected();
    const QString token = nextPortalHandleToken(QStringLiteral("req"));
    const QString expected = portalRequestPath(uniqueName(), token);
    auto catcher = std::make_unique<ResponseCatcher>();
    const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
    // Subscribed before the call: a portal may answer before its reply arrives.
    bus_.connect(kPortalService, expected, requestInterface, QStringLiteral("Response"), catcher.get(),
                 SLOT(onResponse(QDBusMessage)));
    QString other;
    auto unsubscribe = [&] {
        bus_.disconnect(kPortalService, expected, requestInterface, QStringLiteral("Response"), catcher.get(),
                        SLOT(onResponse(QDBusMessage)));
        if (!other.isEmpty())
            bus_.disconnect(kPortalService, other, requestInterface, QStringLiteral("Response"), catcher.get(),
                            SLOT(onResponse(QDBusMessage)));
    };
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interfaceName, method);
    call.setArguments(arguments(token));
    const QDBusMessage reply = co_await send(bus_, call, std::chrono::seconds(10));
    const QString name = interfaceName + u'.' + method;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        unsubscribe();
        if (reply.errorName() == u"org.freedesktop.DBus.Error.NoReply")
            throw PortalException(name + QStringLiteral(": no reply from the portal"));
        throw PortalException(name + QStringLiteral(": ") + errorText(reply));
    }
    if (reply.signature() == u"o") {
        const QString returned = reply.arguments().first().value<QDBusObjectPath>().path();
        // A portal that chose its own path is followed there too; the first subscription stays
        // until unsubscribe() removes both.
        if (returned != expected) {
            other = returned;
            bus_.connect(kPortalService, other, requestInterface, QStringLiteral("Response"), catcher.get(),
                         SLOT(onResponse(QDBusMessage)));
        }
    }
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, catcher.get(), &ResponseCatcher::onTimeout);
    // The Response may have arrived while the call's reply was awaited. Its signal is then already
    // spent, and waiting for it would last until the timeout.
    bool settled = catcher->response.has_value();
    if (!settled) {
        timer->start(timeout);
        settled = co_await PendingWork::nextSignal(catcher.get(), &ResponseCatcher::settled);
    }
    timer.reset();
    unsubscribe();
    // A timeout and a cancelled wait both end here with the same exception.
    if (!catcher->response) {
        throw PortalException(name + QStringLiteral(": no Response within %1s")
                                         .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    // The code is not judged here: a refusal by the user is returned like a success, and the
    // caller must check it.
    co_return *catcher->response;
}

// For methods whose result is in the reply itself, with no Response to follow. Returns the reply's
// values, or throws on any error.
QCoro::Task<QVariantList> PortalConnection::call(QString interfaceName, QString method, QVariantList values,
                                                 std::chrono::milliseconds timeout)
{
    co_await ensureConnected();
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, interfaceName, method);
    call.setArguments(values);
    const QDBusMessage reply = co_await send(bus_, call, timeout);
    const QString name = interfaceName + u'.' + method;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == u"org.freedesktop.DBus.Error.NoReply")
            throw PortalException(name + QStringLiteral(": no reply from the portal"));
        throw PortalException(name + QStringLiteral(": ") + errorText(reply));
    }
    co_return reply.arguments();
}

QCoro::Task<void> PortalConnection::closeSession(QString sessionPath)
{
    if (sessionPath.isEmpty())
        co_return;
    QDBusMessage close = QDBusMessage::createMethodCall(kPortalService, sessionPath,
                                                        QStringLiteral("org.freedesktop.portal.Session"),
                                                        QStringLiteral("Close"));
    // The reply is dropped, so a session that is already gone or a lost bus raises nothing; the
    // wait is limited to 3 seconds.
    co_await send(bus_, close, std::chrono::seconds(3));
}

}  // namespace nuvra

#include "portal_connection.moc"
