/*
 * Checks the recording overlay from both ends: the state it keeps and the calls it sends to the
 * host. A channel bridge joins the overlay's app messenger to a recording host, which turns calls
 * into text lines and answers with success or an error. Calls arrive later than the state changes,
 * so checks on them first run the event loop with waitUntil, while the overlay's own state can be
 * read at once. Auto-hide times are ten seconds where hiding would disturb a test and milliseconds
 * where the hiding itself is tested.
 */
#include "dictation/recording_overlay.h"
#include "dictation/hotkey_definition.h"

#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using channels::EncodableValue;
using test::waitUntil;

// The host end of the channel, recording each call in order.
class RecordedHost {
public:
    // The handler keeps a pointer to this object, so the host must stay in place as long as calls
    // can arrive.
    explicit RecordedHost(channels::ChannelBridge& bridge, bool answer = true)
    {
        channels::MethodChannel(&bridge.hostMessenger(), "nuvra/speech_to_cursor")
            .setMethodCallHandler([this, answer](const channels::MethodCall& call, channels::MethodResultSink result) {
                QString line = call.method;
                if (call.arguments.isMap()) {
                    // Arguments are added in the order the map yields them, so the expected lines
                    // also fix that state comes before message.
                    for (const auto& [key, value] : call.arguments.asMap())
                        line += u' ' + key.toString() + u'=' + value.toString();
                }
                calls << line;
                if (answer)
                    result.success(EncodableValue(true));
                else
                    result.error(QStringLiteral("boom"));
            });
    }
    QStringList calls;
};

RecordingOverlay::Options shortTimes()
{
    return RecordingOverlay::Options{60ms, 150ms};
}

TEST(RecordingOverlayTest, StatesTravelInOrderWithTheMessageOnlyForNoSignal)
{
    channels::ChannelBridge bridge;
    RecordedHost host(bridge);
    // Ten seconds keep the auto-hide out of the test, where a timed hideOverlay would break the
    // exact list below.
    RecordingOverlay overlay(&bridge.appMessenger(), RecordingOverlay::Options{10s, 10s});
    overlay.showConnecting();
    overlay.showRecording();
    overlay.showRecordingSilent();
    overlay.showNoSignal(QStringLiteral("USB Mikrofon"));
    overlay.showRecording();
    // An empty device name still gives a message, with nothing after the colon and space.
    overlay.showNoSignal(QString());
    overlay.showProcessing();
    overlay.showSnippetInserted();
    overlay.hide();
    overlay.hide();
    // Eight shows and two hides make ten: the second hide is sent as well, although the overlay is
    // already hidden.
    ASSERT_TRUE(waitUntil([&] { return host.calls.size() == 10; }));
    EXPECT_EQ(host.calls, (QStringList{
                              "showOverlay state=connecting",
                              "showOverlay state=recording",
                              "showOverlay state=recordingSilent",
                              "showOverlay state=noSignal message=Kein Mikrofonsignal: USB Mikrofon",
                              "showOverlay state=recording",
                              "showOverlay state=noSignal message=Kein Mikrofonsignal: ",
                              "showOverlay state=processing",
                              "showOverlay state=snippetInserted",
                              "hideOverlay",
                              "hideOverlay",
                          }));
    EXPECT_EQ(overlay.state(), RecordingOverlayState::hidden);
    // Hiding keeps the message.
    EXPECT_EQ(overlay.message(), QStringLiteral("Kein Mikrofonsignal: "));
}

TEST(RecordingOverlayTest, OnlyTheLastEndStatesTimerHides)
{
    channels::ChannelBridge bridge;
    RecordedHost host(bridge);
    RecordingOverlay overlay(&bridge.appMessenger(), shortTimes());
    overlay.showError();
    // 40 ms stays below both configured waits, so the first error is still showing when the second
    // one arrives.
    test::spinFor(40ms);
    overlay.showError();  // restarts the wait
    test::spinFor(40ms);
    EXPECT_EQ(overlay.state(), RecordingOverlayState::error);
    ASSERT_TRUE(waitUntil([&] { return overlay.state() == RecordingOverlayState::hidden; }));
    EXPECT_EQ(host.calls.count(QStringLiteral("hideOverlay")), 1);

    // A following state cancels the pending hide.
    overlay.showSnippetInserted();
    overlay.showRecording();
    // 120 ms is twice the 60 ms wait, and the recording state has to outlast it.
    test::spinFor(120ms);
    EXPECT_EQ(overlay.state(), RecordingOverlayState::recording);
    EXPECT_FALSE(overlay.autoHidePending());
    overlay.showNoSignal(QStringLiteral("Mic"));
    EXPECT_TRUE(overlay.autoHidePending());
    // Disposing with a hide still pending drops the timer and hides at once.
    overlay.dispose();
    EXPECT_FALSE(overlay.autoHidePending());
    EXPECT_EQ(overlay.state(), RecordingOverlayState::hidden);
}

TEST(RecordingOverlayTest, ServerErrorsChooseNoSignalOnlyForNoAudio)
{
    struct Case {
        QJsonObject message;
        RecordingOverlayState state;
    };
    // Only the string no_audio under the key error selects noSignal. The same text under message,
    // a number, or an empty object falls back to the general error.
    const Case cases[] = {
        {QJsonObject{{"error", "no_audio"}}, RecordingOverlayState::noSignal},
        {QJsonObject{{"error", "transcription_failed"}}, RecordingOverlayState::error},
        {QJsonObject{{"message", "no_audio"}}, RecordingOverlayState::error},
        {QJsonObject{{"error", 5}}, RecordingOverlayState::error},
        {QJsonObject{}, RecordingOverlayState::error},
    };
    // Without a messenger there is no host to call, and the overlay still keeps its state and
    // message.
    RecordingOverlay overlay(nullptr, RecordingOverlay::Options{10s, 10s});
    for (const Case& c : cases) {
        overlay.showServerError(c.message, QStringLiteral("Headset"));
        EXPECT_EQ(overlay.state(), c.state);
    }
    // The loop ends on an error case, so noSignal is entered once more before its message is read.
    overlay.showServerError(QJsonObject{{"error", "no_audio"}}, QStringLiteral("Headset"));
    EXPECT_EQ(overlay.message(), QStringLiteral("Kein Mikrofonsignal: Headset"));
}

TEST(RecordingOverlayTest, HostFailuresAreLoggedAndTheStateIsKept)
{
    // Declared outside the block so that it gathers the lines of both halves. Their reasons
    // differ, boom and not implemented, so the first half cannot satisfy the second half's wait.
    LogCapture logs;
    {
        channels::ChannelBridge bridge;
        RecordedHost host(bridge, false);
        RecordingOverlay overlay(&bridge.appMessenger(), RecordingOverlay::Options{10s, 10s});
        overlay.showRecording();
        overlay.hide();
        ASSERT_TRUE(waitUntil([&] {
            return logs.contains(QStringLiteral("[RecordingOverlay] ") + runningPlatformName() +
                                 QStringLiteral(" hide failed: boom"));
        }));
        // The show went out before the hide, so its failure is expected in the log by now and
        // needs no wait of its own.
        EXPECT_TRUE(logs.contains(QStringLiteral("[RecordingOverlay] ") + runningPlatformName() +
                                  QStringLiteral(" show failed: boom")));
    }
    channels::ChannelBridge bare;  // no host handler: not implemented
    RecordingOverlay overlay(&bare.appMessenger(), RecordingOverlay::Options{10s, 10s});
    overlay.showProcessing();
    ASSERT_TRUE(waitUntil([&] {
        return logs.contains(QStringLiteral("[RecordingOverlay] ") + runningPlatformName() +
                             QStringLiteral(" show failed: not implemented"));
    }));
    EXPECT_EQ(overlay.state(), RecordingOverlayState::processing);
}

}  // namespace
}  // namespace nuvra
