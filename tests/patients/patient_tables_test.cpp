/*
 * Runs the patient table calls against a hosted workspace whose fake backend holds the rows, so
 * filters, order, returned columns and error codes are checked as one path. The fixture signs a
 * user in first, and that user's id marks the rows the tests insert and serves as the owner
 * filter. Tests either seed the table directly in the fake or add rows through the fixture's
 * helper. They then read back through the tables, or look into the fake's rows where the user's
 * own view would hide the answer.
 */
#include "patients/patient_tables.h"

#include "hosted_workspace.h"
#include "support/test_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using fakes::SupabaseFault;

class PatientTablesIntegrationTest : public ::testing::Test {
protected:
    PatientTablesIntegrationTest() { me = hosted.signIn(); }
    PatientTables& tables() { return *PatientTables::instance(); }
    // Adds a row for the signed-in user and gives its numeric id as text, the form the other table
    // calls take. A failed insert and an empty answer both give an empty string. A row whose id is
    // not a number would give "0" instead, because toInteger() falls back to 0.
    QString insert(const QString& stored)
    {
        const auto rows = test::await(tables().insertPatient(
            json::Object{{QStringLiteral("user_id"), me}, {QStringLiteral("patientnumber"), stored}},
            QStringLiteral("id")));
        return rows && !rows->isEmpty()
                   ? QString::number(rows->first().toObject().value(QStringLiteral("id")).toInteger())
                   : QString();
    }

    test::HostedWorkspace hosted;
    // Filled in the constructor body, because signing in needs the workspace to be built first.
    QString me;
};

TEST_F(PatientTablesIntegrationTest, RowsAreTheSignedInUsersNewestFirst)
{
    // Seeded oldest first, so newest first cannot simply be the stored order. The newest row of
    // all belongs to the other user: without the owner filter the result would hold three rows and
    // start with id 3.
    hosted.fake.setRows(
        QStringLiteral("patients"),
        QJsonArray{QJsonObject{{QStringLiteral("id"), 1},
                               {QStringLiteral("user_id"), me},
                               {QStringLiteral("patientnumber"), QStringLiteral("a")},
                               {QStringLiteral("created_at"), QStringLiteral("2024-01-01T10:00:00Z")}},
                   QJsonObject{{QStringLiteral("id"), 2},
                               {QStringLiteral("user_id"), me},
                               {QStringLiteral("patientnumber"), QStringLiteral("b")},
                               {QStringLiteral("created_at"), QStringLiteral("2024-03-01T10:00:00Z")}},
                   QJsonObject{{QStringLiteral("id"), 3},
                               {QStringLiteral("user_id"), QStringLiteral("other")},
                               {QStringLiteral("patientnumber"), QStringLiteral("c")},
                               {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:00:00Z")}}});
    const auto rows =
        test::await(tables().selectPatients(me, QStringLiteral("id, patientnumber"), true, std::nullopt));
    // A failed ASSERT leaves the test, so the value is not dereferenced below when the call gave
    // an error.
    ASSERT_TRUE(rows.has_value()) << rows.error().toString().toStdString();
    ASSERT_EQ(rows->size(), 2);
    // Comparing the whole object also shows that only the requested columns come back; an extra
    // user_id or created_at would fail here.
    EXPECT_EQ(rows->at(0).toObject(), (QJsonObject{{QStringLiteral("id"), 2},
                                                   {QStringLiteral("patientnumber"), QStringLiteral("b")}}));
    EXPECT_EQ(rows->at(1).toObject().value(QStringLiteral("id")).toInt(), 1);
    // Another user's id as the filter still sees only this user's rows.
    const auto foreign = test::await(
        tables().selectPatients(QStringLiteral("other"), QStringLiteral("*"), true, std::nullopt));
    // A list query that matches nothing succeeds with an empty list, while selectPatient reports a
    // missing row as an error.
    ASSERT_TRUE(foreign.has_value());
    EXPECT_TRUE(foreign->isEmpty());
}

TEST_F(PatientTablesIntegrationTest, InsertGivesANumericIdAndTheRowCanBeReadChangedAndDeleted)
{
    const auto inserted = test::await(
        tables().insertPatient(json::Object{{QStringLiteral("user_id"), me},
                                            {QStringLiteral("patientnumber"), QStringLiteral("s:i:c")}},
                               QStringLiteral("id, created_at")));
    ASSERT_TRUE(inserted.has_value());
    const QJsonObject row = inserted->first().toObject();
    // QJsonValue keeps numbers under the double type, so this is the check for a numeric id; an id
    // sent as text would fail it.
    ASSERT_TRUE(row.value(QStringLiteral("id")).isDouble());
    // The insert sent no created_at, so a value here was filled in on the table's side.
    EXPECT_FALSE(row.value(QStringLiteral("created_at")).toString().isEmpty());
    const QString id = QString::number(row.value(QStringLiteral("id")).toInteger());

    ASSERT_TRUE(test::await(tables().updatePatient(
                                id, json::Object{{QStringLiteral("transcript"), QStringLiteral("t")}}))
                    .has_value());
    const auto read = test::await(tables().selectPatient(id, QStringLiteral("transcript, patientnumber")));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value(QStringLiteral("transcript")).toString(), QStringLiteral("t"));

    ASSERT_TRUE(test::await(tables().deletePatient(id)).has_value());
    const auto gone = test::await(tables().selectPatient(id, QStringLiteral("id")));
    ASSERT_FALSE(gone.has_value());
    // PGRST116 is PostgREST's code for a request that wanted exactly one row and did not get it.
    EXPECT_EQ(gone.error().code, QStringLiteral("PGRST116"));
}

TEST_F(PatientTablesIntegrationTest, AnUpdateThatReachesNoRowIsNoSave)
{
    const QString id = insert(QStringLiteral("a:b:c"));
    ASSERT_TRUE(test::await(tables().deletePatient(id)).has_value());
    // Deleted meanwhile, or another practice's row: nothing was written, and the caller must know.
    for (const QString& target : {id, QStringLiteral("424242")}) {
        // An id that was valid a moment ago and one that was not inserted here must give the same
        // error, so the caller needs no separate handling for them.
        const auto written = test::await(tables().updatePatient(
            target, json::Object{{QStringLiteral("findings"), QStringLiteral("Befund")}}));
        ASSERT_FALSE(written.has_value()) << target.toStdString();
        EXPECT_EQ(written.error().code, QStringLiteral("PGRST116"));
    }
    // This time the row exists but has another owner, so the failure comes from ownership and not
    // from an unknown id.
    hosted.fake.setRows(QStringLiteral("patients"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), 7},
                                               {QStringLiteral("user_id"), QStringLiteral("other")},
                                               {QStringLiteral("findings"), QStringLiteral("fremd")}}});
    EXPECT_FALSE(
        test::await(tables().updatePatient(QStringLiteral("7"),
                                           json::Object{{QStringLiteral("findings"), QStringLiteral("x")}}))
            .has_value());
    // Read from the fake itself, because the signed-in user could not see this row through the
    // tables. The old text proves that the refused update wrote nothing.
    EXPECT_EQ(
        hosted.fake.rows(QStringLiteral("patients")).first().toObject().value(QStringLiteral("findings")),
        QStringLiteral("fremd"));
}

TEST_F(PatientTablesIntegrationTest, RowsOfOneInsertAreFoundByTheirStoredNameOldestFirst)
{
    // The two matching rows are separated by one with a different name, so the result must be both
    // filtered and in insertion order.
    const QString first = insert(QStringLiteral("k:e:y"));
    insert(QStringLiteral("o:t:her"));
    const QString second = insert(QStringLiteral("k:e:y"));
    const auto found = test::await(tables().findPatientsByStoredName(me, QStringLiteral("k:e:y")));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (QStringList{first, second}));
    // "k:e" is the beginning of a stored "k:e:y", so a prefix match would wrongly find two rows
    // here.
    const auto none = test::await(tables().findPatientsByStoredName(me, QStringLiteral("k:e")));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(PatientTablesIntegrationTest, IdsNeverChangeTheShapeOfAQuery)
{
    const QString id = insert(QStringLiteral("x:y:z"));
    ASSERT_FALSE(id.isEmpty());
    // Pasted unescaped into a query string, the "&" would begin a second filter. The text has to
    // stay part of the id value, which then matches no row.
    const auto sneaky =
        test::await(tables().selectPatient(id + QStringLiteral("&user_id=neq.0"), QStringLiteral("id")));
    ASSERT_FALSE(sneaky.has_value());
    EXPECT_EQ(sneaky.error().code, QStringLiteral("PGRST116"));
    // Deleting an id that matches nothing succeeds, unlike an update. If the text were read as
    // filters, id=gt.0 would reach the inserted row, so the remaining count of 1 is the real
    // check.
    ASSERT_TRUE(test::await(tables().deletePatient(QStringLiteral("0,1&id=gt.0"))).has_value());
    EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), 1) << "nothing deleted";
}

TEST_F(PatientTablesIntegrationTest, TheUsersApiKeyAndTableFaultsComeBackAsErrors)
{
    hosted.seedApiKey(me, QStringLiteral("api-1"));
    const auto user = test::await(tables().selectUser(me, QStringLiteral("api_key")));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->value(QStringLiteral("api_key")).toString(), QStringLiteral("api-1"));

    // Common part of the three faults: each copy below matches the same requests and differs only
    // in how the answer breaks.
    SupabaseFault failing;
    failing.method = "GET";
    failing.pathPrefix = QStringLiteral("/rest/v1/patients");
    SupabaseFault serverError = failing, dropped = failing, malformed = failing;
    serverError.status = 500;
    serverError.body = R"({"code":"XX000","message":"boom"})";
    dropped.cut = true;
    dropped.times = -1;  // the network layer resends a request once when a kept-alive connection drops
    malformed.malformedJson = true;
    // An error status, a cut connection and unreadable JSON must each arrive as an error, not as
    // an empty list that would look like a user without patients.
    for (const SupabaseFault& fault : {serverError, dropped, malformed}) {
        hosted.fake.addFault(fault);
        const auto rows = test::await(tables().selectPatients(me, QStringLiteral("*"), true, std::nullopt));
        EXPECT_FALSE(rows.has_value()) << fault.cut << fault.malformedJson;
        // The dropped fault is not used up by one request, so it has to go before the next case or
        // it could answer in its place.
        hosted.fake.clearFaults();
    }
}

}  // namespace
}  // namespace nuvra
