/*
 * Checks the choice of audio input at three levels: the parsing of the launch arguments, a window
 * that records from a scripted input, and the built program started with an incomplete option. The
 * parser yields either a factory or an error text. The window gets its factory before
 * awakeFromNib, and the recorder is then driven over its method channel while audio comes back on
 * an event channel.
 */
#include "audio_input_option.h"
#include "deep_link_forwarder.h"
#include "main_window.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "recorder/audiotap_test_support.h"
#include "recorder/qt_audio_input.h"
#include "shell/nuvra_deep_link_service.h"
#include "support/test_support.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::host;
using namespace std::chrono_literals;

namespace {

TEST(AudioInputOptionTest, theOptionPicksTheMicrophone)
{
    const auto system = audioInputFactoryFromArguments({"nuvra://open"});
    ASSERT_TRUE(system.has_value());
    // An argument that is not the audio option leaves the choice at the system microphone; the
    // link is not taken for a file.
    EXPECT_NE(dynamic_cast<QtAudioInput*>((*system)().get()), nullptr);

    const QString wav = QStringLiteral(NUVRA_FIXTURES_DIR "/wav/s16_44k_stereo.wav");
    // The path may be the next argument or follow an equals sign; both must lead to the same file
    // and its own format, 44100 Hz stereo Int16.
    for (const QStringList& arguments : {QStringList{"--audio-input-file", wav}, QStringList{"--audio-input-file=" + wav}}) {
        const auto file = audioInputFactoryFromArguments(arguments);
        ASSERT_TRUE(file.has_value());
        const auto input = (*file)();
        auto* wavInput = dynamic_cast<WavFileAudioInput*>(input.get());
        ASSERT_NE(wavInput, nullptr);
        EXPECT_EQ(wavInput->inputFormat(), (PcmFormat{44100, 2, PcmSampleFormat::Int16}));
    }
    // A missing path and an empty one after the equals sign give the same error, so an empty path
    // never gets as far as a factory.
    for (const QStringList& arguments : {QStringList{"--audio-input-file"}, QStringList{"--audio-input-file="}}) {
        const auto missing = audioInputFactoryFromArguments(arguments);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), "--audio-input-file needs the path of a WAV file.");
    }
}

struct RecorderRegistrationUiTest : ::testing::Test {
    test::IsolatedHome home;
    void SetUp() override
    {
        DeepLinkForwarder::resetForTesting();
        NuvraDeepLinkService::resetForTesting();
    }
    void TearDown() override
    {
        DeepLinkForwarder::resetForTesting();
        NuvraDeepLinkService::resetForTesting();
    }
};

TEST_F(RecorderRegistrationUiTest, theWindowServesTheRecorderFromTheChosenInput)
{
    // 4800 mono frames at 48000 Hz are 100 ms of sound.
    test::InputScript script(test::tone({48000, 1, PcmSampleFormat::Float}, 4800));
    MainWindow window;
    window.setAudioInputFactory(script.factory());
    auto options = std::make_unique<StartupOptions>();
    options->resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
    window.awakeFromNib({}, std::move(options));

    channels::MethodChannel recorder(&window.bridge().appMessenger(), QStringLiteral("com.vantrel.record/messages"));
    const channels::EncodableMap id{{"recorderId", "host-test"}};
    ASSERT_TRUE(test::await(recorder.invokeMethodAsync("create", id)).isSuccess());
    channels::EncodableMap stream = id;
    stream.push_back({"encoder", "pcm16bits"});
    stream.push_back({"sampleRate", 16000});
    stream.push_back({"numChannels", 1});
    ASSERT_TRUE(test::await(recorder.invokeMethodAsync("startStream", stream)).isSuccess());
    // The event channel carries the recorder id at the end of its name, so it has to match the id
    // passed to `create`.
    test::EventRecorder bytes(&window.bridge().appMessenger(), QStringLiteral("com.vantrel.record/eventsRecord/host-test"));
    bytes.listen();
    // The subscription needs a turn of the event loop to reach the host; frames pushed before that
    // could be missed.
    test::spinFor(5ms);
    ASSERT_NE(script.last(), nullptr);
    script.last()->step(4800);
    // 100 ms at the requested 16000 Hz are 1600 samples, and at two bytes each 3200 bytes. The
    // count thus covers both the resampling and the change from float to 16 bits.
    ASSERT_TRUE(test::waitUntil([&] { return bytes.bytes().size() == 3200; }));

    // Closing the app releases the microphone.
    window.disposeApp();
    // `last()` turns null once the window has let go of the input.
    EXPECT_TRUE(test::waitUntil([&] { return script.last() == nullptr; }));
}

TEST(HostOptionIntegrationTest, aMissingAudioFilePathEndsTheStartWithAReason)
{
    test::ChildProcess process;
    process.start(QStringLiteral(NUVRA_BINARY_DIR "/bin/nuvra"), {"--audio-input-file"});
    ASSERT_TRUE(process.waitForFinished(10000));
    // Code 2 marks bad arguments, apart from the 1 that a failed startup gives.
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("--audio-input-file needs the path of a WAV file."));
}

}  // namespace
