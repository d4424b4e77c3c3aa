// The desktop portals GlobalShortcuts and RemoteDesktop as a test peer on a private bus: the
// Request/Response pattern at the documented paths, sessions, signals, option type checks. Every
// call is reported on stdout; stdin lines play the desktop's side (presses, a closed session).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

// Session and request paths lie below this one, which is why main() registers the portal for the
// whole subtree.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kInvalid = QStringLiteral("org.freedesktop.portal.Error.InvalidArgument");

// Travels as the D-Bus structure (sa{sv}). Both stream operators must keep the order id, then
// properties.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

// The macro specializes a Qt template and has to stand at global scope, so the unnamed namespace
// is closed before it and opened again after it.
Q_DECLARE_METATYPE(Shortcut)

namespace {

// Writes one whole line and flushes it. Into a pipe stdout is block buffered, so without the flush
// a reader waiting for this line would hang.
void say(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Gives the D-Bus signature of a value that Qt has already unpacked. Simple types arrive as Qt
// types, while containers and structures stay a QDBusArgument that knows its own signature.
QString typeOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QString>())
        return QStringLiteral("s");
    if (value.metaType() == QMetaType::fromType<uint>())
        return QStringLiteral("u");
    if (value.metaType() == QMetaType::fromType<int>())
        return QStringLiteral("i");
    if (value.metaType() == QMetaType::fromType<bool>())
        return QStringLiteral("b");
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return QStringLiteral("o");
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    // Other types give their Qt name, for example "double", which matches none of the letters the
    // option checks compare with.
    return QString::fromLatin1(value.typeName());
}

// Strips one variant wrapper if there is one, so that toString() works on property values in
// either form.
QVariant plain(const QVariant& value)
{
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

// The options of a call as (key, value) with each value's wire type.
std::optional<QList<std::tuple<QString, QVariant, QString>>> options(const QVariant& raw)
{
    // Callers turn nullopt into an empty list, so a value of the wrong shape looks to them like a
    // call without options. They compare the message signature first, which keeps the two apart.
    if (raw.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = raw.value<QDBusArgument>();
    if (argument.currentSignature() != u"a{sv}")
        return std::nullopt;
    QList<std::tuple<QString, QVariant, QString>> out;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        // Key and value must be read in wire order between the begin and end calls; reading moves
        // the argument forward, and atEnd() depends on that.
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        out.append({key, value.variant(), typeOf(value.variant())});
    }
    argument.endMap();
    return out;
}

// Answers calls according to switches that main() sets before the object goes on the bus; bindCode
// can also change later through stdin. Every path through handleMessage() sends its own reply or
// error and returns true, which tells Qt not to answer a second time.
class Portal : public QDBusVirtualObject {
public:
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool globalShortcuts = true;
    uint gsVersion = 1;
    uint rdVersion = 2;
    bool registry = true;
    uint bindCode = 0;
    uint startCode = 0;
    uint devices = 1;
    // stallResponse wins over the other two: the method reply still goes out, but no Response.
    // responseFirst together with foreignPath sends one early Response and then the repeated ones.
    bool responseFirst = false;
    bool foreignPath = false;
    bool stallResponse = false;
    QString trigger = QStringLiteral("Ctrl+Alt+D");
    // Empty means no session. A new CreateSession replaces the path, so BindShortcuts accepts the
    // latest handle and no older one.
    QString gsSession;
    QStringList tokensIssued;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        Q_UNUSED(connection);
        const QString iface = message.interface();
        const QString member = message.member();
        // On a received message service() holds the sender's unique bus name, not the name that
        // was called.
        say(QStringLiteral("call %1.%2 sig=%3 sender=%4").arg(iface, member, message.signature(), message.service()));
        if (iface == u"org.freedesktop.DBus.Properties" && member == u"Get") {
            const QString which = message.arguments().value(0).toString();
            // Argument 0 is the interface asked about. With globalShortcuts off, that portal
            // reports an unknown interface while RemoteDesktop still answers.
            if ((which == kGlobalShortcuts && globalShortcuts) || which == kRemoteDesktop) {
                const uint version = which == kGlobalShortcuts ? gsVersion : rdVersion;
                // Properties.Get returns a variant, so the number needs the QDBusVariant wrapper;
                // a bare uint would give the reply the signature u instead of v.
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(version)))));
            } else {
                bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), which));
            }
            return true;
        }
        if (iface == u"org.freedesktop.host.portal.Registry" && member == u"Register") {
            // A disabled registry and a wrong signature get the same error, the one a client sees
            // when the method does not exist.
            if (!registry || message.signature() != u"sa{sv}") {
                bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
                return true;
            }
            say(QStringLiteral("registered ") + message.arguments().value(0).toString());
            bus.send(message.createReply());
            return true;
        }
        if (iface == u"org.freedesktop.portal.Session" && member == u"Close") {
            say(QStringLiteral("session_closed ") + message.path());
            // Close also arrives for RemoteDesktop sessions, so the path is compared before the
            // shortcut session is forgotten.
            if (message.path() == gsSession)
                gsSession.clear();
            bus.send(message.createReply());
            return true;
        }
        // When the portal is switched off, its calls fall through to the UnknownMethod error
        // below.
        if (iface == kGlobalShortcuts && globalShortcuts)
            return globalShortcutsCall(message);
        if (iface == kRemoteDesktop)
            return remoteDesktopCall(message);
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

    // The session is a parameter so that stdin can also send a signal for a session the client
    // does not own. The wrapped types produce the signature osta{sv}; a plain QString would go out
    // as s instead of o.
    void emitShortcut(const QString& member, const QString& session, const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kGlobalShortcuts, member);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << QVariant::fromValue(quint64(1234))
               << QVariant::fromValue(QVariantMap{});
        bus.send(signal);
    }

    // Plays the desktop ending the session. The signal comes from the session's own path, so
    // gsSession is cleared last; after that, BindShortcuts with the old handle is refused.
    void closeSession()
    {
        if (gsSession.isEmpty())
            return;
        QDBusMessage signal =
            QDBusMessage::createSignal(gsSession, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariant::fromValue(QVariantMap{});
        bus.send(signal);
        gsSession.clear();
    }

private:
    // Turns a unique name such as ":1.42" into "1_42", the form used in portal paths. A client
    // knows its own name and token, so it can work out the request path before it calls.
    static QString senderPart(const QString& sender)
    {
        QString part = sender;
        part.remove(u':');
        part.replace(u'.', u'_');
        return part;
    }

    // Answers a request: the reply with its path, and the Response on it (before or after).
    void respond(const QDBusMessage& message, const QString& token, uint code, const QVariantMap& results)
    {
        tokensIssued << token;
        say(QStringLiteral("token ") + token);
        // Sender ":1.42" with token "abc" gives /org/freedesktop/portal/desktop/request/1_42/abc.
        QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + senderPart(message.service()) +
                       u'/' + token;
        // Replaces the sender part, so a path worked out in advance no longer matches and the
        // client has to take the one from the reply.
        if (foreignPath)
            path = QStringLiteral("/org/freedesktop/portal/desktop/request/elsewhere/") + token;
        QDBusMessage response =
            QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << QVariant::fromValue(code) << QVariant::fromValue(results);
        // Sent ahead of the reply, this reaches a client that subscribed to the expected path
        // beforehand and is missed by one that subscribes after the reply.
        if (responseFirst && !stallResponse)
            bus.send(response);
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        if (foreignPath && !stallResponse) {
            // The client learns this path only from the reply; like a desktop whose dialog takes a
            // moment, the answer comes later, and again until the session moves on.
            // Owned by the portal: a client that ends early leaves it running until the exit.
            auto* repeat = new QTimer(this);
            repeat->setInterval(50);
            // The lambda's own copies are const, so the countdown sits behind a shared pointer. 40
            // rounds of 50 ms give about two seconds of repeats.
            auto left = std::make_shared<int>(40);
            // The message is captured by value because respond() has returned long before the
            // first timeout. The timer is removed with deleteLater() since it is still emitting
            // its own signal at that point.
            QObject::connect(repeat, &QTimer::timeout, [this, response, repeat, left] {
                bus.send(response);
                if (--*left == 0)
                    repeat->deleteLater();
            });
            repeat->start();
            return;
        }
        if (!responseFirst && !stallResponse)
            bus.send(response);
    }

    // Returns true because the call has been answered, which lets the handlers refuse and leave in
    // one statement.
    bool invalid(const QDBusMessage& message, const QString& why)
    {
        say(QStringLiteral("invalid ") + message.member() + u' ' + why);
        bus.send(message.createErrorReply(kInvalid, why));
        return true;
    }

    bool globalShortcutsCall(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == u"CreateSession") {
            // The signature is checked before args is indexed, since a call without arguments
            // would leave args[0] out of range.
            if (message.signature() != u"a{sv}")
                return invalid(message, QStringLiteral("signature"));
            QString token, sessionToken;
            // value_or() returns the list by value, and the loop keeps that temporary alive.
            // Dereferencing the temporary optional instead could leave the loop with a dangling
            // reference.
            for (const auto& [key, value, type] : options(args[0]).value_or(QList<std::tuple<QString, QVariant, QString>>{})) {
                say(QStringLiteral("option CreateSession %1:%2").arg(key, type));
                // Refusing inside the loop means a bad option leaves the current gsSession as it
                // was.
                if (type != u"s")
                    return invalid(message, key);
                (key == u"handle_token" ? token : sessionToken) = value.toString();
            }
            gsSession = QStringLiteral("/org/freedesktop/portal/desktop/session/") + senderPart(message.service()) +
                        u'/' + sessionToken;
            say(QStringLiteral("session ") + gsSession);
            // The handle is put in as a QString, so it travels as s and not as an object path.
            respond(message, token, 0, QVariantMap{{QStringLiteral("session_handle"), gsSession}});
            return true;
        }
        if (member == u"BindShortcuts") {
            // The arguments are the session handle, the shortcuts, the parent window and the
            // options, so the options are at index 3 here, against 0 in CreateSession.
            if (message.signature() != u"oa(sa{sv})sa{sv}")
                return invalid(message, QStringLiteral("signature"));
            if (args[0].value<QDBusObjectPath>().path() != gsSession)
                return invalid(message, QStringLiteral("session"));
            const QDBusArgument list = args[1].value<QDBusArgument>();
            QList<Shortcut> wanted;
            // Uses the operator>> for Shortcut above on every element of the list.
            list >> wanted;
            for (const Shortcut& s : wanted) {
                say(QStringLiteral("shortcut %1 preferred=%2 description=%3")
                        .arg(s.id, plain(s.properties.value(QStringLiteral("preferred_trigger"))).toString(),
                             plain(s.properties.value(QStringLiteral("description"))).toString()));
            }
            QString token;
            for (const auto& [key, value, type] : options(args[3]).value_or(QList<std::tuple<QString, QVariant, QString>>{})) {
                if (type != u"s")
                    return invalid(message, key);
                if (key == u"handle_token")
                    token = value.toString();
            }
            say(QStringLiteral("dialog BindShortcuts"));
            // The ids are taken over, but the trigger text is the portal's own whatever was
            // preferred: two shortcuts would both come back as Ctrl+Alt+D by default.
            QList<Shortcut> bound;
            for (const Shortcut& s : wanted)
                bound << Shortcut{s.id, QVariantMap{{QStringLiteral("description"), QStringLiteral("x")},
                                                    {QStringLiteral("trigger_description"), trigger}}};
            // A nonzero code goes out with an empty map, so a client must not expect shortcuts in
            // a refused Response.
            respond(message, token, bindCode,
                    bindCode == 0 ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}} : QVariantMap{});
            return true;
        }
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

    bool remoteDesktopCall(const QDBusMessage& message)
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == u"CreateSession") {
            if (message.signature() != u"a{sv}")
                return invalid(message, QStringLiteral("signature"));
            QString token, sessionToken;
            for (const auto& [key, value, type] : options(args[0]).value_or(QList<std::tuple<QString, QVariant, QString>>{})) {
                if (type != u"s")
                    return invalid(message, key);
                (key == u"handle_token" ? token : sessionToken) = value.toString();
            }
            rdSession = QStringLiteral("/org/freedesktop/portal/desktop/session/") + senderPart(message.service()) +
                        u'/' + sessionToken;
            say(QStringLiteral("rd_session ") + rdSession);
            respond(message, token, 0, QVariantMap{{QStringLiteral("session_handle"), rdSession}});
            return true;
        }
        if (member == u"SelectDevices") {
            if (message.signature() != u"oa{sv}")
                return invalid(message, QStringLiteral("signature"));
            QString token;
            // Cleared first, so a token from an earlier SelectDevices cannot let a later Start
            // skip the dialog.
            offeredToken.clear();
            for (const auto& [key, value, type] : options(args[1]).value_or(QList<std::tuple<QString, QVariant, QString>>{})) {
                say(QStringLiteral("option SelectDevices %1:%2").arg(key, type));
                // These two keys must arrive as u and the others as s. A client that passes types
                // as a plain int produces i and is refused, even if the number is right.
                const bool unsignedKey = key == u"types" || key == u"persist_mode";
                if ((unsignedKey && type != u"u") || (!unsignedKey && type != u"s"))
                    return invalid(message, key);
                if (key == u"handle_token")
                    token = value.toString();
                if (key == u"restore_token")
                    offeredToken = value.toString();
            }
            respond(message, token, 0, QVariantMap{});
            return true;
        }
        if (member == u"Start") {
            if (message.signature() != u"osa{sv}")
                return invalid(message, QStringLiteral("signature"));
            QString token;
            for (const auto& [key, value, type] : options(args[2]).value_or(QList<std::tuple<QString, QVariant, QString>>{})) {
                if (key == u"handle_token")
                    token = value.toString();
            }
            // A valid token is used up and skips the dialog; every start hands out a new one.
            const bool known = !offeredToken.isEmpty() && offeredToken == validToken;
            // known is worked out before validToken is overwritten below; the other way round, no
            // offered token would match.
            if (!known)
                say(QStringLiteral("dialog Start"));
            // Started with --valid-token t0, a Start offering t0 shows no dialog and returns rt-1.
            // Offering t0 again shows the dialog and returns rt-2.
            validToken = QStringLiteral("rt-%1").arg(++tokenCounter);
            // startCode applies when the dialog was shown; a known token is answered with 0. The
            // results are sent along with either code.
            respond(message, token, known ? 0 : startCode,
                    QVariantMap{{QStringLiteral("devices"), QVariant::fromValue(devices)},
                                {QStringLiteral("restore_token"), validToken}});
            return true;
        }
        if (member == u"NotifyKeyboardKeysym") {
            if (message.signature() != u"oa{sv}iu")
                return invalid(message, QStringLiteral("signature"));
            // The keysym is printed in hexadecimal and the state in decimal: 65293 with state 1
            // becomes "key ff0d 1". This method is answered with a plain reply and has no Request.
            say(QStringLiteral("key %1 %2").arg(QString::number(args[2].toInt(), 16)).arg(args[3].toUInt()));
            bus.send(message.createReply());
            return true;
        }
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

public:
    QString rdSession;
    // Carries the token from SelectDevices to Start, which has no such option of its own to
    // compare.
    QString offeredToken;
    QString validToken;
    int tokenCounter = 0;
};

// KDE's clipboard manager: takes the text and reports it.
class Klipper : public QDBusVirtualObject {
public:
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        // Checking the signature here also guarantees that first() below has a string to read.
        if (message.member() != u"setClipboardContents" || message.signature() != u"s") {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
            return true;
        }
        // Base64 keeps a text with line breaks on one output line: "a", a newline and "b" are
        // reported as YQpi. Encoding as UTF-8 first preserves umlauts.
        say(QStringLiteral("klipper ") + QString::fromLatin1(message.arguments().first().toString().toUtf8().toBase64()));
        bus.send(message.createReply());
        return true;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Both types must be registered before a message carries them: the list is sent as a(sa{sv})
    // inside a variant, and Qt can marshal only types it knows.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("no-global-shortcuts"), QStringLiteral("no GlobalShortcuts portal")},
                       {QStringLiteral("no-registry"), QStringLiteral("no host registry (portal 1.16)")},
                       {QStringLiteral("bind-code"), QStringLiteral("response of BindShortcuts"), QStringLiteral("code")},
                       {QStringLiteral("response-first"), QStringLiteral("Response before the reply")},
                       {QStringLiteral("foreign-path"), QStringLiteral("requests on another path")},
                       {QStringLiteral("stall"), QStringLiteral("never send a Response")},
                       {QStringLiteral("klipper"), QStringLiteral("also own org.kde.klipper")},
                       {QStringLiteral("rd-version"), QStringLiteral("RemoteDesktop version"), QStringLiteral("n")},
                       {QStringLiteral("start-code"), QStringLiteral("response of Start"), QStringLiteral("code")},
                       {QStringLiteral("devices"), QStringLiteral("devices Start grants"), QStringLiteral("bits")},
                       {QStringLiteral("valid-token"), QStringLiteral("a restore token it knows"), QStringLiteral("token")}});
    parser.process(app);

    Portal portal;
    portal.globalShortcuts = !parser.isSet(QStringLiteral("no-global-shortcuts"));
    portal.registry = !parser.isSet(QStringLiteral("no-registry"));
    // Without the option this parses to 0, the same as the default.
    portal.bindCode = parser.value(QStringLiteral("bind-code")).toUInt();
    portal.responseFirst = parser.isSet(QStringLiteral("response-first"));
    portal.foreignPath = parser.isSet(QStringLiteral("foreign-path"));
    portal.stallResponse = parser.isSet(QStringLiteral("stall"));
    // Guarded because an absent option would parse to 0 and replace the default of 2; devices
    // below needs the same guard.
    if (parser.isSet(QStringLiteral("rd-version")))
        portal.rdVersion = parser.value(QStringLiteral("rd-version")).toUInt();
    portal.startCode = parser.value(QStringLiteral("start-code")).toUInt();
    if (parser.isSet(QStringLiteral("devices")))
        portal.devices = parser.value(QStringLiteral("devices")).toUInt();
    portal.validToken = parser.value(QStringLiteral("valid-token"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so a client that waits for the name finds the
    // portal already in place. SubPath is needed because Session.Close is addressed to a path
    // below kPath.
    if (!bus.registerVirtualObject(kPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        say(QStringLiteral("failed ") + bus.lastError().message());
        return 1;
    }
    Klipper klipper;
    if (parser.isSet(QStringLiteral("klipper"))) {
        bus.registerVirtualObject(QStringLiteral("/klipper"), &klipper);
        bus.registerService(QStringLiteral("org.kde.klipper"));
    }

    // Lives outside the handler because one read may end in the middle of a line; the rest waits
    // here for the next read.
    QByteArray input;
    // Commands are read through the event loop, since a blocking read would stop the portal from
    // answering D-Bus calls.
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[1024];
        // Reads the descriptor directly: lines left in a stdio buffer would not trigger the
        // notifier again.
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input and a read error both end the program, so it does not outlive whoever
        // drives it.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.append(buffer, got);
        // One read can bring several commands, so complete lines are taken until no newline is
        // left. Decoding waits for the whole line, so a character split between two reads is not
        // damaged.
        while (input.contains('\n')) {
            const qsizetype end = input.indexOf('\n');
            const QString line = QString::fromUtf8(input.left(end));
            input.remove(0, end + 1);
            // Whole words are compared exactly and commands with a value by prefix, so "activate"
            // does not swallow "activate-session ". The numbers in mid() are the prefix lengths
            // with the space: 17 and 10.
            if (line == u"activate" || line == u"deactivate")
                portal.emitShortcut(line == u"activate" ? QStringLiteral("Activated") : QStringLiteral("Deactivated"),
                                    portal.gsSession, QStringLiteral("dictation"));
            else if (line == u"activate-other")
                portal.emitShortcut(QStringLiteral("Activated"), portal.gsSession, QStringLiteral("other"));
            else if (line.startsWith(u"activate-session "))
                portal.emitShortcut(QStringLiteral("Activated"), line.mid(17), QStringLiteral("dictation"));
            else if (line == u"close-session")
                portal.closeSession();
            else if (line == u"close-rd-session" && !portal.rdSession.isEmpty()) {
                QDBusMessage signal = QDBusMessage::createSignal(portal.rdSession, QStringLiteral("org.freedesktop.portal.Session"),
                                                                 QStringLiteral("Closed"));
                signal << QVariant::fromValue(QVariantMap{});
                portal.bus.send(signal);
            }
            else if (line.startsWith(u"bind-code "))
                portal.bindCode = line.mid(10).toUInt();
            // Written after the command was handled, and also for a line that matched none, so the
            // writer can wait for it before the next step.
            say(QStringLiteral("done ") + line);
        }
    });
    // Comes after the names are registered and stdin is connected, so a reader may start its
    // client on this line. The name printed is this process's unique one.
    say(QStringLiteral("ready ") + bus.baseService());
    return app.exec();
}
