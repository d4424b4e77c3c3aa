#include "platform/channels/channel_bridge.h"
#include "platform/channels/event_channel.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace nuvra::channels {
namespace {

using test::waitUntil;

// Runs the event loop long enough for every queued delivery and reply to have happened.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

MethodResult decoded(const QByteArray& reply)
{
    auto result = StandardMethodCodec::decodeResult(reply);
    EXPECT_TRUE(result.has_value());
    return result ? *result : MethodResult::error("undecodable");
}

// ---- the bridge ----

TEST(ChannelsBridgeTest, DeliveryAndReplyNeverHappenInsideTheCall)
{
    ChannelBridge bridge;
    bool handled = false;
    bool replyArrived = false;
    bridge.hostMessenger().setMessageHandler("c", [&](const QByteArray& message, BinaryReply reply) {
        handled = true;
        EXPECT_EQ(message, QByteArray("ping"));
        reply("pong");
        EXPECT_FALSE(replyArrived);  // the answer travels on a later turn too
    });
    bridge.appMessenger().send("c", "ping", [&](const QByteArray& reply) {
        EXPECT_EQ(reply, QByteArray("pong"));
        replyArrived = true;
    });
    EXPECT_FALSE(handled);
    EXPECT_TRUE(waitUntil([&] { return replyArrived; }));
    EXPECT_TRUE(handled);
}

TEST(ChannelsBridgeTest, MessagesForTheAppWaitInOrderUntilItsHandlerIsSet)
{
    ChannelBridge bridge;
    QList<QByteArray> replies;
    bridge.hostMessenger().send("nuvra/deep_link", "1", [&](const QByteArray& r) { replies << r; });
    bridge.hostMessenger().send("nuvra/deep_link", "2", [&](const QByteArray& r) { replies << r; });
    settle();  // both now held
    bridge.hostMessenger().send("nuvra/deep_link", "3",
                                [&](const QByteArray& r) { replies << r; });  // in flight
    EXPECT_TRUE(replies.isEmpty());

    QList<QByteArray> received;
    bridge.appMessenger().setMessageHandler("nuvra/deep_link",
                                            [&](const QByteArray& message, BinaryReply reply) {
                                                received << message;
                                                reply("ack " + message);
                                            });
    bridge.hostMessenger().send("nuvra/deep_link", "4", [&](const QByteArray& r) { replies << r; });

    ASSERT_TRUE(waitUntil([&] { return replies.size() == 4; }));
    EXPECT_EQ(received, (QList<QByteArray>{"1", "2", "3", "4"}));
    EXPECT_EQ(replies, (QList<QByteArray>{"ack 1", "ack 2", "ack 3", "ack 4"}));
}

TEST(ChannelsBridgeTest, HeldMessagesWaitAgainWhenTheHandlerIsRemovedMidway)
{
    ChannelBridge bridge;
    for (const char* m : {"a", "b", "c"}) {
        bridge.hostMessenger().send("ch", m);
    }
    settle();
    QList<QByteArray> first;
    bridge.appMessenger().setMessageHandler("ch", [&](const QByteArray& message, BinaryReply) {
        first << message;
        bridge.appMessenger().setMessageHandler("ch", {});  // takes only one
    });
    ASSERT_TRUE(waitUntil([&] { return first.size() == 1; }));
    settle();
    EXPECT_EQ(first, QList<QByteArray>{"a"});

    QList<QByteArray> second;
    bridge.appMessenger().setMessageHandler(
        "ch", [&](const QByteArray& message, BinaryReply) { second << message; });
    ASSERT_TRUE(waitUntil([&] { return second.size() == 2; }));
    EXPECT_EQ(second, (QList<QByteArray>{"b", "c"}));
}

TEST(ChannelsBridgeTest, HostChannelWithoutHandlerAnswersEmpty)
{
    ChannelBridge bridge;
    std::optional<QByteArray> reply;
    bridge.appMessenger().send("nuvra/window", "x", [&](const QByteArray& r) { reply = r; });
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->isEmpty());

    // A removed handler behaves the same.
    bridge.hostMessenger().setMessageHandler("nuvra/window",
                                             [](const QByteArray&, BinaryReply r) { r("yes"); });
    bridge.hostMessenger().setMessageHandler("nuvra/window", {});
    reply.reset();
    bridge.appMessenger().send("nuvra/window", "x", [&](const QByteArray& r) { reply = r; });
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->isEmpty());
}

TEST(ChannelsBridgeTest, EachReplyIsDeliveredOnce)
{
    LogCapture logs;
    ChannelBridge bridge;
    bridge.hostMessenger().setMessageHandler("twice", [](const QByteArray&, BinaryReply reply) {
        reply("first");
        reply("second");
    });
    bridge.hostMessenger().setMessageHandler("dropped", [](const QByteArray&, BinaryReply) {});

    QList<QByteArray> twice;
    QList<QByteArray> dropped;
    bridge.appMessenger().send("twice", "", [&](const QByteArray& r) { twice << r; });
    bridge.appMessenger().send("dropped", "", [&](const QByteArray& r) { dropped << r; });
    ASSERT_TRUE(waitUntil([&] { return twice.size() == 1 && dropped.size() == 1; }));
    settle();
    EXPECT_EQ(twice, QList<QByteArray>{"first"});
    EXPECT_EQ(dropped, QList<QByteArray>{QByteArray()});  // a dropped reply answers not implemented
    EXPECT_TRUE(logs.contains("[Channels] Second reply on \"twice\" ignored"));
    EXPECT_TRUE(logs.contains("dropped a message without answering"));
}

TEST(ChannelsBridgeTest, OnlyCopiesCross)
{
    ChannelBridge bridge;
    QByteArray received;
    bridge.hostMessenger().setMessageHandler("c", [&](const QByteArray& m, BinaryReply) { received = m; });
    QByteArray sent("abc");
    bridge.appMessenger().send("c", sent);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QByteArray("abc"));
    EXPECT_NE(received.constData(), sent.constData());
}

TEST(ChannelsBridgeTest, ADestroyedBridgeDropsWhatIsStillUnderway)
{
    int replies = 0;
    BinaryReply keptReply;
    bool deliveredLate = false;
    {
        auto bridge = std::make_unique<ChannelBridge>();
        bridge->hostMessenger().setMessageHandler(
            "keep", [&](const QByteArray&, BinaryReply reply) { keptReply = std::move(reply); });
        bridge->appMessenger().send("keep", "", [&](const QByteArray&) { ++replies; });
        ASSERT_TRUE(waitUntil([&] { return bool(keptReply); }));

        bridge->hostMessenger().send("held", "", [&](const QByteArray&) { ++replies; });  // no app handler
        settle();
        bridge->hostMessenger().setMessageHandler(
            "late", [&](const QByteArray&, BinaryReply) { deliveredLate = true; });
        bridge->appMessenger().send("late", "", [&](const QByteArray&) { ++replies; });  // still queued
    }
    keptReply("too late");
    keptReply = nullptr;
    settle();
    EXPECT_EQ(replies, 0);
    EXPECT_FALSE(deliveredLate);
}

TEST(ChannelsBridgeTest, AThrowingRawHandlerDoesNotEscapeTheEventLoop)
{
    LogCapture logs;
    ChannelBridge bridge;
    bridge.hostMessenger().setMessageHandler(
        "c", [](const QByteArray&, BinaryReply) { throw std::runtime_error("x"); });
    std::optional<QByteArray> reply;
    bridge.appMessenger().send("c", "", [&](const QByteArray& r) { reply = r; });
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->isEmpty());
    EXPECT_TRUE(logs.contains("[Channels] The handler of \"c\" threw an exception"));
}

// ---- method channels ----

TEST(ChannelsMethodTest, CallReachesTheHandlerAndTheAnswerComesBack)
{
    ChannelBridge bridge;
    MethodChannel host(&bridge.hostMessenger(), "nuvra/window");
    MethodChannel app(&bridge.appMessenger(), "nuvra/window");
    std::optional<MethodCall> seen;
    host.setMethodCallHandler([&](const MethodCall& call, MethodResultSink result) {
        seen = call;
        if (call.method == "bringToFront") {
            result.success(true);
        } else {
            result.notImplemented();
        }
    });

    std::optional<MethodResult> front;
    std::optional<MethodResult> other;
    app.invokeMethod("bringToFront", EncodableMap{{"maximize", true}}, [&](MethodResult r) { front = r; });
    app.invokeMethod("BringToFront", {}, [&](const MethodResult& r) { other = r; });
    ASSERT_TRUE(waitUntil([&] { return front && other; }));
    EXPECT_EQ(*front, MethodResult::success(true));
    EXPECT_TRUE(other->isNotImplemented());  // names compare exactly
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->method, QStringLiteral("BringToFront"));
}

TEST(ChannelsMethodTest, HostToAppCallsWaitForTheAppHandler)
{
    ChannelBridge bridge;
    MethodChannel channel(&bridge.hostMessenger(), "nuvra/deep_link");
    channel.invokeMethod("onDeepLink", EncodableValue(QStringLiteral("nuvra://open?id=1")));
    channel.invokeMethod("onDeepLink", EncodableValue(QStringLiteral("nuvra://open?id=2")));
    settle();

    QStringList links;
    MethodChannel(&bridge.appMessenger(), "nuvra/deep_link")
        .setMethodCallHandler([&](const MethodCall& call, MethodResultSink result) {
            links << call.arguments.asString();
            result.success();
        });
    ASSERT_TRUE(waitUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links, (QStringList{"nuvra://open?id=1", "nuvra://open?id=2"}));
}

TEST(ChannelsMethodTest, NoHandlerOnTheHostMeansNotImplemented)
{
    ChannelBridge bridge;
    std::optional<MethodResult> result;
    MethodChannel(&bridge.appMessenger(), "nuvra/speech_to_cursor")
        .invokeMethod("pasteAtCursor", {}, [&](const MethodResult& r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isNotImplemented());
}

TEST(ChannelsMethodTest, AThrowingHandlerAnswersAnErrorEnvelope)
{
    LogCapture logs;
    ChannelBridge bridge;
    MethodChannel(&bridge.hostMessenger(), "c").setMethodCallHandler([](const MethodCall&, MethodResultSink) {
        throw std::runtime_error("boom");
    });
    std::optional<MethodResult> result;
    MethodChannel(&bridge.appMessenger(), "c").invokeMethod("m", {}, [&](const MethodResult& r) {
        result = r;
    });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, MethodResult::error("error", QStringLiteral("boom")));
    EXPECT_TRUE(logs.contains("[Channels] The handler of \"m\" on \"c\" threw an exception"));
    EXPECT_FALSE(logs.contains("boom"));
}

TEST(ChannelsMethodTest, AMalformedCallAnswersAnErrorWithoutReachingTheHandler)
{
    ChannelBridge bridge;
    bool reached = false;
    MethodChannel(&bridge.hostMessenger(), "c")
        .setMethodCallHandler([&](const MethodCall&, MethodResultSink r) {
            reached = true;
            r.success();
        });
    struct Case {
        const char* name;
        QByteArray message;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"number as name", QByteArray("\x03\x01\x00\x00\x00\x00", 6)},
        {"no arguments", QByteArray("\x07\x01m", 3)},
        {"huge size", QByteArray("\x07\xff\xff\xff\xff\xff", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QByteArray> reply;
        bridge.appMessenger().send("c", c.message, [&](const QByteArray& r) { reply = r; });
        ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
        const MethodResult result = decoded(*reply);
        EXPECT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode(), QStringLiteral("error"));
        EXPECT_TRUE(result.errorMessage().value_or(QString()).startsWith("Malformed method call"));
    }
    EXPECT_FALSE(reached);
}

TEST(ChannelsMethodTest, AMalformedReplyReachesTheCallerAsAnError)
{
    ChannelBridge bridge;
    bridge.hostMessenger().setMessageHandler("c",
                                             [](const QByteArray&, BinaryReply reply) { reply("\x07"); });
    std::optional<MethodResult> result;
    MethodChannel(&bridge.appMessenger(), "c").invokeMethod("m", {}, [&](const MethodResult& r) {
        result = r;
    });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->isError());
    EXPECT_TRUE(result->errorMessage().value_or(QString()).startsWith("Malformed reply"));
}

TEST(ChannelsMethodTest, TheSinkAnswersExactlyOnce)
{
    LogCapture logs;
    ChannelBridge bridge;
    std::optional<MethodResultSink> later;
    MethodChannel(&bridge.hostMessenger(), "c")
        .setMethodCallHandler([&](const MethodCall& call, MethodResultSink r) {
            if (call.method == "twice") {
                r.success(1);
                r.error("late");
                EXPECT_TRUE(r.isAnswered());
            } else if (call.method == "later") {
                later = r;
            }
            // "silent" ends without an answer
        });
    MethodChannel app(&bridge.appMessenger(), "c");
    std::optional<MethodResult> twice;
    std::optional<MethodResult> silent;
    std::optional<MethodResult> deferred;
    app.invokeMethod("twice", {}, [&](const MethodResult& r) { twice = r; });
    app.invokeMethod("silent", {}, [&](const MethodResult& r) { silent = r; });
    app.invokeMethod("later", {}, [&](const MethodResult& r) { deferred = r; });
    ASSERT_TRUE(waitUntil([&] { return twice && silent && later; }));
    EXPECT_EQ(*twice, MethodResult::success(1));
    EXPECT_TRUE(silent->isError());
    EXPECT_EQ(silent->errorMessage(), QStringLiteral("No answer from the handler of \"silent\""));
    EXPECT_TRUE(logs.contains("Second answer to \"twice\" on \"c\" ignored"));

    settle();
    EXPECT_FALSE(deferred.has_value());  // a kept sink may answer when it likes
    MethodResultSink copy = *later;
    later.reset();
    copy.success("done");
    ASSERT_TRUE(waitUntil([&] { return deferred.has_value(); }));
    EXPECT_EQ(*deferred, MethodResult::success("done"));
}

TEST(ChannelsMethodTest, CoroutineFormAwaitsTheResult)
{
    ChannelBridge bridge;
    MethodChannel(&bridge.hostMessenger(), "c")
        .setMethodCallHandler([](const MethodCall& call, MethodResultSink r) {
            r.success(EncodableList{call.method, call.arguments});
        });
    const MethodChannel app(&bridge.appMessenger(), "c");
    const MethodResult result = test::await(app.invokeMethodAsync("echo", 42));
    EXPECT_EQ(result, MethodResult::success(EncodableList{"echo", 42}));
}

TEST(ChannelsMethodTest, CoroutineEndsWhenTheBridgeGoesAway)
{
    auto bridge = std::make_unique<ChannelBridge>();
    // The app has no handler, so the call is held until the bridge is destroyed.
    auto task = MethodChannel(&bridge->hostMessenger(), "held").invokeMethodAsync("m", {});
    settle();
    bridge.reset();
    const MethodResult result = test::await(std::move(task));
    EXPECT_EQ(result.errorCode(), QStringLiteral("channel-closed"));
}

// ---- event channels ----

struct StreamSide {
    std::optional<EventSink> sink;
    QList<EncodableValue> listenArguments;
    QList<EncodableValue> cancelArguments;
};

void serveStream(EventChannel& channel, StreamSide& side)
{
    channel.setStreamHandler(
        [&side](const EncodableValue& arguments, EventSink events) -> std::optional<ChannelError> {
            side.listenArguments << arguments;
            side.sink = events;
            return std::nullopt;
        },
        [&side](const EncodableValue& arguments) { side.cancelArguments << arguments; });
}

struct Listener {
    QList<EncodableValue> events;
    QList<ChannelError> errors;
    int done = 0;

    EventSubscription listen(const EventChannel& channel, const EncodableValue& arguments = {})
    {
        return channel.listen(
            arguments, [this](const EncodableValue& e) { events << e; },
            [this](const ChannelError& e) { errors << e; }, [this] { ++done; });
    }
};

TEST(ChannelsEventTest, ListenEventsInOrderThenEnd)
{
    ChannelBridge bridge;
    EventChannel hostSide(&bridge.hostMessenger(), "com.vantrel.record/eventsRecord/r1");
    EventChannel appSide(&bridge.appMessenger(), "com.vantrel.record/eventsRecord/r1");
    StreamSide stream;
    serveStream(hostSide, stream);
    Listener listener;
    EventSubscription subscription = listener.listen(appSide, "args");
    ASSERT_TRUE(waitUntil([&] { return stream.sink.has_value(); }));
    EXPECT_EQ(stream.listenArguments, QList<EncodableValue>{"args"});

    const QByteArray pcm("\x01\x00\xff\x7f", 4);
    stream.sink->success(pcm);
    stream.sink->success(1);
    stream.sink->error("record", QStringLiteral("glitch"));
    stream.sink->success(2);
    stream.sink->endOfStream();
    EXPECT_FALSE(stream.sink->isActive());
    stream.sink->success(3);  // after the end: not sent

    ASSERT_TRUE(waitUntil([&] { return listener.done == 1; }));
    settle();
    EXPECT_EQ(listener.events, (QList<EncodableValue>{pcm, 1, 2}));
    ASSERT_EQ(listener.errors.size(), 1);
    EXPECT_EQ(listener.errors[0], (ChannelError{"record", QStringLiteral("glitch"), {}}));
    EXPECT_FALSE(subscription.isActive());
    EXPECT_TRUE(stream.cancelArguments.isEmpty());  // nothing to cancel after the end
}

TEST(ChannelsEventTest, CancelStopsEventsAlsoThoseAlreadyUnderway)
{
    ChannelBridge bridge;
    EventChannel hostSide(&bridge.hostMessenger(), "com.vantrel.record/events/r1");
    EventChannel appSide(&bridge.appMessenger(), "com.vantrel.record/events/r1");
    StreamSide stream;
    serveStream(hostSide, stream);
    Listener listener;
    EventSubscription subscription = listener.listen(appSide, EncodableMap{{"id", "r1"}});
    ASSERT_TRUE(waitUntil([&] { return stream.sink.has_value(); }));
    stream.sink->success(1);
    ASSERT_TRUE(waitUntil([&] { return listener.events.size() == 1; }));

    subscription.cancel();
    EXPECT_FALSE(subscription.isActive());
    stream.sink->success(2);  // the stream side has not seen the cancel yet
    ASSERT_TRUE(waitUntil([&] { return stream.cancelArguments.size() == 1; }));
    EXPECT_EQ(stream.cancelArguments[0], EncodableValue(EncodableMap{{"id", "r1"}}));
    EXPECT_FALSE(stream.sink->isActive());
    stream.sink->success(3);
    settle();
    EXPECT_EQ(listener.events, QList<EncodableValue>{1});
    EXPECT_EQ(listener.done, 0);

    // A new listener later does not see stale events either.
    Listener second;
    EventSubscription again = second.listen(appSide);
    ASSERT_TRUE(waitUntil([&] { return stream.listenArguments.size() == 2; }));
    stream.sink->success(4);
    ASSERT_TRUE(waitUntil([&] { return second.events.size() == 1; }));
    EXPECT_EQ(second.events, QList<EncodableValue>{4});
}

TEST(ChannelsEventTest, DestroyingTheSubscriptionCancels)
{
    ChannelBridge bridge;
    EventChannel hostSide(&bridge.hostMessenger(), "e");
    StreamSide stream;
    serveStream(hostSide, stream);
    Listener listener;
    {
        EventSubscription subscription = listener.listen(EventChannel(&bridge.appMessenger(), "e"));
        ASSERT_TRUE(waitUntil([&] { return stream.sink.has_value(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return stream.cancelArguments.size() == 1; }));
    EXPECT_FALSE(stream.sink->isActive());
}

TEST(ChannelsEventTest, ARefusedOrUnservedListenReportsAnError)
{
    ChannelBridge bridge;
    EventChannel(&bridge.hostMessenger(), "refusing")
        .setStreamHandler([](const EncodableValue&, EventSink) -> std::optional<ChannelError> {
            return ChannelError{"record", QStringLiteral("no microphone"), 7};
        });
    EventChannel(&bridge.hostMessenger(), "throwing")
        .setStreamHandler([](const EncodableValue&, EventSink) -> std::optional<ChannelError> {
            throw std::runtime_error("listen failed");
        });

    Listener refused;
    Listener thrown;
    Listener unserved;
    EventSubscription a = refused.listen(EventChannel(&bridge.appMessenger(), "refusing"));
    EventSubscription b = thrown.listen(EventChannel(&bridge.appMessenger(), "throwing"));
    EventSubscription c = unserved.listen(EventChannel(&bridge.appMessenger(), "nobody"));
    ASSERT_TRUE(waitUntil(
        [&] { return !refused.errors.isEmpty() && !thrown.errors.isEmpty() && !unserved.errors.isEmpty(); }));
    EXPECT_EQ(refused.errors[0], (ChannelError{"record", QStringLiteral("no microphone"), 7}));
    EXPECT_EQ(thrown.errors[0], (ChannelError{"error", QStringLiteral("listen failed"), {}}));
    EXPECT_EQ(unserved.errors[0].code, QStringLiteral("error"));
    EXPECT_FALSE(a.isActive());
    EXPECT_FALSE(b.isActive());
    EXPECT_FALSE(c.isActive());
}

TEST(ChannelsEventTest, StreamSideAnswersTheProtocolCalls)
{
    ChannelBridge bridge;
    EventChannel hostSide(&bridge.hostMessenger(), "e");
    StreamSide stream;
    serveStream(hostSide, stream);
    MethodChannel raw(&bridge.appMessenger(), "e");
    std::optional<MethodResult> cancelIdle;
    std::optional<MethodResult> unknown;
    std::optional<MethodResult> firstListen;
    std::optional<MethodResult> secondListen;
    raw.invokeMethod("cancel", {}, [&](const MethodResult& r) { cancelIdle = r; });
    raw.invokeMethod("pause", {}, [&](const MethodResult& r) { unknown = r; });
    raw.invokeMethod("listen", 1, [&](const MethodResult& r) { firstListen = r; });
    raw.invokeMethod("listen", 2, [&](const MethodResult& r) { secondListen = r; });
    ASSERT_TRUE(waitUntil([&] { return cancelIdle && unknown && firstListen && secondListen; }));
    EXPECT_EQ(*cancelIdle, MethodResult::error("error", QStringLiteral("No active stream to cancel")));
    EXPECT_TRUE(unknown->isNotImplemented());
    EXPECT_EQ(*firstListen, MethodResult::success());
    EXPECT_EQ(*secondListen, MethodResult::success());
    // The second listen replaced the first stream, cancelling it.
    EXPECT_EQ(stream.listenArguments, (QList<EncodableValue>{1, 2}));
    EXPECT_EQ(stream.cancelArguments.size(), 1);
}

}  // namespace
}  // namespace nuvra::channels
