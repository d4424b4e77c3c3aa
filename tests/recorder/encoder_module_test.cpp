/*
 * Runs the recorder in compressed formats against encoder modules chosen by path, and checks what
 * is written or refused. A scripted input over one second of a 16 kHz mono tone takes the place of
 * a microphone. One test decodes the finished files to check their rate and length; the other goes
 * through unusable modules and expects a refusal with a matching reason, while WAV keeps working.
 * The module path is set through a static function, so the fixture's destructor resets it for
 * later tests.
 */
#include "recorder/audio_file_encoder.h"
#include "recorder/recorder.h"

#include "audiotap_test_support.h"
#include "decoded_audio.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace nuvra {
namespace {

using test::InputScript;
using test::tone;

// Only the encoder name varies, and "wav" is passed too; rate and channel count match the
// fixture's tone.
RecordConfig compressed(const char* encoder)
{
    RecordConfig config;
    config.encoder = QString::fromLatin1(encoder);
    config.sampleRate = 16000;
    config.numChannels = 1;
    return config;
}

class EncoderModuleTest : public ::testing::Test {
protected:
    EncoderModuleTest()
        : script(tone({16000, 1, PcmSampleFormat::Int16}, 16000)),
          recorder(std::make_shared<Recorder>(std::make_shared<StateStreamHandler>(),
                                              std::make_shared<RecordStreamHandler>(), script.factory()))
    {
    }
    ~EncoderModuleTest() override { AudioFileEncoder::setModulePathForTesting(std::nullopt); }

    std::optional<QString> stopAndWait() { return test::stopAndWait(*recorder); }

    QTemporaryDir dir;
    // Must stay declared before the recorder: the factory handed to it captures this object's
    // address.
    InputScript script;
    std::shared_ptr<Recorder> recorder;
};

TEST_F(EncoderModuleTest, theBuiltModuleRecordsBothCompressedFormats)
{
    AudioFileEncoder::setModulePathForTesting(QStringLiteral(NUVRA_ENCODER_MODULE));
    for (const char* encoder : {"flac", "aacLc"}) {
        SCOPED_TRACE(encoder);
        const QString path = dir.filePath(QString::fromLatin1(encoder) + QStringLiteral(".audio"));
        ASSERT_TRUE(recorder->start(compressed(encoder), path).has_value());
        // last() is the input the factory made most recently and is null until there is one, so
        // the step has to follow start.
        script.last()->step(16000);
        EXPECT_EQ(stopAndWait(), path);
        const auto decoded = test::decodeAudioFile(path);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().toStdString();
        EXPECT_EQ(decoded->sampleRate, 16000);
        // The encoder's delay is trimmed again on reading; at most one frame of padding remains.
        EXPECT_GE(decoded->frames(), 16000);
        // AAC-LC codes 1024 samples per frame: 16000 samples fill 15.625 frames, so 16 whole
        // frames give 16384, within the limit of 17024.
        EXPECT_LE(decoded->frames(), 16000 + 1024);
    }
    EXPECT_FALSE(AudioFileEncoder::moduleError().has_value());
}

// Without a usable module a compressed recording is refused as an unavailable encoder, and the
// uncompressed ones still record.
TEST_F(EncoderModuleTest, aMissingOrUnusableModuleRefusesOnlyCompressedRecordings)
{
    QFile junk(dir.filePath(QStringLiteral("libnuvra_encoder.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a shared library");
    junk.close();
    struct Case {
        QString module;
        // A fragment to be found in the module error, not the whole message.
        QString reason;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("absent/libnuvra_encoder.so")), QStringLiteral("is missing")},
        {junk.fileName(), QStringLiteral("libnuvra_encoder.so")},
        {QStringLiteral(NUVRA_WRONG_VERSION_MODULE), QStringLiteral("is version 99, this program needs version 1")},
        // A real library that is no encoder module.
        {QStringLiteral(NUVRA_APP_LIBRARY), QStringLiteral("is not an encoder module")},
    };
    // One recorder serves all cases, so a refused start must leave it usable, and a new module
    // path must take effect on the next compressed start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module.toStdString());
        AudioFileEncoder::setModulePathForTesting(c.module);
        for (const char* encoder : {"flac", "aacLc"}) {
            const QString path = dir.filePath(QString::fromLatin1(encoder) + QStringLiteral(".audio"));
            const auto started = recorder->start(compressed(encoder), path);
            ASSERT_FALSE(started.has_value());
            EXPECT_EQ(started.error(),
                      RecorderError::startFailed(QString::fromLatin1(encoder) + QStringLiteral(" not available on this system.")));
            // A refusal must leave no empty or partial file behind.
            EXPECT_FALSE(QFile::exists(path));
        }
        ASSERT_TRUE(AudioFileEncoder::moduleError().has_value());
        EXPECT_TRUE(AudioFileEncoder::moduleError()->contains(c.reason)) << AudioFileEncoder::moduleError()->toStdString();
        const QString wav = dir.filePath(QStringLiteral("plain.wav"));
        ASSERT_TRUE(recorder->start(compressed("wav"), wav).has_value());
        EXPECT_EQ(stopAndWait(), wav);
    }
}

}  // namespace
}  // namespace nuvra
