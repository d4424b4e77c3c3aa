/*
 * Checks a WAV reader and an audio input that plays a WAV file in place of a microphone. The
 * reader tests turn fixture bytes into a format plus samples and send the good ones through the
 * stream converter to measure their level. The input tests set the interval to 0 and call step()
 * themselves, so the number and content of the blocks are exact; signal spies count blocks and
 * device changes from their construction on.
 */
#include "recorder/wav_file_audio_input.h"

#include "platform/log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QtEndian>

#include <cmath>

namespace nuvra {
namespace {

QString fixture(const char* name)
{
    return QStringLiteral(NUVRA_FIXTURES_DIR "/wav/") + QString::fromLatin1(name);
}

QByteArray readFixture(const char* name)
{
    // The open is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. After a failed open the caller gets an empty array.
    QFile file(fixture(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Dividing by 32768 puts the peak on a scale of 0 to 1: 16384 gives 0.5 and -32768 gives 1.0. A
// last odd byte is left out, and empty data gives 0.
double peakOf16(const QByteArray& pcm)
{
    double peak = 0.0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        peak = std::max(peak, std::abs(qFromLittleEndian<qint16>(pcm.constData() + i) / 32768.0));
    }
    return peak;
}

TEST(WavReaderTest, readsEveryFormatTheFixturesHold)
{
    struct Case {
        const char* file;
        PcmFormat format;
        qint64 frames;
    };
    // The s24 file is expected as Int32, so its size check counts four bytes per sample: 2400 mono
    // frames make 9600 bytes.
    const Case cases[] = {
        {"u8_8k_mono.wav", {8000, 1, PcmSampleFormat::UInt8}, 400},
        {"s16_44k_stereo.wav", {44100, 2, PcmSampleFormat::Int16}, 2205},
        {"s16_44k_stereo_junk_chunk.wav", {44100, 2, PcmSampleFormat::Int16}, 2205},
        {"s24_48k_mono.wav", {48000, 1, PcmSampleFormat::Int32}, 2400},
        {"s32_16k_mono.wav", {16000, 1, PcmSampleFormat::Int32}, 800},
        {"f32_48k_stereo.wav", {48000, 2, PcmSampleFormat::Float}, 2400},
        {"s16_16k_6ch.wav", {16000, 6, PcmSampleFormat::Int16}, 320},
    };
    for (const Case& c : cases) {
        const auto audio = readWav(readFixture(c.file));
        ASSERT_TRUE(audio.has_value()) << c.file << ": " << audio.error().toStdString();
        EXPECT_EQ(audio->format, c.format) << c.file;
        EXPECT_EQ(audio->data.size(), c.frames * c.format.bytesPerFrame()) << c.file;
        // The fixtures hold a 1 kHz tone at half scale: it must come through the converter at that level.
        auto converter = PcmStreamConverter::create(audio->format, 16000, 1);
        ASSERT_TRUE(converter.has_value());
        EXPECT_NEAR(peakOf16(converter->convert(audio->data)), 0.5, 0.02) << c.file;
    }
}

TEST(WavReaderTest, refusesBrokenFilesWithAReason)
{
    for (const char* file : {"broken_no_data.wav", "broken_not_riff.wav"}) {
        const auto audio = readWav(readFixture(file));
        ASSERT_FALSE(audio.has_value()) << file;
        EXPECT_FALSE(audio.error().isEmpty());
    }
    EXPECT_FALSE(readWav(QByteArray()).has_value());
    QByteArray noChannels = readFixture("s16_44k_stereo.wav");
    // With the fmt chunk first, the channel count sits at byte 22: 12 bytes of RIFF header, 8 of
    // chunk header and 2 of format tag.
    qToLittleEndian<quint16>(0, noChannels.data() + 22);
    EXPECT_FALSE(readWav(noChannels).has_value());
}

TEST(WavFileAudioInputTest, deliversTheFileThenSilenceInWholeFrames)
{
    WavFileAudioInput input(fixture("s16_44k_stereo.wav"), {.intervalMs = 0});
    ASSERT_TRUE(input.loadError().isEmpty());
    EXPECT_EQ(input.inputFormat(), (PcmFormat{44100, 2, PcmSampleFormat::Int16}));
    EXPECT_EQ(input.listInputs(), QList<Device>{(Device{"wav-file", "s16_44k_stereo.wav"})});
    QSignalSpy blocks(&input, &AudioInput::blockReady);
    input.step(100);
    EXPECT_EQ(blocks.count(), 0) << "nothing before start";
    ASSERT_TRUE(input.start().has_value());
    // The file has 2205 frames of 4 bytes. The first step takes 2000 of them (8000 bytes); the
    // second finds 205 left and fills up with 795 frames of zeros to its full 4000 bytes.
    input.step(2000);
    input.step(1000);
    ASSERT_EQ(blocks.count(), 2);
    const auto audio = readWav(readFixture("s16_44k_stereo.wav"));
    const QByteArray first = blocks.at(0).at(0).toByteArray();
    const QByteArray second = blocks.at(1).at(0).toByteArray();
    EXPECT_EQ(first, audio->data.left(8000));
    EXPECT_EQ(second.size(), 4000);
    EXPECT_EQ(second.left(205 * 4), audio->data.mid(8000));
    EXPECT_EQ(second.mid(205 * 4), QByteArray(795 * 4, '\0'));

    // A step while paused must not emit a block, and resume() alone brings the blocks back,
    // without another start().
    input.pause();
    input.step(10);
    EXPECT_EQ(blocks.count(), 2);
    ASSERT_TRUE(input.resume().has_value());
    input.step(10);
    EXPECT_EQ(blocks.count(), 3);
}

TEST(WavFileAudioInputTest, scriptedFaultsLookLikeADevice)
{
    WavFileAudioInput input(fixture("u8_8k_mono.wav"), {.intervalMs = 0});
    input.failNextStarts(2);
    EXPECT_FALSE(input.start().has_value());
    EXPECT_FALSE(input.start().has_value());
    EXPECT_TRUE(input.start().has_value());

    QSignalSpy changes(&input, &AudioInput::configurationChanged);
    // Losing the device must signal once, stop the capture and empty the device list together,
    // since a listener asks for the new state after the signal. The format returns with
    // reappear(), which signals again.
    input.vanish();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(input.isRunning());
    EXPECT_EQ(input.inputFormat().sampleRate, 0);
    EXPECT_TRUE(input.listInputs().isEmpty());
    EXPECT_EQ(input.selectDevice("wav-file", nullptr), AudioInput::DeviceChoice::notFound);
    EXPECT_FALSE(input.start().has_value());
    input.reappear();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(input.inputFormat().sampleRate, 8000);

    input.setReportsNoUsableFormat(true);
    EXPECT_EQ(input.inputFormat().channels, 0);
    input.setPermission(AudioInput::Permission::denied);
    EXPECT_EQ(input.permission(), AudioInput::Permission::denied);
}

TEST(WavFileAudioInputTest, anUnreadableFileReportsNoFormatAndSaysWhy)
{
    // The capture has to exist before the input does, because the file is already loaded, and its
    // failure logged, by the time the constructor returns.
    LogCapture log;
    WavFileAudioInput input(fixture("broken_not_riff.wav"), {.intervalMs = 0});
    EXPECT_FALSE(input.loadError().isEmpty());
    EXPECT_EQ(input.inputFormat().sampleRate, 0);
    const auto started = input.start();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), input.loadError());
    EXPECT_TRUE(log.contains("audio input file unusable"));

    WavFileAudioInput missing(fixture("does_not_exist.wav"), {.intervalMs = 0});
    EXPECT_TRUE(missing.loadError().startsWith("cannot open"));
}

}  // namespace
}  // namespace nuvra
