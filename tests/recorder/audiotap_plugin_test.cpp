/*
 * Tests the recorder plugin from the caller's side: method calls and event streams pass through a
 * channel bridge, while a scripted input replaces the microphone. A test creates a recorder under
 * an id, starts a file or stream recording, feeds frames by hand with step, and checks the
 * answers, the state events and the audio bytes. The id selects the recorder and its two event
 * channels. In the state events 0 is paused, 1 recording and 2 stopped. Events arrive through the
 * event loop, so the tests wait for them instead of reading them right after a call.
 */
#include "recorder/audiotap_macos_plugin.h"

#include "audiotap_test_support.h"
#include "decoded_audio.h"
#include "platform/channels/channel_bridge.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace nuvra {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;
using channels::MethodResult;
using test::EventRecorder;
using test::InputScript;
using test::tone;

// The answer for an id that has no recorder, whether it was not created yet or is already
// disposed.
constexpr auto kNotCreated = "Recorder has not yet been created or has already been disposed.";

// Shortens the pauses around failed starts, so tests that make the device fail do not have to sit
// through them.
RecorderOptions quickRecorderOptions()
{
    RecorderOptions options;
    options.stream.startRetryPause = std::chrono::milliseconds(0);
    options.stream.restartRetryDelay = std::chrono::milliseconds(5);
    return options;
}

// The app's end of the recorder channel, over the real codec and bridge.
class RecorderChannelTest : public ::testing::Test {
protected:
    // The source is 4800 frames at 48000 Hz in mono, a tenth of a second. The plugin gets the host
    // end of the bridge and the channel the app end, so calls cross the bridge in both directions.
    RecorderChannelTest()
        : script(tone({48000, 1, PcmSampleFormat::Float}, 4800)),
          plugin(AudiotapMacOsPlugin::registerWith(&bridge.hostMessenger(), script.factory(), quickRecorderOptions())),
          channel(&bridge.appMessenger(), QString::fromLatin1(AudiotapMacOsPlugin::kChannel))
    {
    }

    // Adds recorderId in front of the arguments, since the plugin finds the recorder by it. Calls
    // that need a missing or wrong id go through callRaw instead.
    MethodResult call(const QString& method, EncodableMap arguments = {}, const QString& id = QStringLiteral("rec-1"))
    {
        arguments.insert(arguments.begin(), {EncodableValue("recorderId"), EncodableValue(id)});
        return test::await(channel.invokeMethodAsync(method, EncodableValue(std::move(arguments))));
    }
    MethodResult callRaw(const QString& method, EncodableValue arguments)
    {
        return test::await(channel.invokeMethodAsync(method, std::move(arguments)));
    }

    // The channel name is the prefix followed by the id, so each recorder has its own stream. The
    // caller has to keep the returned object to read the events.
    std::unique_ptr<EventRecorder> listenTo(const char* prefix, const QString& id = QStringLiteral("rec-1"))
    {
        auto events = std::make_unique<EventRecorder>(&bridge.appMessenger(), QLatin1String(prefix) + id);
        events->listen();
        // The listen is answered before anything it should hear is sent.
        test::spinFor(std::chrono::milliseconds(5));
        return events;
    }
    std::unique_ptr<EventRecorder> listenToStates(const QString& id = QStringLiteral("rec-1"))
    {
        return listenTo(AudiotapMacOsPlugin::kStateChannelPrefix, id);
    }
    std::unique_ptr<EventRecorder> listenToBytes(const QString& id = QStringLiteral("rec-1"))
    {
        return listenTo(AudiotapMacOsPlugin::kRecordChannelPrefix, id);
    }

    // The full set of arguments for a 16000 Hz mono stream, including options left at null, false
    // or an empty map, which the plugin has to accept.
    static EncodableMap appStream()
    {
        return EncodableMap{
            {"encoder", "pcm16bits"}, {"bitRate", 128000},    {"sampleRate", 16000},
            {"numChannels", 1},       {"device", nullptr},    {"autoGain", false},
            {"echoCancel", false},    {"noiseSuppress", false}, {"androidConfig", EncodableMap{}},
            {"iosConfig", EncodableMap{}},
        };
    }

    // A failing ASSERT leaves just this helper, not the calling test. Without details the error
    // must carry a null value there, not an empty text.
    static void expectError(const MethodResult& result, const QString& message,
                            const std::optional<QString>& details = std::nullopt)
    {
        ASSERT_TRUE(result.isError()) << result.toString().toStdString();
        EXPECT_EQ(result.errorCode(), "record");
        EXPECT_EQ(result.errorMessage(), message);
        EXPECT_EQ(result.errorDetails(), details ? EncodableValue(*details) : EncodableValue());
    }

    // The order matters: the plugin is built from the bridge and the script, so both come first
    // and are destroyed after it.
    channels::ChannelBridge bridge;
    InputScript script;
    std::unique_ptr<AudiotapMacOsPlugin> plugin;
    channels::MethodChannel channel;
};

TEST_F(RecorderChannelTest, badCallsGetTheirErrorsAndChangeNothing)
{
    const MethodResult noArguments = callRaw("create", EncodableValue());
    ASSERT_TRUE(noArguments.isError());
    EXPECT_EQ(noArguments.errorCode(), "record");
    EXPECT_TRUE(noArguments.errorMessage()->contains("could not be parsed"));
    // A map with a key that is not text is refused even though it also holds a valid recorderId.
    EXPECT_TRUE(callRaw("create", EncodableMap{{1, "x"}, {"recorderId", "rec-1"}}).isError());
    expectError(callRaw("create", EncodableMap{{"recorderId", 7}}), "Call missing mandatory parameter recorderId.");
    // None of these calls may create a recorder on the side, which the null lookup after the loop
    // confirms.
    for (const char* method : {"hasPermission", "listInputDevices", "isEncoderSupported", "stop", "startStream"}) {
        expectError(call(method, {{"encoder", "pcm16bits"}}), kNotCreated);
    }
    EXPECT_EQ(plugin->recorder("rec-1"), nullptr);

    ASSERT_TRUE(call("create").isSuccess());
    struct Case {
        const char* method;
        EncodableMap arguments;
        QString message;
        std::optional<QString> details;
    };
    const QString failed = QStringLiteral("Failed to start recording");
    // The first missing parameter decides the message: start without arguments complains about
    // path, and about encoder once path is there. An encoder of the wrong type counts as missing.
    // Names are compared with their case, so Pcm16bits is refused although pcm16bits is valid.
    const Case cases[] = {
        {"start", {}, "Call missing mandatory parameter path.", {}},
        {"start", {{"path", "/tmp/x.wav"}}, "Call missing mandatory parameter encoder.", {}},
        {"start", {{"path", "/tmp/x.wav"}, {"encoder", 3}}, "Call missing mandatory parameter encoder.", {}},
        {"startStream", {}, "Call missing mandatory parameter encoder.", {}},
        {"isEncoderSupported", {}, "Call missing mandatory parameter encoder.", {}},
        {"startStream", {{"encoder", "wav"}}, failed, "wav not supported in streaming mode."},
        {"startStream", {{"encoder", "Pcm16bits"}}, failed, "Pcm16bits not supported in streaming mode."},
        {"start", {{"path", "/tmp/x.wav"}, {"encoder", "opus"}}, failed, "opus not supported."},
        {"start", {{"path", "/tmp/x.m4a"}, {"encoder", "aacHe"}}, failed, "aacHe not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        expectError(call(c.method, c.arguments), c.message, c.details);
    }
    // An unknown method gets the channel's own not-implemented answer instead of a recorder error.
    EXPECT_TRUE(call("frobnicate").isNotImplemented());
    EXPECT_EQ(call("isRecording").value(), EncodableValue(false));
}

TEST_F(RecorderChannelTest, aRefusedEncoderLeavesTheTargetFileAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    ASSERT_TRUE(call("create").isSuccess());
    // The encoder has to be refused before the target path is touched, or an unsupported choice
    // would cost the user an existing recording.
    expectError(call("start", {{"path", path}, {"encoder", "opus"}}), "Failed to start recording", "opus not supported.");
    EXPECT_TRUE(QFile::exists(path));
}

// Tells two refusals apart: opus in the test above is not supported at all, while aacEld is a
// known encoder that this system cannot offer.
TEST_F(RecorderChannelTest, fileEncodersRecordOrSayTheyAreNotAvailable)
{
    struct Case {
        const char* encoder;
        const char* file;
        bool available;
    };
    const Case cases[] = {
        {"aacLc", "take.m4a", true},
        {"flac", "take.flac", true},
        {"wav", "take.wav", true},
        {"pcm16bits", "take.pcm.wav", true},
        {"aacEld", "take-eld.m4a", false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(call("create").isSuccess());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        const QString path = dir.filePath(QLatin1String(c.file));
        const MethodResult started = call(
            "start", {{"path", path}, {"encoder", c.encoder}, {"sampleRate", 16000}, {"numChannels", 1}});
        if (!c.available) {
            expectError(started, "Failed to start recording",
                        QLatin1String(c.encoder) + QStringLiteral(" not available on this system."));
            // The refused start must leave neither a file nor a running recording, so the next
            // case starts from a stopped recorder.
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_EQ(call("isRecording").value(), EncodableValue(false));
            continue;
        }
        ASSERT_TRUE(started.isSuccess()) << started.toString().toStdString();
        EXPECT_EQ(call("isRecording").value(), EncodableValue(true));
        // Feeds the whole tone, 4800 frames at 48000 Hz, which is the tenth of a second checked
        // after decoding.
        script.last()->step(4800);
        const MethodResult stop = call("stop");
        ASSERT_TRUE(stop.isSuccess());
        EXPECT_EQ(stop.value(), EncodableValue(path));
        const auto decoded = test::decodeAudioFile(path);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
        // For a file at 16000 Hz this asks for at least 1600 frames. It is a lower bound because
        // lossy encoders may pad the audio.
        EXPECT_GE(decoded->frames(), decoded->sampleRate / 10) << "a tenth of a second of audio";
    }
}

TEST_F(RecorderChannelTest, queriesAnswerPlainValues)
{
    // The hook runs on each input the script makes, so it has to be set before the calls that need
    // one.
    script.configure = [](WavFileAudioInput& input) { input.setPermission(AudioInput::Permission::denied); };
    ASSERT_TRUE(call("create").isSuccess());
    EXPECT_EQ(call("hasPermission").value(), EncodableValue(false));
    EXPECT_EQ(call("listInputDevices").value(),
              EncodableValue(channels::EncodableList{EncodableMap{{"id", "wav-file"}, {"label", "Test-Mikrofon"}}}));
    EXPECT_EQ(call("isEncoderSupported", {{"encoder", "flac"}}).value(), EncodableValue(true));
    EXPECT_EQ(call("isEncoderSupported", {{"encoder", "AACLC"}}).value(), EncodableValue(false));
    // Before any sound is recorded, both levels stand at the floor of -160.
    EXPECT_EQ(call("getAmplitude").value(), EncodableValue(EncodableMap{{"current", -160.0}, {"max", -160.0}}));
    EXPECT_EQ(call("isPaused").value(), EncodableValue(false));
    // Nothing records: the stop is answered at once, with no path.
    const MethodResult stop = call("stop");
    ASSERT_TRUE(stop.isSuccess());
    EXPECT_TRUE(stop.value().isNull());
}

TEST_F(RecorderChannelTest, aStreamDeliversTheConvertedBytesBetweenRecordAndStop)
{
    ASSERT_TRUE(call("create").isSuccess());
    auto states = listenToStates();
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    // Listening after the start loses nothing here, because the input delivers frames just when
    // step is called.
    auto bytes = listenToBytes();
    EXPECT_EQ(call("isRecording").value(), EncodableValue(true));
    WavFileAudioInput* input = script.last();
    input->step(2048);
    input->step(2752);
    ASSERT_TRUE(test::waitUntil([&] { return bytes->events.size() == 2; }));
    // The reference converts all 4800 frames in one go, while the stream got them as 2048 and
    // 2752. Equal bytes mean that the converter carries its state across the block border. At
    // 16000 Hz the result is 1600 frames of 2 bytes, 3200 bytes.
    auto reference = PcmStreamConverter::create(script.audio().format, 16000, 1);
    EXPECT_EQ(bytes->bytes(), reference->convert(script.audio().data));
    EXPECT_EQ(bytes->bytes().size(), 1600 * 2);

    const MethodResult stop = call("stop");
    ASSERT_TRUE(stop.isSuccess());
    EXPECT_TRUE(stop.value().isNull());
    ASSERT_TRUE(test::waitUntil([&] { return states->events.size() == 2 && bytes->done; }));
    EXPECT_EQ(states->numbers(), (QList<int>{1, 2}));
    EXPECT_EQ(call("isRecording").value(), EncodableValue(false));
    // Waits a little longer, so a second stop event that comes late would be counted.
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_EQ(states->events.size(), 2) << "one stop event for a stream";
}

TEST_F(RecorderChannelTest, aBareStreamRunsAtTheDefaultRateAndChannels)
{
    ASSERT_TRUE(call("create").isSuccess());
    ASSERT_TRUE(call("startStream", {{"encoder", "pcm16bits"}}).isSuccess());
    auto bytes = listenToBytes();
    script.last()->step(4800);
    ASSERT_TRUE(test::waitUntil([&] { return bytes->events.size() == 1; }));
    const QByteArray block = bytes->events[0].asBytes();
    // A tenth of a second gives 4410 frames, so the default rate is 44100 Hz; with 2 channels of 2
    // bytes each the block has 17640 bytes.
    EXPECT_EQ(block.size(), 4410 * 2 * 2);
    const QList<qint16> samples = test::samplesOf(block);
    // Samples are interleaved, so each step of 2 covers one frame, left and right.
    for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
        ASSERT_EQ(samples[i], samples[i + 1]) << "a mono source fills both channels";
    }
}

TEST_F(RecorderChannelTest, pauseAndResumeMoveTheStateOnlyFromTheRightStates)
{
    ASSERT_TRUE(call("create").isSuccess());
    auto states = listenToStates();
    // Both calls succeed on a stopped recorder without doing anything.
    EXPECT_TRUE(call("pause").isSuccess());
    EXPECT_TRUE(call("resume").isSuccess());
    test::spinFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(states->events.isEmpty()) << "no change, no event";

    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    EXPECT_TRUE(call("resume").isSuccess());
    EXPECT_TRUE(call("pause").isSuccess());
    // A paused recording still counts as recording; isPaused and the stopped input show the
    // difference.
    EXPECT_EQ(call("isRecording").value(), EncodableValue(true));
    EXPECT_EQ(call("isPaused").value(), EncodableValue(true));
    EXPECT_FALSE(script.last()->isRunning());
    EXPECT_TRUE(call("resume").isSuccess());
    EXPECT_TRUE(script.last()->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return states->events.size() == 3; }));
    // The resume sent while the stream was already running leaves no event, so three remain:
    // start, pause and resume.
    EXPECT_EQ(states->numbers(), (QList<int>{1, 0, 1}));

    // One failing start is enough to make resume report an error. The recording stays paused and
    // is not ended.
    script.last()->failNextStarts(1);
    ASSERT_TRUE(call("pause").isSuccess());
    expectError(call("resume"), "The audio device could not be started.");
    EXPECT_EQ(call("isPaused").value(), EncodableValue(true));
}

TEST_F(RecorderChannelTest, theMaximumLevelOutlivesRecordings)
{
    ASSERT_TRUE(call("create").isSuccess());
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    script.last()->step(4800);
    const EncodableValue loud = call("getAmplitude").value();
    // A level of -6.02 dB is 20 times log10 of 0.5, so half of full scale.
    EXPECT_NEAR(loud.value("current").toDouble(), -6.02, 0.1);
    EXPECT_NEAR(loud.value("max").toDouble(), -6.02, 0.1);
    // Past the file's end its microphone is silent; the first block still holds the filter's tail.
    script.last()->step(4800);
    script.last()->step(4800);
    const EncodableValue quiet = call("getAmplitude").value();
    EXPECT_EQ(quiet.value("current").toDouble(), -160.0);
    EXPECT_NEAR(quiet.value("max").toDouble(), -6.02, 0.1);
    ASSERT_TRUE(call("stop").isSuccess());
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    // Read before the new stream has delivered a frame, so the value can only come from the
    // recording before the stop.
    EXPECT_NEAR(call("getAmplitude").value().value("max").toDouble(), -6.02, 0.1);
}

TEST_F(RecorderChannelTest, aNewStreamStopsTheOldOneFirst)
{
    ASSERT_TRUE(call("create").isSuccess());
    auto states = listenToStates();
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    auto firstBytes = listenToBytes();
    // QPointer turns null when the input is deleted, so the check below covers both an input that
    // was stopped and one that is already gone.
    QPointer<WavFileAudioInput> first = script.last();
    bool oldStoppedFirst = false;
    // Runs while the second input is being set up, which is the moment when the first must have
    // let go of the microphone.
    script.configure = [&](WavFileAudioInput&) { oldStoppedFirst = first.isNull() || !first->isRunning(); };
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    EXPECT_TRUE(oldStoppedFirst);
    ASSERT_TRUE(test::waitUntil([&] { return states->events.size() == 3 && firstBytes->done; }));
    EXPECT_EQ(states->numbers(), (QList<int>{1, 2, 1}));

    // A refused start still ends the recording that ran.
    expectError(call("startStream", {{"encoder", "wav"}}), "Failed to start recording",
                "wav not supported in streaming mode.");
    // The fourth event is the stop of the second stream: the running recording is ended before the
    // new encoder is judged.
    ASSERT_TRUE(test::waitUntil([&] { return states->events.size() == 4; }));
    EXPECT_EQ(states->numbers().last(), 2);
    EXPECT_EQ(call("isRecording").value(), EncodableValue(false));
}

TEST_F(RecorderChannelTest, startFailuresOfTheDeviceReachTheCaller)
{
    ASSERT_TRUE(call("create").isSuccess());
    script.configure = [](WavFileAudioInput& input) { input.setReportsNoUsableFormat(true); };
    expectError(call("startStream", appStream()), "Failed to start recording",
                "Input device reports no usable format (0.0 Hz, 0 ch).");
    // Four failures in a row use up the attempts a start makes, so the device error reaches the
    // caller, this time without details.
    script.configure = [](WavFileAudioInput& input) { input.failNextStarts(4); };
    expectError(call("startStream", appStream()), "The audio device could not be started.");
    EXPECT_EQ(call("isRecording").value(), EncodableValue(false));
}

TEST_F(RecorderChannelTest, disposeAnswersAtOnceAndStillReportsTheStop)
{
    ASSERT_TRUE(call("create").isSuccess());
    auto states = listenToStates();
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    auto bytes = listenToBytes();
    QPointer<WavFileAudioInput> input = script.last();
    ASSERT_TRUE(call("dispose").isSuccess());
    // The answer to dispose comes before the recording has ended, so the stop event, the end of
    // the byte stream and the deletion of the input are waited for.
    ASSERT_TRUE(test::waitUntil([&] { return states->events.size() == 2 && bytes->done && input.isNull(); }));
    EXPECT_EQ(states->numbers(), (QList<int>{1, 2}));
    expectError(call("isRecording"), kNotCreated);
    // A second dispose is an error too, because the id is free as soon as the first one has been
    // answered.
    expectError(call("dispose"), kNotCreated);
    // The id can be made again; its channels serve the new recorder.
    ASSERT_TRUE(call("create").isSuccess());
    auto again = listenToStates();
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return again->events.size() == 1; }));
}

TEST_F(RecorderChannelTest, creatingAnIdAgainEndsItsRunningRecording)
{
    ASSERT_TRUE(call("create").isSuccess());
    auto states = listenToStates();
    ASSERT_TRUE(call("startStream", appStream()).isSuccess());
    QPointer<WavFileAudioInput> input = script.last();
    // Holding the old recorder keeps its address in use, so the comparison below cannot be fooled
    // by a new object at the same place. It also means that the input has to be released while the
    // old recorder still exists.
    const std::shared_ptr<Recorder> first = plugin->recorder("rec-1");
    ASSERT_TRUE(call("create").isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return states->events.size() == 2; })) << "the old recording reports its end";
    EXPECT_EQ(states->numbers(), (QList<int>{1, 2}));
    EXPECT_NE(plugin->recorder("rec-1"), first);
    EXPECT_EQ(call("isRecording").value(), EncodableValue(false));
    EXPECT_TRUE(test::waitUntil([&] { return input.isNull(); })) << "the microphone is not left open";
}

TEST_F(RecorderChannelTest, recordersOfDifferentIdsAreIndependent)
{
    ASSERT_TRUE(call("create", {}, "a").isSuccess());
    ASSERT_TRUE(call("create", {}, "b").isSuccess());
    ASSERT_TRUE(call("startStream", appStream(), "a").isSuccess());
    EXPECT_EQ(call("isRecording", {}, "a").value(), EncodableValue(true));
    EXPECT_EQ(call("isRecording", {}, "b").value(), EncodableValue(false));
    // Disposing b must not touch the stream of a, as the next check shows.
    ASSERT_TRUE(call("dispose", {}, "b").isSuccess());
    EXPECT_EQ(call("isRecording", {}, "a").value(), EncodableValue(true));

    plugin->dispose();
    // The input may already be deleted or merely stopped when this is polled, so a null pointer
    // counts as ended as well.
    EXPECT_TRUE(test::waitUntil([&] { return !script.last() || !script.last()->isRunning(); }));
    expectError(call("isRecording", {}, "a"), kNotCreated);
}

}  // namespace
}  // namespace nuvra
