/*
 * Tests how a second launch finds the running instance and hands over its links through a local
 * socket. claim() decides the role by a lock, listen() opens the socket, and only an instance that
 * has done both can take links. The sender blocks, so the fixture runs it on a second thread while
 * the main thread turns the event loop for the primary. The remaining tests cover separate
 * profiles, limits, a leftover socket file and malformed requests.
 */
#include "platform/log.h"
#include "single_instance.h"
#include "support/test_support.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace nuvra;
using namespace nuvra::host;
using namespace std::chrono_literals;

namespace {

struct SingleInstanceFixture : ::testing::Test {
    QTemporaryDir runtime;
    // The temporary folder keeps these sockets apart from those of other tests or a running
    // program. Equal options mean the same instance, so a primary and its sender must be given the
    // same folders.
    SingleInstanceOptions options()
    {
        SingleInstanceOptions o;
        o.runtimeFolder = runtime.path();
        o.configFolder = "/profile/a";
        o.answerLimit = 2000ms;
        o.readLimit = 300ms;
        return o;
    }

    // The secondary blocks while it waits, so it runs on its own thread while the primary's loop turns.
    bool sendFromThread(const QStringList& links, QString* error, SingleInstanceOptions o)
    {
        // launch::async is required: a deferred task would never report `ready`, and the loop
        // below would spin for ever. The references captured stay valid because the function does
        // not return before the thread has finished.
        auto result = std::async(std::launch::async, [&] {
            SingleInstance secondary(o);
            return secondary.sendToPrimary(links, error);
        });
        while (result.wait_for(1ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
        return result.get();
    }
};

using SingleInstanceIntegrationTest = SingleInstanceFixture;

TEST_F(SingleInstanceIntegrationTest, SecondLaunchHandsOverItsLinks)
{
    SingleInstance primary(options());
    ASSERT_EQ(primary.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(primary.listen());
    // The masked bits must all be off: others may neither read nor write the socket, and the group
    // may not read it.
    EXPECT_EQ(QFile::permissions(primary.socketPath()) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
    QSignalSpy received(&primary, &SingleInstance::linksReceived);

    SingleInstance other(options());
    EXPECT_EQ(other.claim(), SingleInstance::Role::secondary);
    QString error;
    // The umlaut shows that links survive the encoding beyond ASCII.
    ASSERT_TRUE(sendFromThread({"nuvra://a?x=Müller", "nuvra://b"}, &error, options())) << error.toStdString();
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toStringList(), (QStringList{"nuvra://a?x=Müller", "nuvra://b"}));

    // An empty list is still a request of its own and produces a signal; it is not skipped as
    // having nothing to send.
    ASSERT_TRUE(sendFromThread({}, &error, options()));
    ASSERT_EQ(received.count(), 2);
    EXPECT_TRUE(received.at(1).at(0).toStringList().isEmpty()) << "no links means raise the window";
}

TEST_F(SingleInstanceIntegrationTest, ProfilesAreKeyedApart)
{
    auto b = options();
    b.configFolder = "/profile/b";
    EXPECT_NE(SingleInstance(options()).socketPath(), SingleInstance(b).socketPath());
    SingleInstance first(options());
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    SingleInstance second(b);
    // Both claims succeed in the same runtime folder, so the lock depends on the config folder as
    // well as the socket path does.
    EXPECT_EQ(second.claim(), SingleInstance::Role::primary);
}

TEST_F(SingleInstanceIntegrationTest, UnansweredSecondLaunchFails)
{
    // A lock held but nobody listening: the sender gives up within its limit.
    SingleInstance primary(options());
    ASSERT_EQ(primary.claim(), SingleInstance::Role::primary);
    QString error;
    auto o = options();
    o.answerLimit = 300ms;
    EXPECT_FALSE(sendFromThread({"nuvra://x"}, &error, o));
    EXPECT_FALSE(error.isEmpty());
    // 200 links are over the limit, so this fails before any connection and can be called on the
    // main thread.
    EXPECT_FALSE(SingleInstance(o).sendToPrimary(QStringList(200, "nuvra://x"), &error));

    // Links over the limits are never sent: the running instance was not unreachable, and the
    // line the launch prints says what was wrong.
    const auto unanswered = SingleInstance(o).send({"nuvra://x"});
    ASSERT_FALSE(unanswered.has_value());
    EXPECT_EQ(unanswered.error().kind, SendFailure::Kind::unreachable);
    EXPECT_TRUE(unanswered.error().message().startsWith("Nuvra AI is already running but could not be reached: "))
        << unanswered.error().message().toStdString();
    // The second link has 8 + 16384 characters. One link that is too long refuses the whole list,
    // including the short one before it.
    const QStringList tooLong{"nuvra://ok", "nuvra://" + QString(16 * 1024, 'a')};
    for (const QStringList& links : {QStringList(65, "nuvra://x"), tooLong}) {
        const auto refused = SingleInstance(o).send(links);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind, SendFailure::Kind::linksRefused);
        EXPECT_EQ(refused.error().message(), "Nuvra AI is already running: too many or too long links");
    }
    // The upper edge: 65 links are refused, while 64 get as far as the connection and fail there
    // because nobody listens.
    EXPECT_TRUE(SingleInstance(o).send(QStringList(64, "nuvra://x")).error().kind == SendFailure::Kind::unreachable)
        << "64 links are within the limit";
}

TEST_F(SingleInstanceIntegrationTest, StaleSocketIsReplaced)
{
    const QString path = SingleInstance(options()).socketPath();
    QFile stale(path);
    // An ordinary file stands in for the socket a crashed instance leaves behind. It holds the
    // path but no lock, so claim() still gives the primary role and listen() has to clear the
    // path.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance primary(options());
    ASSERT_EQ(primary.claim(), SingleInstance::Role::primary);
    EXPECT_TRUE(primary.listen());
}

TEST_F(SingleInstanceIntegrationTest, BadClientsAreDropped)
{
    SingleInstance primary(options());
    ASSERT_EQ(primary.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(primary.listen());
    QSignalSpy received(&primary, &SingleInstance::linksReceived);

    // encodeRequest does not apply the link limits itself, which lets the test put an oversized
    // request on the wire.
    QByteArray tooLong = SingleInstance::encodeRequest({QString(20000, 'a')});
    QByteArray truncated = SingleInstance::encodeRequest({"nuvra://x"});
    truncated.chop(2);
    QByteArray trailing = SingleInstance::encodeRequest({"nuvra://x"}) + "zz";
    // The truncated and the empty request leave the primary waiting for bytes that do not come.
    // Those clients stay connected, so it is the 300 ms read limit that has to end them, well
    // inside the 3 s allowed below.
    const QByteArray cases[] = {QByteArray("GET / HTTP/1.1\r\n\r\n"), tooLong, truncated, trailing, QByteArray()};
    for (const QByteArray& bytes : cases) {
        QLocalSocket client;
        client.connectToServer(primary.socketPath());
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(bytes);
        client.flush();
        const bool dropped = test::waitUntil([&] {
            // The short blocking wait lets the client notice the disconnect; between these waits
            // the primary, on the same thread, gets its turn.
            client.waitForReadyRead(5);
            return client.state() == QLocalSocket::UnconnectedState;
        }, 3s);
        EXPECT_TRUE(dropped) << bytes.left(20).toStdString();
        EXPECT_EQ(client.readAll(), QByteArray()) << "no acknowledgement";
    }
    // None of the requests may reach the app, not even the one with a valid link followed by extra
    // bytes.
    EXPECT_EQ(received.count(), 0);
}

}  // namespace
