/*
 * Drives the dictation service from hotkey press to paste, with fakes for the recorder, the
 * backend, the hotkeys and the paste host. A press starts the recorder while the token is still
 * being fetched; early audio waits in a pre-roll, which goes out ahead of live audio once the
 * socket is open. A release or second toggle stops the capture, and the answer goes to the
 * clipboard and then to the paste. The fixture's options read its members when called, so tests
 * steer a running service by changing them. Sessions run asynchronously, so tests wait for a phase
 * before checking results.
 */
#include "dictation/speech_to_cursor_service.h"

#include "fakes/fake_backend.h"
#include "fakes/fake_speech_to_cursor.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "dictation/memory_hotkeys.h"
#include "recording/fake_recorder_host.h"
#include "support/test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Holds the token back until the test opens it, so that audio reaches the pre-roll first.
// The fixture's end wakes whoever still waits.
struct Gate {
    bool isOpen = true;
    Wakeup wakeup;
    void open()
    {
        // The flag is set before the wake-up: whoever asks for the token later finds the gate open
        // and does not wait.
        isOpen = true;
        wakeup.wakeAll();
    }
};

// The host's paste side: a focus window, a scripted paste answer, permission and prompt calls.
class PasteHost {
public:
    explicit PasteHost(channels::ChannelBridge& bridge)
    {
        channels::MethodChannel(&bridge.hostMessenger(), "nuvra/speech_to_cursor")
            .setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodResultSink result) {
                calls << call.method;
                if (call.method == u"focusedWindow") {
                    // An arbitrary window id. It should come back as focusWindow in the paste
                    // call, which shows that the service remembered the window it asked for.
                    result.success(channels::EncodableValue(qint64(77)));
                } else if (call.method == u"pasteAtCursor") {
                    const channels::EncodableValue* window = call.arguments.find(u"focusWindow");
                    // -1 marks a paste call that carried no focusWindow, so it cannot be mistaken
                    // for the 77 handed out above.
                    pasteWindows << (window != nullptr ? window->toInt64() : -1);
                    // With answerPaste off the result is kept unanswered, and only the service's
                    // own host call limit ends the wait.
                    if (answerPaste)
                        result.success(channels::EncodableValue(pasteSucceeds));
                    else
                        held.push_back(result);  // never answered in time
                } else if (call.method == u"hasAccessibilityPermission" ||
                           call.method == u"requestAccessibilityPermission") {
                    result.success(channels::EncodableValue(permitted));
                } else {
                    result.success(channels::EncodableValue(true));
                }
            });
    }
    // Answers the held calls while the bridge still exists; in the fixture the bridge is declared
    // earlier and so destroyed later.
    ~PasteHost()
    {
        for (auto& sink : held)
            sink.success(channels::EncodableValue(false));
    }
    int count(const QString& method) const { return int(calls.count(method)); }

    QStringList calls;
    QList<qint64> pasteWindows;
    bool pasteSucceeds = true;
    bool answerPaste = true;
    bool permitted = true;
    std::vector<channels::MethodResultSink> held;
};

// Plain coroutines: a capturing lambda coroutine would keep a reference to its closure.
QCoro::Task<std::optional<QString>> tokenAfter(Gate* gate, const std::optional<QString>* token)
{
    // Checked once, not in a loop: a waiter goes on after the first wake-up without looking at the
    // flag again.
    if (!gate->isOpen)
        co_await gate->wakeup.next();
    // Reads through the pointer only after the wait, so a token changed or cleared while the gate
    // was closed is the one returned.
    co_return *token;
}

// Wraps a ready value in a task, as the clipboard option has to return one. The parameter is taken
// by value and so lives in the coroutine's own frame.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

QCoro::Task<std::optional<bool>> portalResult(std::optional<bool> value)
{
    co_return value;
}

QByteArray pcm(char fill, int size)
{
    return QByteArray(size, fill);
}

class SpeechToCursorIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        SpeechToCursorOptions options;
        options.messenger = &bridge.appMessenger();
        options.preferences = &preferences;
        options.hotkeys = &hotkeys;
        // This lambda and those below capture the fixture, not the values, so a test can change
        // the token, patient, clock or clipboard result after SetUp.
        options.token = [this] { return tokenAfter(&gate, &token); };
        options.webSocketBaseUrl = [this] { return backend.wsBase().toString(); };
        options.patientId = [this] { return patientId; };
        options.nowMs = [this] { return clock; };
        options.breadcrumb = [this](const QString& event, std::optional<int>, const QString&) { breadcrumbs << event; };
        options.writeClipboard = [this](QString text) {
            clipboard << text;
            return answer(clipboardWorks);
        };
        options.audio.diagnosticsFile = [this] { return std::optional<QString>(dir.filePath("diag.log")); };
        // With gain off, the bytes pushed into the recorder can be compared one for one with those
        // the backend receives.
        options.audio.autoGain = [] { return false; };
        // Long enough that an end state such as error is still showing when a test reads it after
        // the session.
        options.overlay = RecordingOverlay::Options{10s, 10s};
        // Short limits keep the tests quick: a silent backend costs 300 ms and a hanging host call
        // 200 ms.
        options.stopTail = 20ms;
        options.processingTimeout = 300ms;
        options.hostCallLimit = 200ms;
        service = std::make_unique<SpeechToCursorService>(options);
        service->initialize();
        stc.setExpectedToken(QStringLiteral("tok-1"));
    }
    void TearDown() override
    {
        // Dispose comes first, then up to two seconds for the audio helpers to finish, and only
        // then is the service destroyed. The fakes they talk to are still alive during all of
        // this.
        service->dispose();
        test::waitUntil([&] { return service->liveAudioHelpers() == 0; }, 2s);
        service.reset();
    }

    // Waits for the phase and not for isRecording(), which is already true while the start is
    // still waiting for its token.
    bool capturing() { return waitUntil([&] { return service->phase() == SpeechToCursorPhase::recording; }); }
    // The helpers can outlast the session itself, so both conditions are needed before recorder
    // counts or a next session mean anything.
    bool idle() { return waitUntil([&] { return service->isIdle() && service->liveAudioHelpers() == 0; }); }

    // The order of the members matters. The bridge precedes the hosts that use its messenger, the
    // backend precedes its script, and the service comes last so that it is destroyed first.
    QTemporaryDir dir;
    LogCapture logs;
    channels::ChannelBridge bridge;
    test::FakeRecorderHost recorder{bridge.hostMessenger()};
    PasteHost pasteHost{bridge};
    fakes::FakeBackend backend;
    fakes::FakeSpeechToCursor stc{backend};
    InMemoryPreferences preferences;
    MemoryHotkeys hotkeys;
    Gate gate;
    std::optional<QString> token = QStringLiteral("tok-1");
    QString patientId;
    // Moves only when a test adds to it, which makes the debounce limits exact to the millisecond.
    qint64 clock = 1'000'000;
    bool clipboardWorks = true;
    QStringList clipboard;
    QStringList breadcrumbs;
    std::unique_ptr<SpeechToCursorService> service;
};

TEST_F(SpeechToCursorIntegrationTest, HoldToTalkSendsPreRollFirstStopsOnceAndPastesTheAnswer)
{
    // A space, a slash and an umlaut test the escaping. Left as it is, the slash would split the
    // id into two path segments; it has to travel as %2F, and ä as its two UTF-8 bytes %C3%A4.
    patientId = QStringLiteral("p 1/ä");
    gate.isOpen = false;
    hotkeys.press(true);
    ASSERT_TRUE(waitUntil([&] { return recorder.isRecording(recorder.streamingId()); }));
    const QByteArray a = pcm('a', 3200), b = pcm('b', 1600), c = pcm('c', 640);
    ASSERT_TRUE(recorder.push(a));
    ASSERT_TRUE(recorder.push(b));
    // Gives the two chunks time to reach the service while the token is still held back, so that
    // they land in the pre-roll.
    test::spinFor(20ms);
    gate.open();
    ASSERT_TRUE(capturing());
    ASSERT_TRUE(recorder.push(c));
    // 3200 + 1600 + 640 = 5440 bytes. Waiting for the full sum before the release puts the stop
    // message directly after the third chunk.
    ASSERT_TRUE(waitUntil([&] { return stc.connectionCount() == 1 && stc.connection(0).audio().size() == 5440; }));
    hotkeys.press(false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return pasteHost.count("pasteAtCursor") == 1; }));

    const fakes::SpeechToCursorConnection connection = stc.connection(0);
    EXPECT_EQ(connection.path, QStringLiteral("/speech-to-cursor/p 1/ä"));
    EXPECT_EQ(connection.target, QByteArrayLiteral("/speech-to-cursor/p%201%2F%C3%A4"));
    EXPECT_EQ(connection.header("Authorization"), QByteArrayLiteral("Bearer tok-1"));
    // Two opening texts, three audio chunks and the stop make six frames. The assertion ends the
    // test before the indexing below could run past the list.
    ASSERT_GE(connection.frames.size(), 6);
    EXPECT_EQ(connection.frames[0].data, QByteArrayLiteral(R"({"type":"init","field_name":"speech_to_cursor","current_text":""})"));
    // The recorder's format is assumed, not measured, off Windows; the helper reports it as known.
    EXPECT_EQ(QString::fromUtf8(connection.frames[1].data),
              QStringLiteral(R"({"type":"audio_config","sample_rate":16000,"channels":1,"encoding":"pcm16","bits_per_sample":16,"bit_rate":128000,"measured":true})"));
    EXPECT_EQ(connection.frames[2], (fakes::WebSocketFrame{true, a}));
    EXPECT_EQ(connection.frames[3], (fakes::WebSocketFrame{true, b}));
    EXPECT_EQ(connection.frames[4], (fakes::WebSocketFrame{true, c}));
    EXPECT_EQ(connection.frames[5], (fakes::WebSocketFrame{false, QByteArrayLiteral(R"({"type":"recording_stopped"})")}));
    EXPECT_EQ(connection.framesAfterStop(), 0);

    const QString sentence = QStringLiteral("Der Patient klagt über Kopfschmerzen seit drei Tagen.");
    EXPECT_EQ(clipboard, QStringList{sentence});
    EXPECT_EQ(pasteHost.pasteWindows, QList<qint64>{77});
    EXPECT_EQ(service->overlay().state(), RecordingOverlayState::hidden);
    EXPECT_TRUE(recorder.created().isEmpty());
    // Neither the dictated text nor the token may show up in the log, so each captured line is
    // searched for both.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Kopfschmerzen"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("tok-1"))) << line.toStdString();
    }
}

// Ten seconds at 16000 samples of two bytes, one channel, are 320000 bytes. After 300000, a chunk
// of 30000 would make 330000 and is skipped whole, 20000 reaches the limit exactly, and 2 more
// would pass it. A skipped chunk does not close the pre-roll for smaller ones after it.
TEST_F(SpeechToCursorIntegrationTest, ThePreRollKeepsAtMostTenSecondsAndSkipsOnlyWhatDoesNotFit)
{
    gate.isOpen = false;
    hotkeys.press(true);
    ASSERT_TRUE(waitUntil([&] { return recorder.isRecording(recorder.streamingId()); }));
    ASSERT_TRUE(recorder.push(pcm('a', 300000)));
    ASSERT_TRUE(recorder.push(pcm('b', 30000)));   // would pass 320000: dropped
    ASSERT_TRUE(recorder.push(pcm('c', 20000)));   // fits exactly
    ASSERT_TRUE(recorder.push(pcm('d', 2)));       // dropped
    test::spinFor(20ms);
    gate.open();
    ASSERT_TRUE(capturing());
    ASSERT_TRUE(waitUntil([&] { return stc.connectionCount() == 1 && stc.connection(0).audio().size() == 320000; }));
    EXPECT_EQ(stc.connection(0).audio(), pcm('a', 300000) + pcm('c', 20000));
    hotkeys.press(false);
    ASSERT_TRUE(idle());
}

TEST_F(SpeechToCursorIntegrationTest, ToggleDebounceAtTheInjectedClock)
{
    service->setTriggerMode(SpeechToCursorTriggerMode::pressToToggle);
    EXPECT_EQ(preferences.getString("stc_trigger_mode"), QStringLiteral("press_to_toggle"));
    hotkeys.press(true);
    // In toggle mode the release has no effect; the capture goes on until another accepted press.
    hotkeys.press(false);
    ASSERT_TRUE(capturing());
    // The first press was at 1000000, so this one at 1002999 is 2999 ms later and ignored. It does
    // not restart the interval either: one more millisecond is enough for the next press to count.
    clock += 2999;
    hotkeys.press(true);
    hotkeys.press(false);
    EXPECT_EQ(breadcrumbs.count("toggle_debounced"), 1);
    EXPECT_TRUE(service->isRecording());
    clock += 1;  // 3000 ms after the accepted press
    hotkeys.press(true);
    hotkeys.press(false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(stc.connection(0).framesAfterStop(), 0);
    ASSERT_TRUE(waitUntil([&] { return clipboard.size() == 1; }));
}

TEST_F(SpeechToCursorIntegrationTest, RepeatsChangeNothingAndAPressWhileAwaitingTheResultIsDropped)
{
    // With no answer scripted, only the 300 ms processing timeout can end this session, which
    // leaves time to press again while it waits.
    stc.script().onStop.reset();  // the backend stays silent
    hotkeys.press(true);
    ASSERT_TRUE(capturing());
    hotkeys.press(true);  // auto-repeat: a second down without an up
    hotkeys.press(true);
    EXPECT_EQ(recorder.methods().count("startStream"), 1);
    hotkeys.press(false);
    ASSERT_TRUE(waitUntil([&] { return service->isAwaitingResult(); }));
    // Without the drop this would start a session that the first result's cleanup ends.
    hotkeys.press(true);
    EXPECT_EQ(breadcrumbs.count("startRequested_dropped"), 1);
    EXPECT_FALSE(service->isRecording());
    hotkeys.press(false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(breadcrumbs.count("processingTimeout"), 1);
    EXPECT_EQ(service->overlay().state(), RecordingOverlayState::error);
    EXPECT_TRUE(clipboard.isEmpty());
    // A single connection confirms that neither the repeats nor the dropped press opened another
    // session.
    EXPECT_EQ(stc.connectionCount(), 1);
}

TEST_F(SpeechToCursorIntegrationTest, AToggleDuringASlowStartStopsOnceCapturing)
{
    service->setTriggerMode(SpeechToCursorTriggerMode::pressToToggle);
    gate.isOpen = false;
    hotkeys.press(true);
    hotkeys.press(false);
    ASSERT_TRUE(waitUntil([&] { return recorder.isRecording(recorder.streamingId()); }));
    // 3500 ms is past the 3000 ms debounce, so the second press counts as a real stop request even
    // though the capture has not begun.
    clock += 3500;
    hotkeys.press(true);
    hotkeys.press(false);
    EXPECT_TRUE(service->isRecording());  // not stopped before the socket exists
    gate.open();
    ASSERT_TRUE(idle());
    ASSERT_EQ(stc.connectionCount(), 1);
    const QList<QByteArray> texts = stc.connection(0).texts();
    // The init, the audio_config and the stop: the stop request was kept until the socket was open
    // and then sent once.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts.last(), QByteArrayLiteral(R"({"type":"recording_stopped"})"));
    ASSERT_TRUE(waitUntil([&] { return clipboard.size() == 1; }));
}

TEST_F(SpeechToCursorIntegrationTest, AReleaseDuringTheStartAbandonsItAndTheNextPressStartsClean)
{
    gate.isOpen = false;
    hotkeys.press(true);
    ASSERT_TRUE(waitUntil([&] { return recorder.isRecording(recorder.streamingId()); }));
    hotkeys.press(false);
    EXPECT_EQ(breadcrumbs.count("releasedDuringStart"), 1);
    gate.open();
    ASSERT_TRUE(idle());
    EXPECT_EQ(breadcrumbs.count("abortInFlightStart"), 1);
    EXPECT_EQ(service->overlay().state(), RecordingOverlayState::hidden);
    // The release came before the token, so the start ends without ever opening a socket, even
    // though the token arrives afterwards.
    EXPECT_EQ(stc.connectionCount(), 0);

    hotkeys.press(true);
    ASSERT_TRUE(capturing());
    hotkeys.press(false);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(waitUntil([&] { return clipboard.size() == 1; }));
}

TEST_F(SpeechToCursorIntegrationTest, EachAnswerEndsTheSessionAsItShould)
{
    struct Case {
        const char* what;
        std::optional<QByteArray> answer;
        bool binary;
        RecordingOverlayState overlay;
        bool pasted;
    };
    // The overlay and the paste are judged separately. An empty text is a success with nothing to
    // paste, a snippet that is not an object still pastes but shows no snippet state, and a valid
    // answer in a binary frame counts as an error.
    const Case cases[] = {
        {"snippet", R"({"status":"success","text":"Tonsillitis.","snippet":{"name":"HNO","markup":"x"}})", false,
         RecordingOverlayState::snippetInserted, true},
        {"snippet not an object", R"({"status":"success","text":"Tonsillitis.","snippet":"HNO"})", false,
         RecordingOverlayState::hidden, true},
        {"type instead of status", R"({"type":"success","text":"Otitis."})", false, RecordingOverlayState::hidden, true},
        {"empty text", R"({"status":"success","text":""})", false, RecordingOverlayState::hidden, false},
        {"no audio", R"({"status":"error","error":"no_audio"})", false, RecordingOverlayState::noSignal, false},
        {"error", R"({"status":"error","message":"boom"})", false, RecordingOverlayState::error, false},
        {"binary frame", R"({"status":"success","text":"x"})", true, RecordingOverlayState::error, false},
        {"array", R"([1,2])", false, RecordingOverlayState::error, false},
        {"text not text", R"({"status":"success","text":5})", false, RecordingOverlayState::error, false},
        {"unknown kind", R"({"status":"later"})", false, RecordingOverlayState::error, false},
        {"silence", std::nullopt, false, RecordingOverlayState::error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard.clear();
        stc.script().onStop = c.answer;
        stc.script().answerBinary = c.binary;
        clock += 10000;
        hotkeys.press(true);
        ASSERT_TRUE(capturing());
        hotkeys.press(false);
        ASSERT_TRUE(idle());
        EXPECT_EQ(service->overlay().state(), c.overlay);
        // The clipboard may be written slightly after the service turns idle. The short wait gives
        // a late write its chance before the cases that expect none are checked.
        test::spinFor(10ms);
        EXPECT_EQ(!clipboard.isEmpty(), c.pasted);
        // The old socket has to be gone before the next round changes the script, or connections
        // of two cases could overlap.
        ASSERT_TRUE(waitUntil([&] { return stc.openConnectionCount() == 0; }));
    }
    // The text dates from the no_audio case; the error cases after it changed the state but left
    // the message.
    EXPECT_EQ(service->overlay().message(), QStringLiteral("Kein Mikrofonsignal: Systemstandard"));
}

TEST_F(SpeechToCursorIntegrationTest, FailuresBeforeAndDuringTheCaptureReleaseEverything)
{
    // Refused upgrade, a wrong token (closed 1008 at once), a close mid-capture, no token, no microphone.
    stc.script().refuseUpgrade = true;
    hotkeys.press(true);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(logs.contains("[SpeechToCursor] WebSocket connection failed: "));
    EXPECT_EQ(service->overlay().state(), RecordingOverlayState::error);
    // The session is already over, but the key still counts as held. Without this release the next
    // press would look like an auto-repeat and start nothing.
    hotkeys.press(false);

    stc.script().refuseUpgrade = false;
    stc.script().closeAfterAudioBytes = 1000;
    hotkeys.press(true);
    ASSERT_TRUE(capturing());
    // 2000 bytes pass the scripted limit of 1000, so the backend closes the socket in the middle
    // of the capture.
    recorder.push(pcm('x', 2000));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(logs.contains("[SpeechToCursor] WebSocket closed unexpectedly"));
    EXPECT_EQ(service->overlay().state(), RecordingOverlayState::error);
    hotkeys.press(false);
    stc.script().closeAfterAudioBytes = 0;

    token.reset();
    hotkeys.press(true);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(logs.contains("[SpeechToCursor] No auth token available"));
    hotkeys.press(false);
    token = QStringLiteral("tok-1");

    // Token and backend work again here, so the recorder's refusal is the only cause left for this
    // failure.
    recorder.startFailures.append({QStringLiteral("no permission"), QString()});
    hotkeys.press(true);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(logs.contains("[SpeechToCursor] Error starting recording: "));
    hotkeys.press(false);
    // Checked once for the whole series: no failure wrote to the clipboard or left a recorder
    // behind.
    EXPECT_TRUE(clipboard.isEmpty());
    EXPECT_TRUE(recorder.created().isEmpty());
}

TEST_F(SpeechToCursorIntegrationTest, TenSessionsLeaveNoRecorderOnTheHost)
{
    // The clock stands still through all ten rounds, so holding to talk is not subject to the
    // toggle's debounce.
    for (int i = 0; i < 10; ++i) {
        hotkeys.press(true);
        ASSERT_TRUE(capturing());
        hotkeys.press(false);
        ASSERT_TRUE(idle());
    }
    // Equal counts of create and dispose mean one recorder per session, each given back.
    EXPECT_EQ(recorder.methods().count("create"), 10);
    EXPECT_EQ(recorder.methods().count("dispose"), 10);
    EXPECT_TRUE(recorder.created().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return clipboard.size() == 10; }));
}

TEST_F(SpeechToCursorIntegrationTest, ThePasteTriesTheAppThenTheHostAndPromptsOnce)
{
    bool inAppTakes = true;
    int inAppCalls = 0;
    service->setInAppPasteHandler([&] {
        ++inAppCalls;
        return inAppTakes;
    });
    // The app's own handler accepts the text, so the host is not asked to paste at all.
    EXPECT_TRUE(test::await(service->pasteViaClipboard(QStringLiteral("a"))));
    EXPECT_EQ(pasteHost.count("pasteAtCursor"), 0);

    inAppTakes = false;
    pasteHost.pasteSucceeds = false;
    pasteHost.permitted = false;
    EXPECT_FALSE(test::await(service->pasteViaClipboard(QStringLiteral("b"))));
    EXPECT_FALSE(test::await(service->pasteViaClipboard(QStringLiteral("c"))));
    // Both failed pastes check the permission, but the user is prompted only for the first.
    EXPECT_EQ(pasteHost.count("hasAccessibilityPermission"), 2);
    EXPECT_EQ(pasteHost.count("requestAccessibilityPermission"), 1);
    EXPECT_EQ(breadcrumbs.count("paste_failed"), 2);
    EXPECT_EQ(service->overlay().state(), RecordingOverlayState::error);

    pasteHost.answerPaste = false;  // the host hangs: the limit counts it as failed
    EXPECT_FALSE(test::await(service->pasteViaClipboard(QStringLiteral("d"))));
    EXPECT_TRUE(
        logs.contains("[SpeechToCursor] " + runningPlatformName() + " pasteAtCursor failed: timed out"));

    // A failed clipboard write ends the paste before either target is tried. That is why the
    // host's count stays the same and the app's handler has run four times, for a to d, and not
    // for e.
    clipboardWorks = false;
    const int before = pasteHost.count("pasteAtCursor");
    EXPECT_FALSE(test::await(service->pasteViaClipboard(QStringLiteral("e"))));
    EXPECT_EQ(pasteHost.count("pasteAtCursor"), before);
    EXPECT_EQ(inAppCalls, 4);
}

TEST(SpeechToCursorPortalPasteTest, TheDesktopsPermissionComesBeforeTheHostAndAFailureStaysOnTheClipboard)
{
    channels::ChannelBridge bridge;
    PasteHost host(bridge);
    std::optional<bool> portalAnswer;
    int portalCalls = 0;
    SpeechToCursorOptions options;
    options.messenger = &bridge.appMessenger();
    options.writeClipboard = [](QString) { return answer(true); };
    // Not a coroutine itself: it counts the call and passes the current answer by value, so the
    // task holds no reference to the closure.
    options.portalPaste = [&]() -> QCoro::Task<std::optional<bool>> {
        ++portalCalls;
        return portalResult(portalAnswer);
    };
    options.hostCallLimit = 200ms;
    // Pasting needs no initialize(), so this service runs without hotkeys, preferences or a
    // backend.
    SpeechToCursorService service(options);
    struct Case {
        std::optional<bool> portal;
        bool pasted;
        int hostPastes;
    };
    // true means the portal has pasted and the host is left alone. false is a refusal and final,
    // also without the host. Only no value at all lets the host try, hence its single paste.
    const Case cases[] = {{true, true, 0}, {false, false, 0}, {std::nullopt, true, 1}};
    for (const Case& c : cases) {
        host.calls.clear();
        portalAnswer = c.portal;
        EXPECT_EQ(test::await(service.pasteViaClipboard(QStringLiteral("Befund"))), c.pasted);
        EXPECT_EQ(host.count("pasteAtCursor"), c.hostPastes);
    }
    EXPECT_EQ(portalCalls, 3);
}

TEST_F(SpeechToCursorIntegrationTest, ARefusedHotkeyIsPassedOnAndTheOldOneKept)
{
    ASSERT_EQ(hotkeys.registered.size(), 1u);
    HotkeyDefinition taken = HotkeyDefinition::defaultDictation();
    taken.key = *physicalKeyForUsage(0x70009);
    // Has to equal the combination the service builds from the definition above, modifiers
    // included; otherwise the registry would not find it in the taken set and the update would
    // succeed.
    GlobalHotkeyCombination combination{taken.key.xKeycode(), true, true, false, false};
    hotkeys.takenElsewhere.insert(combination);
    const auto refused = service->updateHotkey(taken);
    EXPECT_FALSE(refused);
    EXPECT_EQ(service->hotkey(), HotkeyDefinition::defaultDictation());
    EXPECT_FALSE(preferences.contains("stc_hotkey_physical_key"));
    // Still one registration, and with the old key code: a refused update must not cost the user
    // the working hotkey or write to the preferences.
    ASSERT_EQ(hotkeys.registered.size(), 1u);
    EXPECT_EQ(hotkeys.registered.begin()->second.keycode, HotkeyDefinition::defaultDictation().key.xKeycode());

    HotkeyDefinition free = taken;
    free.key = *physicalKeyForUsage(0x7000A);
    EXPECT_TRUE(service->updateHotkey(free));
    EXPECT_EQ(preferences.getInt("stc_hotkey_physical_key"), qint64(0x7000A));

    // Without any facility (Wayland) the key is stored as it is.
    hotkeys.available = false;
    // The combination is still in the taken set, yet the update succeeds, because without a hotkey
    // facility nothing can refuse it.
    EXPECT_TRUE(service->updateHotkey(taken));
    EXPECT_EQ(preferences.getInt("stc_hotkey_physical_key"), qint64(0x70009));
}

#ifdef Q_OS_LINUX
TEST_F(SpeechToCursorIntegrationTest, OnLinuxTheLogNamesLinuxAndTheKeysAsTheKeyboardLabelsThem)
{
    // These lines were written during SetUp; they are found because the log capture is a fixture
    // member created before the service.
    EXPECT_TRUE(logs.contains("[SpeechToCursor] Linux hotkey registered"))
        << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(logs.contains("[SpeechToCursor] Initialized with hotkey: Ctrl+Alt+D"));
    HotkeyDefinition next = HotkeyDefinition::defaultCustom();
    // Adding Shift to the custom default gives a label with three modifiers, which also fixes
    // their order in the text.
    next.shift = true;
    ASSERT_TRUE(service->updateHotkey(next));
    EXPECT_TRUE(logs.contains("[SpeechToCursor] Hotkey updated to: Alt+Shift+Super+R"));
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("macOS")) || line.contains(QStringLiteral("⌥")))
            << line.toStdString();
    }
}
#endif

}  // namespace
}  // namespace nuvra
