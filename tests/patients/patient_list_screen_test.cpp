/*
 * Drives the patient list screen with its add, delete, sign-out and referral dialogs against a
 * fake table and a fake backend. Names are encrypted into rows by the fixture, read by the screen
 * and decrypted asynchronously, so tests wait until no row shows the placeholder before comparing
 * titles. Delete and sign-out are coroutines that pause at a question, so a test starts one,
 * answers the dialog and awaits the task afterwards. The time zone, patient cache, key derivation
 * and usage events are process-wide and are set up and put back by the fixture.
 */
#include "patients/patient_list_screen.h"
#include "conversation/conversation_page.h"

#include "accounts/auth_service.h"
#include "export/export_pickup_notifier.h"
#include "fakes/fake_backend.h"
#include "hosted_workspace.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/snack_bar_messenger.h"
#include "settings/referral_program.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/patient_name_cipher.h"

#include <QApplication>
#include <QJsonArray>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Expected texts go through the current translator, so comparisons follow the language of the
// interface instead of fixed words.
QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// Holds everything a screen needs: a signed-in user with API key and key material, the fake
// servers, the navigator and the form holder. Tests fill the table with addRow() and then call
// open(), or create() when they need to act while names are still being decrypted.
class PatientListUiTest : public ::testing::Test {
protected:
    PatientListUiTest()
    {
        oldTz = qgetenv("TZ");
        // The row dates are formatted in local time, so the zone is fixed. tzset() makes the C
        // library read the changed variable.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the setup goes on.
        EXPECT_TRUE(backend.listen());
        me = hosted.signIn();
        // Adding a patient is refused for an account without an API key, so the key is part of the
        // normal setup.
        hosted.seedApiKey(me, QStringLiteral("api-key"));
        // 50 iterations in slices of 25 make two short slices without a pause, which keeps
        // decryption quick in tests.
        keys = std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
            .parameters = {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 25, .pause = {}}});
        PatientKeyDerivation::setInstance(keys);
        // Must be the same key that addRow() encrypts with, or no name in the list could be read.
        test::await(hosted.store->write(QStringLiteral("user_password"), hash));
        PatientCache::instance().clear();
        // The cache takes its time from cacheNow, so tests can step over the five second removal
        // block without waiting.
        PatientCache::instance().setClock([this] { return cacheNow; });
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(backendOptions()));
        navigator.registerRoute(QStringLiteral("/login"),
                                [](const QVariant&) { return new QLabel("login"); });
        navigator.resize(900, 700);
        navigator.show();
    }
    ~PatientListUiTest() override
    {
        UsageEventsService::setInstance(nullptr);
        PatientKeyDerivation::setInstance(nullptr);
        // The cache outlives the fixture, and its clock reads a fixture member, so the clock has
        // to be taken back before that member is destroyed.
        PatientCache::instance().setClock({});
        PatientCache::instance().clear();
        // qgetenv() gives an empty value for a variable that was not set, and in that case TZ is
        // removed again instead of being set to nothing.
        if (oldTz.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }

    BackendServiceOptions backendOptions()
    {
        // The address is asked for through a function, so these options can be built independently
        // of when the backend's address is read.
        return {.baseUrl = [this] { return backend.httpBase().toString(); }, .http = &hosted.http};
    }
    // Appends an encrypted row and returns its id as text; ids are 700 plus the number of rows
    // already there. The caller chooses the creation time because the list sorts by it. Without
    // lastSent the column is missing altogether, which is how an unsent patient looks.
    QString addRow(const QString& name, const QString& created, const QString& lastSent = {})
    {
        const QString stored = test::await(PatientNameCipher().encrypt(name, hash));
        QJsonArray rows = hosted.fake.rows(QStringLiteral("patients"));
        const qint64 id = 700 + rows.size();
        QJsonObject row{{QStringLiteral("id"), id},
                        {QStringLiteral("user_id"), me},
                        {QStringLiteral("patientnumber"), stored},
                        {QStringLiteral("created_at"), created}};
        if (!lastSent.isEmpty())
            row.insert(QStringLiteral("last_sent_at"), lastSent);
        rows.append(row);
        hosted.fake.setRows(QStringLiteral("patients"), rows);
        return QString::number(id);
    }
    // Builds the screen without showing it. Its time is fixed at 15:00 on 6 May 2024, which
    // decides what counts as today and yesterday. No key derivation is passed in; the test that
    // needs a slower one changes it through setInstance().
    PatientListScreen* create()
    {
        return new PatientListScreen(
            PatientListScreenOptions{.holder = [this] { return &holder; },
                                     .keys = nullptr,
                                     .backend = backendOptions(),
                                     .now = [] { return QDateTime(QDate(2024, 5, 6), QTime(15, 0)); },
                                     .pickups = [this] { return &pickups; }});
    }
    PatientListScreen* open()
    {
        auto* screen = create();
        navigator.push(screen);
        // Waits for the end of loading, not for success, so a test with a failing read can use
        // open() as well and check the failed state itself.
        EXPECT_TRUE(
            test::waitUntil([&] { return screen->listState() != PatientListScreen::ListState::loading; }));
        waitForNames(screen);
        return screen;
    }
    void waitForNames(PatientListScreen* screen)
    {
        // The row widgets are fetched anew on each poll, as a reload may replace them. An empty
        // list passes at once, because none_of is true for no elements.
        EXPECT_TRUE(test::waitUntil([&] {
            const auto rows = screen->rowWidgets();
            return std::none_of(rows.begin(), rows.end(),
                                [](PatientListRow* r) { return r->title() == tr("ui.decrypting"); });
        }));
    }
    QStringList titles(PatientListScreen* screen)
    {
        QStringList out;
        for (PatientListRow* row : screen->rowWidgets())
            out << row->title();
        return out;
    }
    // Waits for a visible descendant of the given type and returns null when none appears in time,
    // so callers must check the result. Hidden ones are skipped, since a dialog that was just
    // closed may still exist as a child.
    template <typename T> T* waitForChild(QWidget* parent)
    {
        T* found = nullptr;
        test::waitUntil([&] {
            for (T* candidate : parent->findChildren<T*>())
                if (candidate->isVisible())
                    found = candidate;
            return found != nullptr;
        });
        return found;
    }
    int inserts() const { return hosted.fake.count("POST", QStringLiteral("/rest/v1/patients")); }

    QByteArray oldTz;
    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    fakes::FakeBackend backend;
    test::HostedWorkspace hosted;
    QString me;
    std::shared_ptr<PatientKeyDerivation> keys;
    // An independent clock for the cache alone; moving it does not change the date that the screen
    // shows.
    std::chrono::steady_clock::time_point cacheNow = std::chrono::steady_clock::time_point{} + 1h;
    Navigator navigator;
    ExportPickupNotifier pickups{
        ExportPickupNotifier::Options{.preferences = std::make_shared<InMemoryPreferences>(),
                                      .pollInterval = 2000ms,
                                      .deadline = 180000ms,
                                      .confirmationLifetime = 1h,
                                      .now = {},
                                      .fileExists = [](const QString&) { return true; }}};
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // The short debounce and the 300 ms limit on saving at sign-out keep the failing-save test
    // brief. With updateRow left empty, saves go to the fake table as PATCH requests, which that
    // test can refuse.
    PatientFormNotifier holder{
        &protection, &icd, &voice,
        PatientFormNotifierOptions{.saveDebounce = 30ms, .maxSaveWait = 2s, .updateRow = {}, .signOutSaveLimit = 300ms}};
};

TEST_F(PatientListUiTest, RowsShowDecryptedNamesNewestFirstWithDatesAndBadges)
{
    const QString picked = addRow(QStringLiteral("Alt, Anna"), QStringLiteral("2024-05-04T10:00:00Z"),
                                  QStringLiteral("2024-05-04T12:00:00Z"));
    addRow(QStringLiteral("Gestern, Gerd"), QStringLiteral("2024-05-05T21:50:00Z"),
           QStringLiteral("2024-05-05T22:00:00Z"));
    addRow(QStringLiteral("Heute, Hilde"), QStringLiteral("2024-05-05T22:10:00Z"));
    QJsonArray rows = hosted.fake.rows(QStringLiteral("patients"));
    // A row with neither id nor name. It must still take its place in the list, last because it is
    // the oldest, and show the invalid-data text.
    rows.append(QJsonObject{{QStringLiteral("user_id"), me},
                            {QStringLiteral("created_at"), QStringLiteral("2024-05-01T00:00:00Z")}});
    hosted.fake.setRows(QStringLiteral("patients"), rows);
    // Only the first patient is marked as picked up. Gerd's row also has a sending time but no
    // pickup, so its badge stays at sent.
    pickups.setValue({{picked, ExportPickupStatus::pickedUp}});

    PatientListScreen* screen = open();
    const auto widgets = screen->rowWidgets();
    ASSERT_EQ(widgets.size(), 4);
    EXPECT_EQ(titles(screen), (QStringList{QStringLiteral("Heute, Hilde"), QStringLiteral("Gestern, Gerd"),
                                           QStringLiteral("Alt, Anna"), tr("patients.invalidData")}));
    // 22:10 UTC on 5 May is ten past midnight on 6 May in Berlin; 21:50 UTC is 23:50 the day before.
    EXPECT_EQ(widgets[0]->subtitle(), tr("patients.createdLabel") + QStringLiteral(" 00:10"));
    EXPECT_EQ(widgets[1]->subtitle(),
              tr("patients.createdLabel") + QLatin1Char(' ') + tr("patients.yesterday"));
    // Older than yesterday, so the full date is shown instead of a time or a word.
    EXPECT_EQ(widgets[2]->subtitle(), tr("patients.createdLabel") + QStringLiteral(" 04.05.2024"));
    EXPECT_EQ(widgets[0]->badgeText(), QString());
    EXPECT_TRUE(widgets[1]->badgeText().endsWith(tr("patients.sent")));
    EXPECT_TRUE(widgets[2]->badgeText().endsWith(tr("patients.pickedUp")));
    EXPECT_EQ(widgets[3]->subtitle(), QString());
    // Rendering to an image makes every visible row paint itself, which comparing texts alone
    // would not do.
    EXPECT_FALSE(navigator.grab().isNull());
}

TEST_F(PatientListUiTest, APatientFromThePracticeSystemReadsAsATypedNameWithItsBirthDate)
{
    // The pipe form is rewritten only when its third part is a date and any fourth part is filled
    // in; the number at the end is then dropped. Two parts, a third part that is not a date, or an
    // empty fourth part leave the text as stored. The date keeps its digits: 1.12.1950 gains no
    // zero.
    const struct {
        const char* stored;
        const char* shown;
    } rows[] = {{"Müller | Hans | 05.03.1961 | 4711", "Müller, Hans 05.03.1961"},  // GDT file, deep link
                {"Berg|Anna Maria|1.12.1950", "Berg, Anna Maria 1.12.1950"},       // window title
                {"Müller, Hans 05.03.1961", "Müller, Hans 05.03.1961"},
                {"Alt | Anna", "Alt | Anna"},
                {"Alt | Anna | kein Datum | 12", "Alt | Anna | kein Datum | 12"},
                {"Alt | Anna | 1.1.1950 | ", "Alt | Anna | 1.1.1950 | "}};
    QStringList expected;
    // The minute counts down from 50, so the six entries get 10:50 to 10:45 and the newest-first
    // list shows them in the order of the table above.
    int minute = 0;
    for (const auto& row : rows) {
        // Newest first: the first row is added last.
        addRow(QString::fromUtf8(row.stored),
               QStringLiteral("2024-05-01T10:%1:00Z").arg(50 - minute++, 2, 10, QLatin1Char('0')));
        expected << QString::fromUtf8(row.shown);
    }
    PatientListScreen* screen = open();
    EXPECT_EQ(titles(screen), expected);
}

TEST_F(PatientListUiTest, EveryHeaderIconSaysWhatItDoesAndHelpIsThereOnce)
{
    PatientListScreen* screen = open();
    QStringList tips;
    for (QWidget* action : screen->titleBar()->actions()) {
        // Hidden icons cannot be pointed at, so they are left out of the count as well.
        if (action->isHidden())
            continue;
        EXPECT_FALSE(action->toolTip().isEmpty()) << action->metaObject()->className();
        EXPECT_EQ(action->accessibleName(), action->toolTip());
        tips << action->toolTip();
    }
    EXPECT_EQ(tips.count(tr("help.tooltip")), 1) << tips.join(" | ").toStdString();
    // A set drops repeated texts, so equal sizes mean that no two visible icons share a tooltip.
    EXPECT_EQ(QSet<QString>(tips.begin(), tips.end()).size(), tips.size())
        << "two icons say the same: " << tips.join(" | ").toStdString();
}

TEST_F(PatientListUiTest, AddingEncryptsTheNameOpensThePageAndRefusesDuplicatesAndBlanks)
{
    addRow(QStringLiteral("Müller, Hans 03.04.1980"), QStringLiteral("2024-05-01T10:00:00Z"));
    PatientListScreen* screen = open();  // decrypting the list caches the name

    // The dialog can be destroyed once it closes. QPointer then turns null, which the waits below
    // treat as closed.
    QPointer<AddPatientDialog> dialog = screen->openAddDialog();
    dialog->field()->setText(QStringLiteral("   "));
    dialog->submit();
    EXPECT_EQ(dialog->validationText(), tr("patients.addDialog.idRequired"));
    EXPECT_FALSE(dialog->isAdding());

    // The table holds only encrypted names, so the duplicate is recognised through the cache that
    // open() filled, whatever the letter case.
    dialog->field()->setText(QStringLiteral("MÜLLER, HANS 03.04.1980"));
    dialog->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    EXPECT_EQ(inserts(), 0) << "a cached name is a duplicate";

    dialog = screen->openAddDialog();
    dialog->field()->setText(QStringLiteral("  Schmidt, Anna 01.02.1970 "));
    QPointer<QLineEdit> field = dialog->field();
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(field) << "the add is still on its way";
    // The second Enter arrives while the first add is still running. It must not start another
    // insert, or the patient would be stored twice.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(
        test::waitUntil([&] { return dynamic_cast<ConversationPage*>(navigator.currentPage()) != nullptr; }));
    EXPECT_EQ(inserts(), 1) << "Enter twice adds once";
    // New rows go to the end of the fake table, so the last one is the patient just added.
    const QJsonObject created = hosted.fake.rows(QStringLiteral("patients")).last().toObject();
    const QString stored = created.value(QStringLiteral("patientnumber")).toString();
    // A stored name has three parts separated by colons and must not show the typed text.
    // Decrypting it also proves that the spaces around the input were removed before encryption.
    EXPECT_EQ(stored.split(QLatin1Char(':')).size(), 3);
    EXPECT_FALSE(stored.contains(QStringLiteral("Schmidt")));
    EXPECT_EQ(test::await(PatientNameCipher().decrypt(stored, hash)),
              QStringLiteral("Schmidt, Anna 01.02.1970"));
    auto* page = dynamic_cast<ConversationPage*>(navigator.currentPage());
    EXPECT_EQ(page->patientId(), QString::number(created.value(QStringLiteral("id")).toInteger()));
    // A patient added by hand has no detected identifier, unlike one that comes from an import.
    EXPECT_TRUE(page->arguments().initialRawPatientIdentifier == std::nullopt);
    // The list announces the new patient; the page it opens reports the insurance.
    const auto sent = [&](const QByteArray& type) {
        for (const auto& request : backend.requests(QStringLiteral("/events")))
            if (request.body.contains("\"" + type + "\""))
                return true;
        return false;
    };
    ASSERT_TRUE(test::waitUntil([&] { return sent("patient_created") && sent("patient_type_set"); }));
    // Exactly two requests, so neither event was sent a second time by the other widget.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/events")), 2);
}

TEST_F(PatientListUiTest, AnInsertWithoutIdFailsAndClosesTheDialog)
{
    PatientListScreen* screen = open();
    fakes::SupabaseFault noId;
    // The insert is answered with success, but the returned row has no id. Without an id there is
    // no page to open, so this has to be handled as an error.
    noId.method = "POST";
    noId.pathPrefix = QStringLiteral("/rest/v1/patients");
    noId.status = 201;
    noId.body = "[{}]";
    hosted.fake.addFault(noId);
    LogCapture logs;
    QPointer<AddPatientDialog> dialog = screen->openAddDialog();
    dialog->field()->setText(QStringLiteral("Ohne, Id"));
    dialog->submit();
    ASSERT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    // The log line is waited for separately, since the dialog may be gone before it is written.
    ASSERT_TRUE(test::waitUntil([&] { return logs.contains(QStringLiteral("Error adding patient: ")); }));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("Error adding patient: Failed to retrieve new patient ID after insertion.")));
    EXPECT_EQ(navigator.currentPage(), screen);
}

TEST_F(PatientListUiTest, TheListUsesTheWindowsWidthUpToItsMaximumAndItsAddButtonIsNamedAndVisible)
{
    addRow(QStringLiteral("Berger, Eva"), QStringLiteral("2024-05-06T08:00:00Z"));
    PatientListScreen* screen = open();
    for (const int width : {1280, 700}) {
        navigator.resize(width, 720);
        test::spinFor(5ms);
        const int body = screen->bodyWidget()->width();
        // The body follows the window up to 800 pixels: 1280 gives 800 and 700 gives 700. Rows may
        // be at most 64 pixels narrower, so at least 736 and 636.
        EXPECT_EQ(body, std::min(800, width)) << width;
        EXPECT_GE(screen->rowWidgets().first()->width(), body - 64)
            << "rows fill the body at " << width << ": " << screen->rowWidgets().first()->width();
    }
    auto* add = screen->findChild<QPushButton*>(QStringLiteral("AddPatientButton"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->toolTip(), tr("patients.addDialog.title"));
    EXPECT_EQ(add->accessibleName(), add->toolTip());
    // The plus is drawn in white on the blue disc, not in the disc's own blue.
    const QImage plus = add->icon().pixmap(24, 24).toImage();
    const QColor centre = plus.pixelColor(12, 12);
    EXPECT_GT(centre.alpha(), 200);
    EXPECT_EQ(centre.rgb() & 0xFFFFFF, QColor(Qt::white).rgb() & 0xFFFFFF);
}

TEST_F(PatientListUiTest, AnAccountWithoutItsApiKeyIsToldWhatIsMissingNotThatEncryptionFailed)
{
    // The account's row as an incompletely set-up backend has it: no API key.
    hosted.fake.setRows(QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("user_id"), me}}});
    PatientListScreen* screen = open();
    LogCapture logs;
    QPointer<AddPatientDialog> dialog = screen->openAddDialog();
    dialog->field()->setText(QStringLiteral("Musterfrau, Erika"));
    dialog->submit();
    ASSERT_TRUE(test::waitUntil([&] { return logs.contains(QStringLiteral("Error adding patient: ")); }));
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    // The missing key has to be noticed before the insert, so that no row is left behind.
    EXPECT_EQ(inserts(), 0);
    SnackBarMessenger* messenger = SnackBarMessenger::of(screen);
    ASSERT_TRUE(messenger != nullptr && messenger->current() != nullptr);
    const QString shown = messenger->current()->messageText();
    EXPECT_TRUE(shown.contains(tr("patients.accountIncomplete"))) << shown.toStdString();
    // The message must point to the incomplete account and not blame encryption, which would send
    // the user looking in the wrong place.
    EXPECT_FALSE(shown.contains(QStringLiteral("encrypt"))) << shown.toStdString();
    EXPECT_TRUE(logs.contains(QStringLiteral("Error adding patient: the account has no API key")));
    // The typed name must not reach the log, even on this error path.
    for (const QString& line : logs.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("Musterfrau"))) << line.toStdString();
}

TEST_F(PatientListUiTest, DeletingAsksFirstAndKeepsThePatientOutOfTheCacheForFiveSeconds)
{
    const QString id = addRow(QStringLiteral("Weg, Walter"), QStringLiteral("2024-05-01T10:00:00Z"));
    // The encrypted name is kept now, because the row it comes from is gone when the later steps
    // need it.
    const QString stored = hosted.fake.rows(QStringLiteral("patients"))
                               .first()
                               .toObject()
                               .value(QStringLiteral("patientnumber"))
                               .toString();
    PatientListScreen* screen = open();

    // The task is only started here, as it pauses at the question. Awaiting it before the click
    // would wait for an answer that nobody gives.
    auto cancelled = screen->deletePatient(id, stored);
    auto* question = waitForChild<ConfirmationDialog>(screen);
    ASSERT_NE(question, nullptr);
    question->cancelButton()->click();
    test::await(std::move(cancelled));
    EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), 1);

    auto confirmed = screen->deletePatient(id, stored);
    question = waitForChild<ConfirmationDialog>(screen);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    test::await(std::move(confirmed));
    EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), 0);
    EXPECT_EQ(PatientCache::instance().lookup(QStringLiteral("Weg, Walter")), std::nullopt);

    // A read still holding the deleted row must not bring the name back within 5 s.
    cacheNow += 4999ms;
    test::await(screen->decryptPatientNameForRow(stored, id));
    EXPECT_EQ(PatientCache::instance().lookup(QStringLiteral("Weg, Walter")), std::nullopt);
    // Now exactly 5000 ms have passed since the deletion and the block is over: decrypting the
    // same row fills the cache again.
    cacheNow += 1ms;
    test::await(screen->decryptPatientNameForRow(stored, id));
    EXPECT_EQ(PatientCache::instance().lookup(QStringLiteral("Weg, Walter")), id);
}

// Drags a row from its right edge to the left with mouse events sent straight to the widget. For a
// width of 500 the press is at 490, the moves are at 390, 290, 190 and 90, and the release is at
// 100, so the drag covers most of the row. Move events carry no button of their own, only the held
// one, as Qt reports them.
void swipeTowardsStart(QWidget* row)
{
    const double y = row->height() / 2.0;
    const auto send = [row, y](QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(x, y), row->mapToGlobal(QPointF(x, y)), button, held, Qt::NoModifier);
        QApplication::sendEvent(row, &event);
    };
    send(QEvent::MouseButtonPress, row->width() - 10, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, row->width() - 10 - step * row->width() / 5.0, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, row->width() / 5.0, Qt::LeftButton, Qt::NoButton);
}

TEST_F(PatientListUiTest, ASwipedTileAsksTheSameQuestionAndGoesOnlyWhenTheListReloads)
{
    addRow(QStringLiteral("Wisch, Wilma"), QStringLiteral("2024-05-01T10:00:00Z"));
    PatientListScreen* screen = open();
    ASSERT_EQ(screen->rowWidgets().size(), 1);
    swipeTowardsStart(screen->rowWidgets().first());
    auto* question = waitForChild<ConfirmationDialog>(screen);
    ASSERT_NE(question, nullptr);
    question->cancelButton()->click();
    // After a refusal the tile has to slide back to offset 0, which is polled because it need not
    // happen at once.
    ASSERT_TRUE(test::waitUntil([&] { return screen->rowWidgets().first()->swipeOffset() == 0; }));
    EXPECT_EQ(screen->rowWidgets().size(), 1);
    EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), 1);

    swipeTowardsStart(screen->rowWidgets().first());
    question = waitForChild<ConfirmationDialog>(screen);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    // Confirming leads to the deletion and a reload, and the row disappears from the screen with
    // the new list.
    ASSERT_TRUE(test::waitUntil([&] { return screen->rowWidgets().isEmpty(); }));
    EXPECT_EQ(hosted.fake.rows(QStringLiteral("patients")).size(), 0);
}

TEST_F(PatientListUiTest, AFailedReadShowsTheReasonAndRetriesOnRequest)
{
    fakes::SupabaseFault down;
    down.method = "GET";
    down.pathPrefix = QStringLiteral("/rest/v1/patients");
    down.status = 500;
    down.body = R"({"code":"XX000","message":"database down"})";
    // The fault covers one request, so the refresh below reaches the table normally.
    hosted.fake.addFault(down);
    PatientListScreen* screen = open();
    EXPECT_EQ(screen->listState(), PatientListScreen::ListState::failed);
    // Only the beginning is compared, since the reason from the server follows it.
    EXPECT_TRUE(screen->listError().startsWith(QStringLiteral("Failed to load patients: ")));
    EXPECT_FALSE(navigator.grab().isNull());
    addRow(QStringLiteral("Wieder, Da"), QStringLiteral("2024-05-01T10:00:00Z"));
    screen->refresh();
    ASSERT_TRUE(test::waitUntil([&] { return screen->listState() == PatientListScreen::ListState::ready; }));
    waitForNames(screen);
    EXPECT_EQ(titles(screen), QStringList{QStringLiteral("Wieder, Da")});
}

TEST_F(PatientListUiTest, ReturningKeepsTheNameMemoWhileRefreshEmptiesIt)
{
    const QString id = addRow(QStringLiteral("Memo, Max"), QStringLiteral("2024-05-01T10:00:00Z"));
    const QString stored = hosted.fake.rows(QStringLiteral("patients"))
                               .first()
                               .toObject()
                               .value(QStringLiteral("patientnumber"))
                               .toString();
    PatientListScreen* screen = open();
    // The screen keeps one shared task per name, and sameAs() tells whether two handles belong to
    // the same decryption. Comparing the texts would not show a repeated one.
    const SharedTask<QString> first = screen->nameFor(stored, id);
    navigator.pushNamed(QStringLiteral("/login"));
    // Started after leaving the page, so it holds just the lines that the return causes.
    LogCapture logs;
    navigator.pop();
    EXPECT_TRUE(logs.contains(QStringLiteral("PatientListPage: Refreshed data after returning to page.")));
    EXPECT_TRUE(screen->nameFor(stored, id).sameAs(first)) << "no second decryption on return";
    screen->refresh();
    EXPECT_FALSE(screen->nameFor(stored, id).sameAs(first)) << "a refresh decrypts again";
}

TEST_F(PatientListUiTest, TheGreetingNamesTheUserOrNobody)
{
    QJsonArray users = hosted.fake.rows(QStringLiteral("users"));
    QJsonObject mine = users.first().toObject();
    mine.insert(QStringLiteral("username"), QStringLiteral("Dr. Berg"));
    // The object was taken out as a copy, so it must be put back into the array and the array back
    // into the table.
    users[0] = mine;
    hosted.fake.setRows(QStringLiteral("users"), users);
    PatientListScreen* screen = open();
    // The profile is read separately from the patients, so the name can arrive after open() has
    // returned.
    ASSERT_TRUE(test::waitUntil([&] { return screen->userName().has_value(); }));
    EXPECT_EQ(screen->greeting(), tr("greeting.hello") + QStringLiteral(" Dr. Berg 👋"));
}

// The home page hands its profile read to its checks: the milestone needs the documented count.
TEST_F(PatientListUiTest, TheProfileReadDecidesTheReferralMilestoneAndTheMonthCardsTeaser)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(preferences);
    setReferralCheckPending(true);
    // The offer clock and the month statistics both stand in December 2026, which is the month the
    // card's heading is checked for.
    setPartnerOfferClock([] { return QDateTime(QDate(2026, 12, 1), QTime(9, 0)); });
    backend.setMonthStatsResponse(fakes::FakeResponse::json(200, QByteArray(R"({"month":"2026-12","created":12,"gkv":9,"privat":3})")));
    QJsonArray users = hosted.fake.rows(QStringLiteral("users"));
    QJsonObject mine = users.first().toObject();
    mine.insert(QStringLiteral("username"), QStringLiteral("Dr. Berg"));
    mine.insert(QStringLiteral("specialty"), QStringLiteral("hno"));
    // 512 documented patients lie past the milestone of 500, whose key is checked below.
    mine.insert(QStringLiteral("created_patients"), 512);
    users[0] = mine;
    hosted.fake.setRows(QStringLiteral("users"), users);
    HomeCheckOptions checks;
    // The other checks are put off by an hour so that none of their dialogs appears during the
    // test; only the referral check runs, after 1 ms.
    checks.updateDelay = 1h;
    checks.announcementDelay = 1h;
    checks.referralDelay = 1ms;
    checks.legalDelay = 1h;
    checks.updateCheck = []() -> QCoro::Task<std::optional<UpdateInfo>> { co_return std::nullopt; };
    auto* screen = new PatientListScreen(PatientListScreenOptions{.holder = [this] { return &holder; },
                                                                  .keys = nullptr,
                                                                  .backend = backendOptions(),
                                                                  .now = {},
                                                                  .pickups = [this] { return &pickups; },
                                                                  .backgroundChecks = checks});
    navigator.push(screen);
    // Searched from the navigator down, so the dialog is found whether it belongs to the screen or
    // to the navigator.
    auto* referral = waitForChild<ReferralDialog>(&navigator);
    ASSERT_NE(referral, nullptr);
    // Both marks are already set while the dialog is still open, so the milestone is used up by
    // showing it and not by answering it.
    EXPECT_EQ(preferences->getBool(ReferralProgram::seenKey(500)), true);
    EXPECT_FALSE(referralCheckPending());
    referral->reject();
    ASSERT_TRUE(test::waitUntil([&] { return screen->monthStatsCard()->teaser() != nullptr; }));
    EXPECT_TRUE(screen->monthStatsCard()->text().startsWith(QStringLiteral("Dezember 2026\n")));
    // The fixture's destructor does not reset the offer clock or the preferences instance, so this
    // test puts them back itself.
    setPartnerOfferClock({});
    Preferences::setInstance(nullptr);
}

TEST_F(PatientListUiTest, SigningOutRemovesTheKeyMaterialAndShowsTheLogin)
{
    addRow(QStringLiteral("Letzt, Lea"), QStringLiteral("2024-05-01T10:00:00Z"));
    PatientListScreen* screen = open();
    // Shows that there was something to remove; otherwise the empty cache at the end would prove
    // nothing.
    ASSERT_GT(PatientCache::instance().size(), 0);
    auto leaving = screen->logout();
    auto* question = waitForChild<ConfirmationDialog>(screen);
    ASSERT_NE(question, nullptr);
    question->confirmButton()->click();
    test::await(std::move(leaving));
    EXPECT_EQ(navigator.currentRoute()->name, QStringLiteral("/login"));
    // The login stands alone on the stack, so going back cannot lead to the patient list.
    EXPECT_EQ(navigator.routes().size(), 1u);
    EXPECT_FALSE(hosted.store->entries().contains(QStringLiteral("user_password")));
    EXPECT_FALSE(hosted.store->entries().contains(QStringLiteral("user_api_key")));
    EXPECT_EQ(PatientCache::instance().size(), 0);
    EXPECT_FALSE(hosted.client->auth().session().has_value());
}

TEST_F(PatientListUiTest, SigningOutWithAnEditThatCannotBeSavedAsksFirst)
{
    const QString id = addRow(QStringLiteral("Offen, Otto"), QStringLiteral("2024-05-01T10:00:00Z"));
    PatientListScreen* screen = open();
    holder.setPatientId(id);
    holder.setSection(QStringLiteral("findings"), QStringLiteral("nicht gespeichert"),
                      FieldUpdateSource::doctorTyping);
    fakes::SupabaseFault refuse;
    refuse.method = "PATCH";
    refuse.pathPrefix = QStringLiteral("/rest/v1/patients");
    // The refusal must last, as the save is retried and a later success would remove the reason
    // for the second question.
    refuse.times = -1;
    refuse.status = 500;
    refuse.body = "{}";
    hosted.fake.addFault(refuse);
    // Sign-out can ask two questions with the same dialog class, and the first may still be
    // visible when the second is wanted. The text of the confirm button tells them apart; the
    // result is null if the dialog does not come.
    const auto dialogConfirming = [&](TextKey key) {
        ConfirmationDialog* found = nullptr;
        test::waitUntil([&] {
            for (ConfirmationDialog* candidate : screen->findChildren<ConfirmationDialog*>())
                if (candidate->isVisible() && candidate->confirmButton()->text() == tr(key))
                    found = candidate;
            return found != nullptr;
        });
        return found;
    };

    // Cancelled: still signed in, the record still there and still being retried.
    auto leaving = screen->logout();
    ASSERT_NE(dialogConfirming("logout.confirmButton"), nullptr);
    dialogConfirming("logout.confirmButton")->confirmButton()->click();
    ConfirmationDialog* unsaved = dialogConfirming("logout.unsavedConfirm");
    ASSERT_NE(unsaved, nullptr) << "the doctor learns that the edit would be lost";
    unsaved->cancelButton()->click();
    test::await(std::move(leaving));
    EXPECT_TRUE(hosted.client->auth().session().has_value());
    // Cancelling must leave the edit in memory, since the table never accepted it.
    EXPECT_EQ(holder.state().findings, QStringLiteral("nicht gespeichert"));
    EXPECT_TRUE(holder.lastSaveFailed());

    // Confirmed: signed out.
    auto again = screen->logout();
    ASSERT_NE(dialogConfirming("logout.confirmButton"), nullptr);
    dialogConfirming("logout.confirmButton")->confirmButton()->click();
    ASSERT_NE(dialogConfirming("logout.unsavedConfirm"), nullptr);
    // Accepting the loss is what lets sign-out finish while saving still fails.
    dialogConfirming("logout.unsavedConfirm")->confirmButton()->click();
    test::await(std::move(again));
    EXPECT_EQ(navigator.currentRoute()->name, QStringLiteral("/login"));
    EXPECT_FALSE(hosted.client->auth().session().has_value());
}

TEST_F(PatientListUiTest, ANameDecryptedAcrossASignOutIsNotCachedAgain)
{
    addRow(QStringLiteral("Spät, Sam"), QStringLiteral("2024-05-01T10:00:00Z"));
    // The fixture's key, derived one iteration at a time with a pause after each, so that the
    // clearing lands while it runs.
    keys = std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
        .parameters = {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 1, .pause = 4ms}});
    PatientKeyDerivation::setInstance(keys);
    // open() would wait until the names are ready, which is too late for this test.
    auto* screen = create();
    navigator.push(screen);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto rows = screen->rowWidgets();
        // The placeholder shows that the row has been read while its name is still being
        // decrypted.
        return rows.size() == 1 && rows.front()->title() == tr("ui.decrypting");
    }));
    EXPECT_TRUE(test::await(AuthService().clearLocalData()));
    // The decryption has to be over before the cache is checked, or an empty cache would only mean
    // that no result had come yet.
    waitForNames(screen);
    EXPECT_EQ(PatientCache::instance().size(), 0);
    EXPECT_FALSE(PatientCache::instance().lookup(QStringLiteral("Spät, Sam")).has_value());
}

}  // namespace
}  // namespace nuvra
