/*
 * Drives the announcement lookup, its row parser and its dialog against in-process fakes. Rows go
 * into the fake's announcements table, the service fetches them for the signed-in user, and
 * marking one as seen changes what the next fetch returns. The dialog tests build their
 * announcement by hand, so they need neither a session nor a fetch. The picture test runs a TLS
 * server of its own and hands the dialog a client that accepts its certificate.
 */
#include "settings/announcements.h"

#include "hosted_settings_fixture.h"
#include "fakes/fake_backend.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/url_opener.h"
#include "support/tls_fixture.h"
#include "ui/app_translator.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using test::await;

// Builds a well-formed, active row dated in November 2026 and then lets extra change it. The day
// is padded to two digits, so 5 gives 2026-11-05T08:00:00Z and a larger day means a newer row.
// Keep it between 1 and 30, or the date does not exist.
QJsonObject row(const QString& id, int day, const QJsonObject& extra = {})
{
    QJsonObject out{{QStringLiteral("announcement_id"), id},
                    {QStringLiteral("title"), QStringLiteral("Neu ") + id},
                    {QStringLiteral("markdown_body"), QStringLiteral("Text")},
                    {QStringLiteral("active"), true},
                    {QStringLiteral("created_at"), QStringLiteral("2026-11-%1T08:00:00Z").arg(day, 2, 10, QLatin1Char('0'))}};
    // insert replaces the value of a key that is already there, so extra can turn a valid field
    // into null or another type as well as add new ones.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        out.insert(it.key(), it.value());
    }
    return out;
}

class AnnouncementIntegrationTest : public test::HostedSettingsFixture {
protected:
    void signIn() { seedSession(fake.addUser(QStringLiteral("a@example.org"), QStringLiteral("Sprechstunde-2024!"))); }
    // Reduces a fetch to its id. nullopt stands both for nothing left to offer and for a fetch
    // that failed, so a test that must tell the two apart has to look at the log as well. Each
    // call uses a new service, so what was seen has to be remembered outside it.
    std::optional<QString> latestId()
    {
        const auto found = await(AnnouncementService().fetchLatestUnseen());
        return found ? std::optional<QString>(found->id) : std::nullopt;
    }
};

TEST_F(AnnouncementIntegrationTest, TheNewestUnseenOfTheTwentyNewestIsOffered)
{
    QJsonArray rows;
    // One row more than the twenty that are considered: n21 is the newest and n1 falls just
    // outside.
    for (int day = 1; day <= 21; ++day) {
        rows.append(row(QStringLiteral("n%1").arg(day), day));
    }
    // Has the latest date of all, so it would be offered first if inactive rows were not left out.
    rows.append(row(QStringLiteral("off"), 28, {{QStringLiteral("active"), false}}));
    fake.setRows(QStringLiteral("announcements"), rows);
    EXPECT_EQ(latestId(), std::nullopt);
    EXPECT_TRUE(fake.requests("GET", QStringLiteral("/rest/v1/announcements")).isEmpty()) << "no query without a user";

    signIn();
    EXPECT_EQ(latestId(), QStringLiteral("n21"));
    markAnnouncementSeen(QStringLiteral("n21"));
    EXPECT_EQ(latestId(), QStringLiteral("n20"));
    // The 21st newest is never offered, even when the twenty newer ones are seen.
    for (int day = 2; day <= 20; ++day) {
        markAnnouncementSeen(QStringLiteral("n%1").arg(day));
    }
    // n2 to n21 are seen by now and n1 is still unseen and active. The empty result shows that the
    // limit of twenty is applied before the seen ones are dropped.
    EXPECT_EQ(latestId(), std::nullopt);
}

TEST_F(AnnouncementIntegrationTest, AMisshapenRowIsLoggedAndNothingIsShown)
{
    signIn();
    const struct {
        const char* name;
        QJsonObject extra;
    } rows[] = {{"id missing", {{QStringLiteral("announcement_id"), QJsonValue()}}},
                {"id a number", {{QStringLiteral("announcement_id"), 7}}},
                {"title a number", {{QStringLiteral("title"), 3}}},
                {"body a list", {{QStringLiteral("markdown_body"), QJsonArray{QStringLiteral("x")}}}}};
    for (const auto& each : rows) {
        SCOPED_TRACE(each.name);
        fake.setRows(QStringLiteral("announcements"), {row(QStringLiteral("bad"), 5, each.extra)});
        // Created anew for each row, so a message logged for an earlier row cannot satisfy the
        // check for this one.
        LogCapture logs;
        EXPECT_EQ(latestId(), std::nullopt);
        EXPECT_TRUE(logs.contains(QStringLiteral("Error fetching announcement: ")));
    }
    // An address made of blanks counts as none, while one with content keeps its surrounding
    // blanks unchanged. A null label is the same as no label and does not make the row misshapen.
    const auto parsed = Announcement::fromRow(row(QStringLiteral("x"), 1, {{QStringLiteral("image_url"), QStringLiteral("   ")},
                                                                           {QStringLiteral("video_url"), QStringLiteral(" https://v.example/a ")},
                                                                           {QStringLiteral("cta_label"), QJsonValue()}}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->imageUrl, std::nullopt);
    EXPECT_EQ(parsed->videoUrl, QStringLiteral(" https://v.example/a "));
    EXPECT_EQ(parsed->ctaLabel, std::nullopt);
}

TEST_F(AnnouncementIntegrationTest, TheDialogMarksItselfSeenAndItsVideoOpensOutsideThenCloses)
{
    // The picture tag sits in the body text and the picture address is empty, so the dialog
    // reports no picture and has no picture label.
    Announcement item{QStringLiteral("v1"), QStringLiteral("Video"), QStringLiteral("<img src=\"file:///etc/passwd\">"),
                      std::nullopt, QStringLiteral("https://video.example/intro"), std::nullopt};
    auto* dialog = new AnnouncementDialog(item);
    // Building the dialog is enough to store the mark; it has not been shown yet.
    EXPECT_EQ(preferences->getBool(announcementSeenKey(QStringLiteral("v1"))), true);
    EXPECT_EQ(dialog->imageState(), AnnouncementDialog::ImageState::none);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("announcement-image")), nullptr);
    ASSERT_NE(dialog->videoButton(), nullptr);
    // Without a label of its own the announcement gets the translated default text. The second
    // dialog below sets one and shows that instead.
    EXPECT_TRUE(dialog->videoButton()->text().contains(AppTranslator::of(dialog).translate("announcement.watchVideo")));
    dialog->show();
    EXPECT_FALSE(dialog->grab().isNull());
    await(dialog->openAnnouncementVideo());
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://video.example/intro"))});
    EXPECT_FALSE(dialog->isVisible());
    // The test owns the dialog and reads its visibility after the video has closed it, so closing
    // must not delete it.
    delete dialog;

    // A refused address is logged and the dialog closes all the same.
    item.videoUrl = QStringLiteral("file:///tmp/x");
    item.ctaLabel = QStringLiteral("Ansehen");
    auto* second = new AnnouncementDialog(item);
    EXPECT_TRUE(second->videoButton()->text().contains(QStringLiteral("Ansehen")));
    second->show();
    LogCapture logs;
    await(second->openAnnouncementVideo());
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to open announcement video: ")));
    EXPECT_FALSE(second->isVisible());
    delete second;
}

// Pictures come over https from anywhere: no credentials, a size cap, else the grey placeholder.
TEST_F(AnnouncementIntegrationTest, APictureLoadsOnlyOverHttpsWithoutCredentialsAndWithinItsCap)
{
    fakes::FakeBackend images;
    const fakes::TlsIdentity identity = test::tlsFixtureIdentity(QStringLiteral("localhost"));
    // Port 0 lets the system pick a free one, which is why the addresses below are put together
    // only after this call.
    ASSERT_TRUE(images.listen(0, identity));
    HttpClient client;
    client.trustCertificate(QStringLiteral("127.0.0.1"), identity.certificate);
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    images.addRoute("GET", QStringLiteral("/a.png"), [png](const fakes::RecordedRequest&) {
        return fakes::FakeResponse::text(200, png, "image/png");
    });
    images.addRoute("GET", QStringLiteral("/huge.png"), [](const fakes::RecordedRequest&) {
        // One byte longer than the limit, the smallest size that breaks it.
        return fakes::FakeResponse::text(200, QByteArray(kAnnouncementImageLimit + 1, 'x'), "image/png");
    });
    const QString base = images.httpBase().toString();
    // Port and path of the good picture, but with the http scheme.
    const QString plainHttp = QStringLiteral("http://127.0.0.1:%1/a.png").arg(images.port());
    const struct {
        QString address;
        AnnouncementDialog::ImageState state;
    } rows[] = {{base + QStringLiteral("/a.png"), AnnouncementDialog::ImageState::shown},
                {base + QStringLiteral("/huge.png"), AnnouncementDialog::ImageState::failed},
                {base + QStringLiteral("/missing.png"), AnnouncementDialog::ImageState::failed},
                {plainHttp, AnnouncementDialog::ImageState::failed},
                {QStringLiteral("file:///etc/hosts"), AnnouncementDialog::ImageState::failed}};
    for (const auto& each : rows) {
        SCOPED_TRACE(each.address.toStdString());
        Announcement item{QStringLiteral("p"), QStringLiteral("Bild"), QString(), each.address, std::nullopt, std::nullopt};
        auto dialog = std::make_unique<AnnouncementDialog>(item, nullptr, &client);
        // Loading runs on the event loop, so the test waits for either final state. Waiting just
        // for the expected one would turn a wrong outcome into a timeout that says less.
        ASSERT_TRUE(test::waitUntil([&] {
            return dialog->imageState() == AnnouncementDialog::ImageState::shown
                   || dialog->imageState() == AnnouncementDialog::ImageState::failed;
        }));
        EXPECT_EQ(dialog->imageState(), each.state);
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("announcement-image"));
        // The label exists after a failure too, where it carries the error text instead of a
        // picture.
        ASSERT_NE(label, nullptr);
        if (each.state == AnnouncementDialog::ImageState::failed) {
            EXPECT_EQ(label->text(), AppTranslator::of(dialog.get()).translate("announcement.imageError"));
        } else {
            // The source is 20 pixels high, so this height shows that the picture is scaled for
            // display.
            EXPECT_EQ(label->pixmap().height(), 170);
        }
    }
    for (const fakes::RecordedRequest& request : images.requests()) {
        EXPECT_FALSE(request.head.toLower().contains("authorization")) << request.path.toStdString();
    }
    // Two rows of the table end in this path, so a second request here would mean the http one was
    // sent.
    EXPECT_EQ(images.requests(QStringLiteral("/a.png")).size(), 1) << "the http address is never asked";
}

}  // namespace
}  // namespace nuvra
