/*
 * Checks how channel arguments become a RecordConfig, which encoder names are supported and how
 * numbers map to a RecordState. readRecordConfig yields either a config or an error text, so the
 * tests check has_value before they read a field. A missing encoder is an error, while the other
 * keys tested here fall back one by one without spoiling the rest.
 */
#include "recorder/record_config.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using channels::EncodableMap;
using channels::EncodableValue;

TEST(RecordConfigTest, readsKeysAndFallsBackPerKey)
{
    const auto bare = readRecordConfig(EncodableMap{{"encoder", "pcm16bits"}});
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->sampleRate, 44100);
    EXPECT_EQ(bare->numChannels, 2);
    EXPECT_EQ(bare->bitRate, 128000);
    EXPECT_FALSE(bare->device.has_value());
    EXPECT_FALSE(bare->autoGain || bare->echoCancel || bare->noiseSuppress);

    // A value of the wrong type is treated like a missing key: 96000.5 gives the default 128000,
    // and the text "yes" and the number 1 both leave their flag false. The extra androidConfig key
    // does not make the read fail.
    const auto full = readRecordConfig(EncodableMap{
        {"encoder", "pcm16bits"},
        {"bitRate", 96000.5},
        {"sampleRate", 16000},
        {"numChannels", 1},
        {"device", EncodableMap{{"id", "mic-1"}, {"label", "USB Mikrofon"}}},
        {"autoGain", true},
        {"echoCancel", "yes"},
        {"noiseSuppress", 1},
        {"androidConfig", EncodableMap{}},
    });
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->bitRate, 128000) << "a number with a fraction is no integer";
    EXPECT_EQ(full->sampleRate, 16000);
    EXPECT_EQ(full->numChannels, 1);
    EXPECT_EQ(full->device, (Device{"mic-1", "USB Mikrofon"}));
    EXPECT_TRUE(full->autoGain);
    EXPECT_FALSE(full->echoCancel);
    EXPECT_FALSE(full->noiseSuppress);

    const auto nullDevice = readRecordConfig(EncodableMap{{"encoder", "wav"}, {"device", nullptr}});
    ASSERT_TRUE(nullDevice.has_value());
    EXPECT_FALSE(nullDevice->device.has_value());
    // An id that is a number drops the whole device, label or not, yet the config itself stays
    // valid.
    const auto oddDevice = readRecordConfig(EncodableMap{{"encoder", "wav"}, {"device", EncodableMap{{"id", 3}}}});
    ASSERT_TRUE(oddDevice.has_value());
    EXPECT_FALSE(oddDevice->device.has_value());
}

TEST(RecordConfigTest, encoderIsMandatoryText)
{
    // Arguments that are no map at all, an empty map and a numeric encoder end in the same error
    // text.
    for (const EncodableValue& arguments :
         {EncodableValue(), EncodableValue(EncodableMap{}), EncodableValue(EncodableMap{{"encoder", 7}})}) {
        const auto config = readRecordConfig(arguments);
        ASSERT_FALSE(config.has_value()) << arguments.debugString().toStdString();
        EXPECT_EQ(config.error(), "Call missing mandatory parameter encoder.");
    }
}

TEST(RecordConfigTest, supportedEncodersAreExactNames)
{
    for (const char* name : {"aacLc", "aacEld", "flac", "pcm16bits", "wav"}) {
        EXPECT_TRUE(isEncoderSupported(QString::fromLatin1(name))) << name;
    }
    // The match is exact in case and length: AACLC and a name with a trailing blank both fail.
    for (const char* name : {"aacHe", "amrNb", "amrWb", "opus", "AACLC", "Wav", "", "pcm16bits "}) {
        EXPECT_FALSE(isEncoderSupported(QString::fromLatin1(name))) << name;
    }
}

TEST(RecordConfigTest, statesAreNumbersZeroToTwo)
{
    EXPECT_EQ(recordStateFromNumber(0), RecordState::pause);
    EXPECT_EQ(recordStateFromNumber(1), RecordState::record);
    EXPECT_EQ(recordStateFromNumber(2), RecordState::stop);
    EXPECT_FALSE(recordStateFromNumber(3).has_value());
    EXPECT_FALSE(recordStateFromNumber(-1).has_value());
}

}  // namespace
}  // namespace nuvra
