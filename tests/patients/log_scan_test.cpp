// Runs the patient flows end to end and reads every log line and error report they produced: no
// patient name in any form, no password hash and no API key may be in them.
#include "accounts/auth_service.h"
#include "hosted_workspace.h"
#include "platform/crypto.h"
#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/navigator.h"
#include "platform/handled_error_reporter.h"
#include "patients/patient_cache.h"
#include "patients/patient_import_service.h"
#include "patients/patient_key_derivation.h"
#include "conversation/conversation_page.h"
#include "patients/patient_list_screen.h"
#include "patients/patient_name_cipher.h"
#include "workspace_fakes.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// Sends names, a password and an API key through sign-in, listing, adding, editing, importing and
// sign-out, then searches all captured text for them. The workspace lives in an inner block, so
// lines written while it is torn down are searched as well.
TEST(WorkspaceLogScanIntegrationTest, NoNameHashOrApiKeyReachesALogLineOrAReport)
{
    const QString password = QStringLiteral("Geheim-Praxis-2024!");
    // The same hash encrypts the stale row below, and it is one of the values searched for at the
    // end.
    const QString hash = QString::fromLatin1(crypto::sha256(password.toUtf8()).toHex());
    const QString apiKey = QStringLiteral("nvr_live_5c1f9e0b2a77");
    const QString added = QStringLiteral("Müller-Lüdenscheidt, Hans-Jürgen 03.04.1980");
    const QString stale = QStringLiteral("Öztürk, Ayşe 12.12.1961");
    const QString unknown = QStringLiteral("Neumann, Nora 07.07.2007");

    // The reporter's callback writes into this vector by reference, so the reporter is uninstalled
    // before the vector goes out of scope.
    std::vector<HandledErrorReport> reports;
    HandledErrorReporter::setInstance(
        std::make_shared<HandledErrorReporter>([&](const HandledErrorReport& r) { reports.push_back(r); }));
    // Starts before the workspace is built, so that sign-in is captured too.
    LogCapture logs;
    {
        test::HostedWorkspace hosted;
        const QString me = hosted.signIn(QStringLiteral("scan@praxis.example"), password);
        hosted.seedApiKey(me, apiKey);
        PatientKeyDerivation::setInstance(std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
            .parameters = {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 25, .pause = {}}}));
        PatientCache::instance().clear();
        ASSERT_TRUE(test::await(storeUserPasswordHash(password)).has_value());

        // A row written under a retired key: it fails, rebuilds and is reported.
        auto retired = std::make_shared<PatientKeyDerivation>(PatientKeyDerivationOptions{
            .parameters = {.iterations = 50, .outputBytes = 32, .iterationsPerSlice = 25, .pause = {}},
            .fetchApiKey = [] { return test::readyText(QStringLiteral("retired")); }});
        // The retired derivation is passed to this one cipher and not installed, so the app itself
        // works with the current API key and cannot read the row.
        const QString staleStored = test::await(PatientNameCipher(retired.get()).encrypt(stale, hash));
        hosted.fake.setRows(
            QStringLiteral("patients"),
            QJsonArray{QJsonObject{{QStringLiteral("id"), 41},
                                   {QStringLiteral("user_id"), me},
                                   {QStringLiteral("patientnumber"), staleStored},
                                   {QStringLiteral("created_at"), QStringLiteral("2024-05-01T10:00:00Z")}}});

        FieldProtection protection;
        IcdProvenanceNotifier icd;
        VoiceModeNotifier voice;
        // The short debounce lets edits be saved within the test's waits.
        PatientFormNotifier holder(
            &protection, &icd, &voice,
            PatientFormNotifierOptions{.saveDebounce = 20ms, .maxSaveWait = 1s, .updateRow = {}});
        Navigator navigator;
        navigator.registerRoute(QStringLiteral("/login"),
                                [](const QVariant&) { return new QLabel("login"); });
        navigator.registerRoute(kConversationRoute, [&](const QVariant& a) {
            return new ConversationPage(a.value<ConversationPageArguments>(),
                                        {.holder = [&] { return &holder; }});
        });
        auto* screen = new PatientListScreen(
            PatientListScreenOptions{.holder = [&] { return &holder; }});
        navigator.push(screen);
        navigator.show();
        // Once the list is ready the stale row has been loaded, before any patient is added.
        ASSERT_TRUE(
            test::waitUntil([&] { return screen->listState() == PatientListScreen::ListState::ready; }));

        // Add twice (the second is a duplicate), then edit the new patient's record.
        for (int i = 0; i < 2; ++i) {
            // A guarded pointer, since the dialog may be deleted on closing; the wait below
            // accepts either a deleted or a hidden dialog.
            QPointer<AddPatientDialog> dialog = screen->openAddDialog();
            dialog->field()->setText(added);
            dialog->submit();
            ASSERT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
            test::spinFor(50ms);
            if (i == 0) {
                // The first add leaves the list for another page, which is popped again below. The
                // duplicate is not expected to navigate.
                ASSERT_TRUE(test::waitUntil([&] { return navigator.currentPage() != screen; }));
                // Puts the name into the record text as well, so the saving path also handles it.
                holder.setSection(QStringLiteral("history"), added + QStringLiteral(" klagt über Husten"),
                                  FieldUpdateSource::doctorTyping);
                navigator.pop();
            }
        }

        PatientImportService import(PatientImportServiceOptions{.navigator = [&] { return &navigator; },
                                                                .holder = [&] { return &holder; }});
        test::await(import.importPatient(added.toUpper()));
        // Emptying the cache between the two imports makes the second one start without remembered
        // patients, and the different letter case gives the log other spellings to leak.
        PatientCache::instance().clear();
        test::await(import.importPatient(added.toLower()));
        test::await(import.importPatient(unknown, 99, QStringLiteral("Privat")));
        // Forces out an edit still waiting for its debounce, so the save happens while the capture
        // is running.
        test::await(holder.flushPendingSave());
        test::spinFor(50ms);

        ASSERT_TRUE(test::await(AuthService(hosted.client.get()).signOut()).has_value());
        PatientKeyDerivation::setInstance(nullptr);
    }
    HandledErrorReporter::setInstance(nullptr);

    // With no report at all, the search through messages, fingerprints and tags would pass without
    // having tested anything.
    ASSERT_FALSE(reports.empty()) << "the stale row was reported";
    QStringList texts = logs.lines();
    for (const HandledErrorReport& report : reports) {
        texts << report.message << report.fingerprint;
        for (auto it = report.tags.begin(); it != report.tags.end(); ++it)
            texts << it.key() << it.value();
    }
    // The first 32 characters of the hash are searched separately, so a line with a shortened hash
    // is found too.
    QStringList forbidden = {hash, hash.left(32), apiKey, password};
    for (const QString& name : {added, stale, unknown}) {
        const QString key = normalizePatientNameKey(name);
        // The part before the first comma, for example Neumann from the third name, so a surname
        // logged alone is caught.
        const QString surname = name.section(QLatin1Char(','), 0, 0);
        forbidden << name << name.toLower() << name.toUpper() << key << key.toLower() << surname
                  << surname.toLower();
    }
    int checked = 0;
    for (const QString& line : texts) {
        ++checked;
        // Ignores case, so mixed spellings that are not in the list are matched as well.
        for (const QString& secret : forbidden)
            EXPECT_FALSE(line.contains(secret, Qt::CaseInsensitive)) << qPrintable(line);
    }
    // Guards against an empty pass: few lines would mean that the flows or the capture had not
    // run.
    EXPECT_GT(checked, 50) << "the flows ran and logged";
}

}  // namespace
}  // namespace nuvra
