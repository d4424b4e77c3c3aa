#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace nuvra::channels {

// Receives the reply to a sent message; an empty reply means that nobody implements the call.
using BinaryReply = std::function<void(const QByteArray& reply)>;
// Handles one incoming message; `reply` answers it once.
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// One side's end of the named channels. Everything runs on the thread that owns the messenger (the main
// thread); the messenger must outlive the channels and sinks made on it, as the engine's does.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    virtual void send(const QString& channel, const QByteArray& message, BinaryReply onReply = {}) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace nuvra::channels
