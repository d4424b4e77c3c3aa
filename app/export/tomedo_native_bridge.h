#pragma once

#include "export/tomedo_code_batch.h"
#include "export/tomedo_export_settings.h"
#include "platform/channels/encodable_value.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}

// What the host answered for a booking, or what the app made of a call that failed.
struct TomedoBookingResult {
    bool ok = false;
    std::optional<QString> failure;
    std::optional<QString> window;
    // Code to status ("booked", "unresolved", "stuck"), in the order of the reply.
    QList<QPair<QString, QString>> results;

    static TomedoBookingResult noPermission() { return {false, QStringLiteral("noPermission"), std::nullopt, {}}; }
    static TomedoBookingResult channelError() { return {false, QStringLiteral("channelError"), std::nullopt, {}}; }
    static TomedoBookingResult nothingToBook() { return {true, std::nullopt, std::nullopt, {}}; }

    // Not a map: a channel error. Rows that are not lists of two or more are skipped; a later row of
    // the same code replaces the earlier one.
    static TomedoBookingResult fromChannelReply(const channels::EncodableValue& reply);
    // An ok result missing a requested code becomes "partial".
    TomedoBookingResult requireAllCodes(const QStringList& codes) const;
    static TomedoBookingResult merge(const TomedoBookingResult& a, const TomedoBookingResult& b);

    std::optional<QString> statusOf(const QString& code) const;
    QStringList bookedCodes() const;
    QStringList unbookedCodes() const;

    QString toString() const;
    bool operator==(const TomedoBookingResult&) const = default;
};

// Every code and ICD code of the batches, batch by batch, codes before ICD codes, duplicates kept.
QStringList allBatchCodes(const QList<TomedoCodeBatch>& batches);

struct TomedoNativeLimits {
    std::chrono::milliseconds permission{5000};
    // The least a booking is given; a long one gets its worst case (see bookingLimit).
    std::chrono::milliseconds booking{90000};
    // Off: a booking gets exactly `booking`.
    bool bookingFromWorstCase = true;
};

// The app's end of "nuvra/tomedo_command_bar".
class TomedoNativeBridge {
public:
    using Limits = TomedoNativeLimits;

    // None: the process's host, as start-up connected it.
    explicit TomedoNativeBridge(channels::BinaryMessenger* messenger = nullptr, Limits limits = {});

    // The host's answer (anything but true counts as false); none when there is no host, or it
    // answers late, with an error or not at all.
    QCoro::Task<std::optional<bool>> hasAccessibilityPermission();
    // Asks the system to prompt the user; the answer is not used.
    QCoro::Task<void> requestAccessibilityPermission();
    // The host's reply, or a channel error when it fails, is late or is not a map.
    QCoro::Task<TomedoBookingResult> bookCodes(TomedoCodeBatch batch, QString patientId, TomedoNativeTiming timing,
                                               std::chrono::milliseconds recordWait);

    // How long a booking of this batch may take at the slowest: the record wait and, per code,
    // two full attempts with every wait of the host, with room to spare; never below the minimum.
    static std::chrono::milliseconds bookingLimit(const TomedoCodeBatch& batch, const TomedoNativeTiming& timing,
                                                  std::chrono::milliseconds recordWait, std::chrono::milliseconds minimum);

    const Limits& limits() const { return limits_; }

private:
    struct Reply {
        std::optional<channels::EncodableValue> value;
        QString error;
    };
    QCoro::Task<Reply> invoke(QString method, channels::EncodableValue arguments, std::optional<std::chrono::milliseconds> limit);

    channels::BinaryMessenger* messenger_;
    Limits limits_;
};

}  // namespace nuvra
