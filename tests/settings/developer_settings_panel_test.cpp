/*
 * Clicks the developer switches and checks that each choice reaches the preferences, then checks
 * the figures worked out for test recordings. The panel uses the preferences instance that the
 * fixture installs, so it has to be in place before the panel is built. Results are read back from
 * the stored keys, the state of the controls and the snack bar text. The recording test needs no
 * widgets and goes from a byte count to seconds, kilobytes and chunks.
 */
#include "settings/developer_settings_panel.h"

#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

class DeveloperSettingsPanelUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::setInstance(preferences);
        page.resize(700, 600);
    }
    // The instance is global, so it is taken out again to keep later tests from using the
    // preferences of this one.
    void TearDown() override { Preferences::setInstance(nullptr); }
    // Call this once per test: a widget takes one layout, and a second QVBoxLayout on the same
    // page would be refused. The page owns the panel and deletes it.
    DeveloperSettingsPanel* open()
    {
        auto* panel = new DeveloperSettingsPanel(&page);
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(panel);
        page.show();
        return panel;
    }
    // Empty both when the page has no messenger and when no bar is showing.
    QString snackText() const
    {
        SnackBarMessenger* messenger = SnackBarMessenger::of(&page);
        return messenger && messenger->current() ? messenger->current()->messageText() : QString();
    }
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
    QWidget page;
};

TEST_F(DeveloperSettingsPanelUiTest, SwitchesStoreTheirKeysAndTheSampleChoiceFollowsTheTestAudioSwitch)
{
    // Has to be stored before the panel opens, since opening it is what replaces the unknown name.
    ASSERT_TRUE(preferences->setString(QStringLiteral("selected_test_audio"), QStringLiteral("gone.pcm")).has_value());
    DeveloperSettingsPanel* panel = open();
    EXPECT_FALSE(panel->grab().isNull());
    // An unknown stored recording goes back to the default; cache clearing is on by default.
    EXPECT_EQ(preferences->getString(QStringLiteral("selected_test_audio")), QStringLiteral("test_audio.pcm"));
    EXPECT_TRUE(panel->switchFor(QStringLiteral("automation_clear_cache_before_execution"))->isChecked());
    // isVisibleTo asks whether the row would show if the page did, so the answer depends on the
    // row being hidden and not on the state of the window.
    EXPECT_FALSE(panel->sampleRow()->isVisibleTo(&page));

    QTest::mouseClick(panel->switchFor(QStringLiteral("use_test_audio")), Qt::LeftButton);
    EXPECT_EQ(preferences->getBool(QStringLiteral("use_test_audio")), true);
    EXPECT_EQ(snackText(), AppTranslator::of(&page).translate("audio.testAudio.enabled"));
    EXPECT_TRUE(panel->sampleRow()->isVisibleTo(&page));
    ASSERT_EQ(panel->sampleChoice()->count(), 2);
    panel->selectTestAudio(QStringLiteral("osteo.pcm"));
    EXPECT_EQ(preferences->getString(QStringLiteral("selected_test_audio")), QStringLiteral("osteo.pcm"));
    EXPECT_EQ(snackText().isEmpty(), false);

    QTest::mouseClick(panel->switchFor(QStringLiteral("use_test_audio")), Qt::LeftButton);
    EXPECT_FALSE(panel->sampleRow()->isVisibleTo(&page));
    QTest::mouseClick(panel->switchFor(QStringLiteral("use_test_audio")), Qt::LeftButton);
    // Switching the test audio off and on again hides and shows the row but keeps the recording
    // that was chosen.
    EXPECT_EQ(panel->sampleChoice()->currentData().toString(), QStringLiteral("osteo.pcm"));

    QTest::mouseClick(panel->switchFor(QStringLiteral("automation_clear_cache_before_execution")), Qt::LeftButton);
    EXPECT_EQ(preferences->getBool(QStringLiteral("automation_clear_cache_before_execution")), false);
    QTest::mouseClick(panel->switchFor(QStringLiteral("audio_auto_gain")), Qt::LeftButton);
    EXPECT_EQ(preferences->getBool(QStringLiteral("audio_auto_gain")), true);

    // From here on writes fail. The switch was on, the click tries to turn it off, and it has to
    // end up on again so that it matches what is stored.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    QTest::mouseClick(panel->switchFor(QStringLiteral("audio_auto_gain")), Qt::LeftButton);
    EXPECT_TRUE(panel->switchFor(QStringLiteral("audio_auto_gain"))->isChecked());
}

TEST(TestAudioInfoTest, SizeDurationAndChunksComeFromTheByteCount)
{
    for (const TestAudioSample& sample : builtInTestAudioSamples()) {
        SCOPED_TRACE(sample.fileName.toStdString());
        const QJsonObject info = loadTestAudioInfo(sample.fileName);
        ASSERT_FALSE(info.contains(QLatin1String("error"))) << info.value(QLatin1String("error")).toString().toStdString();
        const qint64 bytes = info.value(QLatin1String("sizeBytes")).toInteger();
        // At 32000 bytes a second this means that each built-in recording lasts longer than one
        // second.
        EXPECT_GT(bytes, 32000);
        EXPECT_DOUBLE_EQ(info.value(QLatin1String("durationSeconds")).toDouble(), double(bytes) / 32000.0);
        EXPECT_DOUBLE_EQ(info.value(QLatin1String("sizeKB")).toDouble(), double(bytes) / 1024.0);
        // Rounds up, so a last chunk that is only partly filled still counts: 1024 bytes are one
        // chunk and 1025 are two.
        EXPECT_EQ(info.value(QLatin1String("chunkCount")).toInteger(), (bytes + 1023) / 1024);
    }
    // 32000 bytes are exactly one second and 31.25 KB. That makes 31 full chunks of 1024 bytes
    // plus one with the remaining 256, so 32.
    const QJsonObject second = testAudioInfo(QStringLiteral("x.pcm"), 32000);
    EXPECT_DOUBLE_EQ(second.value(QLatin1String("durationSeconds")).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(second.value(QLatin1String("sizeKB")).toDouble(), 31.25);
    EXPECT_EQ(second.value(QLatin1String("chunkCount")).toInteger(), 32);
    const QJsonObject empty = testAudioInfo(QStringLiteral("x.pcm"), 0);
    EXPECT_EQ(empty.value(QLatin1String("chunkCount")).toInteger(), 0);
    EXPECT_DOUBLE_EQ(empty.value(QLatin1String("durationSeconds")).toDouble(), 0.0);
    // An unreadable recording still yields an object with its name, but with an error text in
    // place of the figures. Check for the error key before reading a size.
    const QJsonObject missing = loadTestAudioInfo(QStringLiteral("missing.pcm"));
    EXPECT_EQ(missing.value(QLatin1String("filename")).toString(), QStringLiteral("missing.pcm"));
    EXPECT_TRUE(missing.value(QLatin1String("error")).toString().startsWith(QLatin1String("Could not load audio info: ")));
    EXPECT_FALSE(missing.contains(QLatin1String("sizeBytes")));
}

}  // namespace
}  // namespace nuvra
