/*
 * Checks the permission question and the device lookup against an input backed by generated audio,
 * so neither needs a real microphone. In the permission tests a call travels from the app end of a
 * bridge to the host end, whose handler runs the check on the scripted input and replies through
 * the result sink. The lookup test calls the functions directly, before and after the device
 * vanishes.
 */
#include "recorder/input_devices.h"

#include "audiotap_test_support.h"
#include "platform/channels/channel_bridge.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using channels::MethodResult;

// Sends "ask" through a real channel whose host end runs the permission check.
class PermissionTest : public ::testing::Test {
protected:
    PermissionTest()
        : input(test::tone({16000, 1, PcmSampleFormat::Int16}, 160), QStringLiteral("Mikrofon"), {.intervalMs = 0}),
          host(&bridge.hostMessenger(), QStringLiteral("permission")),
          app(&bridge.appMessenger(), QStringLiteral("permission"))
    {
        // The handler ignores the method name, so whatever is invoked on this channel leads to the
        // permission check.
        host.setMethodCallHandler(
            [this](const channels::MethodCall&, channels::MethodResultSink result) { hasPermission(input, result); });
    }

    MethodResult ask() { return test::await(app.invokeMethodAsync(QStringLiteral("ask"))); }

    // Declared first because both channels take pointers to its messengers: it is built before
    // them and destroyed after them.
    channels::ChannelBridge bridge;
    WavFileAudioInput input;
    channels::MethodChannel host;
    channels::MethodChannel app;
};

TEST_F(PermissionTest, aDecidedPermissionAnswersWithoutAsking)
{
    struct Case {
        AudioInput::Permission status;
        bool answer;
    };
    for (const Case& c : {Case{AudioInput::Permission::authorized, true}, Case{AudioInput::Permission::denied, false},
                          Case{AudioInput::Permission::restricted, false}}) {
        input.setPermission(c.status);
        const MethodResult result = ask();
        ASSERT_TRUE(result.isSuccess());
        EXPECT_EQ(result.value(), channels::EncodableValue(c.answer));
    }
    // The counter runs across all three cases, so a single prompt in any of them fails here.
    EXPECT_EQ(input.permissionRequests(), 0);
}

TEST_F(PermissionTest, anUndecidedPermissionAsksAndAnswersTheChoice)
{
    input.setPermission(AudioInput::Permission::notDetermined);
    // The user's choice is scripted before the question. Answering it settles the status, which is
    // why the second ask leaves the counter at 1.
    input.setPermissionAnswer(false);
    EXPECT_EQ(ask().value(), channels::EncodableValue(false));
    EXPECT_EQ(input.permissionRequests(), 1);
    EXPECT_EQ(ask().value(), channels::EncodableValue(false)) << "denied now, without a second prompt";
    EXPECT_EQ(input.permissionRequests(), 1);

    // Reopens the question; otherwise the denial settled above would answer again.
    input.setPermission(AudioInput::Permission::notDetermined);
    input.setPermissionAnswer(true);
    EXPECT_EQ(ask().value(), channels::EncodableValue(true));
}

TEST(InputDevicesTest, devicesAreMatchedByTheirExactId)
{
    WavFileAudioInput input(test::tone({16000, 1, PcmSampleFormat::Int16}, 160), QStringLiteral("Mikrofon"),
                            {.intervalMs = 0});
    const auto devices = listInputs(input);
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(*devices, QList<Device>{(Device{"wav-file", "Mikrofon"})});
    EXPECT_EQ(getAudioDeviceIDFromUID(input, "wav-file"), "wav-file");
    EXPECT_EQ(getAudioDeviceIDFromUID(input, "WAV-FILE"), std::nullopt);
    EXPECT_EQ(getAudioDeviceIDFromUID(input, "0"), std::nullopt) << "positions are no ids";
    input.vanish();
    // With the device gone the list is empty but still a success, not an error.
    EXPECT_TRUE(listInputs(input)->isEmpty());
    EXPECT_EQ(getAudioDeviceIDFromUID(input, "wav-file"), std::nullopt);
}

}  // namespace
}  // namespace nuvra
