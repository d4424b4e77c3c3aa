#include "content/icd_register_client.h"
#include "content/icd_register_page.h"

#include "accounts/hosted_fixture.h"
#include "content/icd_code_matcher.h"
#include "fakes/fake_backend.h"
#include "fakes/fake_icd_register.h"
#include "platform/http_client.h"
#include "support/record_conformance.h"
#include "ui/app_translator.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using fakes::FakeResponse;
using test::await;
using test::waitUntil;

QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

const QByteArray kGoodFile = "Code;Beschreibung\r\nH93.1;Ohrgeräusch rechts (Praxis)\r\nJ32.9;Sinusitis chronisch\r\n";

class IcdRegisterIntegrationTest : public test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        ASSERT_TRUE(backend.listen());
        ASSERT_TRUE(home.isValid());
        userId = fake.addUser(QStringLiteral("hno@example.org"), QStringLiteral("Sprechstunde-2024!"));
        seedSession(userId);
        matcher = std::make_unique<IcdCodeMatcher>(QPointer<SupabaseClient>(client.get()), home.path(), nullptr,
                                                   IcdCodeMatcherOptions{3s});
    }
    void TearDown() override
    {
        page.reset();
        test::endPendingWork();
        matcher.reset();
        HostedFixture::TearDown();
    }
    IcdRegisterClientOptions clientOptions()
    {
        IcdRegisterClientOptions o;
        o.baseUrl = [this] { return backend.httpBase().toString(); };
        o.http = &http;
        o.statusTimeout = 2s;
        o.uploadTimeout = 2s;
        o.seedTimeout = 2s;
        o.enableTimeout = 2s;
        return o;
    }
    IcdRegisterPage* open(std::chrono::milliseconds refreshInterval = 30s)
    {
        IcdRegisterPageOptions o;
        o.refreshInterval = refreshInterval;
        o.client = clientOptions();
        o.chooseFile = [this](QWidget*, QString) { return nextFile; };
        o.matcher = matcher.get();
        o.maxFileBytes = 4096;
        page = std::make_unique<IcdRegisterPage>(o);
        page->resize(800, 700);
        page->show();
        test::spinFor(20ms);
        return page.get();
    }
    QPushButton* actionOf(int row, const char* name)
    {
        return page->rows().value(row) ? page->rows()[row]->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }

    fakes::FakeBackend backend;
    fakes::FakeIcdRegister registerFake{backend, &fake};
    QTemporaryDir home;
    QString userId;
    std::unique_ptr<IcdCodeMatcher> matcher;
    std::unique_ptr<IcdRegisterPage> page;
    std::optional<PickedRegisterFile> nextFile;
};

TEST_F(IcdRegisterIntegrationTest, TheClientSpeaksTheRoutesAndSendsTheFileAsOnePart)
{
    IcdRegisterClient registerClient(clientOptions());
    const auto uploaded = await(registerClient.upload(kGoodFile, QStringLiteral("Reg\"ister\r\nä.csv")));
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message.toStdString();
    EXPECT_EQ(uploaded->parsedRowCount, 2);
    EXPECT_EQ(uploaded->status, "uploaded");
    const auto post = backend.requests(QStringLiteral("/icd-register")).last();
    EXPECT_TRUE(post.header("Content-Type").startsWith("multipart/form-data"));
    EXPECT_TRUE(post.body.contains("name=\"file\"; filename=\"Reg%22ister%0D%0A\xc3\xa4.csv\""));
    EXPECT_TRUE(post.body.contains("Content-Type: application/octet-stream"));
    EXPECT_TRUE(post.body.contains(kGoodFile));
    EXPECT_EQ(registerFake.uploads().last().fileName, "Reg%22ister%0D%0Aä.csv");

    ASSERT_TRUE(await(registerClient.seed(uploaded->id)).has_value());
    ASSERT_TRUE(await(registerClient.enable(uploaded->id)).has_value());
    const auto listed = await(registerClient.fetchUploads());
    ASSERT_TRUE(listed.has_value());
    QList<QByteArray> targets;
    for (const auto& request : backend.requests())
        targets << request.method + " " + request.target;
    EXPECT_TRUE(targets.contains("POST /icd-register/1/seed?use_llm_aliases=true"));
    EXPECT_TRUE(targets.contains("POST /icd-register/1/enable?reviewed=false"));
    EXPECT_TRUE(targets.contains("GET /icd-register/status?limit=5"));
    ASSERT_EQ(listed->size(), 1);
    EXPECT_EQ(listed->first().status, "enabled");
    test::expectRecordConforms(listed->first(), *uploaded,
                               {.className = "IcdRegisterUpload", .fields = {"id", "status"}, .hidden = {}});
}

TEST_F(IcdRegisterIntegrationTest, AnswersOfTheWrongShapeAndRefusalsSayWhy)
{
    IcdRegisterClient registerClient(clientOptions());
    struct Case {
        const char* name;
        FakeResponse response;
        QString message;
    };
    const QList<Case> cases = {
        {"detail", FakeResponse::json(422, QByteArray(R"({"detail":"Die Datei ist zu groß."})")), "Die Datei ist zu groß."},
        {"html 500", FakeResponse::text(500, "<html>oops</html>", "text/html"), "Upload fehlgeschlagen (500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registerFake.scriptNext(c.response);
        EXPECT_EQ(await(registerClient.upload("H93.1;x", "a.csv")).error().message, c.message);
    }
    for (const QByteArray& body : {QByteArray(R"({"upload_id":"7"})"), QByteArray(R"({"upload_id":7.5})"),
                                   QByteArray("{\"upload_id\":7,\"status\":\"\xff\"}")}) {
        registerFake.scriptNext(FakeResponse::json(200, body));
        EXPECT_FALSE(await(registerClient.upload("H93.1;x", "a.csv")).has_value()) << body.toStdString();
    }
    // A stalled body ends as a time-out of the call.
    IcdRegisterClientOptions quick = clientOptions();
    quick.statusTimeout = 150ms;
    IcdRegisterClient slow(quick);
    registerFake.scriptNext(FakeResponse::stalled());
    const auto stalled = await(slow.fetchUploads());
    ASSERT_FALSE(stalled.has_value());
    ASSERT_TRUE(stalled.error().cause.has_value());
    EXPECT_EQ(stalled.error().cause->kind, AppErrorKind::timeout);

    await(client->auth().signOut());
    backend.clearRequests();
    EXPECT_EQ(await(registerClient.seed(1)).error().message, "Nicht angemeldet");
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(IcdRegisterIntegrationTest, UploadSeedAndEnableMakeTheRegisterLeadTheSuggestions)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    registerFake.setClock(QDateTime(QDate(2026, 7, 1), QTime(8, 30), Qt::UTC));
    open();
    nextFile = PickedRegisterFile{QStringLiteral("register.csv"), kGoodFile, false, false};
    await(page->pickAndUpload());
    EXPECT_EQ(page->successText(), AppTranslator::of().translateWith("icdRegister.rows", {{QStringLiteral("count"), "2"}}));
    ASSERT_EQ(page->rows().size(), 1);
    EXPECT_EQ(page->rows()[0]->findChild<QLabel*>(QStringLiteral("subtitle"))->text(),
              "2026-07-01 10:30 - " + AppTranslator::of().translateWith("icdRegister.rows", {{QStringLiteral("count"), "2"}}));
    ASSERT_NE(actionOf(0, "seed"), nullptr);
    actionOf(0, "seed")->click();
    ASSERT_TRUE(waitUntil([&] { return actionOf(0, "enable") != nullptr && !page->isBusy(); }));
    EXPECT_EQ(page->successText(), tr("icdRegister.status.seeded") + " (2)");

    await(matcher->ensureLoaded());
    const int before = matcher->changeCount();
    actionOf(0, "enable")->click();
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && page->uploads().value(0).status == "enabled"; }));
    EXPECT_EQ(page->successText(), tr("icdRegister.status.enabled") + " - Register aktiv");
    EXPECT_EQ(page->rows()[0]->findChild<QLabel*>(QStringLiteral("subtitle"))->text(), tr("icdRegister.enabledNote"));
    EXPECT_EQ(actionOf(0, "seed"), nullptr);
    EXPECT_EQ(actionOf(0, "enable"), nullptr);
    EXPECT_GT(matcher->changeCount(), before);
    EXPECT_TRUE(matcher->hasRegisterStrict());
    const auto found = matcher->lookup(QStringLiteral("H93.1"));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->description, "Ohrgeräusch rechts (Praxis)");
    EXPECT_FALSE(page->grab().isNull());
    qunsetenv("TZ");
    tzset();
}

TEST_F(IcdRegisterIntegrationTest, AnUploadWhoseAnswerStallsInTheBodyEndsAsATimeOut)
{
    IcdRegisterPageOptions o;
    o.client = clientOptions();
    o.client.uploadTimeout = 10s;
    o.client.uploadBodyTimeout = 150ms;
    o.chooseFile = [this](QWidget*, QString) { return nextFile; };
    o.matcher = matcher.get();
    page = std::make_unique<IcdRegisterPage>(o);
    page->show();
    nextFile = PickedRegisterFile{QStringLiteral("register.csv"), kGoodFile, false, false};
    registerFake.scriptNext(FakeResponse::stalledInBody(200, QByteArray(R"({"upload_id":3,"status":"uploaded","parsed_row_count":2})")));
    QElapsedTimer elapsed;
    elapsed.start();
    await(page->pickAndUpload());
    EXPECT_LT(elapsed.elapsed(), 5000) << "the body limit, not the upload's, ended it";
    EXPECT_FALSE(page->isBusy());
    EXPECT_TRUE(page->pickButton()->isEnabled());
    EXPECT_EQ(page->errorText(), tr("error.timeout"));
    EXPECT_FALSE(page->successText().has_value());
}

TEST_F(IcdRegisterIntegrationTest, FilesThatCannotBeSentChangeNothing)
{
    open();
    struct Case {
        const char* name;
        std::optional<PickedRegisterFile> file;
        std::optional<QString> error;
        bool sent;
    };
    const QList<Case> cases = {
        {"cancelled", std::nullopt, std::nullopt, false},
        {"empty", PickedRegisterFile{"a.csv", {}, false, false}, tr("icdRegister.fileEmpty"), false},
        {"unreadable", PickedRegisterFile{"a.csv", {}, true, false}, tr("icdRegister.fileUnreadable"), false},
        {"too large", PickedRegisterFile{"a.csv", QByteArray(4097, 'x'), false, false}, tr("icdRegister.fileTooLarge"), false},
        {"no code row", PickedRegisterFile{"a.csv", "Name;Text\nfoo;bar\n", false, false},
         QStringLiteral("Die Datei enthält keine ICD-10-GM-Codes."), true},
        {"binary", PickedRegisterFile{"a.bin", QByteArray("H93.1;\0x", 8), false, false},
         QStringLiteral("Die Datei enthält Binärdaten und ist keine Registerdatei."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearRequests();
        nextFile = c.file;
        await(page->pickAndUpload());
        EXPECT_FALSE(page->isBusy());
        EXPECT_EQ(page->errorText(), c.error);
        EXPECT_EQ(backend.requests(QStringLiteral("/icd-register")).size(), c.sent ? 1 : 0);
        EXPECT_TRUE(registerFake.uploads().isEmpty());
    }
    // A broken status list keeps the old one; an unknown status shows as it stands.
    registerFake.scriptNext(FakeResponse::json(200, QByteArray(
        R"({"uploads":[{"id":9,"status":"archived","parsed_row_count":3,"uploaded_at":null}]})")));
    await(page->reloadUploads());
    ASSERT_EQ(page->uploads().size(), 1);
    EXPECT_EQ(page->statusLabel("archived"), "archived");
    EXPECT_EQ(page->statusLabel("seeded"), tr("icdRegister.status.seeded"));
    EXPECT_EQ(actionOf(0, "seed"), nullptr);
    EXPECT_EQ(page->rows()[0]->findChild<QLabel*>(QStringLiteral("statusIcon"))->property("role").toString(), "add");
    registerFake.scriptNext(FakeResponse::json(200, QByteArray(R"({"uploads":{}})")));
    await(page->reloadUploads());
    EXPECT_EQ(page->uploads().size(), 1);
}

TEST_F(IcdRegisterIntegrationTest, TheOpenPageFollowsTheBackendsListUntilItIsHidden)
{
    open(40ms);
    ASSERT_TRUE(waitUntil([&] { return !backend.requests(QStringLiteral("/icd-register/status")).isEmpty(); }));
    EXPECT_TRUE(page->uploads().isEmpty());
    // An upload from another device, then its seeding: the page shows both steps without a click.
    IcdRegisterClient elsewhere(clientOptions());
    const auto uploaded = await(elsewhere.upload(kGoodFile, QStringLiteral("register.csv")));
    ASSERT_TRUE(uploaded.has_value());
    ASSERT_TRUE(waitUntil([&] { return page->uploads().size() == 1; }, 3s));
    EXPECT_EQ(page->uploads().first().status, "uploaded");
    ASSERT_TRUE(await(elsewhere.seed(uploaded->id)).has_value());
    ASSERT_TRUE(waitUntil([&] { return page->uploads().first().status == QLatin1String("seeded"); }, 3s));
    ASSERT_NE(actionOf(0, "enable"), nullptr);

    // Hidden, it asks no more; one request may still have been on its way.
    page->hide();
    const qsizetype asked = backend.requests(QStringLiteral("/icd-register/status")).size();
    test::spinFor(300ms);
    EXPECT_LE(backend.requests(QStringLiteral("/icd-register/status")).size(), asked + 1);
}

TEST(IcdRegisterFakeTest, RegisterFilesInTheirUsualShapes)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        int rows;
    };
    const QList<Case> cases = {
        {"semicolons with header", "ICD;Text\nH93.1;Tinnitus\n", 1},
        {"tabs", "H93.1\tTinnitus\nJ32.9\tSinusitis\n", 2},
        {"commas", "H93.1,Tinnitus\n", 1},
        {"windows-1252", QByteArray("H61.2;Zeruminalpfropf \xe4u\xdf" "er\n"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = fakes::FakeIcdRegister::parseRegisterFile(c.bytes);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), c.rows);
    }
    EXPECT_EQ(fakes::FakeIcdRegister::parseRegisterFile("H61.2;\xe4u\xdf")->first().second, QString::fromUtf8("äuß"));
}

}  // namespace
}  // namespace nuvra
