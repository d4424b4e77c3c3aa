#include "dictation/keyboard_service.h"

#include "platform/log.h"

namespace nuvra {

KeyboardService& KeyboardService::instance()
{
    static KeyboardService service;
    return service;
}

void KeyboardService::startMonitoring(QObject* owner, std::function<void()> stop)
{
    owner_ = owner;
    stop_ = std::move(stop);
}

void KeyboardService::forget(const QObject* owner)
{
    if (owner_ == owner || owner_.isNull()) {
        owner_.clear();
        stop_ = nullptr;
    }
}

bool KeyboardService::isMonitoring() const
{
    return stop_ && !owner_.isNull();
}

void KeyboardService::stopMonitoring()
{
    // Taken out first: the stop may install a monitor again or end its owner.
    std::function<void()> stop = std::exchange(stop_, nullptr);
    const bool alive = !owner_.isNull();
    owner_.clear();
    if (stop && alive)
        stop();
    log(QStringLiteral("[KeyboardService] Stopped monitoring"));
}

}  // namespace nuvra
