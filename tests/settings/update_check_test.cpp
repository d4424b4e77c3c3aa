/*
 * Runs the update check against a fake backend that holds both the app_version table and the
 * public manifest. A check first brings the user's row in line with the running build and asks for
 * the manifest afterwards; a first check that creates the row stops there. Tests publish a
 * manifest, run the check with a fixed clock, then read back the row and the number of manifest
 * requests.
 */
#include "settings/update_service.h"

#include "accounts/hosted_fixture.h"
#include "platform/crypto.h"
#include "platform/log.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;

class UpdateCheckIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        userId = fake.addUser(QStringLiteral("praxis@example.org"), QStringLiteral("Sprechstunde-2024!"));
    }

    // Publishes a linux entry that is complete and well formed. The checksum belongs to a short
    // text and the signature is 64 equal bytes, which is enough here because the check offers an
    // update without downloading it.
    void publishManifest(const QString& version)
    {
        const QByteArray digest = crypto::sha256("archive");
        const QJsonObject linux{{QStringLiteral("version"), version},
                                {QStringLiteral("download_url"), QStringLiteral("builds/n.zip")},
                                {QStringLiteral("sha256"), QString::fromLatin1(digest.toHex())},
                                {QStringLiteral("signature"), QString::fromLatin1(QByteArray(64, 's').toBase64())},
                                {QStringLiteral("version_name"), QStringLiteral("1.4 (29)")}};
        fake.putObject(QStringLiteral("installers"), QStringLiteral("latest.json"),
                       QJsonDocument(QJsonObject{{QStringLiteral("linux"), linux}}).toJson(), true);
    }

    // The first stored row, or an empty object when the table has none, so a missing row shows up
    // as failed comparisons and not as a crash.
    QJsonObject row() const
    {
        const QJsonArray rows = fake.rows(QStringLiteral("app_version"));
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    // Tells whether a check got as far as the manifest; it counts over the whole test.
    int manifestReads() const { return fake.count("GET", QStringLiteral("/storage/v1/object/public/installers/latest.json")); }

    // A fixed time, so that the stored timestamps can be compared literally.
    std::function<QDateTime()> clock = [] { return QDateTime(QDate(2027, 1, 15), QTime(9, 30)); };
    QString userId;
};

TEST_F(UpdateCheckIntegrationTest, TheFirstCheckOnlyCreatesTheRowThenTheBuildIsRecordedAndTheManifestAsked)
{
    seedSession(userId);
    publishManifest(QStringLiteral("1.4.0+29"));
    // Version 29 is already published, yet nothing is offered: this check ends after creating the
    // row.
    EXPECT_FALSE(await(UpdateService::checkForUpdate(client.get(), &http, clock)).has_value());
    EXPECT_EQ(manifestReads(), 0);
    const QJsonObject created = row();
    EXPECT_EQ(created.value(QLatin1String("user_id")).toString(), userId);
    EXPECT_EQ(created.value(QLatin1String("current_version")).toInt(), 28);
    EXPECT_EQ(created.value(QLatin1String("latest_available_version")).toInt(), 28);
    EXPECT_EQ(created.value(QLatin1String("build_number")).toInt(), 28);
    EXPECT_EQ(created.value(QLatin1String("download_url")).toString(), QString());
    EXPECT_EQ(created.value(QLatin1String("git_commit_hash")).toString(), buildCommitHash());
    EXPECT_FALSE(buildCommitHash().isEmpty());
    EXPECT_TRUE(created.value(QLatin1String("build_timestamp")).toString().startsWith(QLatin1String("2027-01-15T09:30:00")));

    // An older build's row is brought up to date; a newer version is then offered.
    QJsonObject older = created;
    // Puts the row one build back, from 28 to 27. The check must raise it to 28 again and still go
    // on to offer 29.
    older.insert(QStringLiteral("current_version"), 27);
    fake.setRows(QStringLiteral("app_version"), QJsonArray{older});
    const auto offered = await(UpdateService::checkForUpdate(client.get(), &http, clock));
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->versionName, QStringLiteral("1.4 (29)"));
    EXPECT_EQ(row().value(QLatin1String("current_version")).toInt(), 28);
    EXPECT_EQ(manifestReads(), 1);

    // Nothing newer: the check time is written.
    publishManifest(QStringLiteral("1.4.0+28"));
    // A second clock, a day later, proves that last_check comes from this run.
    const auto later = [] { return QDateTime(QDate(2027, 1, 16), QTime(8, 0)); };
    EXPECT_FALSE(await(UpdateService::checkForUpdate(client.get(), &http, later)).has_value());
    EXPECT_TRUE(row().value(QLatin1String("last_check")).toString().startsWith(QLatin1String("2027-01-16T08:00:00")));
}

TEST_F(UpdateCheckIntegrationTest, WithoutAUserOrWithABrokenManifestNothingIsOffered)
{
    // A client without a session: the check has to stop before it sends a request.
    makeClient();
    EXPECT_FALSE(await(UpdateService::checkForUpdate(client.get(), &http, clock)).has_value());
    EXPECT_TRUE(fake.requests().isEmpty());

    seedSession(userId);
    // The row already matches the running build, so the check goes on to the manifest.
    fake.setRows(QStringLiteral("app_version"),
                 QJsonArray{QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("current_version"), 28},
                                        {QStringLiteral("git_commit_hash"), buildCommitHash()}}});
    // Text that is no JSON, a newer version without checksum and signature, and an array where an
    // object belongs. The second is the subtle one: a high version alone must not lead to an
    // offer.
    for (const QByteArray& manifest : {QByteArray("not json"), QByteArray(R"({"linux":{"version":"9.0.0+1","download_url":"n.zip"}})"),
                                       QByteArray(R"(["linux"])")}) {
        SCOPED_TRACE(manifest.toStdString());
        fake.putObject(QStringLiteral("installers"), QStringLiteral("latest.json"), manifest, true);
        LogCapture logs;
        EXPECT_FALSE(await(UpdateService::checkForUpdate(client.get(), &http, clock)).has_value());
        EXPECT_TRUE(logs.contains(QStringLiteral("Error checking public update: "))) << logs.lines().join('\n').toStdString();
    }
}

}  // namespace
}  // namespace nuvra
