#include "export/tomedo_native_bridge.h"

#include "platform/channels/application_messenger.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "platform/pending_work.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace nuvra {
namespace {

const QString kChannel = QStringLiteral("nuvra/tomedo_command_bar");

QString optionalText(const std::optional<QString>& text) { return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("null"); }

}  // namespace

TomedoBookingResult TomedoBookingResult::fromChannelReply(const channels::EncodableValue& reply)
{
    if (!reply.isMap()) return channelError();
    TomedoBookingResult result;
    const channels::EncodableValue* ok = reply.find(u"ok");
    result.ok = ok != nullptr && ok->isBool() && ok->toBool();
    const auto text = [&reply](QAnyStringView key) -> std::optional<QString> {
        const channels::EncodableValue* value = reply.find(key);
        if (value == nullptr || value->isNull()) return std::nullopt;
        return value->toString();
    };
    result.failure = text(u"failure");
    result.window = text(u"window");
    if (const channels::EncodableValue* rows = reply.find(u"results"); rows != nullptr && rows->isList()) {
        for (const channels::EncodableValue& row : rows->asList()) {
            if (!row.isList() || row.asList().size() < 2) continue;
            const QString code = row.asList()[0].toString();
            const QString status = row.asList()[1].toString();
            const auto same = std::find_if(result.results.begin(), result.results.end(), [&](const auto& entry) { return entry.first == code; });
            if (same != result.results.end()) {
                same->second = status;
            } else {
                result.results.append({code, status});
            }
        }
    }
    return result;
}

std::optional<QString> TomedoBookingResult::statusOf(const QString& code) const
{
    for (const auto& [entry, status] : results)
        if (entry == code) return status;
    return std::nullopt;
}

TomedoBookingResult TomedoBookingResult::requireAllCodes(const QStringList& codes) const
{
    if (!ok) return *this;
    for (const QString& code : codes) {
        if (!statusOf(code)) return {false, QStringLiteral("partial"), window, results};
    }
    return *this;
}

TomedoBookingResult TomedoBookingResult::merge(const TomedoBookingResult& a, const TomedoBookingResult& b)
{
    TomedoBookingResult merged;
    merged.results = a.results;
    for (const auto& [code, status] : b.results) {
        const auto same = std::find_if(merged.results.begin(), merged.results.end(), [&](const auto& entry) { return entry.first == code; });
        if (same != merged.results.end()) {
            same->second = status;
        } else {
            merged.results.append({code, status});
        }
    }
    merged.ok = a.ok && b.ok;
    if (!merged.ok) {
        merged.failure = a.failure;
        if ((!a.failure || *a.failure == u"partial") && b.failure) merged.failure = b.failure;
    }
    merged.window = a.window ? a.window : b.window;
    return merged;
}

QStringList TomedoBookingResult::bookedCodes() const
{
    QStringList codes;
    for (const auto& [code, status] : results)
        if (status == u"booked") codes << code;
    return codes;
}

QStringList TomedoBookingResult::unbookedCodes() const
{
    QStringList codes;
    for (const auto& [code, status] : results)
        if (status != u"booked") codes << code;
    return codes;
}

QString TomedoBookingResult::toString() const
{
    // The window's title names the patient: the log gets its length only.
    QStringList rows;
    for (const auto& [code, status] : results) rows << code + QLatin1Char('=') + status;
    return QStringLiteral("ok=%1, failure=%2, window=%3, results={%4}")
        .arg(ok ? QStringLiteral("true") : QStringLiteral("false"), optionalText(failure),
             window ? QStringLiteral("<%1 chars>").arg(window->size()) : QStringLiteral("null"), rows.join(QStringLiteral(", ")));
}

QStringList allBatchCodes(const QList<TomedoCodeBatch>& batches)
{
    QStringList codes;
    for (const TomedoCodeBatch& batch : batches) codes << batch.codes << batch.icdCodes;
    return codes;
}

TomedoNativeBridge::TomedoNativeBridge(channels::BinaryMessenger* messenger, Limits limits) : messenger_(messenger), limits_(limits) {}

std::chrono::milliseconds TomedoNativeBridge::bookingLimit(const TomedoCodeBatch& batch, const TomedoNativeTiming& timing,
                                                           std::chrono::milliseconds recordWait, std::chrono::milliseconds minimum)
{
    const qint64 keyPause = std::max(timing.keyPauseMs, 1);
    const qint64 lookup = std::max(timing.lookupWaitMs, 0);
    const qint64 afterCode = std::max(timing.afterCodeWaitMs, 0);
    constexpr qint64 kFocus = 5 * 120;
    constexpr qint64 kClear = 4 * 30 + 150;
    constexpr qint64 kReturn = 2 * 30 + 25 * 100;
    const auto typing = [keyPause](const QString& text) { return qint64(text.toUcs4().size()) * 2 * keyPause; };
    qint64 worst = recordWait.count() + 250 + 8 * 125;
    qint64 lineChars = 0;
    for (const QString& code : batch.codes) lineChars += code.toUcs4().size() + 1;
    // Every line attempt may stop at its last code, one attempt per code.
    const qint64 codeCount = batch.codes.size();
    if (codeCount >= 2)
        worst += codeCount * (kFocus + 2 * kClear + lineChars * 2 * keyPause + codeCount * lookup + kReturn + afterCode);
    const qint64 certainty = (afterCode + 149) / 150 * 150 + 600;
    for (const QStringList* group : {&batch.codes, &batch.icdCodes}) {
        for (const QString& code : *group) worst += 2 * (kFocus + kClear + typing(code) + lookup + kReturn + certainty + kClear) + 500 + kClear;
    }
    // Room for a loaded machine and the answer's way back.
    worst = worst + worst / 4 + 5000;
    return std::max(minimum, std::chrono::milliseconds(worst));
}

QCoro::Task<TomedoNativeBridge::Reply> TomedoNativeBridge::invoke(QString method, channels::EncodableValue arguments,
                                                                  std::optional<std::chrono::milliseconds> limit)
{
    channels::BinaryMessenger* messenger = messenger_ != nullptr ? messenger_ : channels::applicationMessenger();
    if (messenger == nullptr) co_return Reply{std::nullopt, QStringLiteral("no host")};
    struct State {
        PendingWork::Wait wait;
        std::optional<channels::MethodResult> result;
        bool done = false;
        QElapsedTimer started;
    };
    auto state = std::make_shared<State>();
    state->started.start();
    channels::MethodChannel(messenger, kChannel).invokeMethod(method, arguments, [state, method](const channels::MethodResult& result) {
        if (state->done) {
            // The app has already reported this one as failed; what the host did is only logged.
            log(QStringLiteral("[tomedo native] %1 answered after its limit (%2 ms): %3")
                    .arg(method, QString::number(state->started.elapsed()),
                         result.isSuccess() ? TomedoBookingResult::fromChannelReply(result.value()).toString() : result.toString()));
            return;
        }
        state->done = true;
        state->result = result;
        state->wait.wake(true);
    });
    QTimer timer;
    if (limit) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &timer, [state] {
            if (state->done) return;
            state->done = true;
            state->wait.wake(true);
        });
        timer.start(*limit);
    }
    PendingWork::onCancel(&state->wait, [state] {
        if (state->done) return;
        state->done = true;
        state->wait.wake(false);
    });
    if (!state->done) {
        const bool ended = co_await state->wait.ended();
        Q_UNUSED(ended);
    }
    if (!state->result) co_return Reply{std::nullopt, QStringLiteral("no answer within %1 ms").arg(limit ? limit->count() : 0)};
    if (state->result->isNotImplemented()) co_return Reply{std::nullopt, QStringLiteral("not implemented")};
    if (state->result->isError()) co_return Reply{std::nullopt, state->result->toString()};
    co_return Reply{state->result->value(), {}};
}

QCoro::Task<std::optional<bool>> TomedoNativeBridge::hasAccessibilityPermission()
{
    const Reply reply = co_await invoke(QStringLiteral("hasAccessibilityPermission"), {}, limits_.permission);
    if (!reply.value) {
        log(QStringLiteral("[tomedo native] hasAccessibilityPermission failed: ") + reply.error);
        co_return std::nullopt;
    }
    co_return reply.value->isBool() && reply.value->toBool();
}

QCoro::Task<void> TomedoNativeBridge::requestAccessibilityPermission()
{
    const Reply reply = co_await invoke(QStringLiteral("requestAccessibilityPermission"), {}, std::nullopt);
    Q_UNUSED(reply);
}

QCoro::Task<TomedoBookingResult> TomedoNativeBridge::bookCodes(TomedoCodeBatch batch, QString patientId, TomedoNativeTiming timing,
                                                               std::chrono::milliseconds recordWait)
{
    channels::EncodableList codes;
    for (const QString& code : batch.codes) codes.emplace_back(code);
    channels::EncodableList icds;
    for (const QString& code : batch.icdCodes) icds.emplace_back(code);
    const channels::EncodableValue arguments(channels::EncodableMap{
        {"patientNr", patientId},
        {"tab", batch.tab == TomedoScheinTab::kv ? "kv" : "privat"},
        {"codes", std::move(codes)},
        {"icds", std::move(icds)},
        {"timeoutMs", static_cast<qint64>(recordWait.count())},
        {"keyPauseMs", timing.keyPauseMs},
        {"lookupWaitMs", timing.lookupWaitMs},
        {"afterCodeWaitMs", timing.afterCodeWaitMs},
    });
    const auto limit = limits_.bookingFromWorstCase ? bookingLimit(batch, timing, recordWait, limits_.booking) : limits_.booking;
    const Reply reply = co_await invoke(QStringLiteral("bookCodes"), arguments, limit);
    TomedoBookingResult result;
    if (!reply.value) {
        log(QStringLiteral("[tomedo native] bookCodes failed: ") + reply.error);
        result = TomedoBookingResult::channelError();
    } else {
        result = TomedoBookingResult::fromChannelReply(*reply.value).requireAllCodes(batch.codes + batch.icdCodes);
    }
    log(QStringLiteral("[tomedo native] %1 %2 codes, %3 icds -> %4")
            .arg(enumName(batch.tab), QString::number(batch.codes.size()), QString::number(batch.icdCodes.size()), result.toString()));
    co_return result;
}

}  // namespace nuvra
