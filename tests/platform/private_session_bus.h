#pragma once

#include <QByteArray>
#include "support/child_process.h"
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace nuvra::test {

// A dbus-daemon of our own with no activatable services, so nothing on it is started behind the
// test's back and the user's session bus is never used.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started; error() says why.
    QString address() const { return address_; }
    QString error() const { return error_; }

    bool isOwned(const QString& serviceName) const;

private:
    QTemporaryDir dir_;
    ChildProcess daemon_;
    QString address_;
    QString error_;
};

// GIO (and so libsecret, which qtkeychain uses) keeps its session-bus connection for the whole
// process and raises SIGTERM when that bus goes away. Keychain tests therefore share one private
// bus per process: the first call starts it and binds GIO's connection to it with exit-on-close
// off; it is stopped when the test program ends. Gives nullptr and the reason when it cannot be
// used, among others when GIO was already connected elsewhere (tests would reach the user's keyring).
const PrivateSessionBus* sharedSessionBus(QString* problem);

// Points DBUS_SESSION_BUS_ADDRESS somewhere for the lifetime of the object.
class ScopedSessionBusAddress {
public:
    explicit ScopedSessionBusAddress(const QString& address);
    ~ScopedSessionBusAddress();
    ScopedSessionBusAddress(const ScopedSessionBusAddress&) = delete;
    ScopedSessionBusAddress& operator=(const ScopedSessionBusAddress&) = delete;

private:
    QByteArray old_;
};

// Debian's gnome-keyring (secrets component) on a bus, with HOME and XDG_DATA_HOME on a fresh
// temporary folder and a throw-away login keyring unlocked at start. Stopping it makes the Secret
// Service vanish from the bus, which libsecret notices and forgets.
class GnomeKeyring {
public:
    explicit GnomeKeyring(const PrivateSessionBus& bus);
    ~GnomeKeyring();
    GnomeKeyring(const GnomeKeyring&) = delete;
    GnomeKeyring& operator=(const GnomeKeyring&) = delete;

    bool isRunning() const { return running_; }
    QString error() const { return error_; }
    QString home() const { return home_.path(); }

    struct CommandResult {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs a command against this keyring (for secret-tool checks).
    CommandResult run(const QString& program, const QStringList& arguments) const;

private:
    const PrivateSessionBus& bus_;
    QTemporaryDir home_;
    ChildProcess process_;
    bool running_ = false;
    QString error_;
};

// Drops libsecret's cached Secret Service (its session with the daemon), so that the next call
// opens a new one with whichever daemon owns the name then.
void forgetSecretService();

}  // namespace nuvra::test
