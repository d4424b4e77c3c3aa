#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace nuvra::channels {
class BinaryMessenger;
class MethodChannel;
}  // namespace nuvra::channels

namespace nuvra::host {

// Hands "nuvra://" links to the app; links that arrive before the channel exists wait in order.
class DeepLinkForwarder {
public:
    static DeepLinkForwarder& shared();
    static void resetForTesting();

    DeepLinkForwarder();
    ~DeepLinkForwarder();

    void attach(channels::BinaryMessenger* messenger);
    void forward(const QString& link);
    QStringList pending() const { return pending_; }
    bool isAttached() const { return channel_ != nullptr; }

private:
    std::unique_ptr<channels::MethodChannel> channel_;
    QStringList pending_;
};

}  // namespace nuvra::host
