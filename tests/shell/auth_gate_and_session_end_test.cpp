/*
 * Checks where a started app leads its user and what happens when a session ends while the app is
 * open. The gate tests seed sessions and factors in a fake server, let AuthGatePage decide and
 * compare the route and its arguments. The observer tests push and pop dummy pages to see what
 * RouteTracker and PageRouteObserver report. The session end tests connect a SessionEndWatcher to
 * the client's auth object and a navigator, revoke the session at the server and follow the
 * notice, the page stack and the stored password hash. Positive results are awaited with
 * waitUntil, while absences are checked after spinning the event loop for a short time.
 */
#include "accounts/auth_gate_page.h"
#include "accounts/auth_service.h"
#include "accounts/mfa_route_arguments.h"
#include "shell/app_routes.h"
#include "shell/route_tracker.h"
#include "shell/session_end_watcher.h"
#include "ui/navigator.h"
#include "ui/state_holder.h"

#include "platform/log.h"

#include "accounts/hosted_fixture.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

using namespace std::chrono_literals;
using nuvra::AuthGatePage;
using nuvra::AuthService;
using nuvra::MfaRouteArguments;
using nuvra::Navigator;
using nuvra::SessionEndWatcher;
using nuvra::test::await;
using nuvra::test::spinFor;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");
const QString kSecretA = QStringLiteral("JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI");
const QString kSecretB = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");

// The label has no parent here; the route builder that calls this hands it on to the navigator.
// The object name equals the route name.
QWidget* dummyPage(const QString& name)
{
    auto* label = new QLabel(name);
    label->setObjectName(name);
    return label;
}

void registerDummies(Navigator& navigator, const QStringList& names)
{
    for (const QString& name : names) {
        // The name is captured by value because the builder runs later, when the route is pushed
        // and the loop variable is gone.
        navigator.registerRoute(name, [name](const QVariant&) { return dummyPage(name); });
    }
}

// Lists the stack from the bottom up: after pushing "/home" and "/settings" the result is those
// two in that order.
QStringList routeNames(const Navigator& navigator)
{
    QStringList names;
    for (const auto& route : navigator.routes()) {
        names << route.name;
    }
    return names;
}

class GateIntegrationTest : public nuvra::test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
    }
    // Passes the fake server's clock, so that expiry is measured on the same time line on which
    // the tokens were issued.
    AuthGatePage::Target decide() { return await(AuthGatePage::decide(AuthService(), fake.now())); }
    QString userId;
};

TEST_F(GateIntegrationTest, RoutesByLevelAndVerifiedTotpFactors)
{
    struct Case {
        const char* name;
        QString aal;
        QList<std::pair<QString, bool>> factors;  // name, verified
        QString route;
        // Size of the allFactors list expected in the arguments. With a single verified factor
        // there is nothing to choose from, and the key has to be missing altogether.
        int expectedChoices;  // -1: no allFactors
    };
    const QList<Case> cases = {
        {"no factor", QStringLiteral("aal1"), {}, QStringLiteral("/mfa-setup"), -1},
        {"only unverified", QStringLiteral("aal1"), {{QStringLiteral("Alt"), false}}, QStringLiteral("/mfa-setup"), -1},
        {"verified and unverified", QStringLiteral("aal1"),
         {{QStringLiteral("Offen"), false}, {QStringLiteral("Handy"), true}}, QStringLiteral("/mfa"), -1},
        {"two verified", QStringLiteral("aal1"), {{QStringLiteral("Handy"), true}, {QStringLiteral("Tablet"), true}},
         QStringLiteral("/mfa"), 2},
        {"second level", QStringLiteral("aal2"), {{QStringLiteral("Handy"), true}}, QStringLiteral("/home"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = fake.addUser(QString::fromLatin1(c.name).replace(' ', '.') + QStringLiteral("@x.org"), kPassword);
        QStringList verifiedIds;
        for (const auto& [name, verified] : c.factors) {
            const QString factorId = fake.addFactor(id, name, verified ? kSecretA : kSecretB, verified);
            if (verified) {
                verifiedIds << factorId;
            }
        }
        seedSession(id, c.aal);
        const auto target = decide();
        EXPECT_EQ(target.route, c.route);
        if (c.route != QLatin1String("/mfa")) {
            EXPECT_FALSE(target.arguments.isValid());
            continue;
        }
        const auto arguments = MfaRouteArguments::fromVariant(target.arguments);
        ASSERT_TRUE(arguments.has_value());
        // In "verified and unverified" the open factor is added first, yet the id of "Handy" is
        // expected: the gate goes by the verified state, not by the position.
        EXPECT_EQ(arguments->factorId, verifiedIds.first());
        ASSERT_TRUE(arguments->factorName.has_value());
        EXPECT_TRUE(target.arguments.toMap().contains(QStringLiteral("allFactors")) == (c.expectedChoices > 0));
        if (c.expectedChoices > 0) {
            ASSERT_EQ(arguments->allFactors->size(), c.expectedChoices);
            EXPECT_EQ(arguments->allFactors->at(1).id, verifiedIds.at(1));
            EXPECT_EQ(arguments->allFactors->at(1).name, QStringLiteral("Tablet"));
        }
    }
}

TEST_F(GateIntegrationTest, WithoutASessionItGoesToSignInWithoutAsking)
{
    EXPECT_EQ(decide().route, QStringLiteral("/login"));
    // The user is added to the fake directly and no session is seeded, so an empty request list
    // shows that the decision was made without the server.
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(GateIntegrationTest, ASessionExpiringWithinFiveWholeMinutesIsRefreshedFirst)
{
    // The limit lies between the first two values: 299 seconds are four whole minutes and cause a
    // refresh, 300 are five and cause none. The third pair stands for a token that has already
    // expired.
    for (const auto& [lifetime, refreshes] : {std::pair{299, 1}, std::pair{300, 0}, std::pair{-30, 1}}) {
        SCOPED_TRACE(lifetime);
        fake.setTokenLifetime(lifetime > 0 ? lifetime : 3600);
        seedSession(userId, QStringLiteral("aal2"));
        if (lifetime < 0) {
            // The token was issued for 3600 seconds, so moving the clock by 3630 leaves it 30
            // seconds past its end.
            fake.advance(3600 + 30);  // expired half a minute ago
        }
        // Each round counts from zero: the second one expects no refresh although the first one
        // caused one.
        fake.clearRequests();
        EXPECT_EQ(decide().route, QStringLiteral("/home"));
        EXPECT_EQ(fake.refreshCount(), refreshes);
        if (lifetime < 0) {
            fake.setNow(nuvra::test::kFakeStart);
        }
    }
}

TEST_F(GateIntegrationTest, BrokenOrUnrefreshableSessionsLeadToSignInWithALogLine)
{
    QJsonObject broken = fake.issueSession(userId);
    // The session is otherwise as the server issued it, so reading it back works and the trouble
    // comes from the access token. A new client is made afterwards because it has to load this
    // stored session in initialize.
    broken.insert(QStringLiteral("access_token"), QStringLiteral("not-a-jwt"));
    await(store->write(QStringLiteral("supabase.auth.token"), QString::fromUtf8(QJsonDocument(broken).toJson())));
    makeClient();
    await(client->auth().initialize());
    nuvra::LogCapture logs;
    EXPECT_EQ(decide().route, QStringLiteral("/login"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error determining route: ")));

    // 60 seconds are below the five minute limit, so the gate must refresh, and the revoked
    // session makes that refresh fail.
    fake.setTokenLifetime(60);
    seedSession(userId);
    fake.revokeSessions(userId);
    // Without this the line logged for the broken token would satisfy the second check too.
    logs.clear();
    EXPECT_EQ(decide().route, QStringLiteral("/login"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error determining route: ")));
}

TEST_F(GateIntegrationTest, TheGatePageReplacesItselfWithItsTarget)
{
    const QString factorId = fake.addFactor(userId, QStringLiteral("Handy"), kSecretA, true);
    seedSession(userId);
    Navigator navigator;
    registerDummies(navigator, {QStringLiteral("/login"), QStringLiteral("/home"), QStringLiteral("/mfa-setup")});
    QVariant received;
    // Registered apart from the dummies to keep the arguments the gate passes on, which are
    // compared with the factor id below.
    navigator.registerRoute(QStringLiteral("/mfa"), [&received](const QVariant& arguments) {
        received = arguments;
        return dummyPage(QStringLiteral("/mfa"));
    });
    navigator.registerRoute(QStringLiteral("/"), [](const QVariant&) { return new AuthGatePage; });
    navigator.show();
    navigator.pushNamed(QStringLiteral("/"));
    auto* gate = qobject_cast<AuthGatePage*>(navigator.currentPage());
    ASSERT_NE(gate, nullptr);
    // The decision is asynchronous: right after the push the gate is still the current page and
    // can be drawn in its loading state.
    EXPECT_TRUE(gate->isLoading());
    EXPECT_FALSE(gate->grab().isNull());
    ASSERT_TRUE(waitUntil([&] { return navigator.currentRoute()->name == QLatin1String("/mfa"); }));
    // One entry means that the gate was replaced. Had it pushed its target on top, "/" would still
    // be below and going back would lead to the gate.
    EXPECT_EQ(routeNames(navigator), QStringList{QStringLiteral("/mfa")});
    EXPECT_EQ(MfaRouteArguments::fromVariant(received)->factorId, factorId);
}

// The gate shows its decided frame (the gradient) before the target is built in its place; a gate
// that is never drawn leaves all the same, without waiting for a frame.
TEST_F(GateIntegrationTest, TheGateDrawsItsDecidedFrameBeforeItsTargetIsBuilt)
{
    // Notes whether the gate was painted after its decision. The cast holds because the filter is
    // installed on AuthGatePage objects alone, and returning false lets the paint event go on to
    // the page.
    class PaintWatch : public QObject {
    public:
        bool decidedFrame = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && !static_cast<AuthGatePage*>(watched)->isLoading())
                decidedFrame = true;
            return false;
        }
    };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "never shown");
        QWidget window;
        window.resize(400, 300);
        if (shown) {
            window.show();
            // Qt paints a window once it is exposed, so the shown round waits for that before the
            // gate comes in.
            ASSERT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        }
        Navigator navigator(&window);
        PaintWatch watch;
        // Stays empty until the target is built, which keeps "not built yet" apart from "built
        // without a frame before it".
        std::optional<bool> frameBeforeTarget;
        navigator.registerRoute(QStringLiteral("/login"), [&](const QVariant&) {
            frameBeforeTarget = watch.decidedFrame;
            return dummyPage(QStringLiteral("/login"));
        });
        navigator.registerRoute(QStringLiteral("/"), [&watch](const QVariant&) {
            auto* gate = new AuthGatePage;
            gate->installEventFilter(&watch);
            return gate;
        });
        // As the app does: the route is pushed while the root is built into the shown window, and
        // the root shown after.
        navigator.pushNamed(QStringLiteral("/"));
        if (shown)
            navigator.show();
        // The bound matters for the hidden round: no paint event arrives there, so a gate that
        // insisted on a frame would run into this limit.
        ASSERT_TRUE(waitUntil([&] { return frameBeforeTarget.has_value(); }, 1500ms));
        EXPECT_EQ(*frameBeforeTarget, shown);
        // The builder of "/login" runs before the replacement is complete, so the route needs a
        // second wait.
        ASSERT_TRUE(waitUntil([&] { return navigator.currentRoute()->name == QLatin1String("/login"); }));
        EXPECT_EQ(routeNames(navigator), QStringList{QStringLiteral("/login")});
    }
}

TEST(MfaRouteArgumentsTest, AcceptsAMapOrABareFactorId)
{
    const auto bare = MfaRouteArguments::fromVariant(QStringLiteral("f-1"));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->factorId, QStringLiteral("f-1"));
    EXPECT_FALSE(bare->factorName.has_value());
    EXPECT_FALSE(bare->allFactors.has_value());

    // The second choice has no name, so the round trip through a QVariant also covers an absent
    // name.
    const MfaRouteArguments full{QStringLiteral("f-1"), QStringLiteral("Handy"),
                                 QList<nuvra::MfaFactorChoice>{{QStringLiteral("f-1"), QStringLiteral("Handy")},
                                                               {QStringLiteral("f-2"), std::nullopt}}};
    EXPECT_EQ(MfaRouteArguments::fromVariant(full.toVariant()), full);
    // Rejected are no value, a number, an empty id and a map without a factor id.
    for (const QVariant& bad : {QVariant(), QVariant(42), QVariant(QString()), QVariant(QVariantMap{})}) {
        EXPECT_FALSE(MfaRouteArguments::fromVariant(bad).has_value());
    }
}

TEST(RouteTrackerTest, FollowsPushesReplacementsAndPopsButNotRemovals)
{
    Navigator navigator;
    registerDummies(navigator, {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")});
    nuvra::RouteTracker tracker;
    navigator.addObserver(&tracker);
    EXPECT_FALSE(tracker.currentRouteName().has_value());
    navigator.pushNamed(QStringLiteral("/a"));
    navigator.pushNamed(QStringLiteral("/b"));
    EXPECT_EQ(tracker.currentRouteName(), QStringLiteral("/b"));
    navigator.pushReplacementNamed(QStringLiteral("/c"));
    EXPECT_EQ(tracker.currentRouteName(), QStringLiteral("/c"));
    navigator.pop();
    EXPECT_EQ(tracker.currentRouteName(), QStringLiteral("/a"));
    // The predicate accepts no route, so "/a" is removed below the new "/b". The tracker must stay
    // at "/b" and not fall back because of that removal.
    navigator.pushNamedAndRemoveUntil(QStringLiteral("/b"), [](const nuvra::RouteInfo&) { return false; });
    EXPECT_EQ(tracker.currentRouteName(), QStringLiteral("/b"));
    // A dialog over the page is no route.
    QDialog dialog(&navigator);
    // The dialog lives on the stack although it has a parent. It is declared after the navigator
    // and so destroyed first, which takes it off the parent's list before the navigator deletes
    // its children.
    dialog.show();
    EXPECT_EQ(tracker.currentRouteName(), QStringLiteral("/b"));
    // The tracker is destroyed before the navigator, which must not keep a pointer to it.
    navigator.removeObserver(&tracker);
}

// Writes both notices into one list, so that their order is checked along with their number.
class CoverageRecorder : public nuvra::RouteAware {
public:
    void didPushNext() override { events << QStringLiteral("covered"); }
    void didPopNext() override { events << QStringLiteral("shown"); }
    QStringList events;
};

TEST(PageRouteObserverTest, TellsASubscribedPageWhenItIsCoveredAndShownAgain)
{
    Navigator navigator;
    registerDummies(navigator, {QStringLiteral("/a"), QStringLiteral("/b")});
    // The observer is one instance for the whole process. That is why the test unsubscribes and
    // detaches at the end, while its recorder and navigator still exist.
    auto& observer = nuvra::PageRouteObserver::instance();
    observer.attach(&navigator);
    navigator.pushNamed(QStringLiteral("/a"));
    CoverageRecorder recorder;
    observer.subscribe(&recorder, navigator.currentPage());
    navigator.pushNamed(QStringLiteral("/b"));
    navigator.pop();
    navigator.pushReplacementNamed(QStringLiteral("/b"));  // the page is gone, not covered
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("covered"), QStringLiteral("shown")}));
    observer.unsubscribe(&recorder);
    EXPECT_FALSE(observer.isSubscribed(&recorder));
    observer.detach(&navigator);
}

TEST(AppRoutesUiTest, EveryRouteOfTheTableOpensAndUnbuiltOnesSaySoInTheLog)
{
    Navigator navigator;
    nuvra::installAppRoutes(navigator);
    for (const QString& name : nuvra::appRouteNames()) {
        EXPECT_TRUE(navigator.hasRoute(name)) << name.toStdString();
    }
    // A route whose page is not built yet, while there is one.
    QString unbuilt;
    // Keeps the first name the route table has no page for. When every route has its page the name
    // stays empty and the test ends there without a failure.
    for (const QString& name : nuvra::appRouteNames())
        if (!nuvra::RouteTable::routes().contains(name) && unbuilt.isEmpty())
            unbuilt = name;
    if (unbuilt.isEmpty())
        return;
    nuvra::LogCapture logs;
    ASSERT_TRUE(navigator.pushNamed(unbuilt));
    EXPECT_NE(qobject_cast<nuvra::UnknownRoutePage*>(navigator.currentPage()), nullptr);
    EXPECT_TRUE(logs.contains(unbuilt));
    EXPECT_FALSE(navigator.currentPage()->grab().isNull());
}

// --- session end ---

// Stands in for the recording controller's state: true while a recording runs.
nuvra::StateHolder<bool>& recordingState()
{
    // A static holder can be reached from waitForTestSignal, which is a plain function without
    // captures. It keeps its value between tests, so TearDown sets it back to false.
    static nuvra::StateHolder<bool> state(false);
    return state;
}

QCoro::Task<void> waitForTestSignal()
{
    // The value is read again after each change, because the signal alone doesn't say that the
    // recording is over. When none is running, the loop body is skipped and the task ends at once.
    while (recordingState().value()) {
        co_await qCoro(&recordingState(), &nuvra::StateHolderBase::changed);
    }
}

class SessionEndIntegrationTest : public nuvra::test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
        registerDummies(navigator, {QStringLiteral("/login"), QStringLiteral("/home"), QStringLiteral("/mfa"),
                                    QStringLiteral("/mfa-setup"), QStringLiteral("/settings")});
        // The watcher is created before the sign-in, so that it sees the session begin; an end
        // without a seen session shows no notice.
        watcher = std::make_unique<SessionEndWatcher>(&client->auth(), [this] { return &navigator; });
        navigator.addObserver(&watcher->routeTracker());
        QObject::connect(watcher.get(), &SessionEndWatcher::flowFinished, [this](bool shown) {
            flows << shown;
        });
        navigator.resize(800, 600);
        navigator.show();
        AuthService::takeUserInitiatedSignOut();
    }

    void TearDown() override
    {
        // The waiter is static and would otherwise reach into the next test. The observer is taken
        // off before the reset because the tracker belongs to the watcher, and the watcher goes
        // before the base class takes down the client whose auth object it points to.
        SessionEndWatcher::setIdleRecordingWaiter({});
        recordingState().setValue(false);
        navigator.removeObserver(&watcher->routeTracker());
        watcher.reset();
        HostedFixture::TearDown();
    }

    // Signs in, stores the password hash as the local data whose removal the tests look for, and
    // pushes the routes from bottom to top. An empty stack leaves the pages as they are. A failed
    // ASSERT ends this helper, not the calling test.
    void signInAndOpen(const QStringList& stack)
    {
        ASSERT_TRUE(await(AuthService().signIn(kEmail, kPassword)).has_value());
        ASSERT_TRUE(await(nuvra::storeUserPasswordHash(kPassword)).has_value());
        for (const QString& route : stack) {
            navigator.pushNamed(route);
        }
    }

    // Revoking happens at the server alone; the refresh is what lets the client find out that its
    // session is gone.
    void endSessionElsewhere()
    {
        fake.revokeSessions(userId);
        await(client->auth().refresh());
    }

    QDialog* sessionEndedDialog() const { return navigator.findChild<QDialog*>(QStringLiteral("SessionEndedDialog")); }
    bool passwordHashStored() const { return store->entries().count(QStringLiteral("user_password")) == 1; }

    Navigator navigator;
    std::unique_ptr<SessionEndWatcher> watcher;
    // One entry for each finished flow, holding whether the notice was shown. The silent cases
    // leave it empty.
    QList<bool> flows;
    QString userId;
};

TEST_F(SessionEndIntegrationTest, AnOutsideEndOnAPrivatePageLeadsToSignInWithTheNotice)
{
    signInAndOpen({QStringLiteral("/home"), QStringLiteral("/settings")});
    endSessionElsewhere();
    ASSERT_TRUE(waitUntil([this] { return sessionEndedDialog() != nullptr; }));
    EXPECT_EQ(routeNames(navigator), QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(passwordHashStored());
    QDialog* dialog = sessionEndedDialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(),
              nuvra::AppTranslator::of().translate("auth.sessionEnded.title"));
    const auto buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.first()->text(), nuvra::AppTranslator::of().translate("auth.login"));
    // The flow lasts as long as the notice is open. It finishes, and adds its entry to flows, once
    // the button has closed the dialog.
    EXPECT_TRUE(watcher->isHandling());
    buttons.first()->click();
    ASSERT_TRUE(waitUntil([this] { return !flows.isEmpty(); }));
    EXPECT_EQ(flows, QList<bool>{true});
    EXPECT_FALSE(watcher->isHandling());
}

TEST_F(SessionEndIntegrationTest, ASignOutTheUserAskedForShowsNothing)
{
    signInAndOpen({QStringLiteral("/home"), QStringLiteral("/settings")});
    ASSERT_TRUE(await(AuthService().signOut()).has_value());
    spinFor(50ms);
    EXPECT_EQ(sessionEndedDialog(), nullptr);
    EXPECT_TRUE(flows.isEmpty());
    // The watcher leaves the stack alone here; moving to another page is left to whoever asked for
    // the sign-out.
    EXPECT_EQ(routeNames(navigator), (QStringList{QStringLiteral("/home"), QStringLiteral("/settings")}));
}

TEST_F(SessionEndIntegrationTest, DuringARecordingTheNoticeWaitsUntilTheRecordingIsIdle)
{
    // The waiter ends when recordingState turns false, which puts the end of the recording in the
    // test's hands.
    SessionEndWatcher::setIdleRecordingWaiter(waitForTestSignal);
    recordingState().setValue(true);
    signInAndOpen({QStringLiteral("/home")});
    endSessionElsewhere();
    spinFor(100ms);
    EXPECT_EQ(sessionEndedDialog(), nullptr);
    EXPECT_EQ(routeNames(navigator), QStringList{QStringLiteral("/home")});
    EXPECT_TRUE(passwordHashStored());  // nothing cleared under a running recording
    recordingState().setValue(false);
    ASSERT_TRUE(waitUntil([this] { return sessionEndedDialog() != nullptr; }));
    EXPECT_EQ(routeNames(navigator), QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(passwordHashStored());
    // Closes the notice so that it isn't left open when TearDown takes the watcher down.
    sessionEndedDialog()->accept();
}

TEST_F(SessionEndIntegrationTest, OnSignInAndFactorPagesTheEndIsSilentButLocalDataGoes)
{
    for (const QStringList& stack : {QStringList{QStringLiteral("/login")}, QStringList{QStringLiteral("/mfa")},
                                     QStringList{QStringLiteral("/mfa-setup")}}) {
        SCOPED_TRACE(stack.join(' ').toStdString());
        // Empties the stack before each round, so that the page under test stands alone.
        navigator.pushNamedAndRemoveUntil(stack.first(), [](const nuvra::RouteInfo&) { return false; });
        signInAndOpen({});
        endSessionElsewhere();
        // The vanished hash shows that the end was handled. The short spin after it gives a
        // wrongly opened notice time to appear.
        ASSERT_TRUE(waitUntil([this] { return !passwordHashStored(); }));
        spinFor(30ms);
        EXPECT_EQ(sessionEndedDialog(), nullptr);
        EXPECT_EQ(routeNames(navigator), stack);
    }
    EXPECT_TRUE(flows.isEmpty());
}

TEST_F(SessionEndIntegrationTest, FactorSetUpOverSettingsIsAPrivatePlace)
{
    // "/mfa-setup" alone is silent in the test above, while here it lies over private pages. The
    // name of the top route is therefore not enough to decide.
    signInAndOpen({QStringLiteral("/home"), QStringLiteral("/settings"), QStringLiteral("/mfa-setup")});
    endSessionElsewhere();
    ASSERT_TRUE(waitUntil([this] { return sessionEndedDialog() != nullptr; }));
    EXPECT_EQ(routeNames(navigator), QStringList{QStringLiteral("/login")});
    sessionEndedDialog()->reject();
}

TEST_F(SessionEndIntegrationTest, ASignedOutEventWithoutASeenSessionShowsNothing)
{
    navigator.pushNamed(QStringLiteral("/home"));
    // Raises the signed-out event with no sign-in before it, although "/home" is open and would
    // otherwise call for the notice.
    client->auth().dropSession(true);
    spinFor(30ms);
    EXPECT_EQ(sessionEndedDialog(), nullptr);
    EXPECT_TRUE(flows.isEmpty());
    EXPECT_FALSE(watcher->sessionSeen());
}

TEST_F(SessionEndIntegrationTest, ASecondEndDuringTheFlowIsIgnoredAndTheNextOneRunsAgain)
{
    signInAndOpen({QStringLiteral("/home")});
    endSessionElsewhere();
    ASSERT_TRUE(waitUntil([this] { return sessionEndedDialog() != nullptr; }));
    // Signed in again elsewhere while the notice is open, then ended once more.
    navigator.pushNamed(QStringLiteral("/home"));
    // "/home" is open again and a session exists, so all that holds back a second notice is the
    // flow still running.
    signInAndOpen({});
    endSessionElsewhere();
    spinFor(30ms);
    EXPECT_EQ(navigator.findChildren<QDialog*>(QStringLiteral("SessionEndedDialog")).size(), 1);
    sessionEndedDialog()->accept();
    // One entry for two ends: the second one was dropped, not queued until the dialog closed.
    ASSERT_TRUE(waitUntil([this] { return flows.size() == 1 && sessionEndedDialog() == nullptr; }));

    signInAndOpen({QStringLiteral("/home")});
    endSessionElsewhere();
    // flows still has one entry while the new notice is open, since the second flow is not
    // finished until it is accepted.
    ASSERT_TRUE(waitUntil([this] { return flows.size() == 1 && sessionEndedDialog() != nullptr; }));
    sessionEndedDialog()->accept();
    ASSERT_TRUE(waitUntil([this] { return flows.size() == 2; }));
}

}  // namespace

