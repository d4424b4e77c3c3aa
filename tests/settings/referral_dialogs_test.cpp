/*
 * Drives the referral and the partner dialog with an opener that records URLs instead of opening
 * them. The two dialogs differ in what follows an action: the referral dialog hides even when the
 * opener refuses, while the partner dialog stays visible. Failures are read from the captured log,
 * so a LogCapture has to exist before the action that is meant to fail.
 */
#include "settings/referral_program.h"

#include "hosted_settings_fixture.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/url_opener.h"
#include "ui/app_translator.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;

class ReferralDialogsUiTest : public test::HostedSettingsFixture {
protected:
};

TEST_F(ReferralDialogsUiTest, ReferralActionsOpenOutsideAndCloseTheDialogEvenWhenRefused)
{
    // Building the dialog for milestone 500 is enough to store the seen flags, before it is shown.
    // The lower milestone 200 is marked along with it, while 2000 stays unseen.
    ReferralDialog dialog(500, QStringLiteral("Dr. Berg"));
    EXPECT_EQ(preferences->getBool(ReferralProgram::seenKey(500)), true);
    EXPECT_EQ(preferences->getBool(ReferralProgram::seenKey(200)), true);
    EXPECT_NE(preferences->getBool(ReferralProgram::seenKey(2000)), true);
    dialog.show();
    EXPECT_FALSE(dialog.grab().isNull());
    await(dialog.openReferralEmail());
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened[0], referralEmailUrl(AppTranslator::of(&dialog), QStringLiteral("Dr. Berg")));
    EXPECT_FALSE(dialog.isVisible());

    // From here the opener refuses. It still records the URL, so back() below is the page that was
    // asked for and not the earlier mail.
    opener->answer = false;
    dialog.show();
    LogCapture logs;
    await(dialog.openReferralPage());
    EXPECT_EQ(opener->opened.back().scheme(), QStringLiteral("https"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to open referral link: ")));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ReferralDialogsUiTest, PartnerActionsOpenOutsideAndLeaveTheDialogOpen)
{
    PartnerOfferDialog dialog(PartnerOfferKind::privatabrechnung, std::nullopt);
    dialog.show();
    await(dialog.call());
    await(dialog.email());
    // The flyer lies in the project's public storage; a plain-http project (this fake) is refused.
    LogCapture logs;
    await(dialog.openFlyer());
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to open partner contact link: ")));
    // Three actions leave two URLs, because the flyer is turned down before it reaches the opener.
    ASSERT_EQ(opener->opened.size(), 2);
    EXPECT_EQ(opener->opened[0], QUrl(QStringLiteral("tel:+493000000000")));
    const AppTranslator tr = AppTranslator::of(&dialog);
    EXPECT_EQ(opener->opened[1], partnerEmailUrl(tr, PartnerOfferKind::privatabrechnung, std::nullopt));
    EXPECT_TRUE(QString::fromLatin1(opener->opened[1].toEncoded())
                    .contains(QString::fromLatin1(QUrl::toPercentEncoding(tr.translate("partnerOffer.email.subject.privatabrechnung")))));
    EXPECT_EQ(partnerFlyerUrl().toString(),
              fake.baseUrl().toString() + QStringLiteral("/storage/v1/object/public/installers/announcements/Nuvra_bexa.pdf"));
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace nuvra
