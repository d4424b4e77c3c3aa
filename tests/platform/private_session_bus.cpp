/*
 * Runs a throw-away dbus-daemon and, on top of it, a gnome-keyring-daemon, so that keychain tests
 * can work inside the test process. The constructors start the programs and wait for them; a
 * failure is left as an error text, which callers must check before use. sharedSessionBus() builds
 * one bus on its first call and ties GIO's connection to it, and a gtest environment deletes it
 * after the last test. A GnomeKeyring keeps a reference to its bus and polls isOwned() to see its
 * service come and go, so the bus must outlive it.
 */
#include "private_session_bus.h"

#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <sys/prctl.h>

namespace nuvra::test {
namespace {

// Applies to each single wait, not to a whole start: a constructor that waits several times can
// take longer than 10 seconds.
constexpr std::chrono::milliseconds kStartLimit{10000};
const QString kSecretsName = QStringLiteral("org.freedesktop.secrets");

// Both paths go into one arg() call, so a "%2" inside the socket path would not be replaced again.
// The given service folder is the only one configured; the standard ones are left out, which keeps
// installed services from being activated.
QByteArray busConfig(const QString& socketPath, const QString& serviceDir)
{
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <servicedir>%2</servicedir>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(socketPath, serviceDir)
        .toUtf8();
}

// The daemons end with the test program, also when it crashes or is killed.
void endWithParent(ChildProcess& process)
{
    // Runs in the child between fork and exec, so it has to be set before start(). Linux sends the
    // signal when the thread that forked ends, so daemons must be started from a thread that lives
    // as long as they are needed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// Accepts a process in any state, also one that was never started, so destructors can call it
// without checking. It can block for up to 10 seconds: 5 after SIGTERM and 5 more after SIGKILL.
void stop(ChildProcess& process)
{
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// GIO is loaded by libsecret anyway; we reach it without linking it.
struct Gio {
    using BusGetSync = void* (*)(int busType, void* cancellable, void** error);
    using SetExitOnClose = void (*)(void* connection, int exitOnClose);
    using Guid = const char* (*)(void* connection);
    using Unref = void (*)(void* object);
    // Mirrors the memory layout of GLib's GError, because a void pointer from GIO is cast to it.
    // Order and sizes of the fields must stay as they are.
    struct Error {
        quint32 domain;
        int code;
        char* message;
    };

    // Has to stay the first data member: the initializers below run in declaration order and use
    // it. The library is not closed with this object, so the unref pointer that SharedBus copies
    // stays callable.
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    BusGetSync busGetSync =
        library ? reinterpret_cast<BusGetSync>(dlsym(library, "g_bus_get_sync")) : nullptr;
    SetExitOnClose setExitOnClose =
        library ? reinterpret_cast<SetExitOnClose>(dlsym(library, "g_dbus_connection_set_exit_on_close"))
                : nullptr;
    Guid guid = library ? reinterpret_cast<Guid>(dlsym(library, "g_dbus_connection_get_guid")) : nullptr;
    Unref unref = library ? reinterpret_cast<Unref>(dlsym(library, "g_object_unref")) : nullptr;

    bool loaded() const { return busGetSync && setExitOnClose && guid && unref; }
};

// The base constructor has already started the daemon when this one runs. What remains is to make
// GIO's process-wide session connection point to that daemon.
class SharedBus : public PrivateSessionBus {
public:
    SharedBus()
    {
        // The base class holds the reason in error(); pinError_ stays empty.
        if (address().isEmpty()) {
            return;
        }
        Gio gio;
        if (!gio.loaded()) {
            pinError_ = QStringLiteral("libgio-2.0 could not be loaded");
            return;
        }
        // GIO reads the variable when it first connects, so it must be set before the call below.
        // The old value returns when this constructor ends.
        ScopedSessionBusAddress env(address());
        void* error = nullptr;
        // Hands out the existing connection if the process already has one, whatever the variable
        // says now. That is why the GUID is compared afterwards.
        void* connection = gio.busGetSync(/* G_BUS_TYPE_SESSION */ 2, nullptr, &error);
        if (connection == nullptr) {
            pinError_ = QStringLiteral("GIO could not connect to the private bus: ") +
                        QString::fromUtf8(error ? static_cast<Gio::Error*>(error)->message : "");
            return;
        }
        // Held until the end: GIO keeps the singleton only while someone references it.
        connection_ = connection;
        unref_ = gio.unref;
        gio.setExitOnClose(connection, 0);
        // The bus's GUID is part of its address: it tells whether GIO talks to our bus.
        const QString guid = QString::fromUtf8(gio.guid(connection));
        // The daemon prints an address such as "unix:path=/tmp/x/bus,guid=12ab"; a connection
        // reporting 12ab is ours, one reporting 34cd belongs to another bus.
        if (guid.isEmpty() || !address().contains(QStringLiteral("guid=") + guid)) {
            pinError_ = QStringLiteral("GIO was already connected to another session bus; refusing to run "
                                       "keychain tests against it");
        }
    }

    // Runs before the base destructor, so the reference is given back while the daemon is still
    // alive.
    ~SharedBus()
    {
        if (connection_ != nullptr) {
            unref_(connection_);
        }
    }

    QString pinError_;

private:
    void* connection_ = nullptr;
    Gio::Unref unref_ = nullptr;
};

// Kept even when the start failed, so later calls report the same reason instead of trying again.
SharedBus* sharedBus = nullptr;

class SharedBusEnvironment : public ::testing::Environment {
public:
    // Deleting is harmless when no test asked for the bus. The reset to null lets a later call
    // build a new one instead of using a dead pointer.
    void TearDown() override
    {
        delete sharedBus;
        sharedBus = nullptr;
    }
};

// Registered during static initialization, before the tests run. GoogleTest owns the object, so it
// must not be deleted here.
[[maybe_unused]] ::testing::Environment* const sharedBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedBusEnvironment);

}  // namespace

PrivateSessionBus::PrivateSessionBus()
{
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    const QString configPath = dir_.filePath(QStringLiteral("bus.conf"));
    const QString serviceDir = dir_.filePath(QStringLiteral("services"));
    QDir().mkpath(serviceDir);
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(busConfig(dir_.filePath(QStringLiteral("bus")), serviceDir)) < 0) {
        error_ = QStringLiteral("could not write the bus configuration");
        return;
    }
    // Flushes the buffered text to disk; the daemon reads the file as soon as it starts.
    config.close();

    endWithParent(daemon_);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // Without forking the daemon stays our direct child, so stop() reaches the right process. The
    // address goes to descriptor 1, the standard output read below.
    daemon_.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(int(kStartLimit.count()))) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
        return;
    }
    QByteArray line;
    // The address may arrive in pieces, so reading goes on until the newline. A daemon that exits
    // or stays silent makes the wait return false and ends the loop.
    while (!line.contains('\n') && daemon_.waitForReadyRead(int(kStartLimit.count()))) {
        line += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(line.trimmed());
    if (address_.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon printed no address: ") +
                 QString::fromUtf8(daemon_.readAllStandardError());
        stop(daemon_);
    }
}

PrivateSessionBus::~PrivateSessionBus()
{
    stop(daemon_);
}

// Asks over a new connection each time, under a random name, so neither Qt's session bus nor an
// earlier probe is reused. Without an address, or when the bus cannot be reached, the answer is
// false.
bool PrivateSessionBus::isOwned(const QString& serviceName) const
{
    if (address_.isEmpty() || serviceName.isEmpty()) {
        return false;
    }
    const QString name = QStringLiteral("probe-") + QUuid::createUuid().toString(QUuid::Id128);
    bool owned = false;
    {
        // The inner block destroys this object before disconnectFromBus(); a remaining copy would
        // keep the connection open.
        QDBusConnection connection = QDBusConnection::connectToBus(address_, name);
        // interface() is null without a connection, so the order of the two operands matters.
        owned = connection.isConnected() && connection.interface()->isServiceRegistered(serviceName).value();
    }
    QDBusConnection::disconnectFromBus(name);
    return owned;
}

// The bus stays owned by this module, so callers must not delete it. On success the problem text
// is left untouched.
const PrivateSessionBus* sharedSessionBus(QString* problem)
{
    if (sharedBus == nullptr) {
        sharedBus = new SharedBus;
    }
    const QString why = !sharedBus->error().isEmpty() ? sharedBus->error() : sharedBus->pinError_;
    if (!why.isEmpty()) {
        if (problem != nullptr) {
            *problem = why;
        }
        return nullptr;
    }
    return sharedBus;
}

ScopedSessionBusAddress::ScopedSessionBusAddress(const QString& address)
    : old_(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
}

ScopedSessionBusAddress::~ScopedSessionBusAddress()
{
    // Null means the variable was not set at all, unlike set but empty, so it is removed again
    // rather than set to an empty text.
    if (old_.isNull()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", old_);
    }
}

GnomeKeyring::GnomeKeyring(const PrivateSessionBus& bus) : bus_(bus)
{
    if (bus.address().isEmpty()) {
        error_ = QStringLiteral("no bus: ") + bus.error();
        return;
    }
    // Otherwise the wait further down would take the other service's ownership for a successful
    // start.
    if (bus.isOwned(kSecretsName)) {
        error_ = QStringLiteral("another Secret Service already runs on the bus");
        return;
    }
    QDir(home()).mkpath(QStringLiteral("data"));
    QDir(home()).mkpath(QStringLiteral("runtime"));
    // The XDG rules demand that the runtime folder is accessible to its owner only.
    QFile::setPermissions(home() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/runtime"));
    // An inherited value would point to the control folder of the keyring in the user's session.
    env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    process_.setProcessEnvironment(env);
    endWithParent(process_);
    process_.setProgram(QStringLiteral("gnome-keyring-daemon"));
    process_.setArguments(
        {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
    process_.start();
    if (!process_.waitForStarted(int(kStartLimit.count()))) {
        error_ = QStringLiteral("gnome-keyring-daemon did not start: ") + process_.errorString();
        return;
    }
    // The password of the throw-away login keyring; the daemon reads it up to the end of input.
    process_.write("private-test-keyring");
    // QProcess still sends the queued password before it closes the pipe.
    process_.closeWriteChannel();
    // Also stops waiting when the daemon exits, so a crash does not cost the full limit. The
    // second ownership check tells the two outcomes apart.
    if (!waitUntil([&] { return bus.isOwned(kSecretsName) || process_.state() == QProcess::NotRunning; },
                   kStartLimit) ||
        !bus.isOwned(kSecretsName)) {
        error_ = QStringLiteral("gnome-keyring-daemon did not take org.freedesktop.secrets: ") +
                 QString::fromUtf8(process_.readAllStandardError());
        stop(process_);
        return;
    }
    running_ = true;
}

// The order matters: the name is released only after the process ends, and the next GnomeKeyring
// on this bus refuses to start while it is still owned. The cached service is dropped last, when
// its daemon is gone.
GnomeKeyring::~GnomeKeyring()
{
    stop(process_);
    waitUntil([&] { return !bus_.isOwned(kSecretsName); }, kStartLimit);
    forgetSecretService();
}

// The environment repeats the one the daemon got, so the command meets the same bus and folders.
// An exit code of -1 means that it did not start, ran past the limit or crashed.
GnomeKeyring::CommandResult GnomeKeyring::run(const QString& program, const QStringList& arguments) const
{
    ChildProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/runtime"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted(int(kStartLimit.count()))) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    // A command that asks for input sees its end at once instead of hanging until the limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(int(kStartLimit.count()))) {
        process.kill();
        process.waitForFinished();
        result.err = "did not finish";
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void forgetSecretService()
{
    // RTLD_NOLOAD yields a handle only if the library is already in the process. It also adds a
    // reference, which dlclose() gives back at the end.
    void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return;  // qtkeychain never loaded it, so there is nothing to forget
    }
    using Call = void (*)();
    // Both functions are looked up by name, and one that is not found is simply skipped.
    if (auto disconnect = reinterpret_cast<Call>(dlsym(library, "secret_service_disconnect"))) {
        disconnect();
    }
    // libsecret also keeps the service as its default backend.
    if (auto uncache = reinterpret_cast<Call>(dlsym(library, "_secret_backend_uncache_instance"))) {
        uncache();
    }
    dlclose(library);
}

}  // namespace nuvra::test
