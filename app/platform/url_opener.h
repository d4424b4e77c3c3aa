#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

namespace nuvra {

// Hands an address to the system's browser, mail, telephone or PDF handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Whether a handler took it.
    virtual bool open(const QUrl& url) = 0;

    // The desktop's handlers unless start-up or a test sets another.
    static UrlOpener& instance();
    static void setInstance(std::shared_ptr<UrlOpener> opener);
};

class DesktopUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override;
};

// Whether the address was launched; the result of the system's handler.
QCoro::Task<bool> openUrlExternally(QUrl url);

// An address from outside that may be opened: http or https with a host. Anything else (file:,
// javascript:, custom schemes, relative paths) could run or reveal something on this machine.
bool isSafeWebAddress(const QUrl& url);

}  // namespace nuvra
