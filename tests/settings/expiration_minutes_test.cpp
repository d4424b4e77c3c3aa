/*
 * Checks how a typed expiration period becomes minutes, how the hint words it and how the dialog
 * stores it. One conversion turns text into minutes, falling back to 720 and stopping at 30240;
 * the hint follows the field, and saving writes the preference that postSendExpiration reads. The
 * dialog tests install in-memory preferences before they build the dialog.
 */
#include "settings/expiration_minutes_dialog.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "settings/post_send_expiration.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(ExpirationMinutesTest, TypedTextBecomesMinutesWithinOneMinuteToTwentyOneDays)
{
    struct Case {
        const char* text;
        int minutes;
    };
    // Two rules meet here. Empty text, zero and anything that is not purely digits give the
    // default of 720, even a leading blank, which is not trimmed. A number that is too large gives
    // the longest period instead, 21 * 24 * 60 = 30240.
    const Case cases[] = {
        {"", 720},          {"0", 720},     {"1", 1},       {"45", 45},        {"720", 720},
        {"30240", 30240},   {"30241", 30240}, {"50000", 30240},
        // Far too many digits to count is still far beyond the longest period.
        {"99999999999999999999999", 30240},
        {"-5", 720},        {"12a", 720},   {" 60", 720},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expirationMinutesFromText(QString::fromLatin1(c.text)), c.minutes) << c.text;
    }
}

TEST(ExpirationMinutesTest, TheHintNamesMinutesHoursOrDays)
{
    const QString tail = QStringLiteral(" - Patient wird kurz nach Ablauf automatisch gelöscht)");
    // The unit changes at 60 and at 1440 minutes, and both limits already belong to the larger
    // unit. The number has at most one decimal, dropped when it is zero: 100 / 60 is shown as 1.7
    // and 720 / 60 as 12.
    EXPECT_EQ(ExpirationMinutesDialog::hintText(45), QStringLiteral("(45 Minuten") + tail);
    EXPECT_EQ(ExpirationMinutesDialog::hintText(60), QStringLiteral("(1 Stunden") + tail);
    EXPECT_EQ(ExpirationMinutesDialog::hintText(90), QStringLiteral("(1.5 Stunden") + tail);
    EXPECT_EQ(ExpirationMinutesDialog::hintText(100), QStringLiteral("(1.7 Stunden") + tail);
    EXPECT_EQ(ExpirationMinutesDialog::hintText(720), QStringLiteral("(12 Stunden") + tail);
    EXPECT_EQ(ExpirationMinutesDialog::hintText(1440), QStringLiteral("(1 Tage") + tail);
    EXPECT_EQ(ExpirationMinutesDialog::hintText(2160), QStringLiteral("(1.5 Tage") + tail);
    // Only the longest period gets the extra word that marks it as the maximum.
    EXPECT_EQ(ExpirationMinutesDialog::hintText(30240), QStringLiteral("(21 Tage, Höchstwert") + tail);
}

class ExpirationMinutesUiTest : public ::testing::Test {
protected:
    void SetUp() override { Preferences::setInstance(preferences); }
    void TearDown() override { Preferences::setInstance(nullptr); }
    std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>();
};

TEST_F(ExpirationMinutesUiTest, TheStoredPeriodIsShownTypedAndSavedForTheSendFlow)
{
    // Stored before the dialog is built, which reads it to fill the field.
    ASSERT_TRUE(preferences->setInt(QStringLiteral("post_send_expiration_minutes"), 90).has_value());
    ExpirationMinutesDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.field()->text(), QStringLiteral("90"));
    EXPECT_EQ(dialog.hint()->text(), ExpirationMinutesDialog::hintText(90));
    EXPECT_FALSE(dialog.grab().isNull());

    dialog.field()->clear();
    EXPECT_EQ(dialog.hint()->text(), ExpirationMinutesDialog::hintText(720));
    QTest::keyClicks(dialog.field(), QStringLiteral("5x0000"));  // letters are not taken
    EXPECT_EQ(dialog.field()->text(), QStringLiteral("50000"));
    // The field keeps the 50000 as typed while the value to be saved is already limited, so the
    // stored number below is 30240.
    EXPECT_EQ(dialog.currentMinutes(), 30240);
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(preferences->getInt(QStringLiteral("post_send_expiration_minutes")), 30240);
    EXPECT_EQ(postSendExpiration(), std::chrono::minutes(30240));
}

TEST_F(ExpirationMinutesUiTest, AFailedSaveSaysSoAndKeepsTheDialogOpen)
{
    ExpirationMinutesDialog dialog;
    dialog.show();
    dialog.field()->setText(QStringLiteral("60"));
    // Set after the dialog has opened, so that only the save runs into it.
    preferences->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("disk full")});
    LogCapture logs;
    dialog.save();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(logs.contains(QStringLiteral("HotkeyPreferences: Error saving expiration minutes: ")));
    bool saidSo = false;
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // The error label is recognised by being visible, differing from the hint and having this
        // colour. A new error colour in the dialog has to be changed here too.
        saidSo = saidSo || (label->isVisible() && !label->text().isEmpty() && label->text() != dialog.hint()->text() &&
                            label->styleSheet().contains(QLatin1String("#c62828")));
    }
    EXPECT_TRUE(saidSo);
    // The failed save leaves no value behind, so the key is still absent.
    EXPECT_FALSE(preferences->contains(QStringLiteral("post_send_expiration_minutes")));
}

}  // namespace
}  // namespace nuvra
