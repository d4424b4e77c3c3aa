#include "platform/startup_hooks.h"

#include <QCoreApplication>

#include <optional>

namespace nuvra {
namespace {

std::vector<std::pair<QString, StartupHooks::ShownHook>>& shownHooks()
{
    static std::vector<std::pair<QString, StartupHooks::ShownHook>> hooks;
    return hooks;
}

std::vector<std::pair<QString, StartupHooks::DisposeHook>>& disposeHooks()
{
    static std::vector<std::pair<QString, StartupHooks::DisposeHook>> hooks;
    return hooks;
}

std::vector<std::pair<QString, StartupHooks::HomeHook>>& homeHooks()
{
    static std::vector<std::pair<QString, StartupHooks::HomeHook>> hooks;
    return hooks;
}

std::vector<std::pair<QString, StartupHooks::ShutdownHook>>& shutdownHooks()
{
    static std::vector<std::pair<QString, StartupHooks::ShutdownHook>> hooks;
    return hooks;
}

}  // namespace

void StartupHooks::addHomeOpenedHook(const QString& name, HomeHook hook)
{
    homeHooks().emplace_back(name, std::move(hook));
}

void StartupHooks::runHomeOpenedHooks()
{
    for (const auto& [name, hook] : homeHooks()) hook();
}

void StartupHooks::addRootShutdownHook(const QString& name, ShutdownHook hook)
{
    shutdownHooks().emplace_back(name, std::move(hook));
}

const std::vector<std::pair<QString, StartupHooks::ShutdownHook>>& StartupHooks::rootShutdownHooks()
{
    return shutdownHooks();
}

void StartupHooks::addRootShownHook(const QString& name, ShownHook hook)
{
    shownHooks().emplace_back(name, std::move(hook));
}

void StartupHooks::addRootDisposeHook(const QString& name, DisposeHook hook)
{
    disposeHooks().emplace_back(name, std::move(hook));
}

static std::optional<QStringList>& commandLineSlot()
{
    static std::optional<QStringList> slot;
    return slot;
}

void StartupHooks::setCommandLine(QStringList arguments)
{
    commandLineSlot() = std::move(arguments);
}

QStringList StartupHooks::commandLine()
{
    return commandLineSlot().value_or(QCoreApplication::arguments());
}

const std::vector<std::pair<QString, StartupHooks::ShownHook>>& StartupHooks::rootShownHooks()
{
    return shownHooks();
}

const std::vector<std::pair<QString, StartupHooks::DisposeHook>>& StartupHooks::rootDisposeHooks()
{
    return disposeHooks();
}

}  // namespace nuvra
