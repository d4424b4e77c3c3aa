/*
 * Creates shared objects by key on demand and destroys them in reverse order of creation. Default
 * factories gather in a process-wide map and each new container starts from a copy of it, so
 * defaults must be registered before the container is built. A read runs the key's factory, which
 * may read other keys from the same container, and keeps the result. One container at a time sits
 * in a process-wide slot.
 */
#include "platform/global_provider_container.h"

#include <algorithm>

namespace nuvra {
namespace {

std::map<QString, GlobalProviderContainer::Factory>& defaultFactories()
{
    static std::map<QString, GlobalProviderContainer::Factory> factories;
    return factories;
}

std::unique_ptr<GlobalProviderContainer>& containerSlot()
{
    static std::unique_ptr<GlobalProviderContainer> slot;
    return slot;
}

}  // namespace

GlobalProviderContainer::GlobalProviderContainer() : factories_(defaultFactories()) {}

GlobalProviderContainer::~GlobalProviderContainer()
{
    dispose();
}

void GlobalProviderContainer::registerDefaultFactory(const QString& key, Factory factory)
{
    defaultFactories()[key] = std::move(factory);
}

void GlobalProviderContainer::registerFactory(const QString& key, Factory factory)
{
    factories_[key] = std::move(factory);
}

QObject* GlobalProviderContainer::read(const QString& key)
{
    if (disposed_) {
        throw std::logic_error("GlobalProviderContainer was disposed; cannot read " + key.toStdString());
    }
    if (auto it = created_.find(key); it != created_.end()) {
        return it->second;
    }
    auto factory = factories_.find(key);
    if (factory == factories_.end()) {
        throw std::out_of_range("No provider registered for " + key.toStdString());
    }
    // creating_ holds the keys whose factories are running now, outermost first. If A reads B and
    // B reads A, the list is A, B and the second A is caught here instead of recursing without
    // end.
    if (std::find(creating_.begin(), creating_.end(), key) != creating_.end()) {
        throw std::logic_error("Provider " + key.toStdString() + " depends on itself");
    }
    creating_.push_back(key);
    std::unique_ptr<QObject> holder;
    try {
        holder = factory->second(*this);
    } catch (...) {
        // Without this, a retry after a failed factory would be taken for a cycle.
        creating_.pop_back();
        throw;
    }
    creating_.pop_back();
    QObject* raw = holder.get();
    created_[key] = raw;
    // Appended after the factory returns, so a holder read inside it already stands earlier and is
    // destroyed later.
    creationOrder_.emplace_back(key, std::move(holder));
    return raw;
}

bool GlobalProviderContainer::exists(const QString& key) const
{
    return created_.contains(key);
}

void GlobalProviderContainer::dispose()
{
    if (disposed_) {
        return;
    }
    // Set before the holders go, so a destructor that calls back meets a refused read or a dispose
    // that returns at once.
    disposed_ = true;
    // Later holders may depend on earlier ones, so they go first.
    while (!creationOrder_.empty()) {
        auto entry = std::move(creationOrder_.back());
        creationOrder_.pop_back();
        created_.erase(entry.first);
        entry.second.reset();
    }
}

GlobalProviderContainer* globalProviderContainer()
{
    return containerSlot().get();
}

void setGlobalProviderContainer(std::unique_ptr<GlobalProviderContainer> container)
{
    containerSlot() = std::move(container);
}

std::unique_ptr<GlobalProviderContainer> takeGlobalProviderContainer()
{
    return std::move(containerSlot());
}

ContainerNotInitialized::ContainerNotInitialized()
    : std::runtime_error("GlobalProviderContainer not initialized. Create it in the application's entry point "
                         "(runStartup) before using it.")
{
}

GlobalProviderContainer& globalProviderContainerOrThrow()
{
    if (!containerSlot()) {
        throw ContainerNotInitialized();
    }
    return *containerSlot();
}

}  // namespace nuvra
