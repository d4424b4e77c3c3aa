/*
 * Sends deep links over a method channel and keeps those that come before attach() has created it.
 * Once attached, the waiting links go out in order of arrival and later ones are sent directly.
 */
#include "deep_link_forwarder.h"

#include "platform/channels/method_channel.h"

namespace nuvra::host {
namespace {

std::unique_ptr<DeepLinkForwarder>& forwarderSlot()
{
    static std::unique_ptr<DeepLinkForwarder> slot;
    return slot;
}

}  // namespace

// Created on first use. After resetForTesting() the next call makes a new object, so references
// obtained earlier must not be used again.
DeepLinkForwarder& DeepLinkForwarder::shared()
{
    if (!forwarderSlot()) {
        forwarderSlot() = std::make_unique<DeepLinkForwarder>();
    }
    return *forwarderSlot();
}

void DeepLinkForwarder::resetForTesting()
{
    forwarderSlot().reset();
}

DeepLinkForwarder::DeepLinkForwarder() = default;
DeepLinkForwarder::~DeepLinkForwarder() = default;

void DeepLinkForwarder::attach(channels::BinaryMessenger* messenger)
{
    channel_ = std::make_unique<channels::MethodChannel>(messenger, QStringLiteral("nuvra/deep_link"));
    // Empties the list before sending, so no link is sent twice.
    const QStringList taken = std::exchange(pending_, {});
    for (const QString& link : taken) {
        channel_->invokeMethod(QStringLiteral("onDeepLink"), channels::EncodableValue(link));
    }
}

void DeepLinkForwarder::forward(const QString& link)
{
    if (channel_) {
        channel_->invokeMethod(QStringLiteral("onDeepLink"), channels::EncodableValue(link));
    } else {
        pending_.append(link);
    }
}

}  // namespace nuvra::host
