#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace nuvra {

// The process-wide key capture: whoever holds the dictation key's grab installs how to let it go,
// so that a dialog reading keys can take them first.
class KeyboardService {
public:
    static KeyboardService& instance();

    // `stop` releases the owner's capture; it replaces any monitor installed before.
    void startMonitoring(QObject* owner, std::function<void()> stop);
    // The owner let go by itself (or is going): nothing is left to stop.
    void forget(const QObject* owner);
    bool isMonitoring() const;
    void stopMonitoring();

private:
    KeyboardService() = default;

    QPointer<QObject> owner_;
    std::function<void()> stop_;
};

}  // namespace nuvra
