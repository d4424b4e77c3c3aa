/*
 * Runs the recorder plugin against a real PulseAudio server that belongs to this test process, and
 * checks that known tones arrive with the right frequency, level and length. A global test
 * environment starts the server once before the tests; each test then registers a plugin with
 * QtAudioInput on a bridge and drives it through method calls from the app side. Audio comes back
 * as events of the recorder "mic" or as an encoded file. The tests wait on conditions with a time
 * limit, because devices, restarts and audio arrive in their own time.
 */
#include "recorder/audiotap_macos_plugin.h"
#include "recorder/qt_audio_input.h"

#include "audiotap_test_support.h"
#include "decoded_audio.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include "support/child_process.h"
#include <QTemporaryDir>

#include <cmath>

namespace nuvra {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;
using channels::MethodResult;
using namespace std::chrono_literals;
using test::frequencyOf;
using test::sineLevelOf;

// Must equal the name of the fixture class below. SetUp looks the suite up by this text, and with
// any other the server would not start.
constexpr auto kSuite = "PulseDeviceIntegrationTest";

// A PulseAudio server of this test process alone, with a 1 kHz sine source at 48 kHz and a silent sink
// whose monitor is the second microphone. Qt reads PULSE_SERVER when it first connects, so the server
// runs before any test of the process starts.
class PrivatePulseAudio : public ::testing::Environment {
public:
    // Starts the server only if a test of the suite is selected, so other runs need no pulseaudio
    // program. Failures go to error_ instead of failing here, and the fixture reports them in each
    // test.
    void SetUp() override
    {
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        bool wanted = false;
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            wanted = wanted || (QLatin1String(unit.GetTestSuite(i)->name()) == QLatin1String(kSuite) &&
                                unit.GetTestSuite(i)->should_run());
        }
        if (!wanted) {
            return;
        }
        const QString root = dir_.path();
        QDir(root).mkpath(QStringLiteral("runtime"));
        // A runtime directory is meant to be open to its owner alone, hence the explicit
        // permissions.
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socket_ = root + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, runtime and state paths all point into the temporary directory, so the server
        // neither reads nor changes the user's own sound setup.
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/runtime/pulse"));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/state"));
        env.remove(QStringLiteral("PULSE_SERVER"));
        // Tests run side by side on one session bus, where each server would claim the same name.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
        server_.setProcessEnvironment(env);
        // The log goes to stderr, and readAll below reads standard output, so the two are merged
        // to get the log into the error text.
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(QStringLiteral("pulseaudio"),
                      {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                       "--log-target=stderr", "-L",
                       QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket_), "-L",
                       "module-sine-source source_name=nuvra_sine rate=48000 frequency=1000", "-L",
                       "module-null-sink sink_name=nuvra_null"});
        // This only tells that the process was launched; its socket may come later, which is why
        // pactl is polled further down.
        if (!server_.waitForStarted(5000)) {
            error_ = QStringLiteral("pulseaudio did not start: ") + server_.errorString();
            return;
        }
        qputenv("PULSE_SERVER", ("unix:" + socket_).toUtf8());
        const bool ready = test::waitUntil([&] { return pactl({"info"}).has_value(); }, 10s);
        if (!ready) {
            // A non-empty error_ makes running() false even while the process is still alive.
            error_ = QStringLiteral("pulseaudio did not answer: ") + QString::fromUtf8(server_.readAll());
        }
    }

    // Asks the server to end, and kills it if it has not gone after five seconds. If it was never
    // started, there is nothing to do.
    void TearDown() override
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished(2000);
            }
        }
    }

    // Runs one pactl command against the private server, named explicitly in the environment, and
    // returns what it printed. A timeout, a failed start or a non-zero exit code gives nullopt.
    std::optional<QString> pactl(const QStringList& arguments)
    {
        test::ChildProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket_);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(5000) || process.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    const QString& error() const { return error_; }
    bool running() const { return server_.state() == QProcess::Running && error_.isEmpty(); }

private:
    QTemporaryDir dir_;
    QString socket_;
    // Declared after dir_, so it is destroyed first and the directory is removed only after the
    // process object is gone.
    test::ChildProcess server_;
    QString error_;
};

// Registered while globals are initialized, so it is in place before the tests run. GoogleTest
// owns and deletes the object; this pointer is just for the tests to use.
PrivatePulseAudio* const pulse =
    static_cast<PrivatePulseAudio*>(::testing::AddGlobalTestEnvironment(new PrivatePulseAudio));

class PulseDeviceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a server or plugin.
        ASSERT_TRUE(pulse->running()) << pulse->error().toStdString();
        RecorderOptions options;
        // Shortens the wait between restart attempts, which the unplugging test has to sit
        // through.
        options.stream.restartRetryDelay = 50ms;
        plugin = AudiotapMacOsPlugin::registerWith(
            &bridge.hostMessenger(), [] { return std::make_unique<QtAudioInput>(); }, options);
    }

    MethodResult call(const QString& method, EncodableMap arguments = {})
    {
        // Every call goes to the recorder "mic", the same name that ends the event channel the
        // tests listen on.
        arguments.insert(arguments.begin(), {EncodableValue("recorderId"), EncodableValue("mic")});
        return test::await(channel.invokeMethodAsync(method, EncodableValue(std::move(arguments))));
    }

    static EncodableMap stream(const EncodableValue& device)
    {
        // At 16 kHz mono with 16-bit samples a second is 32000 bytes; the byte counts in the tests
        // rest on that.
        return EncodableMap{{"encoder", "pcm16bits"}, {"sampleRate", 16000}, {"numChannels", 1}, {"device", device}};
    }

    // The plugin and the channel hold pointers into the bridge, so it is declared first and
    // destroyed last.
    channels::ChannelBridge bridge;
    std::unique_ptr<AudiotapMacOsPlugin> plugin;
    channels::MethodChannel channel{&bridge.appMessenger(), QString::fromLatin1(AudiotapMacOsPlugin::kChannel)};
};

TEST_F(PulseDeviceIntegrationTest, theSineSourceArrivesAsOneKilohertzAtMinusSixDbfs)
{
    ASSERT_TRUE(call("create").isSuccess());
    EXPECT_EQ(call("hasPermission").value(), EncodableValue(true));
    const EncodableValue devices = call("listInputDevices").value();
    const EncodableValue sine = EncodableMap{{"id", "nuvra_sine"}, {"label", "Sine source at 1000 Hz"}};
    // Both id and label have to match, as whole maps are compared.
    ASSERT_TRUE(std::find(devices.asList().begin(), devices.asList().end(), sine) != devices.asList().end())
        << devices.debugString().toStdString();

    ASSERT_TRUE(call("startStream", stream(sine)).isSuccess());
    test::EventRecorder bytes(&bridge.appMessenger(), QStringLiteral("com.vantrel.record/eventsRecord/mic"));
    bytes.listen();
    // 24000 samples are 1.5 s, just enough for the window of samples 8000 to 24000 taken below.
    ASSERT_TRUE(test::waitUntil([&] { return bytes.bytes().size() >= 2 * 24000; }, 20s));
    // Half a second to settle, then one second to measure.
    const QList<qint16> samples = test::samplesOf(bytes.bytes()).mid(8000, 16000);
    EXPECT_NEAR(frequencyOf(samples, 16000), 1000.0, 1.0);
    // -6.02 dB is 20 * log10(0.5), a sine at half of full scale.
    EXPECT_NEAR(sineLevelOf(samples), -6.02, 0.2);
    const EncodableValue level = call("getAmplitude").value();
    EXPECT_NEAR(level.value("current").toDouble(), -6.02, 0.2);

    const MethodResult stop = call("stop");
    ASSERT_TRUE(stop.isSuccess());
    // Stopping must also end the event stream, not only the flow of bytes.
    EXPECT_TRUE(test::waitUntil([&] { return bytes.done; }));
}

TEST_F(PulseDeviceIntegrationTest, anUnpluggedMicrophoneFallsBackToTheDefaultInput)
{
    // pactl prints the index of the new module, which is kept to unload it later. 440 Hz tells
    // this source from the 1 kHz one.
    const auto module = pulse->pactl({"load-module", "module-sine-source", "source_name=nuvra_usb", "rate=44100",
                                      "frequency=440"});
    ASSERT_TRUE(module.has_value());
    const EncodableValue usb = EncodableMap{{"id", "nuvra_usb"}, {"label", "USB"}};
    ASSERT_TRUE(call("create").isSuccess());
    ASSERT_TRUE(
        test::waitUntil([&] { return call("listInputDevices").value().debugString().contains("nuvra_usb"); }));
    // Has to exist before the microphone goes, as the test waits for a line logged during the
    // restart.
    LogCapture log;
    ASSERT_TRUE(call("startStream", stream(usb)).isSuccess());
    test::EventRecorder bytes(&bridge.appMessenger(), QStringLiteral("com.vantrel.record/eventsRecord/mic"));
    bytes.listen();
    ASSERT_TRUE(test::waitUntil([&] { return bytes.bytes().size() >= 2 * 16000; }, 20s));
    // Samples 4000 to 12000, a quarter to three quarters of a second.
    const QList<qint16> before = test::samplesOf(bytes.bytes()).mid(4000, 8000);
    EXPECT_NEAR(frequencyOf(before, 16000), 440.0, 1.0);

    // Unloading the module removes its source, which stands for pulling the plug. The printed
    // index ends in a newline, so it is trimmed.
    ASSERT_TRUE(pulse->pactl({"unload-module", module->trimmed()}).has_value());
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.contains("audiotap_macos: restarted audio engine after configuration change"); }, 20s))
        << log.lines().join('\n').toStdString();
    const qsizetype at = bytes.bytes().size();
    ASSERT_TRUE(test::waitUntil([&] { return bytes.bytes().size() >= at + 2 * 16000; }, 20s))
        << "audio keeps coming from the default input";
    // Here the offset is in bytes: 8000 of them skip a quarter second after the restart, and at
    // least 12000 samples remain to measure.
    const QList<qint16> after = test::samplesOf(bytes.bytes().mid(at + 8000));
    EXPECT_NEAR(frequencyOf(after, 16000), 1000.0, 1.0) << "the default input is the 1 kHz source";
    EXPECT_EQ(call("isRecording").value(), EncodableValue(true));
    ASSERT_TRUE(call("stop").isSuccess());
}

TEST_F(PulseDeviceIntegrationTest, compressedFilesFromTheSineSourceHoldItsToneForTheRecordedTime)
{
    // Counts the seconds of audio each microphone hands out, beside the recorder.
    double delivered = 0.0;
    // Context object of the connections below. It is destroyed before delivered, and that cuts
    // them, so no block can add to a variable that is gone while the fixture's plugin still lives.
    QObject counter;
    // The old plugin goes first; a plain assignment would register the new one while the old one
    // was still alive.
    plugin.reset();
    RecorderOptions options;
    plugin = AudiotapMacOsPlugin::registerWith(
        &bridge.hostMessenger(),
        [&] {
            auto input = std::make_unique<QtAudioInput>();
            QtAudioInput* raw = input.get();
            QObject::connect(raw, &AudioInput::blockReady, &counter, [&delivered, raw](const QByteArray& block) {
                const PcmFormat format = raw->inputFormat();
                // Counted in the device's own format, before any conversion: 19200 bytes of 16-bit
                // stereo at 48 kHz are 4800 frames, or 0.1 s.
                delivered += static_cast<double>(block.size() / format.bytesPerFrame()) / format.sampleRate;
            });
            return input;
        },
        options);
    QTemporaryDir dir;
    const EncodableValue sine = EncodableMap{{"id", "nuvra_sine"}, {"label", "Sine source at 1000 Hz"}};
    for (const char* encoder : {"aacLc", "flac"}) {
        SCOPED_TRACE(encoder);
        const QString path = dir.filePath(QLatin1String(encoder));
        // Each encoder records a file of its own, so the count starts again.
        delivered = 0.0;
        ASSERT_TRUE(call("create").isSuccess());
        QElapsedTimer sinceStart;
        sinceStart.start();
        ASSERT_TRUE(call("start", EncodableMap{{"encoder", encoder},
                                              {"sampleRate", 16000},
                                              {"numChannels", 1},
                                              {"bitRate", 64000},
                                              {"path", path},
                                              {"device", sine}})
                        .isSuccess());
        // The tone stands at -6 dB, so passing -12 shows that it really flows. The 1.5 s timed
        // next therefore leave out the device's start-up.
        ASSERT_TRUE(test::waitUntil([&] { return call("getAmplitude").value().value("current").toDouble() > -12.0; }, 20s))
            << "the tone reaches the file's level meter";
        QElapsedTimer flowing;
        flowing.start();
        // A second and a half more of real audio from the device's own clock.
        test::waitUntil([&] { return flowing.elapsed() >= 1500; }, 5s);
        const MethodResult stop = call("stop");
        // Read after stop has returned, so the time covers the whole recording, including its
        // closing.
        const double recorded = static_cast<double>(sinceStart.elapsed()) / 1000.0;
        ASSERT_TRUE(stop.isSuccess());
        EXPECT_EQ(stop.value(), EncodableValue(path));

        const auto decoded = test::decodeAudioFile(path);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
        EXPECT_EQ(decoded->channels, 1);
        const double seconds = static_cast<double>(decoded->frames()) / decoded->sampleRate;
        // AAC may end on a padded frame of 64 ms; FLAC keeps every frame.
        EXPECT_NEAR(seconds, delivered, 0.07) << "the file holds all the audio the microphone gave";
        EXPECT_GE(seconds, 1.0) << "what flowed for 1.5 s is in the file";
        // The sine source renders up to two seconds ahead of the clock.
        EXPECT_LE(seconds, recorded + 2.1);
        // Half a second from the middle, clear of the encoder's start and end: of 32000 samples at
        // 16 kHz it takes 12000 to 20000. The file must last longer than that, which the check for
        // one second covers.
        const QList<qint16> samples =
            decoded->samples.mid(decoded->samples.size() / 2 - decoded->sampleRate / 4, decoded->sampleRate / 2);
        EXPECT_NEAR(frequencyOf(samples, decoded->sampleRate), 1000.0, 1.0);
        // The tolerance is wider than for the raw stream, since AAC does not keep samples exactly.
        EXPECT_NEAR(sineLevelOf(samples), -6.02, 0.5);
        // The next round creates "mic" again, so this one has to be given up first.
        ASSERT_TRUE(call("dispose").isSuccess());
    }
}

}  // namespace
}  // namespace nuvra
