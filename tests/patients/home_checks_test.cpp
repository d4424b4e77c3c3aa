/*
 * Drives the dialogs a home page offers by itself (update, news, referral milestone, contract)
 * against fake services on loopback, and checks the rules and cards behind them. A test fills the
 * fakes, opens a page with openHome(), hands over the profile with setProfile(), waits in
 * decided() and then asks shown() which dialog is visible. The seen marks, the pending referral
 * flag, the postponed updates and the partner offer clock are process-wide, so the fixtures set
 * and reset them around each test. The later tests need no home page: they call the milestone,
 * mail link, offer and month card code directly.
 */
#include "patients/home_background_checks.h"
#include "patients/patient_list_screen.h"

#include "accounts/legal_acceptance_dialog.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_legal.h"
#include "hosted_workspace.h"
#include "platform/app_config.h"
#include "platform/preferences.h"
#include "settings/announcements.h"
#include "settings/referral_program.h"
#include "settings/update_prompt_dialog.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// The id goes into the title as well as the row, and the tests build the seen key from the same
// id, so rows that must count as different news need different ids.
QJsonObject announcementRow(const QString& id, const QString& created, bool active = true)
{
    return {{QStringLiteral("announcement_id"), id},
            {QStringLiteral("title"), QStringLiteral("Neu: ") + id},
            {QStringLiteral("markdown_body"), QStringLiteral("**Neu** in Nuvra")},
            {QStringLiteral("active"), active},
            {QStringLiteral("created_at"), created}};
}

QJsonObject contract()
{
    return {{QStringLiteral("document_id"), QStringLiteral("avv-2026")},
            {QStringLiteral("title"), QStringLiteral("Auftragsverarbeitungsvertrag")},
            {QStringLiteral("summary_markdown"), QStringLiteral("Kurz gesagt")},
            {QStringLiteral("pdf_url"), QStringLiteral("https://legal.example.org/avv.pdf")}};
}

// A home page in a navigator, with a signed-in doctor, the hosted tables and the backend's legal
// endpoints on loopback. Delays are milliseconds, in the app's order.
class HomeChecksIntegrationTest : public ::testing::Test {
protected:
    HomeChecksIntegrationTest()
    {
        // The order matters: the fake has to listen before its base address is read, and the
        // endpoints are in place before the configuration is reset and the user signs in.
        EXPECT_TRUE(backend.listen());
        BackendEndpoints endpoints;
        endpoints.production = backend.httpBase();
        AppConfig::setEndpoints(endpoints);
        AppConfig::resetForTesting();
        hosted.signIn();
        Preferences::setInstance(preferences);
        setReferralCheckPending(true);
        forgetPostponedUpdates();
        // A plain page that tests push over the home page to cover it.
        navigator.registerRoute(QStringLiteral("/other"), [](const QVariant&) { return new QLabel("other"); });
        navigator.resize(900, 700);
        // The window has to be on screen: shown() asks isVisible(), which is false for every child
        // of a hidden window.
        navigator.show();
    }
    ~HomeChecksIntegrationTest() override
    {
        // Dialogs left open as windows of their own are removed here, while the navigator and the
        // fakes still exist, because members are destroyed after this body. topLevelWidgets()
        // returns a list of its own, so deleting during the loop does not disturb the iteration.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(top) != nullptr) {
                delete top;
            }
        }
        // These settings outlive the fixture. Putting them back keeps one test's seen marks,
        // used-up flag or postponed build from deciding the next test.
        Preferences::setInstance(nullptr);
        AppConfig::setEndpoints({});
        setReferralCheckPending(true);
        forgetPostponedUpdates();
    }

    HomeCheckOptions options(std::optional<UpdateInfo> update = std::nullopt)
    {
        HomeCheckOptions out;
        // The delays are 15 ms apart, so the update prompt is due first and the contract last.
        // Tests rely on that order, for instance when an open update prompt has to hold back the
        // other three.
        out.updateDelay = 10ms;
        out.announcementDelay = 25ms;
        out.referralDelay = 40ms;
        out.legalDelay = 55ms;
        // The coroutine reads its captured update through the lambda object, so the function
        // object stored here has to live until the task has finished.
        out.updateCheck = [update]() -> QCoro::Task<std::optional<UpdateInfo>> { co_return update; };
        out.http = &hosted.http;
        out.client = hosted.client.get();
        return out;
    }
    // Pushes the page before starting the checks, so the page is in front when the first delay
    // begins. The profile is left to the caller, which lets a test deliver it late.
    HomeBackgroundChecks* openHome(HomeCheckOptions checkOptions, QWidget* home = nullptr)
    {
        if (home == nullptr) {
            home = new QLabel("home");
        }
        navigator.push(home);
        auto* checks = new HomeBackgroundChecks(home, std::move(checkOptions));
        checks->startBackgroundChecks();
        return checks;
    }
    // Looks among the top-level windows first and then below the navigator, since a dialog may be
    // a window or a widget laid over the page. The visibility test skips dialogs that are closed
    // but not yet deleted. Gives null when none is showing.
    template <typename T>
    T* shown() const
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<T*>(top); dialog != nullptr && dialog->isVisible()) {
                return dialog;
            }
        }
        for (T* dialog : navigator.findChildren<T*>()) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }
    // Waits until the news, milestone and contract checks of the page have decided.
    void decided(HomeBackgroundChecks* checks, int count = 3)
    {
        // A failed ASSERT leaves this helper but not the test that called it, so the expectations
        // after a timed-out wait still run and may fail as a consequence.
        ASSERT_TRUE(test::waitUntil([&] { return checks->decidedCount() >= count; }));
        // Gives events queued by the last decision a chance to run before the caller looks for
        // dialogs.
        test::spinFor(5ms);
    }
    // Counts requests that reached the fake, which tells a check that asked and kept quiet from
    // one that did not ask.
    int legalReads() const { return int(backend.requests(QStringLiteral("/legal/pending")).size()); }
    int announcementReads() const
    {
        return int(hosted.fake.requests("GET", QStringLiteral("/rest/v1/announcements")).size());
    }
    // An empty count yields no milestone, so tests about other dialogs pass std::nullopt to keep
    // the referral dialog out of the way.
    HomeProfile doctor(std::optional<int> created, bool studyCentre = false)
    {
        return HomeProfile{QStringLiteral("Dr. Berger"), QStringLiteral("hno"), created, studyCentre};
    }

    test::HostedWorkspace hosted;
    fakes::FakeBackend backend;
    // Holds on to the backend it is given, so it has to be declared after it.
    fakes::FakeLegal legal{backend};
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    // Declared last and therefore destroyed first: the pages go while the fakes and the HTTP
    // client in hosted are still alive.
    Navigator navigator;
};

// All four checks have something to offer here, as a count of 250 reaches the 200 milestone. The
// update is due at 10 ms and its prompt stays open, so the other three come to a decision without
// a dialog.
TEST_F(HomeChecksIntegrationTest, AnOpenUpdatePromptKeepsEveryLaterDialogForTheNextHomePage)
{
    hosted.fake.setRows(QStringLiteral("announcements"), {announcementRow(QStringLiteral("a1"), QStringLiteral("2026-12-01T10:00:00Z"))});
    legal.setPendingDocument(contract());
    UpdateInfo update;
    update.versionName = QStringLiteral("1.4.0+29");
    update.downloadUrl = QStringLiteral("https://example.org/update.zip");
    HomeBackgroundChecks* checks = openHome(options(update));
    checks->setProfile(doctor(250));
    decided(checks);
    ASSERT_NE(shown<UpdatePromptDialog>(), nullptr);
    EXPECT_EQ(shown<AnnouncementDialog>(), nullptr);
    EXPECT_EQ(shown<ReferralDialog>(), nullptr);
    EXPECT_EQ(shown<LegalAcceptanceDialog>(), nullptr);
    // Each was asked for, found, and left unseen.
    EXPECT_EQ(announcementReads(), 1);
    EXPECT_EQ(legalReads(), 1);
    // Comparing with true by EXPECT_NE accepts both a missing entry and a stored false; either
    // means unseen.
    EXPECT_NE(preferences->getBool(announcementSeenKey(QStringLiteral("a1"))), true);
    EXPECT_NE(preferences->getBool(ReferralProgram::seenKey(200)), true);
    // Unlike the seen mark, the pending flag is used up even though the dialog was held back.
    EXPECT_FALSE(referralCheckPending());
}

// Putting off is tied to the build offered: 1.4.0+29 stays quiet on five further home pages, while
// 1.4.0+30 prompts again.
TEST_F(HomeChecksIntegrationTest, AnUpdatePutOffWithLaterIsNotOfferedAgainInThisRun)
{
    UpdateInfo update;
    update.versionName = QStringLiteral("1.4.0+29");
    update.downloadUrl = QStringLiteral("https://example.org/update.zip");
    HomeBackgroundChecks* checks = openHome(options(update));
    checks->setProfile(doctor(std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return shown<UpdatePromptDialog>() != nullptr; }));
    QTest::mouseClick(shown<UpdatePromptDialog>()->laterButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return shown<UpdatePromptDialog>() == nullptr; }));
    // Clicking Later ends the prompt but not the other checks, so their decisions are awaited
    // before the page is popped.
    decided(checks);
    navigator.pop();
    // A send replaces the home page: each new one asks again and keeps quiet about it.
    for (int home = 0; home < 5; ++home) {
        SCOPED_TRACE(home);
        HomeBackgroundChecks* next = openHome(options(update));
        next->setProfile(doctor(std::nullopt));
        decided(next);
        EXPECT_EQ(shown<UpdatePromptDialog>(), nullptr);
        navigator.pop();
    }
    // A newer build than the one put off is offered.
    UpdateInfo newer = update;
    // The build number after the plus is the part of the version that differs, so the test shows
    // that it counts.
    newer.versionName = QStringLiteral("1.4.0+30");
    newer.downloadUrl = QStringLiteral("https://example.org/update-30.zip");
    HomeBackgroundChecks* last = openHome(options(newer));
    last->setProfile(doctor(std::nullopt));
    ASSERT_TRUE(test::waitUntil([&] { return shown<UpdatePromptDialog>() != nullptr; }));
    EXPECT_EQ(shown<UpdatePromptDialog>()->update(), newer);
    shown<UpdatePromptDialog>()->reject();
}

// Presses on the button before the contract is due and releases once it has been asked for. The
// check has to wait while the button is down, then find that the click has opened another page and
// skip its dialog.
TEST_F(HomeChecksIntegrationTest, AClickUnderWayGoesToThePatientNotToTheContractThatAppears)
{
    legal.setPendingDocument(contract());
    auto* home = new QPushButton(QStringLiteral("Müller, Hans"));
    bool opened = false;
    QObject::connect(home, &QPushButton::clicked, &navigator, [&] {
        opened = true;
        navigator.pushNamed(QStringLiteral("/other"));  // the patient page
    });
    HomeBackgroundChecks* checks = openHome(options(), home);
    checks->setProfile(doctor(std::nullopt));
    // The events below go to the native window, which exists because the fixture has shown the
    // navigator.
    ASSERT_NE(navigator.windowHandle(), nullptr);
    // The event is sent to the window and not to the button, so the button's centre is converted
    // to window coordinates.
    const QPoint at = home->mapTo(&navigator, home->rect().center());
    // The doctor presses on the patient just before the contract is due, and lets go after.
    QTest::mousePress(navigator.windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(pointerHeld());
    // By now the news and milestone checks have decided and the contract has been requested, so
    // the held button is what the third decision waits for.
    ASSERT_TRUE(test::waitUntil([&] { return legalReads() == 1 && checks->decidedCount() >= 2; }));
    // Extra time for the contract's answer to arrive; without it the next two expectations could
    // pass merely because the reply was still on its way.
    test::spinFor(30ms);
    EXPECT_EQ(shown<LegalAcceptanceDialog>(), nullptr) << "no dialog under a held button";
    EXPECT_EQ(checks->decidedCount(), 2) << "the contract waits for the release";
    QTest::mouseRelease(navigator.windowHandle(), Qt::LeftButton, {}, at);
    decided(checks);
    EXPECT_TRUE(opened);
    EXPECT_EQ(navigator.currentRoute()->name, QStringLiteral("/other"));
    EXPECT_EQ(shown<LegalAcceptanceDialog>(), nullptr)
        << "skipped on this visit: the patient page is in front";

    // Without a click under way the contract shows as before.
    navigator.pop();
    // Two pops: the first removes the patient page, the second the home page beneath it.
    navigator.pop();
    HomeBackgroundChecks* calm = openHome(options());
    calm->setProfile(doctor(std::nullopt));
    decided(calm);
    EXPECT_NE(shown<LegalAcceptanceDialog>(), nullptr);
}

// Each row gives one check something to show and expects the other two to stay quiet. The contract
// row also carries a count of 150, which is below the first milestone of 200.
TEST_F(HomeChecksIntegrationTest, EachCheckShowsItsDialogWhenTheHomePageIsInFront)
{
    const struct {
        const char* name;
        bool announcement;
        std::optional<int> created;
        bool contract;
    } rows[] = {{"announcement", true, std::nullopt, false},
                {"referral milestone", false, 520, false},
                {"contract", false, 150, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hosted.fake.setRows(QStringLiteral("announcements"),
                            row.announcement ? QJsonArray{announcementRow(QStringLiteral("a2"), QStringLiteral("2026-12-02T10:00:00Z"))}
                                             : QJsonArray{});
        legal.setPendingDocument(row.contract ? std::optional<QJsonObject>(contract()) : std::nullopt);
        // A look uses the flag up, so each round has to set it again or the 520 row would find
        // nothing to do.
        setReferralCheckPending(true);
        HomeBackgroundChecks* checks = openHome(options());
        checks->setProfile(doctor(row.created));
        decided(checks);
        EXPECT_EQ(shown<AnnouncementDialog>() != nullptr, row.announcement);
        // The expectation follows from the lowest milestone: 520 is at least 200 and shows a
        // dialog, 150 and a missing count do not.
        EXPECT_EQ(shown<ReferralDialog>() != nullptr, row.created.has_value() && *row.created >= 200);
        EXPECT_EQ(shown<LegalAcceptanceDialog>() != nullptr, row.contract);
        if (row.announcement) {
            // A click beside the news item closes it; it still counts as seen.
            QWidget* barrier = nullptr;
            // Barriers of dialogs closed earlier may still exist as hidden children, so the
            // visible one is picked.
            for (QWidget* candidate : navigator.findChildren<QWidget*>(QStringLiteral("dialog-barrier"))) {
                if (candidate->isVisible()) {
                    barrier = candidate;
                }
            }
            ASSERT_NE(barrier, nullptr);
            // The point near the corner lies on the barrier and outside the dialog.
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
            ASSERT_TRUE(test::waitUntil([&] { return shown<AnnouncementDialog>() == nullptr; }));
            EXPECT_EQ(preferences->getBool(announcementSeenKey(QStringLiteral("a2"))), true);
        }
        if (row.contract) {
            const QList<QWidget*> barriers = navigator.findChildren<QWidget*>(QStringLiteral("dialog-barrier"));
            EXPECT_TRUE(std::none_of(barriers.begin(), barriers.end(), [](QWidget* w) { return w->isVisible(); }))
                << "the contract closes only by its own buttons";
        }
        if (row.created == 520) {
            // The 500 dialog stands for the 200 one as well.
            EXPECT_EQ(preferences->getBool(ReferralProgram::seenKey(500)), true);
            EXPECT_EQ(preferences->getBool(ReferralProgram::seenKey(200)), true);
        }
        // The casts bring three dialog types to one pointer type for the list. Whatever is still
        // open is closed, so that the next round starts without a dialog that would hold its own
        // back.
        for (QDialog* dialog : {static_cast<QDialog*>(shown<AnnouncementDialog>()), static_cast<QDialog*>(shown<ReferralDialog>()),
                                static_cast<QDialog*>(shown<LegalAcceptanceDialog>())}) {
            if (dialog != nullptr) {
                dialog->reject();
            }
        }
        test::spinFor(5ms);
        navigator.pop();
    }
    // Shown once is seen: the next home page does not offer it again.
    hosted.fake.setRows(QStringLiteral("announcements"), {announcementRow(QStringLiteral("a2"), QStringLiteral("2026-12-02T10:00:00Z"))});
    HomeBackgroundChecks* last = openHome(options());
    last->setProfile(doctor(std::nullopt));
    decided(last);
    EXPECT_EQ(shown<AnnouncementDialog>(), nullptr);
}

// Covers the home page right after the checks start, before the 25 ms news delay can pass. The
// checks still run to a decision, but show nothing and leave the news unmarked. A count of 2100
// would otherwise reach the 2000 milestone.
TEST_F(HomeChecksIntegrationTest, APageAboveOrALeftHomePageShowsNothing)
{
    hosted.fake.setRows(QStringLiteral("announcements"), {announcementRow(QStringLiteral("a3"), QStringLiteral("2026-12-03T10:00:00Z"))});
    legal.setPendingDocument(contract());
    HomeBackgroundChecks* checks = openHome(options());
    checks->setProfile(doctor(2100));
    navigator.pushNamed(QStringLiteral("/other"));
    decided(checks);
    EXPECT_EQ(shown<AnnouncementDialog>(), nullptr);
    EXPECT_EQ(shown<ReferralDialog>(), nullptr);
    EXPECT_EQ(shown<LegalAcceptanceDialog>(), nullptr);
    EXPECT_NE(preferences->getBool(announcementSeenKey(QStringLiteral("a3"))), true);

    // Left before its contract check: not shown on this visit, offered by the next home page.
    hosted.fake.setRows(QStringLiteral("announcements"), {});
    navigator.pop();
    navigator.pop();
    HomeBackgroundChecks* left = openHome(options());
    left->setProfile(doctor(std::nullopt));
    navigator.pushNamed(QStringLiteral("/other"));
    decided(left);
    EXPECT_EQ(shown<LegalAcceptanceDialog>(), nullptr);
    navigator.pop();
    navigator.pop();
    HomeBackgroundChecks* next = openHome(options());
    next->setProfile(doctor(std::nullopt));
    decided(next);
    EXPECT_NE(shown<LegalAcceptanceDialog>(), nullptr);
}

// The milestone check needs two things: a send since the last look and a profile. The rows hold
// the profile back first and deliver it later; the loops below vary the send.
TEST_F(HomeChecksIntegrationTest, TheMilestoneWaitsForTheProfileAndIsLookedForOncePerSend)
{
    const struct {
        const char* name;
        std::optional<HomeProfile> profile;  // none: the read failed
        bool dialog;
    } rows[] = {{"study centre", HomeProfile{QStringLiteral("Dr. Berger"), std::nullopt, 800, true}, false},
                {"no count", HomeProfile{QStringLiteral("User"), std::nullopt, std::nullopt, false}, false},
                {"failed read", std::nullopt, false},
                {"slow profile", HomeProfile{QStringLiteral("User"), std::nullopt, 230, false}, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setReferralCheckPending(true);
        HomeBackgroundChecks* checks = openHome(options());
        // News and contract decide; the milestone waits for the profile.
        decided(checks, 2);
        // Longer than the 40 ms referral delay, so the count stays at 2 because the profile is
        // missing and not because the timer is still running.
        test::spinFor(60ms);
        EXPECT_EQ(checks->decidedCount(), 2);
        EXPECT_EQ(shown<ReferralDialog>(), nullptr);
        // The flag is taken when the check starts, before any profile arrives, so a further home
        // page would not look a second time for the same send.
        EXPECT_FALSE(referralCheckPending());
        // A failed read is delivered as a default profile, which lets the check decide instead of
        // waiting on.
        checks->setProfile(row.profile.value_or(HomeProfile{}));
        decided(checks);
        EXPECT_EQ(shown<ReferralDialog>() != nullptr, row.dialog);
        if (ReferralDialog* dialog = shown<ReferralDialog>()) {
            dialog->reject();
        }
        test::spinFor(5ms);
        navigator.pop();
    }
    // Without a send since, a new home page does not look.
    preferences->remove(ReferralProgram::seenKey(200));
    HomeBackgroundChecks* unsent = openHome(options());
    unsent->setProfile(doctor(230));
    decided(unsent);
    EXPECT_EQ(shown<ReferralDialog>(), nullptr);
    navigator.pop();
    // Two sends, two home pages: each looks once.
    for (int send = 0; send < 2; ++send) {
        // Without this the 200 milestone, marked when its dialog was shown, would stay quiet for
        // the second send too.
        preferences->remove(ReferralProgram::seenKey(200));
        setReferralCheckPending(true);
        HomeBackgroundChecks* sent = openHome(options());
        sent->setProfile(doctor(230));
        decided(sent);
        ReferralDialog* dialog = shown<ReferralDialog>();
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
        test::spinFor(5ms);
        navigator.pop();
    }
}

// The milestones are 200, 500 and 2000, and the highest one reached is the candidate: 1999 gives
// 500, 2000 gives 2000, and 9000 still gives 2000.
TEST(ReferralProgramTest, TheHighestReachedMilestoneIsOfferedUnlessItWasShown)
{
    InMemoryPreferences preferences;
    const struct {
        std::optional<int> count;
        std::optional<int> milestone;
    } rows[] = {{std::nullopt, std::nullopt}, {199, std::nullopt}, {200, 200}, {1999, 500}, {2000, 2000}, {9000, 2000}};
    for (const auto& row : rows) {
        EXPECT_EQ(ReferralProgram::pendingMilestone(row.count, preferences), row.milestone) << row.count.value_or(-1);
    }
    ASSERT_TRUE(preferences.setBool(ReferralProgram::seenKey(500), true));
    // 620 reaches 500, which is marked as seen. The answer is none and not 200, although 200
    // itself carries no mark: a lower milestone is not offered in place of a seen one.
    EXPECT_EQ(ReferralProgram::pendingMilestone(620, preferences), std::nullopt);
    EXPECT_EQ(ReferralProgram::pendingMilestone(2400, preferences), 2000);
}

TEST(ReferralProgramTest, MailAddressesCarryTheNameOnlyWhenThereIsOne)
{
    const AppTranslator tr(QStringLiteral("de"));
    const QUrl named = referralEmailUrl(tr, QStringLiteral("Dr. Müller"));
    // The tests compare the encoded form, since that is what a mail program receives.
    const QString encoded = QString::fromLatin1(named.toEncoded());
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("mailto:empfehlung@nuvra.example?cc=kontakt@nuvra.example&subject=")));
    EXPECT_TRUE(encoded.contains(QString::fromLatin1(QUrl::toPercentEncoding(tr.translate("referral.emailSubject") + QStringLiteral(" – Dr. Müller")))));
    const QString bare = QString::fromLatin1(referralEmailUrl(tr, std::nullopt).toEncoded());
    // The body has to follow directly after the subject, so neither the dash nor an empty name can
    // be left behind.
    EXPECT_TRUE(bare.contains(QStringLiteral("&subject=") + QString::fromLatin1(QUrl::toPercentEncoding(tr.translate("referral.emailSubject"))) + QStringLiteral("&body=")));
    // This is the encoded form of the placeholder {name}, which must not reach the mail when there
    // is no name.
    EXPECT_FALSE(bare.contains(QStringLiteral("%7Bname%7D")));
    // In a mailto link a plus is a literal plus and not a space, so spaces have to be written as
    // %20.
    EXPECT_FALSE(bare.contains(QStringLiteral("+")));
    EXPECT_EQ(partnerCallUrl(), QUrl(QStringLiteral("tel:+493000000000")));
}

// Partner offer end under a fixed zone, on an injected clock: never the real one.
class PartnerOfferClockTest : public ::testing::Test {
protected:
    PartnerOfferClockTest()
    {
        // Qt's local times follow TZ, and tzset() makes the C library read it again. The old value
        // is kept for the destructor.
        oldTz = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    ~PartnerOfferClockTest() override
    {
        setPartnerOfferClock({});
        // An empty array stands for a variable that was not set, so it is removed instead of being
        // set to nothing.
        if (oldTz.isEmpty()) {
            qunsetenv("TZ");
        } else {
            qputenv("TZ", oldTz);
        }
        tzset();
    }
    QByteArray oldTz;
};

TEST_F(PartnerOfferClockTest, TheTeaserShowsForEarNoseAndThroatUntilFebruaryTheFirst)
{
    // Both times are local, hence Berlin time under this fixture. They are one second apart, on
    // either side of the end, and the end itself no longer counts as visible.
    const QDateTime before(QDate(2027, 1, 31), QTime(23, 59, 59));
    const QDateTime at(QDate(2027, 2, 1), QTime(0, 0));
    const struct {
        std::optional<QString> specialty;
        QDateTime now;
        bool visible;
    } rows[] = {{std::nullopt, before, true},
                {QString(), before, true},
                {QStringLiteral("hno_praxis"), before, true},
                {QStringLiteral("hno"), before, true},
                {QStringLiteral("augenheilkunde"), before, false},
                {QStringLiteral("hno"), at, false},
                {std::nullopt, at.addMonths(1), false}};
    for (const auto& row : rows) {
        // The clock keeps a copy of the time, so it stays valid after the loop has moved on.
        setPartnerOfferClock([now = row.now] { return now; });
        EXPECT_EQ(partnerOfferVisible(row.specialty), row.visible)
            << row.specialty.value_or(QStringLiteral("<none>")).toStdString() << " " << row.now.toString(Qt::ISODate).toStdString();
    }
    // Berlin is one hour ahead of UTC in winter, so midnight on 1 February is 23:00 UTC on 31
    // January.
    EXPECT_EQ(partnerOfferEnd().toUTC(), QDateTime(QDate(2027, 1, 31), QTime(23, 0), Qt::UTC));

    // The card shows the teaser only while the rule holds.
    MonthStatsCard card;
    setPartnerOfferClock([before] { return before; });
    card.setStats(PatientMonthStats{QStringLiteral("2027-01"), 12, 9, 3}, QStringLiteral("hno"));
    EXPECT_NE(card.teaser(), nullptr);
    setPartnerOfferClock([at] { return at; });
    // The stats are set again after the clock has moved, so that the card applies the rule anew.
    card.setStats(PatientMonthStats{QStringLiteral("2027-02"), 12, 9, 3}, QStringLiteral("hno"));
    EXPECT_EQ(card.teaser(), nullptr);
}

// Text that is not a four-digit year and a two-digit month from 01 to 12 comes back unchanged:
// 2027-13, 2027-1 and a full date all stay as they are.
TEST(MonthStatsCardTest, TheHeadingIsMonthAndYearInTheLanguageOrTheTextAsItCame)
{
    const struct {
        QString month;
        const char* locale;
        QString label;
    } rows[] = {{QStringLiteral("2027-01"), "de", QStringLiteral("Januar 2027")},
                {QStringLiteral("2027-02"), "fr", QStringLiteral("février 2027")},
                {QStringLiteral("2027-03"), "en", QStringLiteral("March 2027")},
                {QStringLiteral("2027"), "de", QStringLiteral("2027")},
                {QStringLiteral("2027-13"), "de", QStringLiteral("2027-13")},
                {QStringLiteral("2027-1"), "de", QStringLiteral("2027-1")},
                {QStringLiteral("2027-01-05"), "de", QStringLiteral("2027-01-05")},
                {QString(), "de", QString()}};
    for (const auto& row : rows) {
        EXPECT_EQ(MonthStatsCard::monthLabel(row.month, QLocale(QString::fromLatin1(row.locale))), row.label)
            << row.month.toStdString();
    }
    MonthStatsCard card;
    card.setStats(std::nullopt);
    EXPECT_TRUE(card.isHidden());
    EXPECT_TRUE(card.text().isEmpty());
    // An empty month leaves the heading empty, so the text starts with a line break, and counts of
    // zero are still written out.
    card.setStats(PatientMonthStats{QString(), 4, 0, 0}, QStringLiteral("augenheilkunde"));
    EXPECT_FALSE(card.isHidden());
    // This test runs on the real clock, but the specialty alone rules the teaser out, so the
    // result does not depend on the date.
    EXPECT_EQ(card.teaser(), nullptr);
    const AppTranslator tr = AppTranslator::of(&card);
    EXPECT_EQ(card.text(), QStringLiteral("\n%1: 4\n%2: 0\n%3: 0")
                               .arg(tr.translate("monthStats.created"), tr.translate("monthStats.gkv"), tr.translate("monthStats.privat")));
}

}  // namespace
}  // namespace nuvra
