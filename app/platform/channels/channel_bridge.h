#pragma once

#include "platform/channels/binary_messenger.h"

#include <QObject>

#include <memory>

namespace nuvra::channels {

// The two connected ends between the host program and the app library; only copied bytes cross.
//
// - Every message and every reply is delivered on a later event-loop turn, never inside send().
// - Messages towards the app end for a channel without a handler are kept, in order, and delivered once
//   the app sets one: the host may speak before the app has registered (deep links at launch).
// - Messages towards the host end for a channel without a handler get the empty reply (not implemented).
// - Each reply is delivered once; a handler that drops its reply without answering answers empty, so no
//   sender waits forever. Replies after the bridge is gone are dropped.
class ChannelBridge : public QObject {
    Q_OBJECT

public:
    explicit ChannelBridge(QObject* parent = nullptr);
    ~ChannelBridge() override;

    BinaryMessenger& hostMessenger();
    BinaryMessenger& appMessenger();

    struct Core;

private:
    class End;

    std::shared_ptr<Core> core_;
    std::unique_ptr<End> host_;
    std::unique_ptr<End> app_;
};

}  // namespace nuvra::channels
