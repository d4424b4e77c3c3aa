#include "platform/pending_work.h"

#include "platform/http_client.h"
#include "platform/in_memory_websocket_connector.h"
#include "platform/limited_wait.h"
#include "platform/websocket_connector.h"

#include "fakes/raw_listener.h"
#include "support/test_support.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using nuvra::HttpClient;
using nuvra::HttpErrorKind;
using nuvra::HttpResult;
using nuvra::PendingWork;
using nuvra::fakes::RawListener;
using nuvra::fakes::RawListenerMode;
using nuvra::test::waitUntil;

namespace {

// Requests of a live client and of one already destroyed, a closing WebSocket whose peer never
// answers, and a limited wait over a long sleep: one cancel ends them all at once.
TEST(PendingWorkIntegrationTest, OneCancelEndsEveryRequestSocketAndWaitOfTheProcess)
{
    RawListener stall({.mode = RawListenerMode::stall});
    ASSERT_TRUE(stall.listen());
    HttpClient kept;
    auto dropped = std::make_unique<HttpClient>();
    nuvra::HttpRequest request;
    request.url = stall.url(QStringLiteral("http"), QStringLiteral("/never"));
    request.timeout = 60s;
    std::optional<HttpResult> first, second;
    auto collect = [](QCoro::Task<HttpResult> task, std::optional<HttpResult>* into) -> QCoro::Task<void> {
        *into = co_await std::move(task);
    };
    collect(kept.send(request), &first);
    collect(dropped->send(request), &second);
    dropped.reset();

    // The in-process peer answers a close only on a later turn of the event loop.
    nuvra::InMemoryWebSocketConnector connector(
        [](const nuvra::WebSocketConnectRequest&)
            -> std::expected<nuvra::InMemoryWebSocketConnection::FrameSink, nuvra::WebSocketFailure> {
            return [](const nuvra::InMemoryWebSocketConnection::Frame&) {};
        });
    nuvra::WebSocketConnectRequest upgrade;
    upgrade.url = QUrl(QStringLiteral("ws://in-memory/s"));
    nuvra::WebSocketConnectResult socket = nuvra::test::await(connector.connect(upgrade));
    ASSERT_TRUE(socket.has_value()) << nuvra::toString(socket.error()).toStdString();
    std::optional<int> closedWith;
    QObject::connect(socket->get(), &nuvra::WebSocketConnection::closed,
                     [&](int code, const QString&) { closedWith = code; });
    std::optional<bool> slept;
    std::optional<nuvra::LimitedWaitOutcome> waited;
    auto limited = [&]() -> QCoro::Task<void> {
        std::vector<nuvra::Work> work;
        work.push_back([&]() -> QCoro::Task<void> { slept = co_await PendingWork::sleep(nullptr, 60s); });
        waited = co_await nuvra::waitAllWithLimit(std::move(work), 60s);
    };
    limited();

    ASSERT_TRUE(waitUntil([&] { return stall.received().count("GET /never") == 2; }));
    nuvra::test::spinFor(20ms);
    EXPECT_FALSE(first || second || closedWith || slept || waited) << "nothing ends by itself";

    (*socket)->close(1000);
    PendingWork::cancelAll();
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(first->has_value());
    EXPECT_EQ(first->error().kind, HttpErrorKind::cancelled);
    ASSERT_FALSE(second->has_value());
    EXPECT_EQ(second->error().kind, HttpErrorKind::cancelled);
    EXPECT_EQ(closedWith, 1006);
    EXPECT_EQ(slept, false);
    // The limited wait over the sleep ends with it, long before its limit.
    ASSERT_TRUE(waitUntil([&] { return waited.has_value(); }, 1s));
    EXPECT_FALSE(waited->error);

    // Work started afterwards runs as usual.
    EXPECT_TRUE(nuvra::test::await(PendingWork::sleep(nullptr, 5ms)));
}

TEST(PendingWorkTest, ASleepEndsEarlyWhenItsOwnerGoes)
{
    auto owner = std::make_unique<QObject>();
    std::optional<bool> slept;
    auto sleeping = [&]() -> QCoro::Task<void> { slept = co_await PendingWork::sleep(owner.get(), 60s); };
    sleeping();
    EXPECT_FALSE(slept.has_value());
    owner.reset();
    EXPECT_EQ(slept, false);

    QObject kept;
    EXPECT_TRUE(nuvra::test::await(PendingWork::sleep(&kept, 5ms)));
}

// A wait for a signal that ends when its sender goes (or the app ends) instead of never.
TEST(PendingWorkTest, ASignalWaitEndsWithItsSignalItsSenderOrTheEnd)
{
    struct Case {
        const char* name;
        std::function<void(QTimer*&)> act;
        bool fired;
    };
    const QList<Case> cases = {
        {"signal", [](QTimer*& sender) { sender->start(0); }, true},
        {"sender goes", [](QTimer*& sender) { delete std::exchange(sender, nullptr); }, false},
        {"the end", [](QTimer*&) { PendingWork::cancelAll(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* sender = new QTimer;
        sender->setSingleShot(true);
        std::optional<bool> fired;
        auto waiting = [&]() -> QCoro::Task<void> {
            fired = co_await PendingWork::nextSignal(sender, &QTimer::timeout);
        };
        waiting();
        EXPECT_FALSE(fired.has_value());
        c.act(sender);
        ASSERT_TRUE(waitUntil([&] { return fired.has_value(); }, 1s));
        EXPECT_EQ(*fired, c.fired);
        delete sender;
    }
}

}  // namespace
