/*
 * Records a scripted one-second tone into real files through Recorder and checks the result with
 * outside readers. A test starts the recorder with a path, takes the input it opened from the
 * script, pushes frames with step and then stops or cancels. WAV and FLAC results are compared
 * with a PcmStreamConverter run over the same samples; AAC is lossy, so its length, pitch and
 * level are checked within limits. Further tests cover start failures, replaced and cancelled
 * files, repeated stops, pauses and the choice of the nearest sample rate.
 */
#include "recorder/recorder.h"

#include "recorder/recorder_file_delegate.h"

#include "audiotap_test_support.h"
#include "decoded_audio.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include "support/child_process.h"
#include <QTemporaryDir>

#include <cmath>

namespace nuvra {
namespace {

using test::decodeAudioFile;
using test::frequencyOf;
using test::InputScript;
using test::sineLevelOf;
using test::tone;

// Runs soxi for one header field and returns its output without the line end. A failure or a run
// longer than ten seconds comes back as text too, so the comparison in the calling test fails and
// prints what soxi wrote to its error output.
QString soxi(const QString& option, const QString& path)
{
    test::ChildProcess process;
    process.start(QStringLiteral("soxi"), {option, path});
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        return QStringLiteral("soxi failed: ") + QString::fromUtf8(process.readAllStandardError());
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

RecordConfig fileConfig(const char* encoder, int rate = 16000, int channels = 1)
{
    RecordConfig config;
    config.encoder = QString::fromLatin1(encoder);
    config.sampleRate = rate;
    config.numChannels = channels;
    return config;
}

// Each test gets its own folder, script and recorder. The script's microphone is 44100 Hz, stereo,
// 16 bit and holds 44100 frames, which makes one second; step counts are in these device frames,
// not in frames of the file. So step(4410) is a tenth of a second and becomes 1600 frames in a
// 16000 Hz file.
class RecorderFileTest : public ::testing::Test {
protected:
    RecorderFileTest()
        : script(tone({44100, 2, PcmSampleFormat::Int16}, 44100)),
          recorder(std::make_shared<Recorder>(std::make_shared<StateStreamHandler>(),
                                              std::make_shared<RecordStreamHandler>(), script.factory()))
    {
    }

    std::optional<QString> stopAndWait() { return test::stopAndWait(*recorder); }

    // The order of these members matters. The recorder is built from the script's factory, so the
    // script has to be declared first, and destruction runs backwards: the recorder goes before
    // the script it draws from and before the folder that holds its files.
    QTemporaryDir dir;
    InputScript script;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(RecorderFileTest, pcmEncodersWriteAWaveFileThatSoxReads)
{
    struct Case {
        const char* encoder;
        int rate;
        int channels;
    };
    // For a recording with a path both encoder names give a WAV file; pcm16bits is not written as
    // bare samples. The second case also changes rate and channel count, so that neither can pass
    // by matching the first.
    for (const Case& c : {Case{"wav", 16000, 1}, Case{"pcm16bits", 22050, 2}}) {
        SCOPED_TRACE(c.encoder);
        const QString path = dir.filePath(QStringLiteral("%1.wav").arg(QLatin1String(c.encoder)));
        ASSERT_TRUE(recorder->start(fileConfig(c.encoder, c.rate, c.channels), path).has_value());
        EXPECT_EQ(recorder->state(), RecordState::record);
        WavFileAudioInput* input = script.last();
        // The two steps add up to 10000 + 34100 = 44100 frames, the whole scripted second. The
        // file must therefore hold as many frames as its sample rate says, 16000 in the first case
        // and 22050 in the second.
        input->step(10000);
        input->step(34100);
        EXPECT_GT(recorder->getAmplitude().current, -10.0f);
        EXPECT_EQ(stopAndWait(), path);
        EXPECT_EQ(recorder->state(), RecordState::stop);
        EXPECT_EQ(recorder->getAmplitude().current, -160.0f) << "no level after the stop";

        EXPECT_EQ(soxi("-r", path), QString::number(c.rate));
        EXPECT_EQ(soxi("-c", path), QString::number(c.channels));
        EXPECT_EQ(soxi("-b", path), "16");
        EXPECT_EQ(soxi("-e", path), "Signed Integer PCM");
        EXPECT_EQ(soxi("-s", path), QString::number(c.rate)) << "one second of audio, every frame";
        // Neither the group nor other users may read a recording, whatever the umask of the test
        // run would allow.
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto read = readWav(file.readAll());
        ASSERT_TRUE(read.has_value());
        // The reference converts the second in one call, while the recording received it in two
        // blocks. Equal bytes mean that the conversion carries its state over the block border and
        // that no frame is lost, doubled or rounded differently there.
        auto reference = PcmStreamConverter::create(script.audio().format, c.rate, c.channels);
        EXPECT_EQ(read->data, reference->convert(script.audio().data)) << "the same conversion as a stream";
    }
}

TEST_F(RecorderFileTest, theFileIsReadableWhileStillRecording)
{
    const QString path = dir.filePath("live.wav");
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
    // 4410 frames at 44100 Hz are 0.1 s, hence 1600 frames at 16000 Hz. soxi reads the length from
    // the header, so the header has to be right before any stop has run.
    script.last()->step(4410);
    EXPECT_EQ(soxi("-s", path), "1600") << "the header follows every block";
    stopAndWait();
}

TEST_F(RecorderFileTest, anExistingFileIsReplacedAndCancelDeletesIt)
{
    const QString path = dir.filePath("take.wav");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
    old.close();
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
    // 44 bytes are a plain WAV header with no samples behind it. None of the 100000 old bytes may
    // remain, or a short take would carry the tail of the earlier file.
    EXPECT_EQ(QFileInfo(path).size(), 44);
    script.last()->step(4410);
    ASSERT_TRUE(recorder->cancel().has_value());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(recorder->state(), RecordState::stop) << "a cancelled file recording has ended";
    // The cancel ended the recording, so a later stop has no path to report.
    EXPECT_EQ(stopAndWait(), std::nullopt);
}

TEST_F(RecorderFileTest, everyStopIsAnswered)
{
    const QString path = dir.filePath("twice.wav");
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
    // Both stops go straight to the delegate, so that the recorder's own handling of a finished
    // recording does not come between them. The size check follows without running the event loop:
    // for a WAV file the answers arrive inside the calls.
    auto* delegate = recorder->delegate();
    std::vector<std::optional<QString>> answers;
    delegate->stop([&](const std::optional<QString>& p) { answers.push_back(p); });
    delegate->stop([&](const std::optional<QString>& p) { answers.push_back(p); });
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], path);
    EXPECT_EQ(answers[1], path);
    // A finished file still answers its path; a stop while nothing records answers none.
    EXPECT_EQ(stopAndWait(), path);
    EXPECT_EQ(recorder->state(), RecordState::stop);
    EXPECT_EQ(stopAndWait(), std::nullopt);
}

TEST_F(RecorderFileTest, startFailuresNameTheirCause)
{
    struct Case {
        RecordConfig config;
        QString path;
        std::function<void(WavFileAudioInput&)> configure;
        RecorderError error;
    };
    RecordConfig named = fileConfig("wav");
    // A file recording refuses a device id that is not in the list. The stream delegate behaves
    // differently and records from the default input in that case.
    named.device = Device{QStringLiteral("usb-gone"), QStringLiteral("USB")};
    // Each case changes one thing, so its error can have one cause. For 767999 that cause is the
    // ratio to the microphone's 44100 Hz: the two numbers share no divisor above 1, so the ratio
    // cannot be reduced and the converter refuses it. The rows for aacLc and flac repeat device
    // and format failures because compressed files must report them with the same words as WAV
    // files.
    const Case cases[] = {
        {named, dir.filePath("a.wav"), {}, RecorderError::startFailed("Input device not found from available list.")},
        {fileConfig("wav"), dir.filePath("b.wav"), [](WavFileAudioInput& input) { input.vanish(); },
         RecorderError::startFailed("Input device not found from available list.")},
        {fileConfig("wav", 0), dir.filePath("c.wav"), {}, RecorderError::startFailed("Input format initialization failure.")},
        {fileConfig("wav", 16000, 0), dir.filePath("c.wav"), {},
         RecorderError::startFailed("Input format initialization failure.")},
        {fileConfig("wav", 767999), dir.filePath("d.wav"), {},
         RecorderError::startFailed("Format conversion isn\u2019t possible. Format or configuration is not supported.")},
        {fileConfig("wav"), dir.filePath("e.wav"), [](WavFileAudioInput& input) { input.setReportsNoUsableFormat(true); },
         RecorderError::startFailed("Input device reports no usable format (0.0 Hz, 0 ch).")},
        {fileConfig("wav"), dir.filePath("f.wav"), [](WavFileAudioInput& input) { input.failNextStarts(1); },
         RecorderError::startFailed("The audio device could not be started.")},
        // No encoder of this system writes AAC-ELD.
        {fileConfig("aacEld"), dir.filePath("g.m4a"), {}, RecorderError::startFailed("aacEld not available on this system.")},
        {fileConfig("aacLc", 16000, 0), dir.filePath("h.m4a"), {},
         RecorderError::startFailed("Input format initialization failure.")},
        // Neither encoder takes nine channels.
        {fileConfig("aacLc", 16000, 9), dir.filePath("i.m4a"), {},
         RecorderError::startFailed("Format conversion isn\u2019t possible. Format or configuration is not supported.")},
        {fileConfig("flac", 16000, 9), dir.filePath("j.flac"), {},
         RecorderError::startFailed("Format conversion isn\u2019t possible. Format or configuration is not supported.")},
        {fileConfig("flac"), dir.filePath("k.flac"), [](WavFileAudioInput& input) { input.setReportsNoUsableFormat(true); },
         RecorderError::startFailed("Input device reports no usable format (0.0 Hz, 0 ch).")},
        {fileConfig("aacLc"), dir.filePath("l.m4a"), [](WavFileAudioInput& input) { input.failNextStarts(1); },
         RecorderError::startFailed("The audio device could not be started.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // An empty function is assigned as well, so the hook of one case does not reach the next.
        // The same recorder runs through the whole table, which also shows that a failed start
        // leaves it able to start again.
        script.configure = c.configure;
        const auto started = recorder->start(c.config, c.path);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_EQ(recorder->state(), RecordState::stop);
        // A start that fails late, for instance when the device refuses to run, must not leave an
        // empty or header-only file behind.
        EXPECT_FALSE(QFile::exists(c.path));
    }
    // The last case left a hook that makes the device start fail. It is cleared here so that the
    // missing folder is the one reason for the error.
    script.configure = {};
    const auto unwritable = recorder->start(fileConfig("wav"), dir.filePath("missing/folder/x.wav"));
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().message, "Failed to start recording");
    // Missing details count as empty through value_or, so this fails both when no details are
    // given and when they are blank.
    EXPECT_FALSE(unwritable.error().details.value_or(QString()).isEmpty());
}

TEST_F(RecorderFileTest, aPathThatCannotBeClearedRefusesTheStart)
{
    // A folder in the file's place cannot be removed as a file, not even by root.
    QDir(dir.path()).mkpath("taken.wav/inner");
    const auto started = recorder->start(fileConfig("wav"), dir.filePath("taken.wav"));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message, "Failed to delete recording");
    EXPECT_FALSE(started.error().details.value_or(QString()).isEmpty());
    // The old file has to be cleared before an input is made; a refusal at that step must not have
    // touched the microphone.
    EXPECT_TRUE(script.made.isEmpty()) << "no device is opened";
}

TEST_F(RecorderFileTest, aStreamReplacesAFileRecordingAfterFinishingIt)
{
    const QString path = dir.filePath("first.wav");
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
    script.last()->step(4410);
    RecordConfig stream = fileConfig("pcm16bits");
    // No stop is called here. startStream itself has to finish the file recording, and the record
    // state checked next belongs to the stream.
    ASSERT_TRUE(recorder->startStream(stream).has_value());
    EXPECT_EQ(recorder->state(), RecordState::record);
    EXPECT_EQ(soxi("-s", path), "1600") << "the file was finished before the stream began";
}

// One second of a 1 kHz tone at -6 dBFS from a 44.1 kHz stereo microphone, in two blocks.
TEST_F(RecorderFileTest, compressedEncodersWriteDecodableAudioOfTheRightPitchAndLength)
{
    struct Case {
        const char* encoder;
        const char* file;
        int rate;
        int channels;
        const char* container;
        const char* codec;
        // The rate expected in the file, which can differ from the rate asked for: the FLAC cases
        // ask for 16000 and 22050 and get 44100.
        int fileRate;
        double levelTolerance;
    };
    // FLAC takes any rate, so it keeps the microphone's own.
    const Case cases[] = {
        {"aacLc", "mono.m4a", 16000, 1, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 16000, 0.5},
        {"aacLc", "stereo.m4a", 48000, 2, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 48000, 0.5},
        {"flac", "mono.flac", 16000, 1, "flac", "flac", 44100, 0.2},
        {"flac", "stereo.flac", 22050, 2, "flac", "flac", 44100, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QLatin1String(c.file));
        RecordConfig config = fileConfig(c.encoder, c.rate, c.channels);
        config.bitRate = 64000;
        ASSERT_TRUE(recorder->start(config, path).has_value());
        EXPECT_EQ(recorder->state(), RecordState::record);
        WavFileAudioInput* input = script.last();
        input->step(10000);
        input->step(34100);
        // A sine that peaks at -6.02 dBFS has an RMS level 3.01 dB lower, which gives -9.03. The
        // file recording thus reports an RMS level, whereas sineLevelOf further down gives the
        // peak level of the same tone.
        EXPECT_NEAR(recorder->getAmplitude().current, -9.03, 0.3) << "the level of the converted tone";

        int answers = 0;
        std::optional<QString> answered;
        recorder->stop([&](const std::optional<QString>& p) {
            ++answers;
            answered = p;
        });
        ASSERT_TRUE(test::waitUntil([&] { return answers > 0; }));
        // The wait above ends at the first answer. These extra rounds of the event loop give a
        // second, unwanted answer the chance to arrive before the count is checked.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answered, path);
        EXPECT_EQ(recorder->state(), RecordState::stop);
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

        const auto decoded = decodeAudioFile(path);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
        EXPECT_EQ(decoded->container, c.container);
        EXPECT_EQ(decoded->codec, c.codec);
        EXPECT_EQ(decoded->sampleRate, c.fileRate);
        EXPECT_EQ(decoded->channels, c.channels);
        auto reference = PcmStreamConverter::create(script.audio().format, c.fileRate, c.channels);
        const QByteArray expected = reference->convert(script.audio().data);
        // The converter gives 16-bit samples, two bytes for each channel, so a stereo frame is 4
        // bytes and a mono frame 2.
        const qint64 expectedFrames = expected.size() / (2 * c.channels);
        // Wrapped in QLatin1String the texts are compared; a bare == on two const char pointers
        // would compare addresses.
        if (QLatin1String(c.codec) == QLatin1String("flac")) {
            EXPECT_EQ(decoded->frames(), expectedFrames) << "every frame";
            EXPECT_EQ(decoded->samples, test::samplesOf(expected)) << "lossless: the converter's samples";
        } else {
            // The encoder's delay is trimmed again on reading; at most one frame of padding remains.
            EXPECT_GE(decoded->frames(), expectedFrames);
            // An AAC-LC frame holds 1024 samples per channel, and the last one is filled up. For
            // the 16000 Hz case this allows 16000 to 17024 decoded frames.
            EXPECT_LE(decoded->frames(), expectedFrames + 1024);
        }
        for (int channel = 0; channel < c.channels; ++channel) {
            // Takes half a second from the middle, at 16000 Hz the samples 4000 to 11999, so that
            // the start and end of the encoded sound do not disturb the pitch and level.
            const QList<qint16> middle = decoded->channel(channel).mid(c.fileRate / 4, c.fileRate / 2);
            EXPECT_NEAR(frequencyOf(middle, c.fileRate), 1000.0, 1.0);
            EXPECT_NEAR(sineLevelOf(middle), -6.02, c.levelTolerance);
        }
        QFile::remove(path);
    }
}

TEST_F(RecorderFileTest, soxReadsTheFlacFile)
{
    const QString path = dir.filePath("take.flac");
    ASSERT_TRUE(recorder->start(fileConfig("flac", 16000, 2), path).has_value());
    script.last()->step(44100);
    EXPECT_EQ(stopAndWait(), path);
    EXPECT_EQ(soxi("-t", path), "flac");
    // The config asked for 16000, but FLAC keeps the microphone's 44100. One second therefore also
    // counts 44100 frames below, not 16000.
    EXPECT_EQ(soxi("-r", path), "44100");
    EXPECT_EQ(soxi("-c", path), "2");
    EXPECT_EQ(soxi("-b", path), "16");
    EXPECT_EQ(soxi("-s", path), "44100");
}

TEST_F(RecorderFileTest, anAacRateTheEncoderLacksMovesToTheNearestOneAndSaysSo)
{
    struct Case {
        int asked;
        int used;
        std::string printed;
    };
    const std::string available =
        "Available sample rate: [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, "
        "7350].\n";
    // The asked rate moves to the entry with the smallest distance: 17000 is 1000 away from 16000
    // but 5050 from 22050. 7675 is 325 away from both 8000 and 7350, so the order of the list
    // decides. An exact match prints nothing.
    const Case cases[] = {
        {16000, 16000, ""},
        {17000, 16000, available + "Given 17000 has been adjusted to 16000.\n"},
        {100000, 96000, available + "Given 100000 has been adjusted to 96000.\n"},
        // Halfway between 8000 and 7350 the earlier entry wins.
        {7675, 8000, available + "Given 7675 has been adjusted to 8000.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const QString path = dir.filePath(QStringLiteral("rate-%1.m4a").arg(c.asked));
        ::testing::internal::CaptureStdout();
        const auto started = recorder->start(fileConfig("aacLc", c.asked), path);
        // The capture ends before the first ASSERT. GoogleTest permits one stdout capture at a
        // time, so a return with the capture still open would break the next test that starts one.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started.has_value());
        EXPECT_EQ(printed, c.printed);
        // The cast is unchecked and relies on the start with a path having put a
        // RecorderFileDelegate in place.
        EXPECT_EQ(static_cast<RecorderFileDelegate*>(recorder->delegate())->fileSampleRate(), c.used);
        script.last()->step(4410);
        EXPECT_EQ(stopAndWait(), path);
        const auto decoded = decodeAudioFile(path);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
        EXPECT_EQ(decoded->sampleRate, c.used);
    }
}

TEST(NearestValueTest, picksTheClosestEntryAndLeavesEmptyListsAlone)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(nearestValue({}, 12345, QStringLiteral("bit rate")), 12345);
    // A list holding nothing but 0 offers no choice, so the given value stays and nothing is
    // printed, as with an empty list.
    EXPECT_EQ(nearestValue({0}, 12345, QStringLiteral("bit rate")), 12345);
    EXPECT_EQ(nearestValue({32000, 64000}, 64000, QStringLiteral("bit rate")), 64000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    // 47000 is 15000 away from 32000 and 17000 from 64000, so the lower entry wins. The 0 is still
    // shown in the printed list.
    EXPECT_EQ(nearestValue({32000, 64000, 0}, 47000, QStringLiteral("bit rate")), 32000);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Available bit rate: [32000, 64000, 0].\nGiven 47000 has been adjusted to 32000.\n");
}

TEST_F(RecorderFileTest, compressedRecordingsReplaceAnOldFileAndCancelDeletesTheirs)
{
    for (const char* name : {"old.m4a", "old.flac"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QLatin1String(name));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        const char* encoder = QLatin1String(name).endsWith(QLatin1String("flac")) ? "flac" : "aacLc";
        ASSERT_TRUE(recorder->start(fileConfig(encoder), path).has_value());
        // An encoder may already have written its header at this point, so the size is compared
        // with the old length instead of being expected to be zero.
        EXPECT_LT(QFileInfo(path).size(), 100000) << "the old file is gone";
        script.last()->step(4410);
        ASSERT_TRUE(recorder->cancel().has_value());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(recorder->state(), RecordState::stop);
        EXPECT_EQ(stopAndWait(), std::nullopt);
    }
}

TEST_F(RecorderFileTest, aPausedCompressedRecordingLeavesThePauseOut)
{
    const QString path = dir.filePath("paused.flac");
    ASSERT_TRUE(recorder->start(fileConfig("flac"), path).has_value());
    WavFileAudioInput* input = script.last();
    // Three equal steps of 11025 frames, a quarter of a second each. The middle one falls into the
    // pause, so 22050 frames remain of 33075; FLAC keeps the input rate, which lets them be
    // counted without any conversion.
    input->step(11025);
    recorder->pause();
    EXPECT_EQ(recorder->state(), RecordState::pause);
    input->step(11025);
    ASSERT_TRUE(recorder->resume().has_value());
    input->step(11025);
    EXPECT_EQ(stopAndWait(), path);
    EXPECT_EQ(soxi("-s", path), "22050") << "half a second recorded, a quarter paused";
}

}  // namespace
}  // namespace nuvra
