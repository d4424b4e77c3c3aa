/*
 * Tests the booking of codes into tomedo without tomedo, against a host scripted in the same
 * process. A send goes from DocumentationExportService through TomedoNativeBridge and a method
 * channel to ScriptedHost, which answers from a queue; the answers are merged into one
 * TomedoBookingResult and turned into a user message. The files go out through a writer that the
 * test passes in, so writing can fail or call back after the first file. The tests tie the two
 * halves together: files go out even if booking fails, and codes already booked are named, and not
 * typed again, when the files fail.
 */
#include "export/documentation_export_service.h"
#include "export/export_result_messages.h"
#include "export/tomedo_native_bridge.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "ui/app_translator.h"
#include "support/test_support.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;

// A host whose answers are scripted per call; it records what the app asked for.
struct ScriptedHost {
    using Answer = std::function<void(const channels::MethodCall&, channels::MethodResultSink)>;

    // The handler keeps `this`, so the host must stay where it was made and outlive each service
    // that talks to it. The tests declare the host before the service, which gives that order of
    // destruction.
    ScriptedHost()
    {
        channels::MethodChannel(&bridge.hostMessenger(), "nuvra/tomedo_command_bar")
            .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResultSink sink) {
                calls << call.method;
                if (call.method == u"bookCodes") bookings.push_back(call.arguments);
                if (call.method == u"hasAccessibilityPermission") {
                    // Looked up at call time, so a test may replace `permission` after the host is
                    // made.
                    permission(call, sink);
                } else if (call.method == u"requestAccessibilityPermission") {
                    sink.success(false);
                } else if (call.method == u"bookCodes" && !replies.empty()) {
                    // Copied out before the pop, which destroys the queued function. With the
                    // queue empty a booking ends in notImplemented below, the answer of a host
                    // that does not know the call.
                    Answer answer = replies.front();
                    replies.pop_front();
                    answer(call, sink);
                } else {
                    sink.notImplemented();
                }
            });
    }

    static Answer reply(EncodableValue value)
    {
        return [value](const channels::MethodCall&, channels::MethodResultSink sink) { sink.success(value); };
    }
    // Each requested code with the status; "ok" as the host would set it.
    static Answer all(const QString& status, std::optional<QString> failure = std::nullopt)
    {
        // Has three shapes: all("booked") is a full success; all("stuck") gives the failure
        // "partial" with a row for each code; a given failure sends no rows at all, and the status
        // is then without effect.
        return [status, failure](const channels::MethodCall& call, channels::MethodResultSink sink) {
            EncodableList rows;
            for (const char* key : {"codes", "icds"})
                for (const EncodableValue& code : call.arguments.find(QLatin1String(key))->asList())
                    rows.emplace_back(EncodableList{code, status});
            const bool ok = status == u"booked" && !failure;
            sink.success(EncodableMap{{"ok", ok},
                                      {"failure", ok ? EncodableValue() : EncodableValue(failure.value_or("partial"))},
                                      {"window", "Kartei"},
                                      {"results", failure ? EncodableList{} : rows}});
        };
    }

    channels::ChannelBridge bridge;
    Answer permission = [](const channels::MethodCall&, channels::MethodResultSink sink) { sink.success(true); };
    // One entry for each bookCodes call, in the order of the calls; the permission calls take
    // none.
    std::deque<Answer> replies;
    QStringList calls;
    std::vector<EncodableValue> bookings;
};

// The service reaches the host through a plain pointer to its messenger, so the host has to live
// longer. The waits around the first file are cut to milliseconds to keep the tests quick.
DocumentationExportService serviceFor(ScriptedHost& host, TomedoNativeLimits limits = {})
{
    DocumentationExportService::Options options;
    options.tomedo = std::make_shared<TomedoNativeBridge>(&host.bridge.appMessenger(), limits);
    options.tomedoWaits.consumption = 300ms;
    options.tomedoWaits.consumptionPoll = 5ms;
    options.tomedoWaits.afterConsumption = 1ms;
    return DocumentationExportService(std::move(options));
}

// Five codes in all: three in the statutory batch, two in the private one. The counts expected
// below come from this, such as 3 booked when just the first batch succeeds.
const QList<TomedoCodeBatch> kTwoBatches{{TomedoScheinTab::kv, {"03230", "03220"}, {"J06.9G"}},
                                         {TomedoScheinTab::privat, {"1"}, {"R05G"}}};

// The returned lambda is a coroutine, and its captures live in the lambda, not in the coroutine
// frame: the writer and the int behind `calls` must both last until the task is done. It ignores
// the hook and counts its runs.
DocumentationExportService::TomedoFileWriter writerOf(QStringList paths, int* calls)
{
    return [paths, calls](AfterFirstFileHook) -> QCoro::Task<std::expected<QStringList, AppError>> {
        ++*calls;
        co_return paths;
    };
}

TEST(TomedoBookingTest, WithoutPermissionItAsksOnceAndStillWritesTheFiles)
{
    ScriptedHost host;
    host.permission = [](const channels::MethodCall&, channels::MethodResultSink sink) { sink.success(false); };
    DocumentationExportService service = serviceFor(host);
    int writes = 0;
    const auto result = test::await(service.exportToTomedoNative(kTwoBatches, "4711", {}, writerOf({"/x/nuv2pvs.001"}, &writes)));
    ASSERT_TRUE(result.has_value());
    // One probe and one prompt, and no bookCodes: without permission the booking is not tried.
    EXPECT_EQ(host.calls, (QStringList{"hasAccessibilityPermission", "requestAccessibilityPermission"}));
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(result->success) << "the files went out";
    EXPECT_EQ(result->pathText, u"/x/nuv2pvs.001");
    EXPECT_EQ(result->messageKey, u"export.tomedo.noPermission");
    EXPECT_EQ(result->messageArgs.value("booked"), u"0");
    EXPECT_EQ(result->messageArgs.value("codes"), u"03230, 03220, J06.9G, 1, R05G");
}

TEST(TomedoBookingTest, BatchesAreBookedInTurnAndMerged)
{
    struct Case {
        const char* name;
        std::vector<ScriptedHost::Answer> replies;
        int bookCalls;
        bool ok;
        std::optional<QString> failure;
        const char* key;
        const char* notBooked;
        // Expected under `count` on success and under `booked` otherwise; `notBooked` is compared
        // just for the failing rows.
        const char* booked;
    };
    // A "partial" answer lets the second batch go ahead even if none of its codes was booked,
    // hence 2 of 5 in the third row. A failure of the whole first batch, such as tomedoNotRunning
    // or channelError, stops there, hence one call and 0 booked. In the last row the host says ok
    // but leaves out J06.9G: the rows count, not the flag, so the result is partial with 2 + 2 = 4
    // booked.
    const Case cases[] = {
        {"both booked", {ScriptedHost::all("booked"), ScriptedHost::all("booked")}, 2, true, std::nullopt, "export.tomedo.codesBooked", "",
         "5"},
        {"statutory booked, private without its tab",
         {ScriptedHost::all("booked"), ScriptedHost::all("stuck", QStringLiteral("noTab"))}, 2, false, QStringLiteral("noTab"),
         "export.tomedo.noSchein", "1, R05G", "3"},
        {"a partial first batch stays partial", {ScriptedHost::all("stuck"), ScriptedHost::all("booked")}, 2, false,
         QStringLiteral("partial"), "export.tomedo.codesNotBooked", "03230, 03220, J06.9G", "2"},
        {"nothing booked at all stops", {ScriptedHost::all("stuck", QStringLiteral("tomedoNotRunning"))}, 1, false,
         QStringLiteral("tomedoNotRunning"), "export.tomedo.notRunning", "03230, 03220, J06.9G, 1, R05G", "0"},
        {"an answer that is not a map", {ScriptedHost::reply(EncodableValue("booked"))}, 1, false, QStringLiteral("channelError"),
         "export.tomedo.codesNotBooked", "03230, 03220, J06.9G, 1, R05G", "0"},
        {"a host that does not serve it", {}, 1, false, QStringLiteral("channelError"), "export.tomedo.codesNotBooked",
         "03230, 03220, J06.9G, 1, R05G", "0"},
        {"an error answer",
         {[](const channels::MethodCall&, channels::MethodResultSink sink) { sink.error("boom"); }}, 1, false,
         QStringLiteral("channelError"), "export.tomedo.codesNotBooked", "03230, 03220, J06.9G, 1, R05G", "0"},
        {"ok, but an ICD missing from the rows",
         {ScriptedHost::reply(EncodableMap{{"ok", true}, {"failure", EncodableValue()}, {"window", "K"},
                                           {"results", EncodableList{EncodableList{"03230", "booked"}, EncodableList{"03220", "booked"}}}}),
          ScriptedHost::all("booked")},
         2, false, QStringLiteral("partial"), "export.tomedo.codesNotBooked", "J06.9G", "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.replies.assign(c.replies.begin(), c.replies.end());
        DocumentationExportService service = serviceFor(host);
        const TomedoBookingResult booked = test::await(service.bookTomedoCodes(kTwoBatches, "4711", {}, 10s));
        EXPECT_EQ(static_cast<int>(host.bookings.size()), c.bookCalls);
        EXPECT_EQ(booked.ok, c.ok);
        EXPECT_EQ(booked.failure, c.failure);
        const FileExportResult message =
            DocumentationExportService::tomedoResultMessage(allBatchCodes(kTwoBatches), booked, {"/x/nuv2pvs.001"});
        // Success here means that something went out, and the one path stands for a written file,
        // so even rows with nothing booked pass.
        EXPECT_TRUE(message.success);
        EXPECT_EQ(message.messageKey, QString::fromLatin1(c.key));
        EXPECT_EQ(message.messageArgs.value(c.ok ? "count" : "booked"), QString::fromLatin1(c.booked));
        if (!c.ok) {
            EXPECT_EQ(message.messageArgs.value("codes"), QString::fromLatin1(c.notBooked));
        }
    }
}

TEST(TomedoBookingTest, TheArgumentsGoOutInTheirOrder)
{
    ScriptedHost host;
    host.replies = {ScriptedHost::all("booked")};
    DocumentationExportService service = serviceFor(host);
    test::await(service.bookTomedoCodes({kTwoBatches[1]}, "4711", TomedoNativeTiming{30, 400, 800}, 500ms));
    ASSERT_EQ(host.bookings.size(), 1u);
    EXPECT_EQ(host.bookings[0], EncodableValue(EncodableMap{{"patientNr", "4711"}, {"tab", "privat"}, {"codes", EncodableList{"1"}},
                                                            {"icds", EncodableList{"R05G"}}, {"timeoutMs", 500},
                                                            {"keyPauseMs", 30}, {"lookupWaitMs", 400}, {"afterCodeWaitMs", 800}}));
}

TEST(TomedoBookingTest, RepliesAreReadRowByRow)
{
    // Rows that are no list or shorter than two entries are dropped ("x" and B), a third entry is
    // ignored (C), and a repeated code takes the later status in its first place, so A ends as
    // stuck ahead of C.
    const EncodableValue reply(EncodableMap{
        {"ok", 1},
        {"failure", "partial"},
        {"window", EncodableValue()},
        {"results", EncodableList{EncodableList{"A", "booked"}, "x", EncodableList{"B"}, EncodableList{"C", "stuck", "extra"},
                                  EncodableList{"A", "stuck"}}},
    });
    const TomedoBookingResult result = TomedoBookingResult::fromChannelReply(reply);
    EXPECT_FALSE(result.ok) << "only true is ok";
    EXPECT_EQ(result.failure, QStringLiteral("partial"));
    EXPECT_EQ(result.window, std::nullopt);
    EXPECT_EQ(result.results, (QList<QPair<QString, QString>>{{"A", "stuck"}, {"C", "stuck"}}));
    EXPECT_EQ(TomedoBookingResult::fromChannelReply(EncodableMap{{"ok", true}}), TomedoBookingResult::nothingToBook());
}

TEST(TomedoBookingTest, LateAnswersCountAsChannelErrorsAndAreLogged)
{
    ScriptedHost host;
    std::optional<channels::MethodResultSink> held;
    // Keeps the sink and answers nothing, so the call runs into its limit; the sink is used later
    // for the late answer.
    host.replies = {[&held](const channels::MethodCall&, channels::MethodResultSink sink) { held = sink; }};
    // The first limit is for the permission probe, the second for a booking: 20 ms on the booking
    // here, 20 ms on the probe in the second half.
    DocumentationExportService service = serviceFor(host, TomedoNativeLimits{5000ms, 20ms, false});
    LogCapture logs;
    const TomedoBookingResult booked = test::await(service.bookTomedoCodes({kTwoBatches[0]}, "4711", {}, 500ms));
    EXPECT_EQ(booked, TomedoBookingResult::channelError());
    ASSERT_TRUE(held);
    held->success(EncodableMap{{"ok", true}, {"failure", EncodableValue()}, {"window", "Muster (Nr.: 4711 ) - Kartei"},
                               {"results", EncodableList{}}});
    ASSERT_TRUE(test::waitUntil([&] { return logs.contains("bookCodes answered after its limit"); }));
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("Muster")) << "the window names the patient";

    // The permission probe alike: nobody is prompted by a host that does not answer.
    ScriptedHost silent;
    std::optional<channels::MethodResultSink> unanswered;
    silent.permission = [&unanswered](const channels::MethodCall&, channels::MethodResultSink sink) { unanswered = sink; };
    DocumentationExportService quiet = serviceFor(silent, TomedoNativeLimits{20ms, 90s, true});
    EXPECT_EQ(test::await(quiet.bookTomedoCodes(kTwoBatches, "4711", {}, 500ms)), TomedoBookingResult::channelError());
    EXPECT_EQ(silent.calls, QStringList{"hasAccessibilityPermission"});
}

TEST(TomedoBookingTest, TheLimitCoversTheSlowestBooking)
{
    const TomedoCodeBatch one{TomedoScheinTab::kv, {"03230"}, {}};
    EXPECT_EQ(TomedoNativeBridge::bookingLimit(one, {}, 500ms, 90s), 90s) << "a short booking keeps the usual limit";
    QStringList dozen;
    for (int i = 0; i < 12; ++i) dozen << QStringLiteral("0%1").arg(3200 + i);
    const TomedoCodeBatch slow{TomedoScheinTab::kv, dozen, {}};
    // The two longer waits alone come to 12 * (2000 + 3000) ms = 60 s for the dozen codes. The
    // limit must still be above 240 s, so it has to allow for more than one plain pass over them.
    const TomedoNativeTiming slowest{100, 2000, 3000};
    EXPECT_GT(TomedoNativeBridge::bookingLimit(slow, slowest, 10s, 90s), 240s);
    // The timeout handed to the host is part of the limit, so a larger one must raise it.
    EXPECT_GT(TomedoNativeBridge::bookingLimit(slow, slowest, 10s, 90s), TomedoNativeBridge::bookingLimit(slow, slowest, 500ms, 90s));
}

TEST(TomedoBookingTest, ResultMessagesNameWhatIsLeftToBook)
{
    const QStringList all{"03230", "03220", "J06.9G"};
    // The rows are in another order than `all` and lack J06.9G. A code without a row counts as not
    // booked, and the message follows the order of `all`: 03220 and J06.9G left, 1 of 3 booked.
    const TomedoBookingResult partial{false, QStringLiteral("partial"), "K", {{"03220", "stuck"}, {"03230", "booked"}}};
    FileExportResult message = DocumentationExportService::tomedoResultMessage(all, partial, {"/x/1", "/x/2"});
    EXPECT_TRUE(message.success);
    EXPECT_EQ(message.pathText, u"/x/1\n/x/2");
    EXPECT_EQ(message.messageArgs.value("codes"), u"03220, J06.9G");
    EXPECT_EQ(message.messageArgs.value("booked"), u"1");
    EXPECT_EQ(message.messageArgs.value("total"), u"3");
    EXPECT_EQ(message.message, u"tomedo: codes not booked (partial): 03220, J06.9G");

    message = DocumentationExportService::tomedoResultMessage(all, partial, {});
    EXPECT_TRUE(message.success) << "a booked code went out";

    message = DocumentationExportService::tomedoResultMessage(all, TomedoBookingResult::channelError(), {});
    EXPECT_FALSE(message.success) << "nothing written, nothing booked";
    EXPECT_EQ(message.messageKey, u"export.tomedo.nothingSent");
    EXPECT_EQ(message.messageArgs.value("codes"), u"03230, 03220, J06.9G");

    const QString text = AppTranslator("de").translateWith("export.tomedo.noKartei", {{"codes", "03230"}});
    EXPECT_TRUE(text.contains("Dateien wurden an tomedo")) << text.toStdString();
}

TEST(TomedoBookingTest, AFailedWriteIsAnErrorEvenAfterABooking)
{
    ScriptedHost host;
    host.replies = {ScriptedHost::all("booked"), ScriptedHost::all("booked")};
    DocumentationExportService service = serviceFor(host);
    LogCapture logs;
    const DocumentationExportService::TomedoFileWriter failing =
        [](AfterFirstFileHook) -> QCoro::Task<std::expected<QStringList, AppError>> {
        co_return std::unexpected(AppError::exception(QStringLiteral("disk full")));
    };
    // Both batches are booked before the writer fails, so the result is a value with success false
    // and not an error: that way it can carry the five codes the user must not enter again.
    const auto result = test::await(service.exportToTomedoNative(kTwoBatches, "4711", {}, failing));
    ASSERT_TRUE(result.has_value()) << "the booked codes must be told, not a bare error";
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->messageKey, u"export.tomedo.filesNotWritten");
    EXPECT_EQ(result->messageArgs.value("error"), u"disk full");
    EXPECT_EQ(result->messageArgs.value("codes"), u"03230, 03220, J06.9G, 1, R05G");
    EXPECT_TRUE(logs.contains("[tomedo native] files not written after 5 code(s) were booked: 03230, 03220, J06.9G, 1, R05G"));
    for (const char* language : {"de", "fr", "en"}) {
        SCOPED_TRACE(language);
        const QString text = exportRefusalMessage(AppTranslator(language), *result).value_or(QString());
        EXPECT_TRUE(text.contains("03230, 03220, J06.9G, 1, R05G")) << text.toStdString();
        EXPECT_TRUE(text.contains("disk full")) << text.toStdString();
    }

    // Nothing booked: the failed write stays the plain error it is.
    ScriptedHost refusing;
    // The whole first batch is refused and nothing is in tomedo, so there is nothing to tell
    // beyond the write error.
    refusing.replies = {ScriptedHost::all("stuck", QStringLiteral("tomedoNotRunning"))};
    DocumentationExportService other = serviceFor(refusing);
    const auto plain = test::await(other.exportToTomedoNative(kTwoBatches, "4711", {}, failing));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().message, u"disk full");
}

// Codes of a send whose files failed are in tomedo: the next sends leave them out until files go.
TEST(TomedoBookingTest, ASendAfterFailedFilesBooksOnlyWhatIsNew)
{
    ScriptedHost host;
    // One service for all the sends, as it carries the memory of booked codes from one to the
    // next.
    DocumentationExportService service = serviceFor(host);
    const DocumentationExportService::TomedoFileWriter failing =
        [](AfterFirstFileHook) -> QCoro::Task<std::expected<QStringList, AppError>> {
        co_return std::unexpected(AppError::exception(QStringLiteral("disk full")));
    };
    // Counts the runs of writerOf alone; the failing writer leaves it as it is, so the first four
    // sends, two of them failing, give 2.
    int writes = 0;
    const auto codesOf = [](const EncodableValue& booking) {
        QStringList codes;
        for (const char* key : {"codes", "icds"})
            for (const EncodableValue& code : booking.find(QLatin1String(key))->asList()) codes << code.toString();
        return codes;
    };

    // The first batch booked but for one code, the second not at all.
    host.replies = {ScriptedHost::reply(EncodableMap{{"ok", false}, {"failure", "partial"}, {"window", "K"},
                                                     {"results", EncodableList{EncodableList{"03230", "booked"},
                                                                               EncodableList{"03220", "stuck"},
                                                                               EncodableList{"J06.9G", "booked"}}}}),
                    ScriptedHost::all("stuck", QStringLiteral("noTab"))};
    auto result = test::await(service.exportToTomedoNative(kTwoBatches, "4711", {}, failing));
    ASSERT_TRUE(result.has_value());
    // 03220 was stuck and the private batch had no tab, so two codes are remembered for patient
    // 4711.
    EXPECT_EQ(result->messageArgs.value("codes"), u"03230, J06.9G");

    // Again failing, with a code added: only what tomedo lacks is typed, all booked are named.
    QList<TomedoCodeBatch> added = kTwoBatches;
    added[0].codes << "03040";
    host.replies = {ScriptedHost::all("booked"), ScriptedHost::all("booked")};
    result = test::await(service.exportToTomedoNative(added, "4711", {}, failing));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(host.bookings.size(), 4u);
    // 03230 and J06.9G are left out, which also leaves the ICD list of this booking empty.
    EXPECT_EQ(codesOf(host.bookings[2]), (QStringList{"03220", "03040"}));
    EXPECT_EQ(codesOf(host.bookings[3]), (QStringList{"1", "R05G"}));
    EXPECT_EQ(result->messageArgs.value("codes"), u"03230, 03220, 03040, J06.9G, 1, R05G");

    // Another patient's send books everything.
    host.replies = {ScriptedHost::all("booked"), ScriptedHost::all("booked")};
    // The memory is kept by patient number. This send neither uses nor clears what is held for
    // 4711, as the next one shows.
    result = test::await(service.exportToTomedoNative(kTwoBatches, "815", {}, writerOf({"/x/nuv2pvs.001"}, &writes)));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(host.bookings.size(), 6u);
    EXPECT_EQ(codesOf(host.bookings[4]), (QStringList{"03230", "03220", "J06.9G"}));
    EXPECT_EQ(result->messageKey, u"export.tomedo.codesBooked");

    // The files go out: nothing is typed, and every code counts as booked.
    result = test::await(service.exportToTomedoNative(added, "4711", {}, writerOf({"/x/nuv2pvs.002"}, &writes)));
    ASSERT_TRUE(result.has_value());
    // The reply queue is empty by now, but a stray booking would still be recorded by the host and
    // raise this count.
    EXPECT_EQ(host.bookings.size(), 6u) << "a code went into tomedo twice";
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->messageKey, u"export.tomedo.codesBooked");
    EXPECT_EQ(result->messageArgs.value("count"), u"6");
    EXPECT_EQ(writes, 2);

    // Once the files went out, a later send is a send of its own.
    host.replies = {ScriptedHost::all("booked"), ScriptedHost::all("booked")};
    // A successful write clears the memory, so the same patient and codes are typed afresh: two
    // more bookings make 8.
    result = test::await(service.exportToTomedoNative(kTwoBatches, "4711", {}, writerOf({"/x/nuv2pvs.003"}, &writes)));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(host.bookings.size(), 8u);
}

TEST(TomedoBookingTest, AClosedRecordGetsTheFilesFirstAndASecondBooking)
{
    ScriptedHost host;
    // noKartei ends the first round after one call; the two booked answers are for both batches of
    // the second round.
    host.replies = {ScriptedHost::all("stuck", QStringLiteral("noKartei")), ScriptedHost::all("booked"), ScriptedHost::all("booked")};
    DocumentationExportService service = serviceFor(host);
    QStringList order;
    const DocumentationExportService::TomedoFileWriter writer =
        [&order](AfterFirstFileHook afterFirst) -> QCoro::Task<std::expected<QStringList, AppError>> {
        order << "first file";
        // The hook may be empty, so it is tested first. Awaiting it holds back the second file
        // until the hook is done.
        if (afterFirst) co_await afterFirst("/nowhere/nuv2pvs.001");
        order << "second file";
        co_return QStringList{"/nowhere/nuv2pvs.001", "/nowhere/nuv2pvs.002"};
    };
    const auto result = test::await(service.exportToTomedoNative(kTwoBatches, "4711", {}, writer));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->messageKey, u"export.tomedo.codesBooked");
    ASSERT_EQ(host.bookings.size(), 3u);
    // The first round passes a timeout of 500 ms to the host, the second one 10 s.
    EXPECT_EQ(host.bookings[0].find(u"timeoutMs")->toInt64(), 500);
    EXPECT_EQ(host.bookings[1].find(u"timeoutMs")->toInt64(), 10000);
    EXPECT_EQ(order, (QStringList{"first file", "second file"}));
}

}  // namespace
}  // namespace nuvra
