/*
 * Drives the profile page against a fake hosted backend and checks how the name and the specialty
 * are loaded, edited and saved. The fixture signs one user in; a test seeds that user's row, opens
 * the page, changes its widgets and awaits the save. Outcomes are read from the widgets, from the
 * PATCH requests the fake recorded, from the row it then holds and from the captured log. The row
 * has to be in place before the page opens, because showing the page starts the load.
 */
#include "settings/findings_categories_screen.h"

#include "accounts/hosted_fixture.h"
#include "platform/log.h"
#include "settings/category_configuration_service.h"
#include "ui/app_translator.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;

class ProfilePageIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(QStringLiteral("praxis@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userId);
    }

    // Replaces the whole users table with this one row. The user_id is added here, so callers name
    // just the columns they care about.
    void setUserRow(const QJsonObject& fields)
    {
        QJsonObject row = fields;
        row.insert(QStringLiteral("user_id"), userId);
        fake.setRows(QStringLiteral("users"), QJsonArray{row});
    }
    // Needs at least one row in the table, as first() must not be called on an empty array.
    QJsonObject userRow() const { return fake.rows(QStringLiteral("users")).first().toObject(); }

    std::unique_ptr<FindingsCategoriesScreen> openPage()
    {
        auto page = std::make_unique<FindingsCategoriesScreen>(client.get());
        page->resize(900, 700);
        page->show();
        // The page loads by itself once it is on screen.
        EXPECT_TRUE(test::waitUntil([&] { return !page->isLoadingUser(); }));
        // Runs the event loop a little longer, so that work queued behind the end of the load is
        // done before a test looks at the widgets.
        test::spinFor(std::chrono::milliseconds(20));
        return page;
    }
    QStringList specialties(const FindingsCategoriesScreen& page) const
    {
        QStringList values;
        for (int i = 0; i < page.specialtyChoice()->count(); ++i) {
            values << page.specialtyChoice()->itemData(i).toString();
        }
        return values;
    }
    QString userId;
};

TEST_F(ProfilePageIntegrationTest, ANameAloneIsSavedAndBlanksAroundItChangeNothing)
{
    setUserRow({{QStringLiteral("username"), QStringLiteral("Dr. Anna Berger")}, {QStringLiteral("specialty"), QJsonValue()}});
    auto page = openPage();
    EXPECT_FALSE(page->isLoadingUser());
    EXPECT_FALSE(page->grab().isNull());
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("Dr. Anna Berger"));
    // A null specialty shows as hno_praxis and adds no entry of its own to the list.
    EXPECT_EQ(page->specialtyChoice()->currentData().toString(), QStringLiteral("hno_praxis"));
    EXPECT_EQ(specialties(*page), specialtyChoices());
    EXPECT_FALSE(page->saveButton()->isEnabled());

    page->nameField()->setText(QStringLiteral("  Dr. Anna Berger "));
    // The name is compared without its outer blanks, so this still equals the stored one and there
    // is nothing to save.
    EXPECT_FALSE(page->saveButton()->isEnabled());
    page->nameField()->setText(QStringLiteral(" Dr. Anna Berger-Lang "));
    ASSERT_TRUE(page->saveButton()->isEnabled());
    fake.clearRequests();
    await(page->saveUserInfo());
    const auto patches = fake.requests("PATCH", QStringLiteral("/rest/v1/users"));
    ASSERT_EQ(patches.size(), 1);
    // The whole body is compared: the name goes out trimmed, and the untouched null specialty is
    // not written back as the hno_praxis on display.
    EXPECT_EQ(QJsonDocument::fromJson(patches.front().body).object(),
              (QJsonObject{{QStringLiteral("username"), QStringLiteral("Dr. Anna Berger-Lang")}}));
    EXPECT_EQ(userRow().value(QLatin1String("username")).toString(), QStringLiteral("Dr. Anna Berger-Lang"));
    EXPECT_FALSE(page->saveButton()->isEnabled());
}

TEST_F(ProfilePageIntegrationTest, AnUnknownStoredSpecialtyIsOfferedAsASeventhChoiceAndAChangeIsSaved)
{
    setUserRow({{QStringLiteral("username"), QStringLiteral("Dr. Berger")}, {QStringLiteral("specialty"), QStringLiteral("dermatologie")}});
    auto page = openPage();
    // The known choices take indexes 0 to 5; a stored value missing from them is appended at 6
    // with its raw value as its text.
    ASSERT_EQ(page->specialtyChoice()->count(), 7);
    EXPECT_EQ(page->specialtyChoice()->itemData(6).toString(), QStringLiteral("dermatologie"));
    EXPECT_EQ(page->specialtyChoice()->itemText(6), QStringLiteral("dermatologie"));
    EXPECT_EQ(page->specialtyChoice()->itemText(2), AppTranslator::of(page.get()).translate("profile.specialty.hno"));

    CategoryConfigurationService::instance().clearCache();
    page->specialtyChoice()->setCurrentIndex(5);
    // setCurrentIndex does not emit activated, which Qt sends for a choice made by the user, so
    // the test emits it itself.
    emit page->specialtyChoice()->activated(5);
    ASSERT_TRUE(page->saveButton()->isEnabled());
    await(page->saveUserInfo());
    EXPECT_EQ(userRow().value(QLatin1String("specialty")).toString(), QStringLiteral("osteopathie"));
    EXPECT_EQ(userRow().value(QLatin1String("username")).toString(), QStringLiteral("Dr. Berger"));
}

TEST_F(ProfilePageIntegrationTest, AFailedLoadOrSaveSaysSoAndKeepsTheFieldsUsable)
{
    auto page = openPage();  // no users row: a single-row read fails
    EXPECT_FALSE(page->isLoadingUser());
    EXPECT_TRUE(page->nameField()->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());

    setUserRow({{QStringLiteral("username"), QStringLiteral("Dr. Berger")}, {QStringLiteral("specialty"), QStringLiteral("hno")}});
    auto second = openPage();
    second->nameField()->setText(QStringLiteral("Dr. Berger-Lang"));
    // Added after the page has loaded and matching PATCH alone, so the load succeeds and the save
    // gets the 500.
    fakes::SupabaseFault fault;
    fault.method = "PATCH";
    fault.pathPrefix = QStringLiteral("/rest/v1/users");
    fault.status = 500;
    fault.body = R"({"message":"database unavailable"})";
    fake.addFault(fault);
    LogCapture logs;
    await(second->saveUserInfo());
    EXPECT_TRUE(logs.contains(QStringLiteral("[FindingsCategoriesScreen] _saveUserInfo - ERROR updating users table: ")));
    EXPECT_EQ(second->nameField()->text(), QStringLiteral("Dr. Berger-Lang"));
    // The edit is still unsaved, so the button stays enabled for another try.
    EXPECT_TRUE(second->saveButton()->isEnabled());
    // The failure is logged, but the name that was typed must not reach the log.
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("Berger-Lang")));
}

}  // namespace
}  // namespace nuvra
