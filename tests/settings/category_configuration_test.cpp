/*
 * Checks where the report categories come from and when an earlier answer is reused. A load takes
 * the user's own rows first, then the templates of the specialty in the users row, then those of a
 * default specialty, and the service caches the result until a load is forced or the cache is
 * cleared. The fixture creates the account and the templates but does not sign in, so a test that
 * needs a user calls signIn itself. The profile's loader shares the cache but treats an unreadable
 * users row differently.
 */
#include "settings/category_configuration_service.h"

#include "accounts/auth_service.h"
#include "platform/log.h"

#include "accounts/hosted_fixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using nuvra::CategoryConfiguration;
using nuvra::CategoryConfigurationService;
using nuvra::test::await;

namespace {

// SetUp registers the account with this pair and signIn uses it again, so both must keep reading
// the same constants.
const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");

// The order is a JSON value rather than a number so that a row can carry null. Only the key icd is
// marked as JSON.
QJsonObject templateRow(const QString& specialty, const QString& key, const QJsonValue& order)
{
    return QJsonObject{{QStringLiteral("specialty"), specialty},
                       {QStringLiteral("category_key"), key},
                       {QStringLiteral("display_name"), key.toUpper()},
                       {QStringLiteral("display_order"), order},
                       {QStringLiteral("is_json"), key == QLatin1String("icd")}};
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList keysOf(const QList<CategoryConfiguration>& list)
{
    QStringList keys;
    for (const auto& category : list) {
        keys << category.key;
    }
    return keys;
}

class CategoryConfigurationIntegrationTest : public nuvra::test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(kEmail, kPassword);
        // The three hno_praxis rows have the orders 1, 3 and null on purpose. Sorted descending
        // with null last they come out as icd, history, findings, an order that differs from the
        // one they are stored in.
        fake.setRows(QStringLiteral("report_category_templates"),
                     QJsonArray{templateRow(QStringLiteral("hno_praxis"), QStringLiteral("history"), 1),
                                templateRow(QStringLiteral("hno_praxis"), QStringLiteral("icd"), 3),
                                templateRow(QStringLiteral("hno_praxis"), QStringLiteral("findings"), QJsonValue()),
                                templateRow(QStringLiteral("augen"), QStringLiteral("vorderabschnitt"), 1)});
    }

    // A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
    void signIn() { ASSERT_TRUE(await(nuvra::AuthService().signIn(kEmail, kPassword)).has_value()); }
    // Passing a JSON null gives a users row without a specialty. That is a different case from
    // having no row at all, which the tests set up with an empty array.
    void setSpecialty(const QJsonValue& specialty)
    {
        fake.setRows(QStringLiteral("users"),
                     QJsonArray{QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("specialty"), specialty}}});
    }

    // Lives as long as one test, so its cache carries over between the loads of that test and
    // starts empty in the next.
    CategoryConfigurationService service{nullptr};
    QString userId;
};

TEST_F(CategoryConfigurationIntegrationTest, WithoutAUserTheListIsEmptyAndNothingIsAsked)
{
    nuvra::LogCapture logs;
    EXPECT_TRUE(await(service.loadCategories()).isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] No user logged in")));
    EXPECT_FALSE(await(service.hasCompletedProfile()));
    // The path is the common start of the table addresses, so this one count covers all the
    // tables.
    EXPECT_EQ(fake.count("GET", QStringLiteral("/rest/v1")), 0);
}

TEST_F(CategoryConfigurationIntegrationTest, TheUsersOwnCategoriesComeFirstAndAreCached)
{
    // Row a has every optional field the test looks at, row b leaves out enabled and display_order
    // to show the defaults.
    fake.setRows(QStringLiteral("user_report_categories"),
                 QJsonArray{QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("category_key"), QStringLiteral("a")},
                                        {QStringLiteral("display_name"), QStringLiteral("A")},
                                        {QStringLiteral("display_order"), 2}, {QStringLiteral("enabled"), false}},
                            QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("category_key"), QStringLiteral("b")},
                                        {QStringLiteral("display_name"), QStringLiteral("B")}}});
    signIn();
    nuvra::LogCapture logs;
    const auto list = await(service.loadCategories());
    // The query sorts descending with nulls last, which puts b behind a. The 999 that b receives
    // afterwards plays no part in this: sorting descending by it would move b to the front.
    EXPECT_EQ(keysOf(list), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // A category that is switched off stays in the list; the caller has to look at the flag.
    EXPECT_FALSE(list[0].enabled);
    EXPECT_EQ(list[0].order, 2);
    EXPECT_TRUE(list[1].enabled);   // absent: on
    EXPECT_EQ(list[1].order, 999);  // absent: last
    EXPECT_FALSE(service.cacheFromTemplates());
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Found 2 user-specific categories")));
    const auto sent = fake.requests("GET", QStringLiteral("/rest/v1/user_report_categories")).first().query;
    // The complete query text is compared, so a change to the columns, the filter or the sorting
    // in the service has to be made here too.
    EXPECT_EQ(sent, QByteArray("select=category_key,display_name,enabled,display_order,is_json&user_id=eq.") + userId.toUtf8()
                        + "&order=display_order.desc.nullslast");

    // The count is taken after the first load. An unchanged count proves that the second load came
    // from the cache, and a higher one that the forced load went past it.
    const int asked = fake.count("GET", QStringLiteral("/rest/v1"));
    EXPECT_EQ(await(service.loadCategories()), list);
    EXPECT_EQ(fake.count("GET", QStringLiteral("/rest/v1")), asked);
    EXPECT_TRUE(logs.contains(QStringLiteral("Returning cached categories (templates: false) for user: ") + userId));
    await(service.loadCategories(true));
    EXPECT_GT(fake.count("GET", QStringLiteral("/rest/v1")), asked);
}

TEST_F(CategoryConfigurationIntegrationTest, WithoutOwnCategoriesTheSpecialtysTemplatesApplyWithFallback)
{
    signIn();
    struct Case {
        const char* name;
        QJsonValue specialty;
        QStringList keys;
    };
    // Only augen has a template list of its own besides the default. A null specialty and one
    // without templates both end at the three hno_praxis rows, sorted by the orders 3, 1 and null.
    const QList<Case> cases = {
        {"own specialty", QStringLiteral("augen"), {QStringLiteral("vorderabschnitt")}},
        {"no specialty", QJsonValue(), {QStringLiteral("icd"), QStringLiteral("history"), QStringLiteral("findings")}},
        {"specialty without templates", QStringLiteral("derma"),
         {QStringLiteral("icd"), QStringLiteral("history"), QStringLiteral("findings")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSpecialty(c.specialty);
        nuvra::LogCapture logs;
        // The load is forced because the cases share one service. Otherwise the second case would
        // get the cached list of the first.
        const auto list = await(service.loadCategories(true));
        EXPECT_EQ(keysOf(list), c.keys);
        EXPECT_TRUE(service.cacheFromTemplates());
        EXPECT_TRUE(logs.contains(QStringLiteral("Loaded template categories: ") + c.keys.join(QStringLiteral(", "))));
    }
    // No users row at all: the error is logged and the cache stays as it was.
    fake.setRows(QStringLiteral("users"), QJsonArray{});
    nuvra::LogCapture logs;
    EXPECT_TRUE(await(service.loadCategories(true)).isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("loadCategories - ERROR querying users table: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Error loading categories: ")));
    // Stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(service.cachedCategories().has_value());
    // These are the three default templates cached by the last case of the loop; the failed load
    // neither cleared nor replaced them.
    EXPECT_EQ(service.cachedCategories()->size(), 3);
}

TEST_F(CategoryConfigurationIntegrationTest, TheProfileIsCompleteOnlyWithASpecialty)
{
    signIn();
    // A missing row, a null specialty and, further down, a failed request all count as not
    // completed.
    EXPECT_FALSE(await(service.hasCompletedProfile()));  // no row
    setSpecialty(QJsonValue());
    EXPECT_FALSE(await(service.hasCompletedProfile()));
    setSpecialty(QStringLiteral("hno"));
    EXPECT_TRUE(await(service.hasCompletedProfile()));
    // The users row still names a specialty at this point, so the false below comes from the
    // failed request and not from the data. It also shows that the earlier true is not reused.
    nuvra::fakes::SupabaseFault down;
    down.pathPrefix = QStringLiteral("/rest/v1/users");
    down.status = 500;
    down.body = "{}";
    fake.addFault(down);
    nuvra::LogCapture logs;
    EXPECT_FALSE(await(service.hasCompletedProfile()));
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Error checking profile setup: ")));
}

}  // namespace

namespace {

// The profile's readers: the same cache, their own log lines, and a profile row that cannot be read
// counts as the default specialty.
TEST_F(CategoryConfigurationIntegrationTest, TheProfilesLoaderFallsBackToTheDefaultSpecialtyWhenTheRowCannotBeRead)
{
    signIn();
    fake.setRows(QStringLiteral("users"), QJsonArray{});  // no row: the single-row read fails
    nuvra::LogCapture logs;
    EXPECT_TRUE(await(service.loadCategories(true)).isEmpty()) << "the general loader gives up";
    // This call is not forced, yet it does query, because the failed load before it left nothing
    // in the cache.
    EXPECT_EQ(keysOf(await(service.loadCategoriesForProfile())), (QStringList{QStringLiteral("icd"), QStringLiteral("history"),
                                                                              QStringLiteral("findings")}));
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] ERROR querying users table for profile: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Loaded template categories for profile: icd, history, findings")));
    // The count is taken once the templates are cached, so the next load must leave it unchanged.
    const int reads = fake.count("GET", QStringLiteral("/rest/v1"));
    EXPECT_EQ(await(service.loadCategoriesForProfile()).size(), 3);
    EXPECT_EQ(fake.count("GET", QStringLiteral("/rest/v1")), reads) << "the second load is the cache";
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Returning cached categories for profile (templates: true) for user: ")));

    // A default specialty without presets: empty, and no second preset query.
    service.clearCache();
    // The cache had to be cleared first, or the loader would return the three categories from
    // above without looking at the now empty table.
    fake.setRows(QStringLiteral("report_category_templates"), QJsonArray{});
    setSpecialty(QStringLiteral("hno_praxis"));
    const int before = fake.count("GET", QStringLiteral("/rest/v1/report_category_templates"));
    EXPECT_TRUE(await(service.loadCategoriesForProfile()).isEmpty());
    // The user's specialty is the default itself, so falling back would repeat the query that just
    // came back empty. Exactly one more request shows that the step is left out.
    EXPECT_EQ(fake.count("GET", QStringLiteral("/rest/v1/report_category_templates")), before + 1);
}

TEST_F(CategoryConfigurationIntegrationTest, OwnCategoriesAreToldApartFromNone)
{
    // Asked before signing in, and again after it with no rows: both answers are false, for
    // different reasons.
    EXPECT_FALSE(await(service.hasUserCategories()));
    signIn();
    EXPECT_FALSE(await(service.hasUserCategories()));
    fake.setRows(QStringLiteral("user_report_categories"),
                 QJsonArray{QJsonObject{{QStringLiteral("id"), 4}, {QStringLiteral("user_id"), userId},
                                        {QStringLiteral("category_key"), QStringLiteral("a")},
                                        {QStringLiteral("display_name"), QStringLiteral("A")}}});
    EXPECT_TRUE(await(service.hasUserCategories()));
    // The row from above is still stored, so the false below is the answer to a failed request.
    // Callers cannot tell it from having no categories except through the log.
    nuvra::fakes::SupabaseFault fault;
    fault.pathPrefix = QStringLiteral("/rest/v1/user_report_categories");
    fault.status = 500;
    fault.body = R"({"message":"down"})";
    fake.addFault(fault);
    nuvra::LogCapture logs;
    EXPECT_FALSE(await(service.hasUserCategories()));
    EXPECT_TRUE(logs.contains(QStringLiteral("[CategoryConfigurationService] Error checking user categories: ")));
}

}  // namespace
