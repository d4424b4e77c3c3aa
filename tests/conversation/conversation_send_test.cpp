/*
 * Checks how a doctor's record travels from the conversation page into a practice system: first
 * the plain functions on form data, then the confirmation dialog alone, then whole sends. The
 * whole sends share a fixture that stores the mode in the preferences, adds a hosted patient,
 * opens its page with the send options and records the messages shown. A press starts an
 * asynchronous run, so the tests wait for its end, for a dialog or for the return to the home page
 * before they compare received data, saved row and log. Options are filled in before the page is
 * opened, while the stored mode may change between two presses. Process-wide objects such as the
 * shared browser client are reset so that one test does not colour the next.
 */
#include "conversation/conversation_send.h"

#include "automation/automation_service.h"
#include "automation/automation_startup.h"
#include "automation/sequence_executor.h"
#include "cdp/chromium_harness.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_preset.h"
#include "export/export_pickup_notifier.h"
#include "export/gdt_parser.h"
#include "fakes/fake_duria.h"
#include "fakes/fake_t2med.h"
#include "export/export_status.h"
#include "pvs_api/t2med_context_store.h"
#include "fakes/fake_pvs_peer.h"
#include "conversation_bench.h"
#include "platform/config_paths.h"
#include "platform/crypto.h"
#include "platform/ui_automation/in_memory_desktop.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/toast.h"
#include "recording/send_dialog_requests.h"
#include "conversation/conversation_page.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "conversation/section_card.h"
#include "patients/usage_events_service.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Expected texts are looked up by key instead of being spelled out, so a reworded translation
// needs no change in the tests.
QString tr(TextKey key)
{
    return AppTranslator::of().translate(key);
}

// The three questions are independent: "cdp" is free of a sequence yet not a direct transfer, and
// "word_com" is the one row that answers yes to all three. An unknown text such as "fax" and the
// empty text fall into no class, just like "native".
TEST(ConversationSendTest, ModeClassesOfEveryStoredText)
{
    struct Row {
        const char* text;
        bool direct, sequenceFree, word;
    };
    const Row rows[] = {{"native", false, false, false},      {"cdp", false, true, false},
                        {"file_transfer", true, true, false}, {"gdt", true, true, false},
                        {"api", true, true, false},           {"word_com", true, true, true},
                        {"fax", false, false, false},         {"", false, false, false}};
    for (const Row& row : rows) {
        const QString text = QString::fromLatin1(row.text);
        EXPECT_EQ(isDirectTransferMode(text), row.direct) << row.text;
        EXPECT_EQ(isSequenceFreeMode(text), row.sequenceFree) << row.text;
        EXPECT_EQ(isWordComMode(text), row.word) << row.text;
    }
}

TEST(ConversationSendTest, ConsentAndDurationLinesAreAddedOnce)
{
    const QString consent = QStringLiteral("Der Patient hat eingewilligt.");
    PatientFormData form;
    // With the flag off the form comes back unchanged, so callers can pass the flag through
    // without a check of their own.
    EXPECT_EQ(appendConsentLine(consent, form, false), form);
    const PatientFormData once = appendConsentLine(consent, form, true);
    EXPECT_EQ(once.history, consent);
    // Both roads of a send may add it: the second leaves it as it is.
    EXPECT_EQ(appendConsentLine(consent, once, true), once);
    // A line break is put in front only when the section already holds text: "Husten" becomes
    // "Husten\n" plus the consent, while the empty section above got the consent alone.
    form.history = QStringLiteral("Husten");
    EXPECT_EQ(appendConsentLine(consent, form, true).history, QStringLiteral("Husten\n") + consent);

    form.recommendation = QStringLiteral("Kontrolle");
    const PatientFormData timed = appendRecommendationLine(QStringLiteral("Dauer: 05:07"), form);
    EXPECT_EQ(timed.recommendation, QStringLiteral("Kontrolle\nDauer: 05:07"));
    // The duration line follows the same rule as the consent line: adding the identical text to a
    // form that already carries it changes nothing.
    EXPECT_EQ(appendRecommendationLine(QStringLiteral("Dauer: 05:07"), timed), timed);
}

// A section is blanked when it holds text and its key is missing from the given set. Here
// "roentgen" qualifies, "history" is in the set, and "findings" is both in the set and empty.
TEST(ConversationSendTest, SectionsWithoutACategoryAreBlankedInTheSentCopyOnly)
{
    PatientFormData form;
    form.transcript = QStringLiteral("Gespräch");
    form.history = QStringLiteral("Husten");
    form.roentgen = QStringLiteral("Thorax o.B.");
    form.findings = QString();
    const QSet<QString> keys{QStringLiteral("history"), QStringLiteral("findings")};
    EXPECT_EQ(sectionsToBlank(form, keys), QStringList{QStringLiteral("roentgen")});
    const PatientFormData sent = withInactiveSectionsBlanked(form, keys);
    EXPECT_TRUE(sent.roentgen.isEmpty());
    EXPECT_EQ(sent.history, form.history);
    // The transcript is not in the set of keys either, yet it must survive: it does not count as a
    // section that can be blanked.
    EXPECT_EQ(sent.transcript, form.transcript);
    // The input form must keep its text, because the blanking is meant for the copy that is sent
    // and not for the doctor's record.
    EXPECT_EQ(form.roentgen, QStringLiteral("Thorax o.B."));
    // No categories known: nothing is blanked.
    EXPECT_TRUE(sectionsToBlank(form, {}).isEmpty());
    EXPECT_EQ(withInactiveSectionsBlanked(form, {}), form);
}

// Case and outer spaces do not matter, and in the first row neither does a comma against bars when
// name and birth date agree. Without a date, "Müller, Hans" and "Müller Hans" stay different. A
// missing or empty name on either side is no match, even when both are empty, so two unknown
// patients are not taken for the same one.
TEST(ConversationSendTest, PatientNamesMatchOnTheirKeysOnly)
{
    struct Row {
        std::optional<QString> pvs;
        QString page;
        bool match;
    };
    const Row rows[] = {
        {QStringLiteral("Müller, Hans 03.04.1980"), QStringLiteral("müller | HANS | 03.04.1980"), true},
        {QStringLiteral("  Beispiel Erika "), QStringLiteral("beispiel erika"), true},
        {QStringLiteral("Müller, Hans"), QStringLiteral("Müller Hans"), false},
        {QStringLiteral("Müller, Hans 03.04.1980"), QStringLiteral("Müller, Hanna 03.04.1980"), false},
        {std::nullopt, QStringLiteral("Müller"), false},
        {QStringLiteral("Müller"), QString(), false},
        {QString(), QString(), false},
    };
    // The streamed text names the failing pair; an absent practice name is printed as "-" because
    // the optional cannot be streamed as it is.
    for (const Row& row : rows)
        EXPECT_EQ(sendPatientMatches(row.pvs, row.page), row.match) << row.pvs.value_or("-").toStdString() << " / "
                                                                     << row.page.toStdString();
}

// Three inputs, three outcomes: an empty field gives the translated "no codes" text, a JSON list
// gives "AD: " and the codes joined by commas without their descriptions, and text that is not
// JSON is shown as it stands.
TEST(ConversationSendTest, IcdLineOfTheDialog)
{
    const AppTranslator translator = AppTranslator::of();
    PatientFormData form;
    EXPECT_EQ(sendIcdLine(form, translator), tr("ui.noIcdCodes"));
    form.icd = QStringLiteral(R"([{"code":"J06.9","description":"Infekt"},{"code":"R05","description":"Husten"}])");
    EXPECT_EQ(sendIcdLine(form, translator), QStringLiteral("AD: J06.9,R05"));
    form.icd = QStringLiteral("J06.9 Infekt");
    EXPECT_EQ(sendIcdLine(form, translator), QStringLiteral("J06.9 Infekt"));
}

// Drives the dialog without a page behind it. Each row supplies the match result ready-made in the
// context, so this covers how the dialog reacts to it and not how it is worked out.
TEST(SendDocumentationDialogUiTest, WarningsButtonsAndKeys)
{
    QWidget host;
    host.show();
    struct Row {
        std::optional<QString> pvs;
        QString page;
        bool matches;
        QString warning;
    };
    const AppTranslator t = AppTranslator::of();
    // The rows cover a match, no practice patient with and without a page name, and two different
    // patients. An empty page name has to appear in the warning as the translated "unknown
    // patient" rather than as a gap.
    const Row rows[] = {
        {QStringLiteral("Müller, Hans"), QStringLiteral("Müller, Hans"), true, QString()},
        {std::nullopt, QStringLiteral("Müller, Hans"), false,
         t.translateWith("conversation.noPVSPatientWarning", {{"currentPatient", "Müller, Hans"}})},
        {std::nullopt, QString(), false,
         t.translateWith("conversation.noPVSPatientWarning", {{"currentPatient", t.translate("ui.unknownPatient")}})},
        {QStringLiteral("Schmidt, Eva"), QString(), false,
         t.translateWith("conversation.patientMismatchWarning",
                         {{"pvsPatient", "Schmidt, Eva"}, {"currentPatient", t.translate("ui.unknownPatient")}})},
    };
    for (const Row& row : rows) {
        SendConfirmationContext context;
        context.pvsPatientName = row.pvs;
        context.patientMatches = row.matches;
        context.icdLine = QStringLiteral("AD: J06.9");
        SendDocumentationDialog dialog(row.page, PatientType::privat, context, &host);
        int sends = 0;
        // Counting the signal shows both that a blocked press confirms nothing and that a
        // permitted one confirms exactly once.
        QObject::connect(&dialog, &SendDocumentationDialog::sendConfirmed, [&] { ++sends; });
        dialog.show();
        EXPECT_FALSE(dialog.grab().isNull());
        // On a match the warning and the override box do not exist at all; they are null rather
        // than hidden, so code using them has to check the pointers first.
        if (row.matches) {
            EXPECT_EQ(dialog.warningLabel(), nullptr);
            EXPECT_EQ(dialog.sendAnywayBox(), nullptr);
        } else {
            ASSERT_NE(dialog.warningLabel(), nullptr);
            EXPECT_EQ(dialog.warningLabel()->text(), QStringLiteral("⚠ ") + row.warning);
            // Blocked: the grey button and Enter log only.
            LogCapture logs;
            QTest::mouseClick(dialog.sendButton(), Qt::LeftButton);
            QTest::keyClick(&dialog, Qt::Key_Return);
            // The zero is checked before the box is ticked; otherwise a signal from the blocked
            // presses could not be told apart from the permitted one below.
            EXPECT_EQ(sends, 0);
            EXPECT_EQ(logs.count(QStringLiteral("Send BLOCKED due to patient mismatch")), 1);
            EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("Schmidt")));
            // The blocked state is read from a property of the button and not from isEnabled().
            // Code that changes how the button is blocked has to keep this property in step with
            // the box.
            EXPECT_FALSE(dialog.sendButton()->property("sendEnabled").toBool());
            dialog.sendAnywayBox()->setChecked(true);
            EXPECT_TRUE(dialog.sendButton()->property("sendEnabled").toBool());
        }
        // In the rows with a warning the ticked box has just lifted the block; in the matching row
        // Enter works straight away. Both paths have to arrive at one confirmation.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(sends, 1);
        // Cancel has to close the dialog as rejected whatever the state of the override box.
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The conversation page with its hosted patients on loopback, the stored mode in a file store of its
// own and every message the page shows recorded.
class ConversationSendUiTest : public ::testing::Test,
                               protected test::ConversationBench,
                               protected test::SendBench {
protected:
    // SendBench receives a reference to the ConversationBench base, which is constructed first
    // because it stands earlier in the base list. Swapping the two bases would hand over an object
    // that is not yet constructed.
    ConversationSendUiTest() : SendBench(static_cast<ConversationBench&>(*this))
    {
        test::showHome(navigator, 900, 700);
        // The toasts are installed on the navigator and not on a page, which lets a success
        // message stay visible after the page it came from has closed.
        overlay = ToastOverlay::install(&navigator);
    }
    // The shared browser client is process-wide, so it is dropped here, before the fixture's own
    // members go, and the next test starts without a connection.
    ~ConversationSendUiTest() override { setSharedCdpClient(nullptr); }

    // Works on an open page too: the tests change the mode between two presses and the next press
    // follows the new value. A failed ASSERT leaves only this helper, not the calling test.
    void setMode(const QString& mode) { ASSERT_TRUE(preferences->setString("automation_mode", mode).has_value()); }
    // The encoding set here is the one the tests later pass to the GDT parser, and the prefix is
    // the one expected in the success toast. Changing either means changing those expectations as
    // well.
    void configureExchange(const QString& exportFolder)
    {
        test::storeExchange(*preferences, root, exportFolder,
                            {{"exportPrefix", "NUVRA"},
                             {"exportExtension", ".gdt"},
                             {"encoding", "iso-8859-1"},
                             {"format", "gdt"},
                             {"formatSettings", json::Object{{"multilineMode", "separate_fields"}}}});
    }
    std::shared_ptr<DocumentationExportService> exporter()
    {
        DocumentationExportService::Options options;
        options.preferences = preferences;
        // The notifier is passed as a raw pointer, so the object behind it has to outlive the
        // service and every copy of the shared pointer returned here.
        options.pickup = pickup.get();
        // An empty provenance map keeps the export independent of where ICD codes came from.
        options.provenance = [] { return IcdProvenanceMap{}; };
        return std::make_shared<DocumentationExportService>(std::move(options));
    }

    // Adds the patient to the hosted store and opens its page with the current send options and
    // window handle. Tests therefore set both before calling it. A column given here becomes the
    // stored text of that section.
    ConversationPage* open(const QString& name, QJsonObject columns = {})
    {
        const QString id = addPatient(name, 500, std::move(columns));
        ConversationPageArguments arguments{id, lastStored, std::nullopt, windowHandle, false, std::nullopt};
        // The export service is built on the first call and reused by later ones, and a test that
        // has put its own service there keeps it.
        send.fileTransfer = send.fileTransfer ? send.fileTransfer : exporter();
        ConversationPage* page = openPage(navigator, std::move(arguments), send, messages);
        // Remembers the patient opened last, so after a second open() the row() helper reports on
        // the second patient and no longer on the first.
        patientId = id;
        return page;
    }
    // Types into the section's editor and leaves the edit open, as a doctor who presses send at once.
    void typeWithoutCommit(ConversationPage* page, const QString& key, const QString& text)
    {
        SectionCard* card = page->cardFor(key);
        ASSERT_NE(card, nullptr);
        card->enterEditMode();
        // Waits for the focus before typing, so the keys arrive once the editor is really in edit
        // mode. The text goes in where the cursor stands: " links" typed into "Lumbago" gives
        // "Lumbago links".
        ASSERT_TRUE(test::waitUntil([card] { return card->editor()->hasFocus(); }));
        QTest::keyClicks(card->editor(), text);
    }
    // Searches the whole list and not just the latest message. A test with several steps has to
    // clear the list between them, or an old text would satisfy a later check.
    bool hasText(const QString& text) const
    {
        return std::any_of(messages.begin(), messages.end(), [&](const ExportMessage& m) { return m.text.contains(text); });
    }
    // Reads the hosted row afresh on each call, which is why it can be polled while a save is
    // still on its way.
    QJsonObject row() const { return hosted.patientRow(patientId); }
    QStringList sentModes() const { return test::sentModes(backend); }
    bool onlyHomeLeft() const { return test::onlyHomeLeft(navigator); }

    QString patientId;
    // Stays empty except in the desktop test, which fills it with the handle of the recorded
    // window before opening a page.
    std::optional<qint64> windowHandle;
    ConversationSendOptions send;
    // Stands before the navigator on purpose worth keeping: members are destroyed in reverse
    // order, so the list still exists while the navigator is torn down.
    std::vector<ExportMessage> messages;
    Navigator navigator;
    // Takes references in its initialiser, so it has to stay below the navigator; that order also
    // makes it go first on destruction.
    test::ConversationPageFixture pages{navigator, holder};
    ToastOverlay* overlay = nullptr;
};

TEST_F(ConversationSendUiTest, FileTransferSendsTheOpenEditIntoTheExchangeFolderIntegrationTest)
{
    const QString folder = root.filePath("export");
    // The folder has to exist before the peer is created, since the peer starts watching it at
    // once and the next check insists on that.
    QDir().mkpath(folder);
    test::FakePvsPeer peer(folder);
    ASSERT_TRUE(peer.isWatching());
    configureExchange(folder);
    setMode("file_transfer");
    // 50000 minutes are more than 34 days. The expiry checked at the end is 21 days, or 30240
    // minutes, so the stored value is deliberately above the limit that applies.
    ASSERT_TRUE(preferences->setInt("post_send_expiration_minutes", 50000).has_value());
    // The bars separate the parts of the practice system's identity, and the last one, 4711, is
    // the patient number. The umlauts in the name and the text make a wrong file encoding show up.
    ConversationPage* page = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten, Schluckbeschwerden ärger")}});
    // The findings are still uncommitted when send is pressed. If the send did not flush the open
    // editor first, the file would carry the history alone.
    typeWithoutCommit(page, QStringLiteral("findings"), QStringLiteral("Rachen rot, Tonsillen gross"));
    ASSERT_FALSE(page->sendButton()->isHidden());
    LogCapture logs;
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    // A second press while the first run saves sends nothing more.
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    page->onSendPressed();

    ASSERT_TRUE(test::waitUntil([&] { return peer.received().size() == 1; }, 10s));
    // Parsed with the encoding the exchange was configured with; under another one the text with
    // the umlaut would not compare equal.
    const auto record = GdtParser::parseBytes(peer.received().front().bytes, "iso-8859-1");
    ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
    QStringList contents;
    for (const auto& field : record->fields)
        contents << field.content;
    EXPECT_TRUE(contents.contains(QStringLiteral("Rachen rot, Tonsillen gross"))) << contents.join('|').toStdString();
    EXPECT_TRUE(contents.contains(QStringLiteral("Seit drei Tagen Husten, Schluckbeschwerden ärger")));
    // The edit committed on the flush is in the saved row too.
    EXPECT_TRUE(test::waitUntil([&] { return row().value("findings").toString() == QStringLiteral("Rachen rot, Tonsillen gross"); }));
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
    // The success outlives the page it was reported on.
    ASSERT_NE(overlay, nullptr);
    // The cards are read from the overlay after the page has gone, and the description is compared
    // by its beginning only, because the rest of the file name is not fixed.
    const QList<ToastCard*> cards = overlay->cards();
    EXPECT_TRUE(std::any_of(cards.begin(), cards.end(), [](ToastCard* card) {
        return card->toast().title == tr("export.success") &&
               card->toast().description.startsWith(tr("export.fileExported") + QStringLiteral(": NUVRA"));
    }));
    // Both times come from the saved row, so the difference does not depend on the clock of the
    // test or on how long the send took.
    const QDateTime sentAt = QDateTime::fromString(row().value("last_sent_at").toString(), Qt::ISODateWithMs);
    const QDateTime expires = QDateTime::fromString(row().value("expiration_datetime").toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(sentAt.isValid() && expires.isValid()) << QJsonDocument(row()).toJson().toStdString();
    EXPECT_EQ(sentAt.secsTo(expires), 21 * 24 * 3600);
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("file_transfer")}; }));
    EXPECT_TRUE(test::waitUntil([&] { return peer.received().size() == 1; }));
    // The absence of a second file cannot be waited for, so the test lets some time pass and
    // counts again. Without the pause, a late file from the extra presses would go unnoticed.
    QTest::qWait(200);
    EXPECT_EQ(peer.received().size(), 1u);
    EXPECT_EQ(logs.count(QStringLiteral("File-transfer export completed successfully")), 1);
}

TEST_F(ConversationSendUiTest, TheTransferHotkeysRequestSendsTheOpenPatientOnlyIntegrationTest)
{
    const QString folder = root.filePath("export");
    QDir().mkpath(folder);
    test::FakePvsPeer peer(folder);
    ASSERT_TRUE(peer.isWatching());
    configureExchange(folder);
    setMode("file_transfer");
    ConversationPage* page = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")}});
    // Another patient's request leaves this page alone.
    EXPECT_TRUE(SendDialogRequests::instance().request(page->patientId() + QStringLiteral("9"),
                                                       SendDialogRequests::Reason::recordingStopped));
    // Nothing signals that a request was ignored, so a fixed time has to pass before the folder is
    // checked. The request itself returned true, which therefore does not say that this page acted
    // on it.
    test::spinFor(200ms);
    EXPECT_TRUE(peer.received().empty());

    // The same request with the page's own id goes the full way without a click on the button, up
    // to the file and the return to the home page.
    EXPECT_TRUE(SendDialogRequests::instance().request(page->patientId(), SendDialogRequests::Reason::recordingStopped));
    ASSERT_TRUE(test::waitUntil([&] { return peer.received().size() == 1; }, 10s));
    const auto record = GdtParser::parseBytes(peer.received().front().bytes, "iso-8859-1");
    ASSERT_TRUE(record.has_value()) << record.error().message.toStdString();
    QStringList contents;
    for (const auto& field : record->fields)
        contents << field.content;
    EXPECT_TRUE(contents.contains(QStringLiteral("Seit drei Tagen Husten"))) << contents.join('|').toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
}

TEST_F(ConversationSendUiTest, RefusalsShowTheirTextAndKeepThePageAndTheRecord)
{
    // The exchange folder cannot be written: the export says why, nothing navigates.
    const QString blocked = root.filePath("blocked");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    configureExchange(blocked + QStringLiteral("/export"));
    setMode("file_transfer");
    // Already needed here although the first step is a file transfer: the API step below uses the
    // same page, and the options are handed over when it opens.
    send.apiExport.configuration = [] { return std::optional<ApiIntegrationConfiguration>(ApiIntegrationConfiguration::defaults()); };
    send.apiExport.readApiKey = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("key"); };
    ConversationPage* page = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")}});
    // Turns null by itself if the page is deleted. Checked at the very end, it covers all the
    // refusals in between.
    QPointer<ConversationPage> guard(page);
    LogCapture logs;
    page->onSendPressed();
    // This waits for the end of the run. It works because the run counts as running by the time
    // onSendPressed() returns; if the flag were set later, the wait would pass at once and the
    // checks would come too early.
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().kind, ExportMessageKind::error);
    EXPECT_EQ(messages.back().title, tr("export.failed"));
    // The log tells the same story as the page.
    EXPECT_EQ(logs.count(QStringLiteral("File-transfer export completed successfully")), 0);
    EXPECT_EQ(logs.count(QStringLiteral("File-transfer export did not complete")), 1);
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_EQ(holder.state().history, QStringLiteral("Seit drei Tagen Husten"));
    // A row that was never sent may hold a null or lack the column, and both count as not sent.
    EXPECT_TRUE(row().value("last_sent_at").isNull() || row().value("last_sent_at").isUndefined());

    // T2med without a context of this patient: the reason, nothing sent.
    messages.clear();
    setMode("api");
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    // The default API configuration leads to T2med, and the context is looked up by the last part
    // of the patient's name. That is why the text has to mention 4711.
    EXPECT_TRUE(hasText(AppTranslator::of().translateWith("export.fhir.contextMissing", {{"patientId", "4711"}})));
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_EQ(logs.count(QStringLiteral("API export completed successfully")), 0);
    EXPECT_EQ(logs.count(QStringLiteral("API export did not complete")), 1);

    // Desktop mode, and a text none of the six, without a stored sequence.
    for (const QString& mode : {QStringLiteral("native"), QStringLiteral("fax")}) {
        messages.clear();
        setMode(mode);
        page->onSendPressed();
        // The run has to end by itself with a message; a confirmation dialog would keep it open
        // and let this wait time out.
        ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
        EXPECT_TRUE(hasText(tr("error.noAutomationSequence"))) << mode.toStdString();
        EXPECT_EQ(page->sendDialog(), nullptr);
    }

    // Browser mode without an address stops before any connection.
    messages.clear();
    setMode("cdp");
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    EXPECT_TRUE(hasText(tr("cdp.configIncomplete")));
    // No shared client may exist afterwards, which shows that the missing address was noticed
    // before a client was set up.
    EXPECT_EQ(sharedCdpClient(), nullptr);

    // An empty record has nothing to send.
    messages.clear();
    setMode("file_transfer");
    // Removes the one section that had text. The folder is still the blocked one, so getting the
    // "no data" message also shows that the content is checked before the folder is touched.
    holder.setSection(QStringLiteral("history"), QString(), FieldUpdateSource::doctorTyping);
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    EXPECT_TRUE(hasText(tr("error.noDataToSend")));
    EXPECT_TRUE(guard);
}

// A patient typed into the list has a name but not the practice system's identity that an exchange
// file must carry: the doctor is told why and what to do, and nothing is written.
TEST_F(ConversationSendUiTest, APatientAddedByHandIsToldToComeFromThePracticeSystem)
{
    const QString folder = root.filePath("export");
    QDir().mkpath(folder);
    configureExchange(folder);
    setMode("file_transfer");
    // The name has no bars and thus no patient number, which is the only thing wrong here: the
    // folder exists and the record has text.
    ConversationPage* page = open(QStringLiteral("Erika Musterfrau"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")}});
    LogCapture logs;
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().kind, ExportMessageKind::error);
    // Compares the text and not just the kind, since a general export failure is an error as well
    // and would not tell the doctor what to do.
    EXPECT_EQ(messages.back().text, tr("export.invalidPatient"));
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(logs.count(QStringLiteral("File-transfer export completed successfully")), 0);
    // In every language the text names the practice system's identity and the way to get it.
    struct Language {
        const char* code;
        QStringList says;
    };
    for (const Language& language : {Language{"de", {"PVS", "Patientennummer", "übernehmen Sie"}},
                                     Language{"fr", {"PVS", "numéro de patient", "reprendre"}},
                                     Language{"en", {"PVS", "patient number", "take the patient over"}}}) {
        // A translator of its own is made for each language, so the check covers all three without
        // switching the one the page uses.
        const QString text = AppTranslator(QString::fromLatin1(language.code)).translate("export.invalidPatient");
        for (const QString& part : language.says)
            EXPECT_TRUE(text.contains(part)) << language.code << ": " << text.toStdString();
    }
}

// An empty page must answer the press with a single warning and must not start a run, as there is
// no patient to save or send.
TEST_F(ConversationSendUiTest, WithoutAPatientTheSendOnlyWarns)
{
    setMode("file_transfer");
    ConversationPageOptions options = pages.pageOptions();
    options.preferences = preferences.get();
    // Goes round open(), which would add a patient. For that reason the preferences are passed and
    // the message signal is connected by hand here.
    auto* page = pages.openPage(ConversationPageArguments{}, std::move(options), test::PageWait::pushed);
    // Loading has to be over before the press, so that the warning can be put down to the missing
    // patient and not to a page that is still loading.
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    QObject::connect(page->exportView(), &ConversationExportView::messageShown, page,
            [this](const ExportMessage& message) { messages.push_back(message); });
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, tr("send.cannotSendPatientNotReady"));
    EXPECT_EQ(messages[0].kind, ExportMessageKind::warning);
    EXPECT_FALSE(page->sendRunning());
}

TEST_F(ConversationSendUiTest, DesktopModeBlocksAnotherPatientUntilSendAnywayIntegrationTest)
{
    test::IsolatedHome home;
    // Created while the isolated home is in place, because the test writes a configuration to the
    // path it yields. Keep this order.
    ConfigPaths::setInstance(std::make_unique<ConfigPaths>());
    const QString path = ConfigPaths::instance().cachedConfigFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        // The recorded practice window, confirmed as the setup screen leaves it.
        QFile fixture(test::fixturePath("automation/pvs_automation_config.json"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        QJsonObject config = QJsonDocument::fromJson(fixture.readAll()).object();
        QJsonObject window = config.value("emrWindow").toObject();
        window.insert("status", "valid");
        config.insert("emrWindow", window);
        // The enclosing braces matter: leaving them closes the file and writes out its buffer
        // before the automation backend is started.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(config).toJson());
    }
    ASSERT_EQ(test::await(startAutomationBackend({"nuvra", "--automation-desktop",
                                                  test::fixturePath("automation/pvs_desktop.json")})),
              0);
    // The concrete type is needed to read back what was typed into a field, which the tests below
    // compare with the doctor's text.
    auto* desktop = dynamic_cast<InMemoryDesktop*>(&UiAutomation::instance());
    ASSERT_NE(desktop, nullptr);
    // Writes its log inside the temporary home and retries without a pause, so a retry does not
    // slow the test.
    SequenceExecutor::setInstance(std::make_unique<SequenceExecutor>(SequenceExecutorOptions{
        .logFilePath = home.path() + "/automation_execution.log", .retryWait = std::chrono::milliseconds(0)}));
    const auto window = test::await(UiAutomation::instance().findWindow("Mustermann"));
    ASSERT_TRUE(window);
    // Has to be set before open(), which copies the handle into the page's arguments.
    windowHandle = window->handle;
    // Runs on an early return from a failed ASSERT as well. It is declared after the home, so the
    // global objects are released while the temporary folder still exists.
    const auto cleanUp = qScopeGuard([] {
        SequenceExecutor::setInstance(nullptr);
        AutomationService::setBackend(nullptr);
        ConfigPaths::setInstance(nullptr);
    });

    setMode("native");
    LogCapture logs;
    // Replaces the reading of the practice window with a fixed other patient, which forces the
    // mismatch without touching the recorded desktop.
    send.detectNativePatient = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Schmidt, Eva 01.01.1970"); };
    ConversationPage* page = open(QStringLiteral("Mustermann, Max 01.02.1980"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Ohrenschmerzen rechts")}});
    // An Escape from an earlier send must not cancel this one.
    SequenceExecutor::cancelRequested = true;
    page->onSendPressed();
    // Waits for either outcome. If the run ended without a dialog, the check below fails at once
    // instead of after the full waiting time.
    ASSERT_TRUE(test::waitUntil([&] { return page->sendDialog() != nullptr || !page->sendRunning(); }));
    SendDocumentationDialog* dialog = page->sendDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->warningLabel(), nullptr);
    EXPECT_EQ(dialog->warningLabel()->text(),
              QStringLiteral("⚠ ") + AppTranslator::of().translateWith("conversation.patientMismatchWarning",
                                                                         {{"pvsPatient", "Schmidt, Eva 01.01.1970"},
                                                                          {"currentPatient", "Mustermann, Max 01.02.1980"}}));
    EXPECT_FALSE(dialog->sendEnabled());
    // Blocked: the press and Enter send nothing and the dialog stays.
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    QTest::keyClick(dialog, Qt::Key_Return);
    // Gives a send that was wrongly started a moment to type, so the empty field below means
    // something.
    QTest::qWait(50);
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), QString());
    EXPECT_EQ(page->sendDialog(), dialog);
    EXPECT_FALSE(dialog->grab().isNull());
    // A second press while the dialog is open opens no second one.
    page->onSendPressed();
    EXPECT_EQ(page->sendDialog(), dialog);
    dialog->sendAnywayBox()->setChecked(true);
    EXPECT_TRUE(dialog->sendEnabled());
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    // The return to the home page marks the end of a successful send, so the field is read only
    // after that.
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
    EXPECT_EQ(desktop->fieldValue("txtAnamnese"), QStringLiteral("Seit drei Tagen Ohrenschmerzen rechts"));
    EXPECT_TRUE(hasText(tr("automation.success")));
    // The recorded name of this way is "automation" and differs from the stored mode "native"; the
    // two must not be mixed up.
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("automation")}; }));
    // The warning shows the other patient's name on the screen, but the log must stay free of it,
    // including during the blocked presses.
    EXPECT_FALSE(logs.lines().join('\n').contains(QStringLiteral("Schmidt")));

    // Read from the practice system's window: the same patient passes without a question.
    send.detectNativePatient = {};
    ConversationPage* second = open(QStringLiteral("Mustermann, Max 01.02.1980"),
                                    {{QStringLiteral("history"), QStringLiteral("Kontrolle in einer Woche")}});
    second->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return second->sendDialog() != nullptr || !second->sendRunning(); }));
    ASSERT_NE(second->sendDialog(), nullptr);
    EXPECT_TRUE(second->sendDialog()->context().patientMatches)
        << second->sendDialog()->context().pvsPatientName.value_or("none").toStdString();
    EXPECT_EQ(second->sendDialog()->warningLabel(), nullptr);
    // With a match Enter is enough, as no box has to be ticked first.
    QTest::keyClick(second->sendDialog(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
    // The recorded sequence types after what the field holds.
    EXPECT_TRUE(desktop->fieldValue("txtAnamnese").value_or(QString()).endsWith(QStringLiteral("Kontrolle in einer Woche")))
        << desktop->fieldValue("txtAnamnese").value_or(QString()).toStdString();
}

TEST_F(ConversationSendUiTest, ApiModeWritesDuriaEntriesAndResendsOnlyWhatFailedIntegrationTest)
{
    fakes::FakeDuria duria;
    ASSERT_TRUE(duria.listen());
    // User name and password come from the secure store, separately from the connection settings,
    // so both places have to be filled before a send can log in.
    ASSERT_TRUE(test::await(hosted.store->write("duria_username", "praxis")).has_value());
    ASSERT_TRUE(test::await(hosted.store->write("duria_password", "geheim")).has_value());
    ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
    configuration.activeProvider = ApiProvider::duria;
    DuriaConnectionSettings settings;
    settings.baseUrl = duria.baseUrl().toString();
    settings.applicationId = QStringLiteral("NUVRA-TEST-APP");
    // Each mapped section becomes an entry of its own under its topic: history goes to ANA and
    // findings to BEF. This split is what makes a partial failure possible.
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")},
                                 {QStringLiteral("findings"), QStringLiteral("BEF")}};
    configuration.duria = settings;
    send.apiExport.configuration = [configuration] { return std::optional<ApiIntegrationConfiguration>(configuration); };
    // A fixed date keeps the entries the same on whatever day the test runs.
    send.apiExport.duria.today = [] { return QDate(2026, 1, 7); };
    // Only the entry for BEF is answered with status 500; ANA goes through, which gives one
    // success and one failure in the same send.
    duria.setWriteBehaviour(QStringLiteral("BEF"), {fakes::FakeDuria::WriteAnswer::status, 500, 0ms});
    setMode("api");
    // The list of sections to resend is shared by the whole process. Leftovers from another test
    // could make the first send leave a section out.
    DuriaResendSections::instance().clear();
    ConversationPage* page = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")},
                                   {QStringLiteral("findings"), QStringLiteral("Rachen gerötet")}});
    // Turns each write request into text such as "ANA=4711". It counts requests and not successes,
    // so the refused entry is listed too, and the list grows over both sends.
    const auto topicsWritten = [&] {
        QStringList topics;
        for (const auto& request : duria.requests(QStringLiteral("write-casefile")))
            topics << request.jsonBody().object().value("topic").toString() + QLatin1Char('=') +
                          request.jsonBody().object().value("patient_id").toString();
        // The entries of one send go out together, in no fixed order.
        topics.sort();
        return topics;
    };

    // One of two entries fails: the doctor is told which, and the page stays with its record.
    LogCapture logs;
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }, 10s));
    EXPECT_EQ(topicsWritten(), (QStringList{QStringLiteral("ANA=4711"), QStringLiteral("BEF=4711")}));
    ASSERT_FALSE(messages.empty());
    // A partial failure is a warning; the test with the unreachable login expects an error. The
    // text has to name the topic that failed.
    EXPECT_EQ(messages.back().kind, ExportMessageKind::warning);
    EXPECT_TRUE(messages.back().text.contains(QStringLiteral("BEF")));
    EXPECT_EQ(navigator.currentPage(), page);
    // A partly delivered record does not count as sent, so the row keeps no time of sending.
    EXPECT_TRUE(row().value("last_sent_at").isNull() || row().value("last_sent_at").isUndefined());
    EXPECT_EQ(logs.count(QStringLiteral("API export completed successfully")), 0);

    // The resend writes only the failed section, then finishes.
    duria.setWriteBehaviour(QStringLiteral("BEF"), {fakes::FakeDuria::WriteAnswer::jsonTrue, 200, 0ms});
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
    // Two requests from the first send and one from the second make three. A second ANA would mean
    // that an entry already accepted had been written twice into the patient's file.
    EXPECT_EQ(topicsWritten(),
              (QStringList{QStringLiteral("ANA=4711"), QStringLiteral("BEF=4711"), QStringLiteral("BEF=4711")}));
    ASSERT_EQ(duria.requests(QStringLiteral("write-casefile")).size(), 3);
    // The helper's list is sorted and loses the order, so the raw requests are used to show that
    // the last one was the failed section.
    EXPECT_EQ(duria.requests(QStringLiteral("write-casefile")).last().jsonBody().object().value("topic").toString(),
              QStringLiteral("BEF"));
    EXPECT_TRUE(hasText(tr("api.config.duriaSendSuccess")));
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("api_duria")}; }));
    // A pending entry left behind would limit the next send of this patient to the old failed
    // section.
    EXPECT_FALSE(DuriaResendSections::instance().pendingFor(patientId).has_value());
    // The capture spans both presses, so one line in total means that the first, partial send did
    // not report completion.
    EXPECT_EQ(logs.count(QStringLiteral("API export completed successfully")), 1);
}

TEST_F(ConversationSendUiTest, ApiModeWithDuriaDownKeepsEverythingIntegrationTest)
{
    fakes::FakeDuria duria;
    ASSERT_TRUE(duria.listen());
    const QString address = duria.baseUrl().toString();
    ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
    configuration.activeProvider = ApiProvider::duria;
    DuriaConnectionSettings settings;
    settings.baseUrl = address;
    settings.applicationId = QStringLiteral("NUVRA-TEST-APP");
    settings.categoryTopicMap = {{QStringLiteral("history"), QStringLiteral("ANA")}};
    configuration.duria = settings;
    send.apiExport.configuration = [configuration] { return std::optional<ApiIntegrationConfiguration>(configuration); };
    // A short timeout keeps the run well inside the 15 seconds allowed for it below.
    send.apiExport.duria.timeout = 2s;
    ASSERT_TRUE(test::await(hosted.store->write("duria_username", "praxis")).has_value());
    ASSERT_TRUE(test::await(hosted.store->write("duria_password", "geheim")).has_value());
    // The server listens but refuses the login with 503, so no entry can be written. This is the
    // total failure, as opposed to the partial one above.
    duria.setLoginStatus(503);
    setMode("api");
    DuriaResendSections::instance().clear();
    ConversationPage* page = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")}});
    LogCapture logs;
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }, 15s));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().kind, ExportMessageKind::error);
    EXPECT_EQ(messages.back().title, tr("export.failed"));
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_EQ(holder.state().history, QStringLiteral("Seit drei Tagen Husten"));
    EXPECT_EQ(logs.count(QStringLiteral("API export completed successfully")), 0);

    // Without a usable configuration the page says what to set up.
    messages.clear();
    // Takes effect with the page opened next, because the options are passed on in open(); this is
    // why a second page is opened.
    send.apiExport.configuration = [] { return std::optional<ApiIntegrationConfiguration>(); };
    ConversationPage* again = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                   {{QStringLiteral("history"), QStringLiteral("Husten")}});
    again->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !again->sendRunning(); }));
    EXPECT_TRUE(hasText(tr("export.apiConfigureSettings")));
}

TEST_F(ConversationSendUiTest, ApiModePostsTheT2medBundleOfAFreshContextIntegrationTest)
{
    Preferences::setInstance(preferences);
    // Puts the process-wide preferences and the context store back even when an ASSERT ends the
    // test early.
    const auto resetStore = qScopeGuard([] {
        Preferences::setInstance(nullptr);
        T2medContextStore::instance().clear();
    });
    fakes::FakeT2med t2med;
    ASSERT_TRUE(t2med.listen());
    ApiIntegrationConfiguration configuration = ApiIntegrationConfiguration::defaults();
    send.apiExport.configuration = [configuration] { return std::optional<ApiIntegrationConfiguration>(configuration); };
    send.apiExport.readApiKey = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t2med-test-key-5c1e"); };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The stopped clock makes the age exact. With a running one, the time spent on the send would
    // be added and the limit could not be tested to the second.
    T2medContextStore::instance().setClock([now] { return now; });
    // Files a context under the patient number with a time stamp set back by the given age. The
    // server address is part of the context, which is how the bundle finds the fake server.
    const auto storeContext = [&](qint64 ageSeconds) {
        T2medContextStore::instance().store(
            QStringLiteral("4711"),
            T2medSessionContext{QStringLiteral("K-100"), t2med.fhirBase().toString(), {}, now.addSecs(-ageSeconds)}.toJson());
    };
    setMode("api");

    // Exactly four hours old: expired, nothing posted, the page stays.
    storeContext(4 * 3600);
    ConversationPage* page = open(QStringLiteral("Müller|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Husten")}});
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }, 10s));
    EXPECT_TRUE(hasText(AppTranslator::of().translateWith("export.fhir.contextExpired", {{"patientId", "4711"}})));
    EXPECT_TRUE(t2med.bundlePosts().isEmpty());
    EXPECT_EQ(navigator.currentPage(), page);

    // A minute younger: the bundle goes out with the doctor's text and the send finishes.
    storeContext(4 * 3600 - 60);
    page->onSendPressed();
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 15s));
    ASSERT_EQ(t2med.bundlePosts().size(), 1);
    EXPECT_TRUE(QString::fromUtf8(t2med.bundlePosts()[0].body).contains(QStringLiteral("Seit drei Tagen Husten")));
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("api_t2med")}; }));
    // The outcome is also published in a process-wide status, which has to exist before its
    // success flag can be read.
    ASSERT_TRUE(ExportStatus::instance().value().has_value());
    EXPECT_TRUE(ExportStatus::instance().value()->success);
}

// The browser practice system in real Chromium: the page's send reads the patient from the tab,
// asks, and writes the doctor's text into the mapped field.
class ConversationSendBrowserTest : public ConversationSendUiTest {
protected:
    // A failed ASSERT here keeps the test body from running, so a missing browser is reported with
    // its error text instead of as a string of later failures.
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
        CdpClientOptions client;
        client.port = harness->port();
        // Both delays are set to zero so that checks and retries do not add waiting time to the
        // tests.
        client.verifyDelay = 0ms;
        client.retryDelay = 0ms;
        send.cdp = client;
        setMode("cdp");
        ASSERT_TRUE(preferences->setString(QLatin1String(cdp_keys::emrUrl), server.address(QStringLiteral("libreosteo.html"))));
        // The mapping is JSON holding a CSS selector, hence the escaped quotes inside the raw
        // string. The selector is limited to the active pane, so the form's pane has to be the
        // open one.
        ASSERT_TRUE(preferences->setString(QLatin1String(cdp_keys::fieldMappings),
                                           QStringLiteral(R"({"diagnosis":".tab-pane.active [ng-model=\"model.diagnosis\"]"})")));
        ASSERT_TRUE(preferences->setStringList(QLatin1String(cdp_keys::patientNameSelectors),
                                               libreOsteoPreset().patientNameSelectors));
    }
    // The connection is given up before the tab it talks to is closed, and work still queued is
    // ended last, while the fixture's members still exist.
    void TearDown() override
    {
        setSharedCdpClient(nullptr);
        tab.reset();
        test::endPendingWork();
    }
    // The tab with the form open for editing, as the doctor leaves it.
    void openForm()
    {
        SCOPED_TRACE("openForm");
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("libreosteo.html")));
        ASSERT_TRUE(tab->isOpen());
        // A fresh connection per try, as the send makes one: the tab may still be loading.
        ASSERT_TRUE(test::waitUntil([&] {
            auto client = CdpClient::create(*send.cdp);
            if (!test::await(client->connectToTab(server.address(QStringLiteral("libreosteo.html")))))
                return false;
            // A failed call and an element that was not found are treated alike: the try is given
            // up and the next one starts from a new connection.
            if (!test::await(client->clickElement(QStringLiteral("#edit"))).value_or(false))
                return false;
            // A click before the form's script has started changes nothing: wait for the editor.
            const CdpResult editable = test::await(client->evaluate(
                QStringLiteral("!document.querySelector('[ng-model=\"model.diagnosis\"]').disabled")));
            if (!editable || !editable->toQt().toBool())
                return false;
            // Kept only after connection, click and editable field have all succeeded, so later
            // reads do not use a half-prepared client.
            probe = client;
            return true;
        }, 15s));
    }
    QString diagnosisInTab()
    {
        const CdpResult value =
            test::await(probe->evaluate(QStringLiteral("document.querySelector('[ng-model=\"model.diagnosis\"]').value")));
        return value && value->toQt().isString() ? value->toQt().toString() : QStringLiteral("<none>");
    }
    // Returns null when the run ended without asking, so callers have to check the pointer before
    // using it.
    SendDocumentationDialog* pressAndWaitForDialog(ConversationPage* page)
    {
        page->onSendPressed();
        EXPECT_TRUE(test::waitUntil([&] { return page->sendDialog() != nullptr || !page->sendRunning(); }, 15s));
        return page->sendDialog();
    }

    // Points to a shared instance that the fixture does not own; the tab is created from it and
    // has to be closed while it is in use.
    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
    std::shared_ptr<CdpClient> probe;
};

TEST_F(ConversationSendBrowserTest, TheMatchingPatientsFormGetsTheDoctorsText)
{
    ASSERT_NO_FATAL_FAILURE(openForm());
    LogCapture logs;
    ConversationPage* page = open(QStringLiteral("Beispiel Erika"), {{QStringLiteral("diagnosis"), QStringLiteral("Lumbago")}});
    // The stored text is "Lumbago" and the addition is still an open edit. Only a send that
    // commits it first can put "Lumbago links" into the browser field.
    typeWithoutCommit(page, QStringLiteral("diagnosis"), QStringLiteral(" links"));
    SendDocumentationDialog* dialog = pressAndWaitForDialog(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->context().patientMatches);
    EXPECT_EQ(dialog->warningLabel(), nullptr);
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 15s));
    EXPECT_TRUE(diagnosisInTab().startsWith(QStringLiteral("Lumbago links"))) << diagnosisInTab().toStdString();
    // Compares the key of the title and not its wording, so the check holds in any language.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const ExportMessage& m) { return m.titleKey == "cdp.sendSuccess"; }));
    // Neither the patient nor the doctor's text reaches the log.
    const QString logged = logs.lines().join('\n');
    EXPECT_FALSE(logged.contains(QStringLiteral("Beispiel")));
    EXPECT_FALSE(logged.contains(QStringLiteral("Erika")));
    EXPECT_FALSE(logged.contains(QStringLiteral("Lumbago")));
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("cdp")}; }));
    // A client that has been dropped and one that is merely disconnected are both accepted; what
    // counts is that no connection stays open after the send.
    EXPECT_EQ(sharedCdpClient() ? sharedCdpClient()->isConnected() : false, false);
}

TEST_F(ConversationSendBrowserTest, AnotherPatientInTheTabIsRefusedAndCancelDisconnects)
{
    ASSERT_NO_FATAL_FAILURE(openForm());
    ConversationPage* page = open(QStringLiteral("Anders Bernd"), {{QStringLiteral("diagnosis"), QStringLiteral("Lumbago")}});
    SendDocumentationDialog* dialog = pressAndWaitForDialog(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->context().patientMatches);
    ASSERT_NE(dialog->warningLabel(), nullptr);
    EXPECT_EQ(dialog->warningLabel()->text(),
              QStringLiteral("⚠ ") + AppTranslator::of().translateWith("conversation.patientMismatchWarning",
                                                                         {{"pvsPatient", "Beispiel Erika"}, {"currentPatient", "Anders Bernd"}}));
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    QTest::qWait(100);
    // Read through the separate connection after a short pause: the blocked press must not have
    // changed the form.
    EXPECT_EQ(diagnosisInTab(), QString());
    // Holding a share of the client keeps it alive after the dialog has gone, so its state can
    // still be asked for once the run is over.
    std::shared_ptr<CdpClient> detection = dialog->context().cdp.client;
    ASSERT_NE(detection, nullptr);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    EXPECT_FALSE(detection->isConnected());

    // Escape closes it the same way.
    dialog = pressAndWaitForDialog(page);
    ASSERT_NE(dialog, nullptr);
    detection = dialog->context().cdp.client;
    ASSERT_NE(detection, nullptr);
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }));
    EXPECT_FALSE(detection->isConnected());
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_EQ(diagnosisInTab(), QString());
    // The refused and cancelled sends must leave the doctor's record as it was, ready for another
    // try.
    EXPECT_EQ(holder.state().diagnosis, QStringLiteral("Lumbago"));
}

// openForm() is left out on purpose, so no tab with the configured address is there. The run still
// reaches the dialog, which then reports that no practice patient was found.
TEST_F(ConversationSendBrowserTest, NoPracticeTabFailsTranslatedAndKeepsTheRecord)
{
    ConversationPage* page = open(QStringLiteral("Beispiel Erika"), {{QStringLiteral("diagnosis"), QStringLiteral("Lumbago")}});
    SendDocumentationDialog* dialog = pressAndWaitForDialog(page);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->warningLabel(), nullptr);
    EXPECT_EQ(dialog->warningLabel()->text(),
              QStringLiteral("⚠ ") + AppTranslator::of().translateWith("conversation.noPVSPatientWarning",
                                                                         {{"currentPatient", "Beispiel Erika"}}));
    // The box lifts the block on the patient, not the need for a connection: the send is allowed
    // to start and then ends with a translated error.
    dialog->sendAnywayBox()->setChecked(true);
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !page->sendRunning(); }, 15s));
    EXPECT_TRUE(hasText(AppTranslator::of().translateWith(
        "error.automationError", {{"error", "CDP connection or field mappings not available"}})));
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_EQ(holder.state().diagnosis, QStringLiteral("Lumbago"));
    // A failed send must not mark the record as sent, so the time of sending stays empty just as
    // after the other refusals.
    EXPECT_TRUE(row().value("last_sent_at").isNull() || row().value("last_sent_at").isUndefined());
}

}  // namespace
}  // namespace nuvra
