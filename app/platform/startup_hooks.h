#pragma once

#include <QString>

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

    // Run once the root navigator exists, before the root is shown; services that need the
    // navigator or the host's channels start here.
    static void addRootShownHook(const QString& name, ShownHook hook);
    // Run by the root's disposal before the container goes, in registration order.
    static void addRootDisposeHook(const QString& name, DisposeHook hook);

    // Run each time the home page opens, in registration order (the PVS defaults, then the backup).
    using HomeHook = std::function<void()>;
    static void addHomeOpenedHook(const QString& name, HomeHook hook);
    static void runHomeOpenedHooks();

    static const std::vector<std::pair<QString, ShownHook>>& rootShownHooks();
    static const std::vector<std::pair<QString, DisposeHook>>& rootDisposeHooks();
};

}  // namespace nuvra
