#pragma once

#include "native/accessibility.h"
#include "native/tomedo_command_bar_bridge.h"

#include <QObject>

#include <memory>

namespace nuvra::channels {
class EncodableValue;
class MethodChannel;
}  // namespace nuvra::channels

namespace nuvra::host {

// The arguments of one "bookCodes" call: a value of the wrong type counts as missing, delays are
// clamped to what a wait can take.
struct TomedoBookingRequest {
    QString patientNr;
    QString tab;
    QStringList codes;
    QStringList icds;
    qint64 timeoutMs = 10000;
    TomedoCommandBarBridge::Timing timing;

    static TomedoBookingRequest fromArguments(const channels::EncodableValue& arguments);
    bool operator==(const TomedoBookingRequest&) const = default;
};

channels::EncodableValue encodeBookingResult(const TomedoCommandBarBridge::Result& result);

// Serves "nuvra/tomedo_command_bar". Arguments are read on the calling (main) thread; bookings run
// one after the other on one worker owned by `owner`, and answer on the main thread.
void serveTomedoCommandBarChannel(const channels::MethodChannel& channel, QObject* owner, std::shared_ptr<Accessibility> accessibility,
                                  std::shared_ptr<WaitClock> clock);

}  // namespace nuvra::host
