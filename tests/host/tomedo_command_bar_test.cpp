/*
 * Books codes into a simulated tomedo and compares the reply with the codes the simulation then
 * holds and with its event log. BookingRig sends calls through channel and codec to the host side,
 * while other tests call TomedoCommandBarBridge directly to look at single steps or to measure
 * time. The simulation and the bridge must share one virtual clock, so that delays of minutes pass
 * without real waiting. The last two tests put DocumentationExportService on top and follow
 * exchange files and bookings together.
 */
#include "export/documentation_export_service.h"
#include "export/file_transfer_configuration.h"
#include "export/tomedo_native_bridge.h"
#include "native/simulated_tomedo.h"
#include "native/tomedo_command_bar_bridge.h"
#include "native/tomedo_command_bar_channel.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "record/patient_form_data.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace nuvra::host {
namespace {

using namespace std::chrono_literals;
using Rows = QList<QPair<QString, QString>>;

// With an empty title the simulated record window is expected to carry the form in kWindow. A
// given title replaces it, so a test can make title and number disagree.
SimulatedTomedo::Patient patient(const QString& nr, const QString& title = {})
{
    SimulatedTomedo::Patient p;
    p.nr = nr;
    p.name = QStringLiteral("Muster");
    p.title = title;
    return p;
}

// The order matters: tests that change patients[0] mean 4711, the patient booked by default. The
// second one is there to show that a booking leaves other records alone.
SimulatedTomedo::Script practice()
{
    SimulatedTomedo::Script script;
    script.patients = {patient("4711"), patient("815")};
    return script;
}

// The host's channel served over the real bridge and codec, the app's client on the other end, and
// tomedo in memory on a virtual clock.
struct BookingRig {
    // With around given, the host talks to that layer instead of to tomedo directly, so a test can
    // wrap the simulation. The rig's own tomedo pointer still reads events and bookings.
    explicit BookingRig(SimulatedTomedo::Script script, std::shared_ptr<Accessibility> around = {})
        : tomedo(std::make_shared<SimulatedTomedo>(std::move(script), clock))
    {
        serveTomedoCommandBarChannel(channels::MethodChannel(&bridge.hostMessenger(), "nuvra/tomedo_command_bar"), &owner,
                                     around ? around : tomedo, clock);
    }

    // Goes through the typed client, where the tab is an enum: a string other than "privat"
    // becomes kv. A tab the host does not know can therefore be sent through raw() only.
    TomedoBookingResult book(const QString& tab, QStringList codes, QStringList icds = {}, const QString& nr = "4711",
                             TomedoNativeTiming timing = {})
    {
        TomedoCodeBatch batch{tab == u"privat" ? TomedoScheinTab::privat : TomedoScheinTab::kv, std::move(codes), std::move(icds)};
        return test::await(app.bookCodes(batch, nr, timing, 500ms));
    }

    // Sends the arguments as they stand and returns the reply's value without the typed client in
    // between. A reply that is not a success fails the test here, so a method expected to be
    // unimplemented has to be called another way.
    channels::EncodableValue raw(const QString& method, channels::EncodableValue arguments = {})
    {
        const channels::MethodResult result =
            test::await(channels::MethodChannel(&bridge.appMessenger(), "nuvra/tomedo_command_bar").invokeMethodAsync(method, arguments));
        EXPECT_TRUE(result.isSuccess()) << result.toString().toStdString();
        return result.value();
    }

    // Counts by prefix: "press" takes in the presses on whichever tab, "press kv" those on one.
    int count(const QString& prefix) const
    {
        const QStringList events = tomedo->events();
        return static_cast<int>(std::count_if(events.cbegin(), events.cend(), [&](const QString& e) { return e.startsWith(prefix); }));
    }

    // The clock has to stay ahead of tomedo, whose initialiser reads it, and bridge ahead of app,
    // which takes the bridge's messenger. Members are built in this order, whatever the
    // constructor's list says.
    std::shared_ptr<VirtualWaitClock> clock = std::make_shared<VirtualWaitClock>();
    channels::ChannelBridge bridge;
    QObject owner;
    std::shared_ptr<SimulatedTomedo> tomedo;
    TomedoNativeBridge app{&bridge.appMessenger()};
};

// The blank before the closing bracket belongs to the title. RecordWindowTitlesMatchExactly shows
// how strictly titles are compared.
const QString kWindow = QStringLiteral("Muster (Nr.: 4711 ) - Kartei");

// One row of the table below: script changes a fresh practice(), tab goes to the host as written,
// and the rest is the expectation. rows is what the reply claims and the booked lists are what the
// simulation holds, so a code reported as booked without being there is noticed, and so is the
// reverse.
struct ScriptCase {
    const char* name;
    std::function<void(SimulatedTomedo::Script&)> script;
    const char* tab;
    QStringList codes;
    QStringList icds;
    TomedoNativeTiming timing;
    bool ok;
    std::optional<QString> failure;
    Rows rows;
    QStringList bookedKv;
    QStringList bookedPrivat;
};

TEST(TomedoCommandBarTest, ScriptedTomedoHoldsWhatTheReplySays)
{
    const auto none = [](SimulatedTomedo::Script&) {};
    const TomedoNativeTiming fast{25, 450, 900};
    // The third number is the wait after a code. At 0 the host does not look for the certainty
    // dialog.
    const TomedoNativeTiming noCertaintyWait{25, 450, 0};
    const QString partial = QStringLiteral("partial");
    // "unresolved" is a code tomedo has no hit for, "stuck" one that did not get through. Three
    // lost keys spoil the first attempt at a code and the second lands, while -1 loses keys
    // without end. A dialog after 600 ms falls inside the 900 ms wait and both ICDs are booked.
    // After 50 ms with a wait of 0, nobody confirms it, and it blocks R05G. A code given twice is
    // typed twice but has one row in the reply.
    const ScriptCase cases[] = {
        {"all booked, ICD last", none, "kv", {"03230", "03220"}, {"J06.9G"}, fast, true, std::nullopt,
         {{"03230", "booked"}, {"03220", "booked"}, {"J06.9G", "booked"}}, {"03230", "03220", "J06.9G"}, {}},
        {"no hits inside a line: the rest as a line, the missing one alone",
         [](SimulatedTomedo::Script& s) { s.unknownCodes = {"99999"}; }, "kv", {"03230", "99999", "03220"}, {}, fast, false, partial,
         {{"03230", "booked"}, {"99999", "unresolved"}, {"03220", "booked"}}, {"03230", "03220"}, {}},
        {"Return never taken", [](SimulatedTomedo::Script& s) { s.returnNever = true; }, "kv", {"03230", "03220"}, {"J06.9G"}, fast,
         false, partial, {{"03230", "stuck"}, {"03220", "stuck"}, {"J06.9G", "stuck"}}, {}, {}},
        {"Return taken late, within its reads", [](SimulatedTomedo::Script& s) { s.returnDelayMs = 1500; }, "kv", {"03230"}, {}, fast,
         true, std::nullopt, {{"03230", "booked"}}, {"03230"}, {}},
        {"focus stolen while typing", [](SimulatedTomedo::Script& s) { s.stealFocusAfterKeys = 2; }, "kv", {"03230"}, {}, fast, false,
         partial, {{"03230", "stuck"}}, {}, {}},
        {"focus refused", [](SimulatedTomedo::Script& s) { s.focus = "refused"; }, "kv", {"03230", "03220"}, {}, fast, false, partial,
         {{"03230", "stuck"}, {"03220", "stuck"}}, {}, {}},
        {"a focus that cannot be read counts as taken", [](SimulatedTomedo::Script& s) { s.focus = "unreadable"; }, "kv",
         {"03230", "03220"}, {"J06.9G"}, fast, true, std::nullopt,
         {{"03230", "booked"}, {"03220", "booked"}, {"J06.9G", "booked"}}, {"03230", "03220", "J06.9G"}, {}},
        {"the first keys lost, the second attempt lands", [](SimulatedTomedo::Script& s) { s.lostKeys = 3; }, "kv", {"03230"}, {}, fast,
         true, std::nullopt, {{"03230", "booked"}}, {"03230"}, {}},
        {"every key lost", [](SimulatedTomedo::Script& s) { s.lostKeys = -1; }, "kv", {"03230"}, {}, fast, false, partial,
         {{"03230", "stuck"}}, {}, {}},
        {"private tab pressed", none, "privat", {"1", "5"}, {"R05G"}, fast, true, std::nullopt,
         {{"1", "booked"}, {"5", "booked"}, {"R05G", "booked"}}, {}, {"1", "5", "R05G"}},
        {"a press without effect puts nothing on the other Schein", [](SimulatedTomedo::Script& s) { s.tabPress = "noEffect"; },
         "privat", {"1"}, {}, fast, false, QStringLiteral("noTab"), {}, {}, {}},
        {"a tab state that cannot be read is taken on trust", [](SimulatedTomedo::Script& s) { s.tabPress = "unreadable"; }, "privat",
         {"1"}, {}, fast, true, std::nullopt, {{"1", "booked"}}, {}, {"1"}},
        {"no certainty wait: the late dialog blocks the next ICD",
         [](SimulatedTomedo::Script& s) { s.certaintyDelayMs = 50; }, "kv", {}, {"J06.9G", "R05G"}, noCertaintyWait, false, partial,
         {{"J06.9G", "booked"}, {"R05G", "stuck"}}, {"J06.9G"}, {}},
        {"a late certainty dialog within the wait", [](SimulatedTomedo::Script& s) { s.certaintyDelayMs = 600; }, "kv", {},
         {"J06.9G", "R05G"}, fast, true, std::nullopt, {{"J06.9G", "booked"}, {"R05G", "booked"}}, {"J06.9G", "R05G"}, {}},
        {"the same code twice", none, "kv", {"03230", "03230"}, {}, fast, true, std::nullopt, {{"03230", "booked"}},
         {"03230", "03230"}, {}},
        {"nothing to book", none, "kv", {}, {}, fast, true, std::nullopt, {}, {}, {}},
        {"no command bar", [](SimulatedTomedo::Script& s) { s.commandBar = false; }, "kv", {"03230"}, {}, fast, false,
         QStringLiteral("noCommandBar"), {}, {}, {}},
        {"unknown tab", none, "", {"03230"}, {}, fast, false, QStringLiteral("noTab"), {}, {}, {}},
        {"tomedo not running", [](SimulatedTomedo::Script& s) { s.running = false; }, "kv", {"03230"}, {}, fast, false,
         QStringLiteral("tomedoNotRunning"), {}, {}, {}},
        {"not trusted", [](SimulatedTomedo::Script& s) { s.trusted = false; }, "kv", {"03230"}, {}, fast, false,
         QStringLiteral("noPermission"), {}, {}, {}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedTomedo::Script script = practice();
        c.script(script);
        // A new rig for each row, so bookings, events and clock start afresh.
        BookingRig setup(script);
        const QString tab = QString::fromLatin1(c.tab);
        TomedoCodeBatch batch{tab == u"privat" ? TomedoScheinTab::privat : TomedoScheinTab::kv, c.codes, c.icds};
        channels::EncodableList codes;
        for (const QString& code : c.codes) codes.emplace_back(code);
        channels::EncodableList icds;
        for (const QString& code : c.icds) icds.emplace_back(code);
        // Sent raw because the row with an empty tab cannot be expressed through the typed client.
        // The reply is still parsed by the client's own fromChannelReply below.
        const channels::EncodableValue reply = setup.raw(
            "bookCodes", channels::EncodableMap{{"patientNr", "4711"}, {"tab", tab}, {"codes", codes}, {"icds", icds},
                                                {"timeoutMs", 500}, {"keyPauseMs", c.timing.keyPauseMs},
                                                {"lookupWaitMs", c.timing.lookupWaitMs}, {"afterCodeWaitMs", c.timing.afterCodeWaitMs}});
        const TomedoBookingResult result = TomedoBookingResult::fromChannelReply(reply);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.results, c.rows);
        // Without permission or without a running tomedo the booking ends before a window is
        // found, so the reply has no title. The failures noCommandBar and noTab come later and
        // still name the window, as does a booking with no codes.
        const bool windowKnown = !c.failure || (*c.failure != u"noPermission" && *c.failure != u"tomedoNotRunning");
        EXPECT_EQ(result.window, windowKnown ? std::optional<QString>(kWindow) : std::nullopt);
        EXPECT_EQ(setup.tomedo->booked("4711", "kv"), c.bookedKv);
        EXPECT_EQ(setup.tomedo->booked("4711", "privat"), c.bookedPrivat);
        EXPECT_TRUE(setup.tomedo->booked("815", "kv").isEmpty()) << "another patient's record is never touched";
        // This holds for the rows with stuck codes too: what was typed in part has to be cleared
        // again.
        EXPECT_EQ(setup.tomedo->commandBarText("4711"), QString()) << "nothing is left in the command bar";
        EXPECT_EQ(setup.count("press decoy"), 0) << "tables are not searched for tabs";
    }
}

TEST(TomedoCommandBarTest, CertaintyDialogsAreConfirmedPerIcdAndOnlyWhenLookedFor)
{
    BookingRig setup(practice());
    const TomedoBookingResult booked = setup.book("kv", {"03230"}, {"J06.9G", "R05G"});
    EXPECT_TRUE(booked.ok);
    // Two ICDs give two confirmations. The fee code 03230 brings none.
    EXPECT_EQ(setup.count("certainty confirmed"), 2);
    const QStringList events = setup.tomedo->events();
    // Fee codes go in before ICDs.
    EXPECT_LT(events.indexOf("book 4711 kv 03230"), events.indexOf("book 4711 kv J06.9G"));
    // The first ICD's dialog must be gone before the next one is typed, because an open dialog
    // blocks the command bar.
    EXPECT_LT(events.indexOf("certainty confirmed J06.9G"), events.indexOf("book 4711 kv R05G"));

    BookingRig unlooked(practice());
    // Results that are not empty show that the ICD was really tried, so the zero below comes from
    // not looking and not from an early end.
    EXPECT_FALSE(unlooked.book("kv", {}, {"J06.9G"}, "4711", TomedoNativeTiming{25, 450, 0}).results.isEmpty());
    EXPECT_EQ(unlooked.count("certainty confirmed"), 0);
}

TEST(TomedoCommandBarTest, RecordWindowTitlesMatchExactly)
{
    struct Case {
        const char* title;
        const char* nr;
        bool found;
    };
    // 12 must not match 123, and neither a trailing blank nor lower case is forgiven. With an
    // empty number, the blanks before and after it stand together, which is why the last title
    // needs two after "Nr.:".
    const Case cases[] = {
        {"Muster (Nr.: 12 ) - Kartei", "12", true},
        {"Muster (Nr.: 123 ) - Kartei", "12", false},
        {"Muster (Nr.: 12 ) - Kartei ", "12", false},
        {"Muster (nr.: 12 ) - kartei", "12", false},
        {"Kartei Nr.:  Kartei", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SimulatedTomedo::Script script;
        // The record's number is "x", which no row asks for, so the title alone decides whether
        // the window is found.
        script.patients = {patient("x", c.title)};
        BookingRig setup(script);
        const TomedoBookingResult result = setup.book("kv", {"03230"}, {}, c.nr);
        // A found window must not give noKartei, and a window that is not found must give exactly
        // that. The next check adds that a code is booked in the first case and in the second
        // none.
        EXPECT_EQ(result.failure == QStringLiteral("noKartei"), !c.found) << result.toString().toStdString();
        EXPECT_EQ(setup.tomedo->booked("x", "kv").isEmpty(), !c.found);
    }
}

TEST(TomedoCommandBarTest, TabTitlesAreCleanedOfWarningSigns)
{
    // The sign is two code points, U+26A0 and the variation selector U+FE0F. Both have to go,
    // together with the blank after them.
    EXPECT_EQ(TomedoCommandBarBridge::cleanedTabTitle(QString::fromUtf8("\u26A0\uFE0F GKV")), u"GKV");
    EXPECT_EQ(TomedoCommandBarBridge::cleanedTabTitle(QString::fromUtf8("\tPrivat  ")), u"Privat");
    SimulatedTomedo::Script script = practice();
    // The cleaned title is "GKV 1/2026", so the tab must be recognised with more text after its
    // name.
    script.patients[0].kvLabel = QString::fromUtf8("\u26A0\uFE0F GKV 1/2026");
    // The other tab is selected at the start, so exactly one press on kv is needed. The second rig
    // below starts on kv and needs none.
    script.patients[0].selected = "privat";
    BookingRig setup(script);
    EXPECT_TRUE(setup.book("kv", {"03230"}).ok);
    EXPECT_EQ(setup.tomedo->booked("4711", "kv"), QStringList{"03230"});
    EXPECT_EQ(setup.count("press kv"), 1);

    BookingRig already(practice());
    EXPECT_TRUE(already.book("kv", {"03230"}).ok);
    EXPECT_EQ(already.count("press"), 0) << "a selected tab is not pressed again";
}

TEST(TomedoCommandBarTest, ClearingNeverErasesAFieldItDoesNotKnowHasTheFocus)
{
    // The focused element cannot be read, and it is really tomedo's search field.
    SimulatedTomedo::Script script = practice();
    script.focus = "unreadable";
    auto clock = std::make_shared<VirtualWaitClock>();
    SimulatedTomedo tomedo(script, clock);
    // The bridge is built on plain references, so the simulation and the clock are declared before
    // it and outlive it.
    TomedoCommandBarBridge bridge(tomedo, *clock);
    const AxRef app = tomedo.applicationElement(SimulatedTomedo::kPid);
    const auto window = bridge.karteiWindow(app, "4711");
    ASSERT_TRUE(window);
    const auto bar = bridge.findCommandBar(window->first);
    ASSERT_TRUE(bar);
    tomedo.setFocusToSearchField("4711");
    // Puts text into the search field through the keyboard, which follows the focus. The command
    // bar is then filled by attribute instead, so both fields hold something that could be erased.
    tomedo.postKey(SimulatedTomedo::kPid, 0, true, false, "Meier");
    ASSERT_TRUE(tomedo.setAttribute(*bar, "AXValue", QStringLiteral("03230")));
    // Set again after the bar was filled, so that the search field certainly has the focus at the
    // moment of clearing.
    tomedo.setFocusToSearchField("4711");

    // With the focus unreadable, clearing may not use keys: a select all would hit whatever field
    // has the focus, here the search field. The bar must still end up empty.
    bridge.clearField(*bar, app, SimulatedTomedo::kPid);
    EXPECT_EQ(tomedo.commandBarText("4711"), QString());
    EXPECT_FALSE(tomedo.events().contains("select all"));
    EXPECT_EQ(tomedo.searchFieldText("4711"), u"Meier") << "the search field keeps its text";

    // With the focus known to be on the command bar, the keys clear it.
    SimulatedTomedo readable(practice(), clock);
    TomedoCommandBarBridge readableBridge(readable, *clock);
    const AxRef readableApp = readable.applicationElement(SimulatedTomedo::kPid);
    const auto readableBar = readableBridge.findCommandBar(readableBridge.karteiWindow(readableApp, "4711")->first);
    // Here the focus can be read and is confirmed on the bar, which is the condition for clearing
    // by keys.
    ASSERT_TRUE(readableBridge.focusCommandBar(*readableBar, readableApp));
    readable.postKey(SimulatedTomedo::kPid, 0, true, false, "9");
    readableBridge.clearField(*readableBar, readableApp, SimulatedTomedo::kPid);
    EXPECT_EQ(readable.commandBarText("4711"), QString());
    EXPECT_TRUE(readable.events().contains("select all"));
    const QStringList before = readable.events();
    // The bar is empty by now. An unchanged event log shows that this second clearing sent
    // nothing.
    readableBridge.clearField(*readableBar, readableApp, SimulatedTomedo::kPid);
    EXPECT_EQ(readable.events(), before) << "an empty field gets no keys";
}

TEST(TomedoCommandBarTest, TypingPostsOneKeyPairPerCharacter)
{
    auto clock = std::make_shared<VirtualWaitClock>();
    SimulatedTomedo tomedo(practice(), clock);
    TomedoCommandBarBridge bridge(tomedo, *clock);
    const AxRef app = tomedo.applicationElement(SimulatedTomedo::kPid);
    const auto bar = bridge.findCommandBar(bridge.karteiWindow(app, "4711")->first);
    ASSERT_TRUE(bridge.focusCommandBar(*bar, app));
    // Taken after the focusing, so that only the typing is measured.
    const qint64 start = clock->nowMs();
    bridge.postText(QString::fromUtf8("\u00C41"), SimulatedTomedo::kPid, 7);
    EXPECT_EQ(clock->nowMs() - start, 4 * 7);
    EXPECT_EQ(tomedo.commandBarText("4711"), QString::fromUtf8("\u00C41"));
    EXPECT_EQ(tomedo.events().mid(tomedo.events().size() - 2), (QStringList{QString::fromUtf8("key \u00C4"), "key 1"}));
}

TEST(TomedoCommandBarTest, ArgumentsOfTheWrongTypeCountAsMissing)
{
    struct Case {
        const char* name;
        channels::EncodableValue arguments;
        TomedoBookingRequest expected;
    };
    // What a request holds when nothing usable was sent. Rows with wrong types must come out equal
    // to this, with no value converted.
    TomedoBookingRequest defaults;
    // The last three numbers are the lower limits: a key pause of 0 is raised to 1, and waits of
    // -5 and -1 are raised to 0.
    TomedoBookingRequest full{"12", "privat", {"1"}, {"R05G"}, 300, {1, 0, 0}};
    TomedoBookingRequest capped = defaults;
    capped.timeoutMs = TomedoCommandBarBridge::kMaxDelayMs;
    // The key pause and the lookup wait are both cut to the upper limit, as is the timeout, while
    // the 0 for the wait after a code is within range and stays.
    capped.timing = {static_cast<int>(TomedoCommandBarBridge::kMaxDelayMs), static_cast<int>(TomedoCommandBarBridge::kMaxDelayMs), 0};
    // One wrong element spoils a whole list: {"1", 2} counts as missing and does not become {"1"}.
    // The text "300" and the fraction 2.5 are not taken as whole numbers either.
    const Case cases[] = {
        {"not a map", channels::EncodableValue(channels::EncodableList{"x"}), defaults},
        {"all given, clamped up", channels::EncodableMap{{"patientNr", "12"}, {"tab", "privat"}, {"codes", channels::EncodableList{"1"}},
                                                         {"icds", channels::EncodableList{"R05G"}}, {"timeoutMs", 300},
                                                         {"keyPauseMs", 0}, {"lookupWaitMs", -5}, {"afterCodeWaitMs", -1}},
         full},
        {"wrong types", channels::EncodableMap{{"patientNr", 12}, {"tab", true}, {"codes", channels::EncodableList{"1", 2}},
                                               {"icds", "R05G"}, {"timeoutMs", "300"}, {"keyPauseMs", 2.5}},
         defaults},
        {"delays beyond a wait", channels::EncodableMap{{"timeoutMs", qint64(1) << 40}, {"keyPauseMs", qint64(5'000'000)},
                                                        {"lookupWaitMs", qint64(4'294'968)}, {"afterCodeWaitMs", 0}},
         capped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TomedoBookingRequest::fromArguments(c.arguments), c.expected);
    }
}

TEST(TomedoCommandBarTest, ChannelAnswersItsOtherMethods)
{
    SimulatedTomedo::Script script = practice();
    script.trusted = false;
    BookingRig setup(script);
    EXPECT_EQ(setup.raw("hasAccessibilityPermission"), channels::EncodableValue(false));
    // Asking for the state must not bring up the system's prompt. Requesting the permission below
    // does, once.
    EXPECT_EQ(setup.tomedo->permissionPrompts(), 0);
    EXPECT_EQ(setup.raw("requestAccessibilityPermission"), channels::EncodableValue(false));
    EXPECT_EQ(setup.tomedo->permissionPrompts(), 1);
    // Whether tomedo runs can be answered without the permission, which this script withholds.
    EXPECT_EQ(setup.raw("isTomedoRunning"), channels::EncodableValue(true));
    // Called without raw(), which would fail the test on a reply that is not a success.
    const channels::MethodResult other =
        test::await(channels::MethodChannel(&setup.bridge.appMessenger(), "nuvra/tomedo_command_bar").invokeMethodAsync("typeCodes"));
    EXPECT_TRUE(other.isNotImplemented());

    // This platform's own layer: trusted, and no tomedo to book into.
    channels::ChannelBridge bridge;
    QObject owner;
    serveTomedoCommandBarChannel(channels::MethodChannel(&bridge.hostMessenger(), "nuvra/tomedo_command_bar"), &owner,
                                 std::make_shared<UnavailableAccessibility>(), std::make_shared<VirtualWaitClock>());
    TomedoNativeBridge app(&bridge.appMessenger());
    EXPECT_EQ(test::await(app.hasAccessibilityPermission()), std::optional<bool>(true));
    const TomedoBookingResult result = test::await(app.bookCodes({TomedoScheinTab::kv, {"03230"}, {}}, "4711", {}, 500ms));
    EXPECT_EQ(result.failure, QStringLiteral("tomedoNotRunning"));
}

// Counts the callers inside the accessibility layer at once, and holds the first booking until
// the test lets it go.
class Turnstile final : public Accessibility {
public:
    explicit Turnstile(std::shared_ptr<Accessibility> inner) : inner_(std::move(inner)) {}
    // Both bookings pass through here, which makes it the place to count them. The first caller
    // blocks on release_, so the host must run bookings away from the test's thread, or the test
    // could not go on to release it.
    bool isProcessTrusted(bool prompt) override
    {
        const int inside = ++inside_;
        maxInside_ = std::max(maxInside_.load(), inside);
        // exchange() hands out true a single time, so one caller is held and later ones pass.
        if (first_.exchange(false)) {
            // Signalled before blocking, so the test knows that the first booking is inside before
            // it sends the second.
            entered_.release();
            release_.acquire();
        }
        const bool trusted = inner_->isProcessTrusted(prompt);
        // Counted out after the inner call, so a booking held at the turnstile still counts as
        // inside. A second one let in meanwhile would raise the maximum to 2.
        --inside_;
        return trusted;
    }
    QList<qint64> runningApplications(const QString& id) override { return inner_->runningApplications(id); }
    AxRef applicationElement(qint64 pid) override { return inner_->applicationElement(pid); }
    std::optional<AxValue> attribute(AxRef e, const QString& n) override { return inner_->attribute(e, n); }
    bool setAttribute(AxRef e, const QString& n, const AxValue& v) override { return inner_->setAttribute(e, n, v); }
    bool performAction(AxRef e, const QString& a) override { return inner_->performAction(e, a); }
    void postKey(qint64 pid, int k, bool d, bool c, const QString& t) override { inner_->postKey(pid, k, d, c, t); }

    // The semaphores and the maximum are used by the test while a booking runs on another thread,
    // hence the thread-safe types.
    QSemaphore entered_;
    QSemaphore release_;
    std::atomic<int> maxInside_{0};

private:
    std::shared_ptr<Accessibility> inner_;
    std::atomic<int> inside_{0};
    std::atomic<bool> first_{true};
};

TEST(TomedoCommandBarTest, BookingsRunOneAfterTheOtherInTheirOrder)
{
    auto clock = std::make_shared<VirtualWaitClock>();
    auto tomedo = std::make_shared<SimulatedTomedo>(practice(), clock);
    auto turnstile = std::make_shared<Turnstile>(tomedo);
    channels::ChannelBridge bridge;
    QObject owner;
    const channels::MethodChannel host(&bridge.hostMessenger(), "nuvra/tomedo_command_bar");
    serveTomedoCommandBarChannel(host, &owner, turnstile, clock);
    const channels::MethodChannel app(&bridge.appMessenger(), "nuvra/tomedo_command_bar");
    QStringList answered;
    // Uses a callback instead of await, because the first booking cannot answer while it is held
    // and the test must go on to send the second.
    const auto call = [&](const QString& code) {
        app.invokeMethod("bookCodes",
                         channels::EncodableMap{{"patientNr", "4711"}, {"tab", "kv"}, {"codes", channels::EncodableList{code}}},
                         [&answered, code](const channels::MethodResult&) { answered << code; });
    };
    call("03230");
    // Makes sure that the first booking is the one being held. Otherwise the order checked at the
    // end could come about by chance.
    ASSERT_TRUE(test::waitUntil([&] { return turnstile->entered_.tryAcquire(); }));
    call("03220");
    // Time for the second booking to push in, if the host did not queue it.
    test::spinFor(50ms);
    EXPECT_TRUE(answered.isEmpty());
    // One release is enough, since the second booking is not stopped at the turnstile.
    turnstile->release_.release();
    ASSERT_TRUE(test::waitUntil([&] { return answered.size() == 2; }));
    EXPECT_EQ(turnstile->maxInside_.load(), 1) << "a second booking typed into the command bar of the first";
    EXPECT_EQ(answered, (QStringList{"03230", "03220"}));
    EXPECT_EQ(tomedo->booked("4711", "kv"), (QStringList{"03230", "03220"}));
}

// At the slowest timings a dozen codes take minutes: the app must wait for that, not report them
// unbooked while the host still types (a resend would book them twice).
TEST(TomedoCommandBarTest, TheAppWaitsAsLongAsTheSlowestBookingTakes)
{
    // Gives "03200" to "03211", twelve different codes.
    QStringList dozen;
    for (int i = 0; i < 12; ++i) dozen << QStringLiteral("0%1").arg(3200 + i);
    // Typing alone is slow at these values. With a pause after key down and key up, a five-digit
    // code takes 5 x 2 x 100 = 1000 ms, so a dozen need 12 s before lookups, waits and second
    // attempts.
    const TomedoNativeTiming slowest{100, 2000, 3000};
    struct Case {
        const char* name;
        std::function<void(SimulatedTomedo::Script&)> script;
        QStringList codes;
        QStringList icds;
    };
    // Scripts in which the host keeps waiting for something that does not come, or has to try
    // again.
    const Case cases[] = {
        {"Return never taken", [](SimulatedTomedo::Script& s) { s.returnNever = true; }, dozen, {}},
        {"codes alone, no certainty dialog", [](SimulatedTomedo::Script& s) { s.certaintyDialog = false; }, {}, dozen},
        {"focus never taken", [](SimulatedTomedo::Script& s) { s.focus = "refused"; }, dozen, dozen},
        {"keys lost", [](SimulatedTomedo::Script& s) { s.lostKeys = -1; }, dozen, dozen},
    };
    qint64 longest = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedTomedo::Script script = practice();
        c.script(script);
        auto clock = std::make_shared<VirtualWaitClock>();
        // No channel in between: the bridge runs on the calling thread, and the virtual clock
        // shows how long the booking itself takes.
        SimulatedTomedo tomedo(script, clock);
        TomedoCommandBarBridge bridge(tomedo, *clock);
        const qint64 start = clock->nowMs();
        bridge.book("4711", "kv", c.codes, c.icds, 10000, {slowest.keyPauseMs, slowest.lookupWaitMs, slowest.afterCodeWaitMs});
        const qint64 took = clock->nowMs() - start;
        // The limit is worked out from the same codes, timings and 10 s timeout as the booking
        // above, so it has to follow when the host's waits or attempts change.
        const auto limit = TomedoNativeBridge::bookingLimit({TomedoScheinTab::kv, c.codes, c.icds}, slowest, 10s, 90s);
        EXPECT_GE(limit.count(), took);
        longest = std::max(longest, took);
    }
    // At least one case has to run past 90 s, or the comparisons above would say nothing about the
    // need for a computed limit.
    EXPECT_GT(longest, 90000) << "the usual limit would be long enough";
}

TEST(TomedoCommandBarTest, ScriptsAreReadFromJson)
{
    const auto script = SimulatedTomedo::Script::fromJson(test::readFixture("tomedo/practice.json"));
    ASSERT_TRUE(script.has_value()) << script.error().toStdString();
    EXPECT_FALSE(script->patients.isEmpty());
    // A list at the top level, JSON that is cut off, a patient without a number, and a focus word
    // that is not known. Each must be refused instead of giving a script with defaults.
    for (const char* bad : {"[]", "{", R"({"patients":[{"name":"x"}]})", R"({"focus":"sometimes"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SimulatedTomedo::Script::fromJson(bad).has_value());
    }
}

// The tomedo exchange under root: files into root/export, where the practice imports them.
FileTransferConfiguration tomedoExchange(const QTemporaryDir& root)
{
    // The folders are only named here and not created. The paths hold as long as the caller keeps
    // root alive.
    FileTransferConfiguration configuration;
    configuration.format = FileTransferFormat::tomedo;
    configuration.exportFolder = root.filePath("export");
    configuration.importFolder = root.filePath("import");
    configuration.archiveFolder = root.filePath("archive");
    // The prefix becomes the file name: the two files of a send are nuv2pvs.001 and nuv2pvs.002.
    configuration.exportPrefix = "nuv2pvs";
    configuration.encoding = "cp1252";
    return configuration;
}

// The whole road of a send: the exchange files and the booking, with the record closed at first.
TEST(TomedoCommandBarTest, WithTheRecordClosedTheFilesGoFirstAndTheBookingFollows)
{
    QTemporaryDir root;
    const QString folder = root.filePath("export");
    // The folder must exist before the simulation watches it and the service writes into it.
    ASSERT_TRUE(QDir().mkpath(folder));
    SimulatedTomedo::Script script = practice();
    script.patients[0].open = false;
    // The simulation imports from the folder the service exports to. That closes the circle: the
    // first file opens the record which the booking is waiting for.
    script.importFolder = folder;
    BookingRig setup(script);
    setup.tomedo->startWatchingImports(10);
    DocumentationExportService::Options options;
    options.tomedo = std::make_shared<TomedoNativeBridge>(&setup.bridge.appMessenger());
    // A fixed day, so the result does not depend on when the test runs.
    options.today = [] { return QDate(2026, 3, 5); };
    DocumentationExportService service(std::move(options));
    const FileTransferConfiguration configuration = tomedoExchange(root);
    PatientFormData form;
    form.history = "Husten seit drei Tagen";
    form.findings = "Rachen gerötet";
    form.ebmleistung = R"([{"code":"03230"}])";
    // The form holds J06.9 without a certainty, and the booking below arrives as J06.9G.
    form.icd = R"([{"code":"J06.9"}])";
    LogCapture logs;
    const auto result = test::await(service.writeExportFile(form, configuration, "01.02.1980", "Anna", "GKV", "Muster", "4711"));
    ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->messageKey, u"export.tomedo.codesBooked");
    // One fee code and one ICD.
    EXPECT_EQ(result->messageArgs.value("count"), u"2");
    EXPECT_EQ(result->pathText.split('\n').size(), 2);
    const QStringList events = setup.tomedo->events();
    const qsizetype first = events.indexOf("import nuv2pvs.001");
    const qsizetype opened = events.indexOf("kartei opened 4711");
    const qsizetype second = events.indexOf("import nuv2pvs.002");
    const qsizetype booked = events.indexOf("book 4711 kv 03230");
    // indexOf() gives -1 for a missing event. With the first one known to be there, each step of
    // the strictly rising chain below also proves that its later event exists.
    ASSERT_GE(first, 0) << events.join(" | ").toStdString();
    EXPECT_LT(first, opened);
    EXPECT_LT(opened, second);
    // The booking comes after the second file too, not right after the record has opened.
    EXPECT_LT(second, booked);
    EXPECT_EQ(setup.tomedo->booked("4711", "kv"), (QStringList{"03230", "J06.9G"}));
    EXPECT_TRUE(logs.contains("[tomedo native] no Kartei open, files first"));
    // The first try waits briefly for an open record, so the files are not held up. After the
    // files have gone out the wait is 10 s, to give the import time to open it.
    EXPECT_TRUE(logs.contains("record wait 500 ms"));
    EXPECT_TRUE(logs.contains("record wait 10000 ms"));
    // The log must not contain the patient's name.
    for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("Muster")) << line.toStdString();
}

// Files that fail after the booking: the doctor learns what tomedo holds, and the resend from the
// same page writes the files without typing those codes a second time.
TEST(TomedoCommandBarTest, AResendAfterFailedFilesBooksEachCodeOnce)
{
    struct Case {
        const char* name;
        const char* resendTo;
        const char* fees;
        QStringList held4711;
        QStringList held815;
        const char* count;
    };
    // What was booked is remembered per patient. With a code added, 03220 alone is typed on the
    // resend, yet the count is 3, as it covers the codes already held. For 815 nothing is known,
    // so both codes are typed there and 4711 stays as it was.
    const Case cases[] = {
        {"the same record again", "4711", R"([{"code":"03230"}])", {"03230", "J06.9G"}, {}, "2"},
        {"a code added", "4711", R"([{"code":"03230"},{"code":"03220"}])", {"03230", "J06.9G", "03220"}, {}, "3"},
        {"another patient", "815", R"([{"code":"03230"}])", {"03230", "J06.9G"}, {"03230", "J06.9G"}, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString folder = root.filePath("export");
        ASSERT_TRUE(QDir().mkpath(folder));
        BookingRig setup(practice());
        DocumentationExportService::Options options;
        options.tomedo = std::make_shared<TomedoNativeBridge>(&setup.bridge.appMessenger());
        options.today = [] { return QDate(2026, 3, 5); };
        // The same service object makes both sends, since the second has to know what the first
        // one booked.
        DocumentationExportService service(std::move(options));

        // Fails at once without calling the hook it is given, so no file exists when the export
        // has to report.
        const DocumentationExportService::TomedoFileWriter failing =
            [](AfterFirstFileHook) -> QCoro::Task<std::expected<QStringList, AppError>> {
            co_return std::unexpected(AppError::exception(QStringLiteral("No space left on device")));
        };
        const QList<TomedoCodeBatch> first{{TomedoScheinTab::kv, {"03230"}, {"J06.9G"}}};
        const auto failed = test::await(service.exportToTomedoNative(first, "4711", {}, failing));
        // The outcome is a value with success false, not an error: the codes are in tomedo by
        // then, and the message has to name them.
        ASSERT_TRUE(failed.has_value());
        EXPECT_FALSE(failed->success) << "no file went out";
        EXPECT_EQ(failed->messageKey, u"export.tomedo.filesNotWritten");
        EXPECT_EQ(failed->messageArgs.value("codes"), u"03230, J06.9G");
        EXPECT_EQ(setup.tomedo->booked("4711", "kv"), (QStringList{"03230", "J06.9G"}));

        const FileTransferConfiguration configuration = tomedoExchange(root);
        PatientFormData form;
        form.history = "Husten seit drei Tagen";
        form.ebmleistung = QString::fromLatin1(c.fees);
        form.icd = R"([{"code":"J06.9"}])";
        const auto resent = test::await(service.writeExportFile(form, configuration, "01.02.1980", "Anna", "GKV", "Muster",
                                                                QString::fromLatin1(c.resendTo)));
        ASSERT_TRUE(resent.has_value()) << resent.error().message.toStdString();
        EXPECT_TRUE(resent->success);
        EXPECT_EQ(resent->messageKey, u"export.tomedo.codesBooked");
        EXPECT_EQ(resent->messageArgs.value("count"), QString::fromLatin1(c.count));
        // Empty parts are skipped so that an empty path text gives an empty list. A plain split
        // would give one empty entry and pass the check below.
        const QStringList paths = resent->pathText.split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(paths.isEmpty()) << "the files are still written";
        for (const QString& path : paths) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        // The order counts as well: in the second row 03220 stands last, because it was typed on
        // the resend. A code typed twice would show up here as a second entry.
        EXPECT_EQ(setup.tomedo->booked("4711", "kv"), c.held4711);
        EXPECT_EQ(setup.tomedo->booked("815", "kv"), c.held815);
        EXPECT_TRUE(setup.tomedo->booked("4711", "privat").isEmpty());
    }
}

}  // namespace
}  // namespace nuvra::host
