#include "audiotap_macos/recorder.h"

#include "audiotap_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace nuvra {
namespace {

using test::InputScript;
using test::tone;

QString soxi(const QString& option, const QString& path)
{
    QProcess process;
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

class RecorderFileTest : public ::testing::Test {
protected:
    RecorderFileTest()
        : script(tone({44100, 2, PcmSampleFormat::Int16}, 44100)),
          recorder(std::make_shared<Recorder>(std::make_shared<StateStreamHandler>(),
                                              std::make_shared<RecordStreamHandler>(), script.factory()))
    {
    }

    std::optional<QString> stopAndWait()
    {
        std::optional<std::optional<QString>> answer;
        recorder->stop([&](const std::optional<QString>& path) { answer = path; });
        EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::nullopt);
    }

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
    for (const Case& c : {Case{"wav", 16000, 1}, Case{"pcm16bits", 22050, 2}}) {
        SCOPED_TRACE(c.encoder);
        const QString path = dir.filePath(QStringLiteral("%1.wav").arg(QLatin1String(c.encoder)));
        ASSERT_TRUE(recorder->start(fileConfig(c.encoder, c.rate, c.channels), path).has_value());
        EXPECT_EQ(recorder->state(), RecordState::record);
        WavFileAudioInput* input = script.last();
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
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto read = readWav(file.readAll());
        ASSERT_TRUE(read.has_value());
        auto reference = PcmStreamConverter::create(script.audio().format, c.rate, c.channels);
        EXPECT_EQ(read->data, reference->convert(script.audio().data)) << "the same conversion as a stream";
    }
}

TEST_F(RecorderFileTest, theFileIsReadableWhileStillRecording)
{
    const QString path = dir.filePath("live.wav");
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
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
    EXPECT_EQ(QFileInfo(path).size(), 44);
    script.last()->step(4410);
    ASSERT_TRUE(recorder->cancel().has_value());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(recorder->state(), RecordState::stop) << "a cancelled file recording has ended";
    EXPECT_EQ(stopAndWait(), std::nullopt);
}

TEST_F(RecorderFileTest, everyStopIsAnswered)
{
    const QString path = dir.filePath("twice.wav");
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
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
    named.device = Device{QStringLiteral("usb-gone"), QStringLiteral("USB")};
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
        // A file is not one of the media framework's microphones.
        {fileConfig("aacLc"), dir.filePath("g.m4a"), {}, RecorderError::startFailed("aacLc not available on this system.")},
        {fileConfig("flac"), dir.filePath("h.flac"), {}, RecorderError::startFailed("flac not available on this system.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        script.configure = c.configure;
        const auto started = recorder->start(c.config, c.path);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_EQ(recorder->state(), RecordState::stop);
        EXPECT_FALSE(QFile::exists(c.path));
    }
    script.configure = {};
    const auto unwritable = recorder->start(fileConfig("wav"), dir.filePath("missing/folder/x.wav"));
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_EQ(unwritable.error().message, "Failed to start recording");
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
    EXPECT_TRUE(script.made.isEmpty()) << "no device is opened";
}

TEST_F(RecorderFileTest, aStreamReplacesAFileRecordingAfterFinishingIt)
{
    const QString path = dir.filePath("first.wav");
    ASSERT_TRUE(recorder->start(fileConfig("wav"), path).has_value());
    script.last()->step(4410);
    RecordConfig stream = fileConfig("pcm16bits");
    ASSERT_TRUE(recorder->startStream(stream).has_value());
    EXPECT_EQ(recorder->state(), RecordState::record);
    EXPECT_EQ(soxi("-s", path), "1600") << "the file was finished before the stream began";
}

}  // namespace
}  // namespace nuvra
