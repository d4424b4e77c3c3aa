/*
 * Tests value holders, the lazily filled provider container, the navigator's reports to observers
 * and the deep link queue, mostly by recording events and comparing whole sequences. A link is
 * stored by enqueueLink and handed to the processor once a processor is set and the service is
 * ready. DeepLinkReadinessObserver connects the two halves: it turns route changes into readiness,
 * which takes effect a frame after home appears. The link service, the error reporter and the
 * provider container slot are shared by the whole process, so tests reset or replace them around
 * their own work.
 */
#include "platform/deep_link_limits.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "shell/nuvra_deep_link_service.h"
#include "support/test_support.h"
#include "ui/navigator.h"
#include "ui/state_holder.h"
#include "platform/handled_error_reporter.h"

#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

TEST(StateHolderTest, ChangedOnlyOnRealChange)
{
    StateHolder<QString> holder(QStringLiteral("a"));
    QSignalSpy spy(&holder, &StateHolderBase::changed);
    EXPECT_FALSE(holder.setValue(QStringLiteral("a")));
    EXPECT_TRUE(holder.setValue(QStringLiteral("b")));
    // The result depends on the value before and after the function runs, not on whether it wrote:
    // putting "b" over "b" counts as no change.
    EXPECT_FALSE(holder.update([](QString& v) { v = QStringLiteral("b"); }));
    EXPECT_TRUE(holder.update([](QString& v) { v += QStringLiteral("c"); }));
    // Two real changes happened, from "a" to "b" and from "b" to "bc". The two calls without
    // effect sent no signal.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(holder.value(), "bc");
}

// Stands in for a provided object and writes its name down when destroyed, which makes the order
// of disposal visible.
class Recorded : public QObject {
public:
    Recorded(QString name, std::vector<QString>& disposed) : name_(std::move(name)), disposed_(disposed) {}
    ~Recorded() override { disposed_.push_back(name_); }

private:
    QString name_;
    // A reference, so the list has to outlive the object; the test declares it outside the
    // container's scope.
    std::vector<QString>& disposed_;
};

TEST(GlobalProviderContainerTest, CreatesOnFirstReadAndDisposesOnceInReverse)
{
    std::vector<QString> disposed;
    int created = 0;
    {
        GlobalProviderContainer container;
        for (const QString name : {"a", "b", "c"}) {
            // The name is captured by copy because the loop variable is gone by the time the
            // factory runs; the counter and the list are captured by reference.
            container.registerFactory(name, [&, name](GlobalProviderContainer& c) -> std::unique_ptr<QObject> {
                ++created;
                if (name == "c") {
                    c.read("a");  // a dependency created first stays before c in disposal order
                }
                return std::make_unique<Recorded>(name, disposed);
            });
        }
        // Registering alone creates nothing.
        EXPECT_FALSE(container.exists("a"));
        QObject* b = container.read("b");
        EXPECT_EQ(container.read("b"), b);
        container.read("c");
        // Reading "c" also created "a" inside its factory, so two names read directly make three
        // objects.
        EXPECT_EQ(created, 3);
        EXPECT_THROW(container.read("missing"), std::out_of_range);
        container.dispose();
        // Creation finished in the order b, a, c, since "a" was complete before the factory of "c"
        // returned. Disposal runs that order backwards.
        EXPECT_EQ(disposed, (std::vector<QString>{"c", "a", "b"}));
        container.dispose();
        EXPECT_THROW(container.read("a"), std::logic_error);
    }
    // Neither the second dispose() nor the container's destructor destroyed anything again.
    EXPECT_EQ(disposed.size(), 3u);
}

TEST(GlobalProviderContainerTest, CycleAndEmptySlot)
{
    GlobalProviderContainer container;
    container.registerFactory("self", [](GlobalProviderContainer& c) -> std::unique_ptr<QObject> {
        // Asks for the very object that is still being built. The container must notice this and
        // throw instead of calling the factory again without end, so the next line is not reached.
        c.read("self");
        return std::make_unique<QObject>();
    });
    EXPECT_THROW(container.read("self"), std::logic_error);

    // Empties the process-wide slot, whatever was in it before, so that the next access finds no
    // container.
    takeGlobalProviderContainer();
    // Catching by hand gives access to the message, which EXPECT_THROW would not check.
    try {
        globalProviderContainerOrThrow();
        ADD_FAILURE() << "expected a failure";
    } catch (const ContainerNotInitialized& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("GlobalProviderContainer not initialized."));
    }
}

// Turns every callback into one line of text, with "-" for a missing route, so that a single list
// comparison covers the kind, the names and the order.
struct RecordingObserver : NavigatorObserver {
    QStringList events;
    static QString name(const std::optional<RouteInfo>& r) { return r ? r->name : QStringLiteral("-"); }
    void didPush(const RouteInfo& r, const std::optional<RouteInfo>& p) override { events << "push " + r.name + " over " + name(p); }
    // The new route comes first in the arguments, but the text names the old one first.
    void didReplace(const RouteInfo& n, const RouteInfo& o) override { events << "replace " + o.name + " by " + n.name; }
    void didRemove(const RouteInfo& r, const std::optional<RouteInfo>& p) override { events << "remove " + r.name + " above " + name(p); }
    void didPop(const RouteInfo& r, const std::optional<RouteInfo>& p) override { events << "pop " + r.name + " to " + name(p); }
};

TEST(NavigatorUiTest, ObserversAreToldEachKindApart)
{
    Navigator navigator;
    for (const QString name : {"/", "/login", "/home", "/settings"}) {
        navigator.registerRoute(name, [name](const QVariant&) { return new QLabel(name); });
    }
    RecordingObserver observer;
    navigator.addObserver(&observer);
    EXPECT_TRUE(navigator.pushNamed("/"));
    EXPECT_TRUE(navigator.pushReplacementNamed("/login"));
    EXPECT_TRUE(navigator.pushNamed("/home", QVariant(42)));
    EXPECT_TRUE(navigator.pushNamed("/settings"));
    EXPECT_TRUE(navigator.pop());
    // An unknown name returns false, leaves the stack alone and produces no event.
    EXPECT_FALSE(navigator.pushNamed("/nowhere"));
    // The predicate accepts no route, so everything below the new page goes. The push is reported
    // first, then the removals from the top down: /home above /login, then the old /login above
    // nothing.
    EXPECT_TRUE(navigator.pushNamedAndRemoveUntil("/login", [](const RouteInfo&) { return false; }));
    // One route is left, and the last one cannot be popped.
    EXPECT_FALSE(navigator.pop());
    EXPECT_EQ(observer.events,
              (QStringList{"push / over -", "replace / by /login", "push /home over /login", "push /settings over /home",
                           "pop /settings to /home", "push /login over /home", "remove /home above /login",
                           "remove /login above -"}));
    ASSERT_EQ(navigator.routes().size(), 1u);
    EXPECT_EQ(navigator.currentRoute()->name, "/login");
    EXPECT_EQ(qobject_cast<QLabel*>(navigator.currentPage())->text(), "/login");
    EXPECT_FALSE(navigator.grab().isNull());
}

// The service is a single instance, so its state would carry over from test to test. Resetting
// afterwards matters too: the processors refer to local variables of a test and must not be called
// once it has returned.
struct DeepLinkFixture : ::testing::Test {
    void SetUp() override { NuvraDeepLinkService::resetForTesting(); }
    void TearDown() override { NuvraDeepLinkService::resetForTesting(); }
};

using DeepLinkQueueTest = DeepLinkFixture;

TEST_F(DeepLinkQueueTest, LinksWaitForHomeAndArriveInOrder)
{
    NuvraDeepLinkService& service = NuvraDeepLinkService::instance();
    QStringList processed;
    service.setProcessor([&](const QString& link) -> QCoro::Task<void> {
        processed << link;
        co_return;
    });
    service.enqueueLink("  NUVRA://Patient/Müller  ");
    service.enqueueLink("https://example.org");
    service.enqueueLink("nuvra://second");
    EXPECT_TRUE(processed.isEmpty());
    // Surrounding blanks are cut off, the scheme is accepted in capitals and the link keeps its
    // spelling. The https link was never queued.
    EXPECT_EQ(service.pendingDeepLinks(), (QStringList{"NUVRA://Patient/Müller", "nuvra://second"}));

    Navigator navigator;
    for (const QString name : {"/", "/login", "/home"}) {
        navigator.registerRoute(name, [](const QVariant&) { return new QWidget; });
    }
    DeepLinkReadinessObserver observer(service);
    navigator.addObserver(&observer);
    navigator.pushNamed("/login");
    // Gives a readiness set by mistake time to show itself; the login page must not release the
    // links.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(processed.isEmpty());

    // The gate replaces itself with home: that counts.
    navigator.pushReplacementNamed("/home");
    EXPECT_TRUE(processed.isEmpty()) << "readiness waits for the frame after the change";
    ASSERT_TRUE(test::waitUntil([&] { return processed.size() == 2; }));
    EXPECT_EQ(processed, (QStringList{"NUVRA://Patient/Müller", "nuvra://second"}));

    service.enqueueLink("nuvra://third");
    // Once the service is ready and idle, a link is processed within enqueueLink itself, without
    // waiting for the event loop.
    EXPECT_EQ(processed.last(), "nuvra://third");
}

TEST_F(DeepLinkQueueTest, AfterASignOutLinksWaitForTheNextSignIn)
{
    NuvraDeepLinkService& service = NuvraDeepLinkService::instance();
    QStringList processed;
    service.setProcessor([&](const QString& link) -> QCoro::Task<void> {
        processed << link;
        co_return;
    });
    Navigator navigator;
    for (const QString name : {"/login", "/home"}) {
        navigator.registerRoute(name, [](const QVariant&) { return new QWidget; });
    }
    DeepLinkReadinessObserver observer(service);
    navigator.addObserver(&observer);
    navigator.pushNamed("/home");
    ASSERT_TRUE(test::waitUntil([&] { return service.isReady(); }));

    // The doctor signs out; a link clicked in the practice system now has no user to open it for.
    navigator.pushNamedAndRemoveUntil("/login", [](const RouteInfo&) { return false; });
    service.enqueueLink("nuvra://duria/patient?id=7");
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(processed.isEmpty());
    EXPECT_EQ(service.pendingDeepLinks(), QStringList{"nuvra://duria/patient?id=7"});

    // Home pushed and left again within one frame: the sign-out still holds the link back.
    navigator.pushReplacementNamed("/home");
    // This follows before the readiness announced by /home can take effect. That pending step must
    // then do nothing, or the link would be processed during the wait below.
    navigator.pushReplacementNamed("/login");
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(processed.isEmpty());

    navigator.pushReplacementNamed("/home");
    ASSERT_TRUE(test::waitUntil([&] { return processed.size() == 1; }));
    EXPECT_EQ(processed.first(), "nuvra://duria/patient?id=7");
}

TEST_F(DeepLinkQueueTest, RemovalsDoNotCountAndLinksAreNotLogged)
{
    NuvraDeepLinkService& service = NuvraDeepLinkService::instance();
    DeepLinkReadinessObserver observer(service);
    // The callbacks are called directly, without a navigator. Home being named as the route that
    // went away must not count as having arrived there.
    observer.didRemove({"/home", {}}, std::nullopt);
    observer.didPop({"/home", {}}, std::nullopt);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(service.isReady());

    LogCapture logs;
    service.enqueueLink("nuvra://open?name=Erika%20Mustermann&token=secret");
    // The link is 49 characters long, and the log gives this length in place of the text.
    EXPECT_EQ(logs.count("length 49"), 1) << logs.lines().join("\n").toStdString();
    EXPECT_FALSE(logs.lines().join("\n").contains("Mustermann"));
    EXPECT_FALSE(logs.lines().join("\n").contains("secret"));
    // Without a processor the links stay queued rather than being dropped.
    service.setReady(true);
    // Ready but without a processor: draining has nobody to hand the link to and must leave it in
    // the queue.
    service.drainPendingLinks();
    EXPECT_EQ(service.pendingDeepLinks().size(), 1);
}

TEST_F(DeepLinkQueueTest, AFailedLinkIsReportedScrubbedAndTheNextOneStillRuns)
{
    std::vector<HandledErrorReport> reports;
    HandledErrorReporter::setInstance(
        std::make_shared<HandledErrorReporter>([&](const HandledErrorReport& report) { reports.push_back(report); }));
    NuvraDeepLinkService& service = NuvraDeepLinkService::instance();
    QStringList processed;
    service.setProcessor([&](const QString& link) -> QCoro::Task<void> {
        processed << link;
        // The link is noted before anything is thrown, so the list also holds the failing ones.
        // The exception travels through the task to whoever awaits it.
        if (link.endsWith(QLatin1String("first"))) {
            throw std::runtime_error("no patient Müller, Hans, 03.04.1980 in Duria");
        }
        if (link.endsWith(QLatin1String("second"))) {
            throw 42;  // not even an exception object
        }
        co_return;
    });
    LogCapture logs;
    service.setReady(true);
    for (const char* link : {"nuvra://first", "nuvra://second", "nuvra://third"}) {
        service.enqueueLink(QString::fromLatin1(link));
    }
    // The third link is listed before its processing has ended, so the test also waits until the
    // service has stopped draining.
    ASSERT_TRUE(test::waitUntil([&] { return processed.size() == 3 && !service.isDraining(); }));
    // Taken out before the next ASSERT, which could end the test early, because the reporter's
    // callback refers to the local list.
    HandledErrorReporter::setInstance(nullptr);

    ASSERT_EQ(reports.size(), 2u);
    // The name and the birth date are replaced together by one placeholder, in the report and in
    // the log alike, while the words around them remain.
    EXPECT_EQ(reports[0].message, "Deep link processing failed: no patient [patient] in Duria");
    EXPECT_EQ(reports[0].tags.value("handled_area"), "deep_link");
    // The thrown int carries no message, so a fixed text takes its place.
    EXPECT_EQ(reports[1].message, "Deep link processing failed: unknown error");
    EXPECT_TRUE(logs.contains("DeepLink: processing failed: no patient [patient] in Duria"));
    EXPECT_FALSE(logs.lines().join("\n").contains("Müller"));
}

// Links arrive while nobody is signed in: the queue keeps the newest within its limit, and a link
// over the byte limit keeps its turn emptied, so that it is refused as invalid when its turn comes.
TEST_F(DeepLinkQueueTest, TheQueueIsBoundedAndOverlongLinksAreNotKept)
{
    NuvraDeepLinkService& service = NuvraDeepLinkService::instance();
    LogCapture logs;
    // The expected numbers imply a limit of 64: links 0 to 69 are sent, 0 to 5 are pushed out, and
    // 6 to 69 remain.
    for (int i = 0; i < kMaxPendingDeepLinks + 6; ++i) {
        service.enqueueLink(QStringLiteral("nuvra://duria?patient_id=%1&nachname=Mustermann").arg(i));
    }
    QStringList pending = service.pendingDeepLinks();
    ASSERT_EQ(pending.size(), kMaxPendingDeepLinks);
    EXPECT_TRUE(pending.first().contains(QStringLiteral("patient_id=6&"))) << "the oldest six went";
    EXPECT_TRUE(pending.last().contains(QStringLiteral("patient_id=69&")));
    EXPECT_EQ(service.droppedLinks(), 6);
    EXPECT_EQ(logs.count("dropped the oldest"), 6);
    EXPECT_TRUE(logs.contains("6 dropped so far"));

    // At the limit in UTF-8 a link is kept; one byte more (an umlaut is two) and it is not.
    const QString prefix = QStringLiteral("nuvra://t2med?kontextId=");
    const QString atLimit = prefix + QString(kMaxDeepLinkBytes - prefix.size(), u'a');
    // Has as many characters as the link at the limit, but its last one takes two bytes in UTF-8,
    // which makes 16385. Counting characters would let it through.
    const QString overByUmlaut = prefix + QString(kMaxDeepLinkBytes - prefix.size() - 1, u'a') + QString::fromUtf8("ü");
    const QString commandLineSized = prefix + QString(120'000, u'b');
    for (const QString& link : {atLimit, overByUmlaut, commandLineSized}) {
        service.enqueueLink(link);
    }
    pending = service.pendingDeepLinks();
    // Three more entries pushed out three old ones, so the size stays at the limit. Links refused
    // for their length take up a place as well.
    EXPECT_EQ(pending.size(), kMaxPendingDeepLinks);
    EXPECT_EQ(pending.at(pending.size() - 3), atLimit);
    EXPECT_EQ(pending.at(pending.size() - 2), QString());
    EXPECT_EQ(pending.last(), QString());
    EXPECT_EQ(logs.count("DeepLink: refused link"), 2);
    EXPECT_TRUE(logs.contains("limit 16384"));
    const QString logged = logs.lines().join(u'\n');
    EXPECT_FALSE(logged.contains(QStringLiteral("Mustermann")));
    EXPECT_FALSE(logged.contains(QStringLiteral("bbbb")));

    QStringList processed;
    service.setReady(true);
    // Readiness comes first here and the processor second, so setting the processor must be enough
    // to start the queue.
    service.setProcessor([&](const QString& link) -> QCoro::Task<void> {
        processed << link;
        co_return;
    });
    ASSERT_TRUE(test::waitUntil([&] { return !service.isDraining() && service.pendingDeepLinks().isEmpty(); }));
    // The comparison includes the two emptied entries, which reach the processor in their turn.
    EXPECT_EQ(processed, pending);
}

}  // namespace
