/*
 * Drives RecorderStreamDelegate with a scripted input and watches the bytes that reach the app's
 * end of a channel bridge. A test starts the delegate, pushes device frames with step and compares
 * the received events with a PcmStreamConverter run over the same frames. Events cross the bridge
 * through the event loop, so they are waited for, while levels can be read right after a step. The
 * later tests cover start retries, restarts after a configuration change, pausing and teardown,
 * using the log and the hook counters as evidence.
 */
#include "recorder/recorder_stream_delegate.h"

#include "audiotap_test_support.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::EventRecorder;
using test::InputScript;
using test::tone;

// Shortens the waits only. The numbers of attempts keep their defaults, and tests below depend on
// them: four tries for a start and five for a restart.
StreamDelegateOptions quickOptions()
{
    StreamDelegateOptions options;
    options.startRetryPause = std::chrono::milliseconds(0);
    options.restartRetryDelay = std::chrono::milliseconds(5);
    return options;
}

RecordConfig appConfig()
{
    RecordConfig config;
    config.encoder = QStringLiteral("pcm16bits");
    config.sampleRate = 16000;
    config.numChannels = 1;
    return config;
}

// Holds both ends of one byte channel: the handler is attached to the host messenger, and the
// recorder of events sits on the app messenger under the same name. The bridge is declared before
// them because bytes is built from its messenger. The default microphone is 48000 Hz mono float,
// so 16000 Hz output is exactly a third of the frames.
class StreamDelegateTest : public ::testing::Test {
protected:
    explicit StreamDelegateTest(PcmFormat format = {48000, 1, PcmSampleFormat::Float})
        : script(tone(format, format.sampleRate * 2)), bytes(&bridge.appMessenger(), QStringLiteral("bytes"))
    {
        RecorderStreamHandler::attach(handler, channels::EventChannel(&bridge.hostMessenger(), QStringLiteral("bytes")));
    }

    std::unique_ptr<RecorderStreamDelegate> makeDelegate(StreamDelegateOptions options = quickOptions())
    {
        // The hooks count into this fixture through a captured this, so a delegate must not
        // outlive the test object. The tests keep theirs as local variables.
        return std::make_unique<RecorderStreamDelegate>(
            script.factory(), [this] { ++pauses; }, [this] { ++stops; }, options);
    }

    void listen()
    {
        bytes.listen();
        // The listen reaches the host side through the event loop. Without this wait a test could
        // push its first block while there is no sink yet, and that block would be lost.
        ASSERT_TRUE(test::waitUntil([&] { return handler->eventSink().has_value(); }));
    }

    channels::ChannelBridge bridge;
    InputScript script;
    std::shared_ptr<RecordStreamHandler> handler = std::make_shared<RecordStreamHandler>();
    EventRecorder bytes;
    int pauses = 0;
    int stops = 0;
};

TEST_F(StreamDelegateTest, blocksOfATapOrLongerBecomeOneEventEachOfExactlyTheConvertedBytes)
{
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    WavFileAudioInput* input = script.last();
    ASSERT_NE(input, nullptr);
    // 4800 frames become 1600, which at two bytes each makes the 3200 bytes expected below. Both
    // this block and the 2048-frame ones reach the tap size on their own, so each leaves as its
    // own event.
    input->step(4800);
    input->step(2048);
    input->step(2048);
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 3; }));
    EXPECT_EQ(bytes.events[0].asBytes().size(), 3200);
    // 2048 frames at a third of the rate: 682 or 683 frames, the phase carried between blocks.
    for (int i : {1, 2}) {
        EXPECT_TRUE(bytes.events[i].asBytes().size() == 1364 || bytes.events[i].asBytes().size() == 1366);
    }

    auto reference = PcmStreamConverter::create(script.audio().format, 16000, 1);
    // 4800 + 2048 + 2048 = 8896 frames of 4 bytes, converted here in one call. Equality shows that
    // the fractions of a frame at the block borders are carried on and not rounded away.
    const QByteArray expected = reference->convert(QByteArrayView(script.audio().data).first(8896 * 4));
    EXPECT_EQ(bytes.bytes(), expected);
    EXPECT_NEAR(delegate->getAmplitude(), -6.02, 0.1);
}

// Device blocks of 10 ms at 48 kHz: 480 frames each.
TEST_F(StreamDelegateTest, shortDeviceBlocksAreGatheredIntoTapBlocksOfAtLeast2048Frames)
{
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    WavFileAudioInput* input = script.last();
    // 4 x 480 = 1920 frames stay below 2048. The fifth block brings the total to 2400, and all of
    // it leaves at once instead of being cut at 2048, which gives 800 output frames.
    for (int block = 0; block < 4; ++block) {
        input->step(480);
    }
    // That nothing arrives cannot be waited for, so the event loop runs for a short while to let a
    // wrong event show up.
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(bytes.events.isEmpty()) << "1920 frames are not a tap block yet";
    EXPECT_EQ(delegate->getAmplitude(), -160.0f) << "the level follows the tap blocks";
    input->step(480);
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 1; }));
    EXPECT_EQ(bytes.events[0].asBytes().size(), 800 * 2) << "all 2400 frames in one block";
    EXPECT_NEAR(delegate->getAmplitude(), -6.02, 0.1);
    // Nine blocks are 4320 frames: the first five make the next 2400, and the remaining four hold
    // 1920, again too few to be sent.
    for (int block = 0; block < 9; ++block) {
        input->step(480);
    }
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 2; }));
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(bytes.events.size(), 2) << "the next 2400 frames made one block; 1920 are still gathered";

    auto reference = PcmStreamConverter::create(script.audio().format, 16000, 1);
    EXPECT_EQ(bytes.bytes(), reference->convert(QByteArrayView(script.audio().data).first(4800 * 4)));
}

// What the tap has gathered is recorded audio: a pause, a format change and a stop hand it on, and the
// whole stream is the conversion of every frame the device gave.
TEST_F(StreamDelegateTest, whatTheTapHoldsGoesOutOnPauseFormatChangeAndStop)
{
    LogCapture log;
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    WavFileAudioInput* input = script.last();
    // One reference serves both parts in the old format, because a pause does not reset the
    // conversion. The audio after the format change needs a fresh one.
    auto reference = PcmStreamConverter::create(script.audio().format, 16000, 1);
    QByteArray expected;
    const auto push = [&](int blocks) {
        for (int block = 0; block < blocks; ++block) {
            input->step(480);
        }
    };

    // 3 x 480 = 1440 frames, too few for a tap block, so the pause itself must be what sends them.
    push(3);
    delegate->pause();
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 1; })) << "the pause hands on 1440 frames";
    expected += reference->convert(QByteArrayView(script.audio().data).first(1440 * 4));
    EXPECT_EQ(bytes.bytes(), expected);

    ASSERT_TRUE(delegate->resume().has_value());
    push(2);
    const WavAudio stereo = tone({44100, 2, PcmSampleFormat::Int16}, 44100);
    input->changeConfiguration(stereo);
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 2; }))
        << "the 960 frames of the old format go out before the conversion is built anew";
    // The second part begins at frame 1440: the pause took nothing from the script, so the two
    // blocks after the resume follow on directly.
    expected += reference->convert(QByteArrayView(script.audio().data).sliced(1440 * 4, 960 * 4));
    EXPECT_EQ(bytes.bytes(), expected);
    // The restart comes later through the event loop. The next step has to wait for it, since the
    // frames of the new format need a running input and the new conversion.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("restarted audio engine after configuration change"); }));

    // 441 frames at 44100 Hz are 10 ms, or 160 frames at 16000 Hz. They are far below the tap
    // size, so only the stop can send them on.
    input->step(441);
    delegate->stop({});
    ASSERT_TRUE(test::waitUntil([&] { return bytes.done; }));
    ASSERT_EQ(bytes.events.size(), 3) << "the stop hands on the last 441 frames before the stream ends";
    auto stereoReference = PcmStreamConverter::create(stereo.format, 16000, 1);
    expected += stereoReference->convert(QByteArrayView(stereo.data).first(441 * 4));
    EXPECT_EQ(bytes.bytes(), expected);
}

class StereoStreamDelegateTest : public StreamDelegateTest {
protected:
    StereoStreamDelegateTest() : StreamDelegateTest({48000, 2, PcmSampleFormat::Int16}) {}
};

TEST_F(StereoStreamDelegateTest, stereoInputKeepsEveryFrame)
{
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    script.last()->step(4800);
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 1; }));
    // The 4800 stereo frames give 1600 mono frames of two bytes. Counting samples instead of
    // frames would double the length.
    EXPECT_EQ(bytes.events[0].asBytes().size(), 1600 * 2) << "frames follow the rate ratio, not rate x channels";
}

TEST_F(StreamDelegateTest, withoutListenerLevelsUpdateButNoBytesGo)
{
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    EXPECT_EQ(delegate->getAmplitude(), -160.0f);
    script.last()->step(4800);
    // The level is taken from the block even though nobody listens, and it is there without
    // running the event loop. Before the first block it reads -160.
    EXPECT_NEAR(delegate->getAmplitude(), -6.02, 0.1);
    listen();
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(bytes.events.isEmpty()) << "blocks before the listen are lost";
}

TEST_F(StreamDelegateTest, silenceReadsAsMinusInfinity)
{
    script.setAudio(WavAudio{{48000, 1, PcmSampleFormat::Float}, QByteArray(4800 * 4, '\0')});
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    script.last()->step(4800);
    // All samples are zero, and the logarithm of zero is minus infinity. This keeps true silence
    // apart from -160, which stands for no level measured yet.
    EXPECT_TRUE(std::isinf(delegate->getAmplitude()) && delegate->getAmplitude() < 0);
}

TEST_F(StreamDelegateTest, anAbsentDeviceRecordsFromTheDefaultInput)
{
    RecordConfig config = appConfig();
    // Unlike a file recording, which fails with a missing device, a stream with an unknown id
    // starts on the default input.
    config.device = Device{QStringLiteral("usb-mic-gone"), QStringLiteral("USB")};
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(config, handler).has_value());
    EXPECT_TRUE(script.last()->isRunning());
}

TEST_F(StreamDelegateTest, startTriesFourTimesThenReportsTheLastError)
{
    LogCapture log;
    script.configure = [](WavFileAudioInput& input) { input.failNextStarts(3); };
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value()) << "the fourth attempt succeeds";
    EXPECT_EQ(log.count("audiotap_macos: engine start failed (attempt "), 3);

    // The first half already logged attempts 1 to 3. Without the clear those lines would satisfy
    // the checks for the second delegate.
    log.clear();
    script.configure = [](WavFileAudioInput& input) { input.failNextStarts(4); };
    auto failing = makeDelegate();
    const auto started = failing->start(appConfig(), handler);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, "The audio device could not be started.");
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_TRUE(log.contains(QStringLiteral("audiotap_macos: engine start failed (attempt %1): ").arg(attempt)));
    }
    EXPECT_FALSE(log.contains("(attempt 5)"));
    EXPECT_FALSE(failing->isStreaming());
    // A start that never succeeded must not run the stop hook, for no recording has ended.
    EXPECT_EQ(stops, 0);
}

TEST_F(StreamDelegateTest, unusableFormatsAreRefusedWithTheirReason)
{
    script.configure = [](WavFileAudioInput& input) { input.setReportsNoUsableFormat(true); };
    auto delegate = makeDelegate();
    auto started = delegate->start(appConfig(), handler);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              RecorderError::startFailed("Input device reports no usable format (0.0 Hz, 0 ch)."));

    // The hook has to go, or the next two starts would still get an input without a usable format
    // instead of meeting their own error.
    script.configure = {};
    RecordConfig config = appConfig();
    config.numChannels = 0;
    started = makeDelegate()->start(config, handler);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), RecorderError::startFailed("Format is not supported: 16000Hz - 0 channels."));

    // Rates without a sensible common divisor would need a giant filter.
    config = appConfig();
    // 767999 is 16 x 48000 - 1, so it shares no divisor above 1 with the input rate and the ratio
    // cannot be reduced.
    config.sampleRate = 767999;
    started = makeDelegate()->start(config, handler);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), RecorderError::startFailed("Format conversion is not possible."));
}

TEST_F(StreamDelegateTest, aBrokenAudioFileSaysWhyItCannotRecord)
{
    StreamDelegateOptions options = quickOptions();
    // One attempt is enough here: a file without a data chunk does not improve by trying again.
    options.startAttempts = 1;
    auto delegate = std::make_unique<RecorderStreamDelegate>(
        [] {
            return std::make_unique<WavFileAudioInput>(QStringLiteral(NUVRA_FIXTURES_DIR "/wav/broken_no_data.wav"),
                                                       WavFileAudioInput::Options{.intervalMs = 0});
        },
        [] {}, [] {}, options);
    const auto started = delegate->start(appConfig(), handler);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, "Failed to start recording");
    // The details join two parts: the unusable format as any input would report it, and then the
    // reason that comes from the audio file itself.
    EXPECT_EQ(started.error().details, "Input device reports no usable format (0.0 Hz, 0 ch). The audio file cannot be used: no data chunk.");
}

TEST_F(StreamDelegateTest, aConfigurationChangeRebuildsTheConversionForTheNewFormat)
{
    LogCapture log;
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    WavFileAudioInput* input = script.last();
    input->step(4800);
    const WavAudio stereo = tone({44100, 2, PcmSampleFormat::Int16}, 44100);
    // Set before the change, so that the restart it triggers fails once and the second attempt
    // succeeds. In the other order the first restart could already be through.
    input->failNextStarts(1);
    input->changeConfiguration(stereo);
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.contains("audiotap_macos: restarted audio engine after configuration change (attempt 2)"); }));
    EXPECT_TRUE(log.contains("audiotap_macos: engine restart after configuration change failed (attempt 1): "));
    EXPECT_EQ(script.made.size(), 1) << "the same input is set up again";
    EXPECT_TRUE(input->isRunning());
    input->step(4410);
    ASSERT_TRUE(test::waitUntil([&] { return bytes.events.size() == 2; }));
    // 4410 frames at 44100 Hz are 0.1 s and give 1600 frames. A conversion still set to 48000 Hz
    // would give 4410 / 3 = 1470, so the size alone shows that it was rebuilt.
    EXPECT_EQ(bytes.events[1].asBytes().size(), 1600 * 2);
    EXPECT_EQ(stops, 0);
}

TEST_F(StreamDelegateTest, restartsGiveUpAfterFiveFailuresUntilTheNextChange)
{
    LogCapture log;
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    WavFileAudioInput* input = script.last();
    input->vanish();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->restartAttempts() == 5; }));
    // 40 ms are eight retry delays of 5 ms, long enough for a sixth attempt to appear in the log
    // if one were made.
    test::spinFor(std::chrono::milliseconds(40));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(log.count(QStringLiteral("change failed (attempt %1): ").arg(attempt)), 1) << attempt;
    }
    EXPECT_FALSE(log.contains("(attempt 6)"));
    EXPECT_TRUE(delegate->isStreaming()) << "the stream stays set up, without audio";
    EXPECT_EQ(stops, 0);

    input->reappear();
    // This text matches the success line alone, as the failure lines read "change failed
    // (attempt". The device's return counts as a new change: numbering begins at 1 again, and the
    // success sets the counter back to 0.
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("after configuration change (attempt 1)"); }));
    EXPECT_EQ(delegate->restartAttempts(), 0);
    EXPECT_TRUE(input->isRunning());
}

TEST_F(StreamDelegateTest, aStopWhileARetryIsPendingEndsEverything)
{
    LogCapture log;
    StreamDelegateOptions options = quickOptions();
    // A longer delay than in the other tests leaves time to stop between the first failure and the
    // second attempt. The wait of 60 ms below then outlasts the pending retry.
    options.restartRetryDelay = std::chrono::milliseconds(30);
    listen();
    auto delegate = makeDelegate(options);
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    // A QPointer turns null when its object is destroyed, so the release of the input can be
    // checked at the end; a plain pointer would be left dangling.
    QPointer<WavFileAudioInput> input = script.last();
    input->vanish();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->restartAttempts() == 1; }));
    // The outer optional tells whether the callback ran, the inner one is the path it was given. A
    // single optional could not tell no answer from an answer without a path.
    std::optional<std::optional<QString>> answered;
    delegate->stop([&](const std::optional<QString>& path) { answered = path; });
    ASSERT_TRUE(answered.has_value());
    EXPECT_FALSE(answered->has_value()) << "a stream has no path";
    EXPECT_EQ(stops, 1);
    test::spinFor(std::chrono::milliseconds(60));
    EXPECT_EQ(delegate->restartAttempts(), 1) << "the pending retry found nothing to restart";
    EXPECT_FALSE(delegate->isStreaming());
    EXPECT_TRUE(test::waitUntil([&] { return bytes.done; })) << "the byte stream ends with the recording";
    EXPECT_TRUE(test::waitUntil([&] { return input.isNull(); })) << "the input is released";
}

TEST_F(StreamDelegateTest, pauseKeepsTheInputAndARestartDoesNotUnpause)
{
    LogCapture log;
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    WavFileAudioInput* input = script.last();
    delegate->pause();
    EXPECT_EQ(pauses, 1);
    EXPECT_FALSE(input->isRunning());
    // A change during a pause still sets the input up again and logs a success, but the pause has
    // to outlast it: the 4800 frames pushed next must not reach the app.
    input->changeConfiguration();
    ASSERT_TRUE(test::waitUntil([&] { return log.contains("after configuration change (attempt 1)"); }));
    input->step(4800);
    test::spinFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(bytes.events.isEmpty()) << "no audio flows while paused";
    ASSERT_TRUE(delegate->resume().has_value());
    EXPECT_EQ(script.made.size(), 1);
    input->step(4800);
    EXPECT_TRUE(test::waitUntil([&] { return bytes.events.size() == 1; }));

    // One failure is enough to make the resume fail, so a resume does not retry the way a start
    // does. The error passes through with its plain message and no details.
    input->failNextStarts(1);
    delegate->pause();
    const auto resumed = delegate->resume();
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error(), (RecorderError{"The audio device could not be started.", std::nullopt}));
}

TEST_F(StreamDelegateTest, cancelAndDisposeTearDownAndReportStop)
{
    listen();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->start(appConfig(), handler).has_value());
    ASSERT_TRUE(delegate->cancel().has_value());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(delegate->isStreaming());
    EXPECT_TRUE(test::waitUntil([&] { return bytes.done; }));
    // The cancel has already torn everything down, yet dispose runs the stop hook again, so the
    // owner must accept being told twice.
    delegate->dispose();
    EXPECT_EQ(stops, 2);
    // This delegate was never started. Its pause touches no counter, and its resume reports
    // success because there is no input that could fail.
    auto idle = makeDelegate();
    idle->pause();
    EXPECT_EQ(pauses, 1) << "without an input only the hook runs";
    EXPECT_TRUE(idle->resume().has_value());
}

}  // namespace
}  // namespace nuvra
