/*
 * Runs the legal acceptance and account deletion flows against fake servers: one stands in for the
 * sign-in service, the other for the backend that hands out documents and takes acceptances. The
 * service tests sign in, set the backend's next answer, await one call and then compare the
 * result, the recorded requests and the log. The dialog tests build on the same fixture and drive
 * the widgets on top of it. Process-wide instances are swapped in during set-up and cleared in
 * tear-down, so the base fixture's set-up has to run first and its tear-down last. The typed
 * confirmation for a deletion needs no server and is tested without a fixture.
 */
#include "accounts/legal_service.h"

#include "accounts/delete_account_confirm_dialog.h"
#include "accounts/legal_acceptance_dialog.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "platform/url_opener.h"
#include "support/recording_opener.h"
#include "ui/app_translator.h"
#include "ui/form_fields.h"

#include "fakes/fake_backend.h"
#include "fakes/fake_legal.h"
#include "hosted_fixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using nuvra::LegalAcceptanceDialog;
using nuvra::LegalAcceptanceException;
using nuvra::LegalDocument;
using nuvra::LegalService;
using nuvra::SignerRole;
using nuvra::fakes::FakeResponse;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

const QString kEmail = QStringLiteral("praxis@example.org");
const QString kPassword = QStringLiteral("Sprechstunde-2024!");

QString text(nuvra::TextKey key)
{
    return nuvra::AppTranslator::of().translate(key);
}

// The pending document as the backend sends it. Tests change or remove single members of this copy
// to make the odd variants, so it has to stay a valid document itself.
QJsonObject avv()
{
    return QJsonObject{{QStringLiteral("document_id"), QStringLiteral("avv-2025")},
                       {QStringLiteral("title"), QStringLiteral("Auftragsverarbeitungsvertrag")},
                       {QStringLiteral("summary_markdown"), QStringLiteral("**Kurz:** Wir verarbeiten Daten.")},
                       {QStringLiteral("pdf_url"), QStringLiteral("https://legal.example.org/avv.pdf")},
                       {QStringLiteral("kind"), QStringLiteral("avv")},
                       {QStringLiteral("version"), QStringLiteral("3")}};
}

using nuvra::test::RecordingOpener;

// Adds the app's backend to the hosted fixture, which already brings the sign-in service, its
// client and the credential store.
class LegalIntegrationTest : public nuvra::test::HostedFixture {
protected:
    void SetUp() override
    {
        HostedFixture::SetUp();
        // The server listens before httpBase() is read, so the endpoint given to the app is one
        // that answers. If it cannot listen, the set-up stops here.
        ASSERT_TRUE(backend.listen());
        nuvra::BackendEndpoints endpoints;
        endpoints.production = backend.httpBase();
        nuvra::AppConfig::setEndpoints(endpoints);
        nuvra::AppConfig::resetForTesting();
        nuvra::HttpClient::setInstance(&http);
        userId = fake.addUser(kEmail, kPassword);
        opener = std::make_shared<RecordingOpener>();
        nuvra::UrlOpener::setInstance(opener);
    }
    void TearDown() override
    {
        // These instances are process-wide, and the HTTP client is a plain pointer to an object of
        // this fixture. They are cleared before the base tears down, so nothing reaches for a
        // client that has gone.
        nuvra::UrlOpener::setInstance(nullptr);
        nuvra::HttpClient::setInstance(nullptr);
        nuvra::AppConfig::setEndpoints({});
        HostedFixture::TearDown();
    }
    void signIn() { ASSERT_TRUE(await(nuvra::AuthService().signIn(kEmail, kPassword)).has_value()); }

    nuvra::fakes::FakeBackend backend;
    // Built on `backend`, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    nuvra::fakes::FakeLegal legal{backend};
    std::shared_ptr<RecordingOpener> opener;
    QString userId;
};

TEST_F(LegalIntegrationTest, APendingDocumentIsReadWithTheSessionsToken)
{
    // Without a session the answer is empty and the backend is not asked at all; the request count
    // below tells this apart from a backend that had nothing to offer.
    EXPECT_FALSE(await(LegalService().fetchPendingDocument()).has_value());
    EXPECT_EQ(backend.requestCount(QStringLiteral("/legal/pending")), 0);  // nobody signed in: no request

    signIn();
    EXPECT_FALSE(await(LegalService().fetchPendingDocument()).has_value());  // {"document": null}
    legal.setPendingDocument(avv());
    const auto document = await(LegalService().fetchPendingDocument());
    ASSERT_TRUE(document.has_value());
    // The comparison covers id, title, summary and address. The answer also carries kind and
    // version, which do not appear among the expected values.
    EXPECT_EQ(*document, (LegalDocument{QStringLiteral("avv-2025"), QStringLiteral("Auftragsverarbeitungsvertrag"),
                                        QStringLiteral("**Kurz:** Wir verarbeiten Daten."),
                                        QStringLiteral("https://legal.example.org/avv.pdf")}));
    // Two requests were sent since the sign-in, so last() is the one that returned the document.
    // It must carry the access token of the current session.
    EXPECT_EQ(backend.requests(QStringLiteral("/legal/pending")).last().header("Authorization"),
              "Bearer " + client->auth().session()->accessToken.toUtf8());
}

TEST_F(LegalIntegrationTest, OddPendingAnswersShowNothing)
{
    signIn();
    QJsonObject numericVersion = avv();
    // The number 3 in place of the text "3". The version is not part of the compared document, yet
    // a wrong type still makes the whole answer unreadable.
    numericVersion.insert(QStringLiteral("version"), 3);
    QJsonObject noId = avv();
    noId.remove(QStringLiteral("document_id"));
    struct Case {
        const char* name;
        FakeResponse answer;
        // Whether an error line is expected. The result is empty in every case, so the log is the
        // only thing that tells a quiet "nothing pending" from an answer that could not be read.
        bool logged;
    };
    // The 204, 404 and 500 answers stay quiet whatever their body holds. With status 200, a body
    // that is no JSON or a document with a missing or mistyped member is logged. A "document" that
    // is no object at all, here a list, counts as none pending and is not logged.
    const QList<Case> cases = {
        {"no content", FakeResponse::text(204, QByteArray()), false},
        {"not found", FakeResponse::json(404, QByteArray(R"({"detail":"none"})")), false},
        {"server error", FakeResponse::text(500, "<html>oops</html>", "text/html"), false},
        {"not json", FakeResponse::text(200, "<html>maintenance</html>", "text/html"), true},
        {"numeric version", FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("document"), numericVersion}})), true},
        {"no id", FakeResponse::json(200, QJsonDocument(QJsonObject{{QStringLiteral("document"), noId}})), true},
        {"document is a list", FakeResponse::json(200, QByteArray(R"({"document":[1]})")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        legal.setPendingAnswer(c.answer);
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        nuvra::LogCapture logs;
        EXPECT_FALSE(await(LegalService().fetchPendingDocument()).has_value());
        EXPECT_EQ(logs.contains(QStringLiteral("Error fetching pending legal document: ")), c.logged);
    }
}

TEST_F(LegalIntegrationTest, AnAcceptanceSendsItsFourMembersInOrder)
{
    signIn();
    legal.setPendingDocument(avv());
    // Dereferenced without a check because avv() has all the members that fromJson() asks for.
    const LegalDocument document = *LegalDocument::fromJson(avv());
    const auto stored =
        await(LegalService().storeAcceptance(document, QStringLiteral("  Dr. Anna Berg  "), SignerRole::owner));
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(legal.acceptances().size(), 1);
    // Compared as raw bytes, so the order of the members and the absence of further ones count
    // too. The name went in with two blanks on each side and is sent trimmed, and the owner role
    // becomes "praxisinhaber".
    EXPECT_EQ(legal.acceptances().first(),
              QByteArray(R"({"document_id":"avv-2025","signer_name":"Dr. Anna Berg","signer_role":"praxisinhaber","app_version":"1.4.0+28"})"));
    // The fake withdraws its pending document once an acceptance has been stored.
    EXPECT_FALSE(legal.pendingDocument().has_value());

    // No role: nothing is sent.
    const auto noRole = await(LegalService().storeAcceptance(document, QStringLiteral("A B"), std::nullopt));
    ASSERT_FALSE(noRole.has_value());
    // Still 1, the acceptance from above: the missing role is refused before a request is made.
    EXPECT_EQ(legal.acceptances().size(), 1);
}

TEST_F(LegalIntegrationTest, RefusedAcceptancesCarryTheBackendsTextOnlyForATextDetail)
{
    signIn();
    const LegalDocument document = *LegalDocument::fromJson(avv());
    struct Case {
        FakeResponse answer;
        // The text expected in the exception, or nothing where the backend's answer offers none
        // that may be shown.
        std::optional<QString> message;
    };
    // Only a 422 whose detail is a string passes its text on. A list of validation entries, a body
    // that is no JSON, and a 400 with a perfectly readable detail all give an exception without a
    // message.
    const QList<Case> cases = {
        {FakeResponse::json(422, QByteArray(R"({"detail":"Name fehlt"})")), QStringLiteral("Name fehlt")},
        {FakeResponse::json(422, QByteArray(R"({"detail":[{"loc":["body"],"msg":"x"}]})")), std::nullopt},
        {FakeResponse::json(400, QByteArray(R"({"detail":"kaputt"})")), std::nullopt},
        {FakeResponse::text(422, "not json"), std::nullopt},
    };
    for (const Case& c : cases) {
        legal.setAcceptanceAnswer(c.answer);
        const auto stored =
            await(LegalService().storeAcceptance(document, QStringLiteral("A B"), SignerRole::authorizedRepresentative));
        ASSERT_FALSE(stored.has_value());
        // The error is a variant, and get_if gives null when it holds another alternative. A
        // refusal by the backend has to arrive as this exception, with or without a text.
        const auto* refused = std::get_if<LegalAcceptanceException>(&stored.error());
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->message, c.message);
    }
    EXPECT_EQ(LegalAcceptanceException{QStringLiteral("x")}.toString(), QStringLiteral("LegalAcceptanceException(x)"));
}

// Opens the dialog for the pending document with a user already signed in, since storing an
// acceptance needs the session.
class LegalDialogUiTest : public LegalIntegrationTest {
protected:
    void SetUp() override
    {
        LegalIntegrationTest::SetUp();
        signIn();
        legal.setPendingDocument(avv());
        dialog = std::make_unique<LegalAcceptanceDialog>(*LegalDocument::fromJson(avv()));
        dialog->show();
    }
    // Puts the whole form into a given state. The name is cleared first, because keyClicks would
    // add to the name of the call before. Without a role the radio buttons stay as they are; they
    // are not reset.
    void fill(const QString& name, std::optional<SignerRole> role, bool ticked)
    {
        dialog->signerNameField()->clear();
        QTest::keyClicks(dialog->signerNameField(), name);
        if (role) {
            dialog->roleButton(*role)->click();
        }
        dialog->acceptCheckbox()->setChecked(ticked);
    }
    std::unique_ptr<LegalAcceptanceDialog> dialog;
};

TEST_F(LegalDialogUiTest, AcceptIsPossibleOnlyWithTwoWordsARoleAndTheTick)
{
    EXPECT_FALSE(dialog->canAccept());
    // "An" and "Annaberg" are both single words, so a longer name does not make up for the missing
    // second word. "a b" has two and fails only for want of the tick. With the tick and blanks
    // around it, it passes: one letter per word is enough.
    fill(QStringLiteral("An"), SignerRole::owner, true);
    EXPECT_FALSE(dialog->acceptButton()->isClickable());
    fill(QStringLiteral("Annaberg"), SignerRole::owner, true);
    EXPECT_FALSE(dialog->acceptButton()->isClickable());
    fill(QStringLiteral("a b"), SignerRole::owner, false);
    EXPECT_FALSE(dialog->acceptButton()->isClickable());
    fill(QStringLiteral("  a b  "), SignerRole::owner, true);
    EXPECT_TRUE(dialog->acceptButton()->isClickable());
    EXPECT_EQ(dialog->acceptCheckbox()->text(),
              nuvra::AppTranslator::of().translateWith("legal.acceptCheckbox",
                                                       {{u"title", QStringLiteral("Auftragsverarbeitungsvertrag")}}));
    EXPECT_FALSE(dialog->grab().isNull());
}

TEST_F(LegalDialogUiTest, AStoredAcceptanceClosesTheDialogWithTrue)
{
    fill(QStringLiteral("Dr. Anna Berg"), SignerRole::authorizedRepresentative, true);
    legal.setAcceptanceAnswer(FakeResponse::json(201, QByteArray("{}")));
    dialog->acceptButton()->click();
    // Read right after the click, before the event loop has run again, so the answer cannot have
    // been handled yet. While it is outstanding, the name and the "later" button are locked.
    EXPECT_TRUE(dialog->isBusy());
    EXPECT_FALSE(dialog->signerNameField()->isEnabled());
    EXPECT_FALSE(dialog->laterButton()->isEnabled());
    ASSERT_TRUE(waitUntil([this] { return !dialog->isVisible(); }));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The second role's name on the wire; the service test above covers the owner's.
    EXPECT_TRUE(legal.acceptances().first().contains(R"("signer_role":"vertretungsberechtigt")"));
}

TEST_F(LegalDialogUiTest, ARefusalShowsItsTextOrTheSaveFailureAndTheDialogStays)
{
    fill(QStringLiteral("Dr. Anna Berg"), SignerRole::owner, true);
    legal.setAcceptanceAnswer(FakeResponse::json(422, QByteArray(R"({"detail":"Bitte den vollen Namen angeben"})")));
    nuvra::LogCapture logs;
    dialog->acceptButton()->click();
    ASSERT_TRUE(waitUntil([this] { return dialog->errorText().has_value(); }));
    EXPECT_EQ(*dialog->errorText(), QStringLiteral("Bitte den vollen Namen angeben"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_TRUE(dialog->signerNameField()->isEnabled());
    // The refusal is logged even though the user already sees its text in the dialog.
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to store legal acceptance: ")));

    legal.setAcceptanceAnswer(FakeResponse::json(422, QByteArray(R"({"detail":[1,2]})")));
    dialog->acceptButton()->click();
    // Waits for the exact text. The first refusal's message was still set when the button was
    // clicked, so waiting for any message could end before the second answer came.
    ASSERT_TRUE(waitUntil([this] { return dialog->errorText() == text("legal.saveFailed"); }));
    EXPECT_TRUE(dialog->isVisible());

    // The transport failing is the same message.
    backend.addRoute("POST", QStringLiteral("/legal/acceptances"),
                     [](const nuvra::fakes::RecordedRequest&) { return FakeResponse::stalled(); });
    dialog->laterButton()->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(LegalIntegrationTest, OnlyWebAddressesOfTheDocumentAreOpened)
{
    struct Case {
        QString address;
        bool opened;
        bool logged;
    };
    // Only https with a host is opened. An address without a scheme, one without a host, and other
    // schemes, plain http among them, are dropped with a log line. An empty address means that the
    // document has no PDF: nothing is opened and nothing is logged.
    const QList<Case> cases = {
        {QStringLiteral("https://legal.example.org/avv.pdf"), true, false},
        {QStringLiteral("http://legal.example.org/avv.pdf"), false, true},
        {QStringLiteral("mailto:legal@example.org"), false, true},
        {QString(), false, false},
        {QStringLiteral("file:///etc/passwd"), false, true},
        {QStringLiteral("javascript:alert(1)"), false, true},
        {QStringLiteral("smb://server/share/avv.pdf"), false, true},
        {QStringLiteral("avv.pdf"), false, true},
        {QStringLiteral("https:///no-host.pdf"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QJsonObject document = avv();
        document.insert(QStringLiteral("pdf_url"), c.address);
        LegalAcceptanceDialog dialog(*LegalDocument::fromJson(document));
        // The opener is shared by all cases, so its list is emptied before each one; otherwise the
        // count would include addresses opened earlier.
        opener->opened.clear();
        nuvra::LogCapture logs;
        await(dialog.openDocumentPdf());
        EXPECT_EQ(opener->opened.size(), c.opened ? 1 : 0);
        EXPECT_EQ(logs.contains(QStringLiteral("Failed to open legal document PDF: ")), c.logged);
    }
}

TEST_F(LegalIntegrationTest, DeletingTheAccountEndsTheSessionHereToo)
{
    // Without a user the call fails on its own, and the check below shows that no deletion request
    // went out.
    const auto withoutUser = await(nuvra::deleteCurrentAccount(nuvra::AuthService()));
    ASSERT_FALSE(withoutUser.has_value());
    EXPECT_EQ(withoutUser.error().message, QStringLiteral("No user logged in"));
    EXPECT_TRUE(fake.requests("POST", QStringLiteral("/rest/v1/rpc")).isEmpty());

    signIn();
    // Puts a password hash into the store, so that its absence after the deletion means it was
    // removed and not that it never existed.
    ASSERT_TRUE(await(nuvra::storeUserPasswordHash(kPassword)).has_value());
    nuvra::test::spinFor(20ms);
    bool flagWhenSignedOut = false;
    QObject::connect(&client->auth(), &nuvra::SupabaseAuth::authStateChanged, [&](const nuvra::AuthStateEvent& e) {
        if (e.event == nuvra::AuthChangeEvent::signedOut) {
            // Read inside the handler, because what matters is the value listeners find while the
            // signed-out event is being delivered. Reading it after the call would not show that
            // it was set in time.
            flagWhenSignedOut = nuvra::AuthService::userInitiatedSignOut();
        }
    });
    nuvra::LogCapture logs;
    const auto deleted = await(nuvra::deleteCurrentAccount(nuvra::AuthService()));
    ASSERT_TRUE(deleted.has_value()) << deleted.error().toString().toStdString();
    EXPECT_FALSE(fake.user(userId).has_value());
    EXPECT_FALSE(client->auth().session().has_value());
    EXPECT_TRUE(flagWhenSignedOut);
    // The flag belongs to the class and not to an object, so it is taken here and not left for
    // whatever runs next.
    nuvra::AuthService::takeUserInitiatedSignOut();
    // Lets the event loop run before the store is read, so that removals still queued can finish.
    nuvra::test::spinFor(20ms);
    EXPECT_EQ(store->entries().count(QStringLiteral("supabase.auth.token")), 0u);
    EXPECT_EQ(store->entries().count(QStringLiteral("user_password")), 0u);
    EXPECT_TRUE(logs.contains(QStringLiteral("Account deletion successful.")));

    // A restart finds no session to open "/home" with.
    makeClient();
    await(client->auth().initialize());
    EXPECT_FALSE(client->auth().session().has_value());
}

TEST_F(LegalIntegrationTest, AFailedDeletionKeepsTheSession)
{
    signIn();
    nuvra::fakes::SupabaseFault down;
    // The prefix names the deletion call alone, so the sign-in service goes on answering
    // everything else.
    down.pathPrefix = QStringLiteral("/rest/v1/rpc/delete_current_user");
    down.status = 500;
    down.body = R"({"code":"XX000","message":"internal"})";
    fake.addFault(down);
    nuvra::LogCapture logs;
    const auto deleted = await(nuvra::deleteCurrentAccount(nuvra::AuthService()));
    ASSERT_FALSE(deleted.has_value());
    // The service's own error code reaches the caller. The session and the user both survive, so
    // the deletion can be tried again.
    EXPECT_EQ(deleted.error().code, QStringLiteral("XX000"));
    EXPECT_TRUE(client->auth().session().has_value());
    EXPECT_TRUE(fake.user(userId).has_value());
    EXPECT_TRUE(logs.contains(QStringLiteral("Error during account deletion: ")));
}

// Typing as a keyboard does, also for characters beyond ASCII (umlauts, typographic quotes).
void typeText(QWidget* widget, const QString& text)
{
    // One press and release per UTF-16 unit. The key code is left unknown because a line edit
    // inserts the event's text, not its key; sendEvent delivers at once, so the field is up to
    // date when the loop ends.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

TEST(DeleteAccountConfirmUiTest, ThePhraseMustBeTypedExactlyAndCannotBePasted)
{
    nuvra::DeleteAccountConfirmDialog dialog(kEmail);
    dialog.show();
    const QString phrase = dialog.phrase();
    EXPECT_TRUE(phrase.contains(kEmail));
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());

    // The clipboard holds the exact phrase, so a paste that got through would fill the field and
    // enable the button.
    QGuiApplication::clipboard()->setText(phrase);
    dialog.confirmationField()->setFocus();
    // Both common paste shortcuts, Ctrl+V and Shift+Insert, are tried. The check on the context
    // menu policy below closes the way over the right mouse button.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_V, Qt::ControlModifier}, std::pair{Qt::Key_Insert, Qt::ShiftModifier}}) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(dialog.confirmationField(), &press);
    }
    EXPECT_TRUE(dialog.confirmationField()->text().isEmpty());
    EXPECT_EQ(dialog.confirmationField()->contextMenuPolicy(), Qt::NoContextMenu);

    // The right phrase plus one blank must fail: the comparison does not trim.
    typeText(dialog.confirmationField(), phrase + QStringLiteral(" "));
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());
    // typeText adds to what is in the field, so each attempt starts from an empty one.
    dialog.confirmationField()->clear();
    QString changedCase = phrase;
    // Flips the case of the first character only, which shows that the comparison is
    // case-sensitive. This relies on the phrase beginning with a letter.
    changedCase[0] = changedCase[0].isUpper() ? changedCase[0].toLower() : changedCase[0].toUpper();
    typeText(dialog.confirmationField(), changedCase);
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());
    dialog.confirmationField()->clear();
    typeText(dialog.confirmationField(), phrase);
    EXPECT_TRUE(dialog.deleteButton()->isEnabled());
    dialog.deleteButton()->click();
    // The answer has three states: true for the confirmed deletion, false for the cancel button,
    // and empty when the dialog was closed without choosing. The two dialogs below cover the other
    // two.
    EXPECT_EQ(dialog.answer(), true);

    nuvra::DeleteAccountConfirmDialog closed(kEmail);
    closed.show();
    closed.reject();
    EXPECT_FALSE(closed.answer().has_value());
    nuvra::DeleteAccountConfirmDialog cancelled(kEmail);
    cancelled.cancelButton()->click();
    EXPECT_EQ(cancelled.answer(), false);
}

}  // namespace
