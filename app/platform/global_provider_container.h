#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <vector>

namespace nuvra {

// Owns the process-wide observable state holders. A holder is created from its registered factory
// on first read and disposed, once, in the reverse order of creation.
class GlobalProviderContainer {
public:
    using Factory = std::function<std::unique_ptr<QObject>(GlobalProviderContainer&)>;

    GlobalProviderContainer();
    ~GlobalProviderContainer();
    GlobalProviderContainer(const GlobalProviderContainer&) = delete;
    GlobalProviderContainer& operator=(const GlobalProviderContainer&) = delete;

    // Factories registered process-wide apply to every container created afterwards.
    static void registerDefaultFactory(const QString& key, Factory factory);

    void registerFactory(const QString& key, Factory factory);

    // Creates the holder on first read; throws std::out_of_range for a key without a factory and
    // std::logic_error for a read after dispose or a factory that reads its own key.
    QObject* read(const QString& key);

    template <typename T>
    T* read(const QString& key)
    {
        return qobject_cast<T*>(read(key));
    }

    bool exists(const QString& key) const;
    void dispose();
    bool isDisposed() const { return disposed_; }

private:
    std::map<QString, Factory> factories_;
    std::map<QString, QObject*> created_;
    std::vector<std::pair<QString, std::unique_ptr<QObject>>> creationOrder_;
    std::vector<QString> creating_;
    bool disposed_ = false;
};

// The slot that start-up fills as its last step and shut-down empties.
GlobalProviderContainer* globalProviderContainer();
void setGlobalProviderContainer(std::unique_ptr<GlobalProviderContainer> container);
std::unique_ptr<GlobalProviderContainer> takeGlobalProviderContainer();

class ContainerNotInitialized : public std::runtime_error {
public:
    ContainerNotInitialized();
};

// Throws ContainerNotInitialized when the slot is empty.
GlobalProviderContainer& globalProviderContainerOrThrow();

}  // namespace nuvra
