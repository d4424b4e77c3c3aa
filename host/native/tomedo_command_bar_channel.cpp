/*
 * Turns method calls into permission checks, a running check and bookings, and encodes the outcome
 * for the app. The short queries are answered directly in the handler. A booking blocks for as
 * long as it types and waits, so its arguments are decoded first and the job then runs on a pool
 * with a single thread. The reply is posted back to the thread of the pool object, and is given up
 * with a log line if that object no longer exists.
 */
#include "native/tomedo_command_bar_channel.h"

#include "platform/channels/method_channel.h"
#include "platform/log.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace nuvra::host {
namespace {

// A missing key and a value of another type both give nullopt, so the caller treats them alike.
std::optional<QString> textArgument(const channels::EncodableValue& arguments, const char* key)
{
    const channels::EncodableValue* value = arguments.find(QLatin1String(key));
    if (value == nullptr || !value->isString()) return std::nullopt;
    return value->asString();
}

QStringList textListArgument(const channels::EncodableValue& arguments, const char* key)
{
    const channels::EncodableValue* value = arguments.find(QLatin1String(key));
    if (value == nullptr || !value->isList()) return {};
    QStringList texts;
    for (const channels::EncodableValue& item : value->asList()) {
        // One entry that is not text empties the whole list: "A1" followed by the number 5 gives
        // no codes, rather than a booking that silently lacks one.
        if (!item.isString()) return {};
        texts << item.asString();
    }
    return texts;
}

// Only a given integer is clamped; the fallback is returned as it is. The upper limit of 4,294,967
// fits an int, so the casts in fromArguments lose nothing.
qint64 delayArgument(const channels::EncodableValue& arguments, const char* key, qint64 fallback, qint64 minimum)
{
    const channels::EncodableValue* value = arguments.find(QLatin1String(key));
    if (value == nullptr || !value->isInt()) return fallback;
    return std::clamp<qint64>(value->toInt64(), minimum, TomedoCommandBarBridge::kMaxDelayMs);
}

}  // namespace

// Does not reject anything: bad or missing arguments become empty texts, empty lists or default
// waits. An empty tab is turned down later by book, as selectTab does not know it.
TomedoBookingRequest TomedoBookingRequest::fromArguments(const channels::EncodableValue& arguments)
{
    // Stands in for arguments that are not a map, so that the reads below find no key and take
    // their defaults. It is static because map may refer to it.
    static const channels::EncodableValue empty{channels::EncodableMap{}};
    const channels::EncodableValue& map = arguments.isMap() ? arguments : empty;
    TomedoBookingRequest request;
    request.patientNr = textArgument(map, "patientNr").value_or(QString());
    request.tab = textArgument(map, "tab").value_or(QString());
    request.codes = textListArgument(map, "codes");
    request.icds = textListArgument(map, "icds");
    request.timeoutMs = delayArgument(map, "timeoutMs", 10000, 0);
    // The minimum is 1 here and 0 for the other waits, so there is always a pause between key down
    // and key up.
    request.timing.keyPauseMs = static_cast<int>(delayArgument(map, "keyPauseMs", 25, 1));
    request.timing.lookupWaitMs = static_cast<int>(delayArgument(map, "lookupWaitMs", 450, 0));
    request.timing.afterCodeWaitMs = static_cast<int>(delayArgument(map, "afterCodeWaitMs", 900, 0));
    return request;
}

channels::EncodableValue encodeBookingResult(const TomedoCommandBarBridge::Result& result)
{
    channels::EncodableList rows;
    // Each row is a two-element list of code and status, which keeps the order and allows the same
    // code to appear twice.
    for (const auto& [code, status] : result.results) rows.emplace_back(channels::EncodableList{code, status});
    const auto optionalText = [](const std::optional<QString>& text) {
        // An absent text is sent as an empty value, so the keys "failure" and "window" are present
        // in every reply.
        return text ? channels::EncodableValue(*text) : channels::EncodableValue();
    };
    return channels::EncodableValue(channels::EncodableMap{
        {"ok", result.ok},
        {"failure", optionalText(result.failure)},
        {"window", optionalText(result.window)},
        {"results", std::move(rows)},
    });
}

void serveTomedoCommandBarChannel(const channels::MethodChannel& channel, QObject* owner, std::shared_ptr<Accessibility> accessibility,
                                  std::shared_ptr<WaitClock> clock)
{
    // One worker: two bookings at once would type into the same command bar.
    auto* worker = new QThreadPool(owner);
    worker->setObjectName(QStringLiteral("TomedoBookingWorker"));
    worker->setMaxThreadCount(1);
    // A negative expiry keeps the idle thread alive between bookings.
    worker->setExpiryTimeout(-1);
    // The pool is a child of owner and is deleted with it; this pointer then becomes null, which
    // the job checks before it replies.
    QPointer<QThreadPool> answerer(worker);
    // The shared pointers are captured by value and copied again into each job, so the
    // accessibility object and the clock outlive a booking still under way.
    channel.setMethodCallHandler([worker, answerer, accessibility, clock](const channels::MethodCall& call,
                                                                          channels::MethodResultSink result) {
        const QString& method = call.method;
        if (method == u"hasAccessibilityPermission") {
            result.success(channels::EncodableValue(accessibility->isProcessTrusted(false)));
        } else if (method == u"requestAccessibilityPermission") {
            result.success(channels::EncodableValue(accessibility->isProcessTrusted(true)));
        } else if (method == u"isTomedoRunning") {
            const bool running = !accessibility->runningApplications(QString::fromLatin1(TomedoCommandBarBridge::kBundleId)).isEmpty();
            result.success(channels::EncodableValue(running));
        } else if (method == u"bookCodes") {
            const TomedoBookingRequest request = TomedoBookingRequest::fromArguments(call.arguments);
            // Logs the number of codes, but neither the codes nor the patient number.
            log(QStringLiteral("[tomedo native] bookCodes queued: tab %1, %2 codes, %3 icds, record wait %4 ms")
                    .arg(request.tab, QString::number(request.codes.size()), QString::number(request.icds.size()),
                         QString::number(request.timeoutMs)));
            worker->start([answerer, accessibility, clock, request, result]() mutable {
                // Built anew for each job; bookings share nothing but the accessibility object and
                // the clock.
                TomedoCommandBarBridge bridge(*accessibility, *clock);
                const TomedoCommandBarBridge::Result booked =
                    bridge.book(request.patientNr, request.tab, request.codes, request.icds, request.timeoutMs, request.timing);
                const channels::EncodableValue reply = encodeBookingResult(booked);
                // Called from the worker thread. The queued call delivers the reply on the thread
                // the pool object belongs to, and it is dropped if the pool is deleted before
                // delivery.
                if (!answerer || !QMetaObject::invokeMethod(answerer.data(), [result, reply]() mutable { result.success(reply); },
                                                            Qt::QueuedConnection)) {
                    log(QStringLiteral("[tomedo native] booking finished after the host went away"));
                }
            });
        } else {
            result.notImplemented();
        }
    });
}

}  // namespace nuvra::host
