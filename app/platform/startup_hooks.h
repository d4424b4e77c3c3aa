#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}  // namespace channels

// Where subsystems register what start-up runs for them; start-up reads it, so that no subsystem
// needs the start-up sequence itself.
class StartupHooks {
public:
    using ShownHook = std::function<void(channels::BinaryMessenger*)>;
    using DisposeHook = std::function<void()>;
    // What must not be lost at the end (the doctor's unsaved documentation): `finish` writes it,
    // trying until it is written or the limit it is given has passed, `unsaved` counts what is still not written
    // afterwards, and `unsavedPatients` names the patients (ids) whose documentation that is.
    struct ShutdownHook {
        std::function<QCoro::Task<void>(std::chrono::milliseconds limit)> finish;
        std::function<int()> unsaved;
        std::function<QStringList()> unsavedPatients;
    };

    // Run once the root navigator exists, before the root is shown; services that need the
    // navigator or the host's channels start here.
    static void addRootShownHook(const QString& name, ShownHook hook);
    // Run by the root's disposal before the container goes, in registration order.
    static void addRootDisposeHook(const QString& name, DisposeHook hook);

    // Run each time the home page opens, in registration order (the PVS defaults, then the backup).
    using HomeHook = std::function<void()>;
    static void addHomeOpenedHook(const QString& name, HomeHook hook);
    static void runHomeOpenedHooks();

    // Run side by side when the app is asked to end, before the root's disposal, which waits for
    // them up to its limit.
    static void addRootShutdownHook(const QString& name, ShutdownHook hook);

    // The command line whose development options the hooks read: the one start-up ran with, the
    // process's own before that.
    static void setCommandLine(QStringList arguments);
    static QStringList commandLine();

    static const std::vector<std::pair<QString, ShownHook>>& rootShownHooks();
    static const std::vector<std::pair<QString, ShutdownHook>>& rootShutdownHooks();
    static const std::vector<std::pair<QString, DisposeHook>>& rootDisposeHooks();
};

}  // namespace nuvra
