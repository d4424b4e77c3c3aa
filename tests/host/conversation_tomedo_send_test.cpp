// A send from the conversation page into tomedo with native billing: the exchange files go into
// the folder tomedo takes them from, and the codes are typed into its command bar over the real
// channel, host and app in one process.
#include "export/documentation_export_service.h"
#include "export/export_pickup_notifier.h"
#include "export/tomedo_native_bridge.h"
#include "fakes/fake_backend.h"
#include "native/simulated_tomedo.h"
#include "native/tomedo_command_bar_channel.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/crypto.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/patient_form_data.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "settings/category_configuration_service.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/toast.h"
#include "conversation/conversation_page.h"
#include "conversation/conversation_send.h"
#include "conversation/conversation_bench.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/usage_events_service.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// The test parameter says whether the patient's record is already open in the simulated tomedo.
// ConversationBench stands before SendBench in the base list because SendBench is built from it.
class ConversationTomedoSendUiTest : public ::testing::TestWithParam<bool>,
                                     protected test::ConversationBench,
                                     protected test::SendBench {
protected:
    // The cast names the ConversationBench part of this same object. Bases are built in the order
    // of the class head, so that part is ready here, and the navigator member exists before the
    // body puts the home page and the toasts on it.
    ConversationTomedoSendUiTest() : SendBench(static_cast<ConversationBench&>(*this))
    {
        test::showHome(navigator, 900, 700);
        ToastOverlay::install(&navigator);
    }

    // Writes the exchange settings the export reads. It must run before the page is opened and
    // used, and the folder has to be the one the simulated tomedo watches, or no file would ever
    // be taken in.
    void configure(const QString& exportFolder)
    {
        // A fatal failure inside storeExchange only leaves storeExchange, so the macro carries it
        // on and leaves this function too. The prefix shows up again in the file name nuv2pvs.001
        // that the test looks for among the events.
        ASSERT_NO_FATAL_FAILURE(test::storeExchange(*preferences, root, exportFolder,
                                                    {{"exportPrefix", "nuv2pvs"},
                                                     {"encoding", "cp1252"},
                                                     {"format", "tomedo"},
                                                     {"formatSettings", json::Object{{"nativeBilling", true}}}}));
        ASSERT_TRUE(preferences->setString("automation_mode", "file_transfer").has_value());
    }

    // Stores a patient with the given record columns and opens the conversation page on it, with
    // an export service that reaches tomedo through the app end of the bridge. Whatever the page
    // reports is collected in messages, which the test reads afterwards.
    ConversationPage* open(const QString& name, QJsonObject columns)
    {
        const QString id = addPatient(name, 500, std::move(columns));
        ConversationPageArguments arguments{id, lastStored, std::nullopt, std::nullopt, false, std::nullopt};
        DocumentationExportService::Options options;
        options.preferences = preferences;
        options.pickup = pickup.get();
        options.provenance = [] { return IcdProvenanceMap{}; };
        options.tomedo = std::make_shared<TomedoNativeBridge>(&bridge.appMessenger());
        ConversationSendOptions send;
        send.fileTransfer = std::make_shared<DocumentationExportService>(std::move(options));
        return openPage(navigator, std::move(arguments), std::move(send), messages);
    }

    // One virtual clock is shared by the simulated tomedo and the channel that types into it, so
    // both go by the same time.
    std::shared_ptr<host::VirtualWaitClock> clock = std::make_shared<host::VirtualWaitClock>();
    channels::ChannelBridge bridge;
    QObject owner;
    std::vector<ExportMessage> messages;
    // Members are destroyed in reverse order, so the navigator and its pages go first, while the
    // message list and the bridge they work with still exist.
    Navigator navigator;
};

// With the record open the codes are booked on it at once; with it closed the file goes in first so
// that tomedo opens the record, and the codes are typed once it is there.
TEST_P(ConversationTomedoSendUiTest, ASendBooksTheCodesOnTheRightScheinAndSaysSo)
{
    const bool recordOpen = GetParam();
    const QString folder = root.filePath("export");
    ASSERT_TRUE(QDir().mkpath(folder));
    host::SimulatedTomedo::Script script;
    host::SimulatedTomedo::Patient patient;
    patient.nr = QStringLiteral("4711");
    patient.name = QStringLiteral("Muster");
    patient.open = recordOpen;
    script.patients = {patient};
    // Both sides get the same folder: tomedo watches it here, and configure names it as the export
    // folder.
    script.importFolder = folder;
    auto tomedo = std::make_shared<host::SimulatedTomedo>(script, clock);
    // The host end has to be served before the send, since the bridge on the app end talks to this
    // channel name. The handler is tied to owner, a fixture member that outlives the test body.
    host::serveTomedoCommandBarChannel(channels::MethodChannel(&bridge.hostMessenger(), "nuvra/tomedo_command_bar"), &owner,
                                       tomedo, clock);
    tomedo->startWatchingImports(10);
    configure(folder);
    // Capturing starts before the page opens, so the check for patient data at the end covers
    // opening and sending as well.
    LogCapture logs;

    // The last part of the stored name, 4711, is the number the simulated patient carries; it
    // links the record in the app to the one in tomedo.
    ConversationPage* page = open(QStringLiteral("Muster|Anna|01.02.1980|4711"),
                                  {{QStringLiteral("history"), QStringLiteral("Husten seit drei Tagen")},
                                   {QStringLiteral("ebmleistung"), QStringLiteral(R"([{"code":"03230"}])")},
                                   {QStringLiteral("icd"), QStringLiteral(R"([{"code":"J06.9"}])")}});
    ASSERT_FALSE(page->sendButton()->isHidden());
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);

    // This wait ends with the first booked code, when the second may still be on its way. The full
    // list is compared only after the success message has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return !tomedo->booked("4711", "kv").isEmpty(); }, 20s))
        << tomedo->events().join(" | ").toStdString();
    const auto successes = [&] {
        return std::count_if(messages.begin(), messages.end(), [](const ExportMessage& m) { return m.titleKey == u"export.success"; });
    };
    ASSERT_TRUE(test::waitUntil([&] { return successes() > 0; }, 10s));
    const AppTranslator translator = AppTranslator::of(&navigator);
    // Two codes are expected in the text: the service 03230 and the diagnosis J06.9.
    const QString booked = translator.translateWith("export.tomedo.codesBooked", {{"count", QStringLiteral("2")}});
    const auto describe = [&] {
        QStringList all;
        for (const ExportMessage& m : messages) all << m.title + QStringLiteral(": ") + m.text;
        return all.join(" | ").toStdString();
    };
    // The expiry notice of the finished send, and one success naming what was booked; no error.
    ASSERT_EQ(successes(), 1) << describe();
    // The count of one above is a fatal check, so the list cannot be empty here. Taking the last
    // message also demands that nothing was reported after the success.
    const ExportMessage& success = messages.back();
    EXPECT_EQ(success.titleKey, u"export.success") << describe();
    EXPECT_EQ(success.kind, ExportMessageKind::success);
    EXPECT_EQ(success.title, translator.translate("export.success"));
    EXPECT_EQ(success.text, booked);
    for (const ExportMessage& m : messages) EXPECT_NE(m.kind, ExportMessageKind::error) << describe();
    // The list is compared in order: the service comes first, unchanged, and the stored diagnosis
    // J06.9 arrives as J06.9G.
    EXPECT_EQ(tomedo->booked("4711", "kv"), (QStringList{QStringLiteral("03230"), QStringLiteral("J06.9G")}));
    EXPECT_TRUE(tomedo->booked("4711", "privat").isEmpty());
    EXPECT_TRUE(tomedo->strayText().isEmpty()) << tomedo->strayText().toStdString();

    // Every file written was taken in, and the send finished the page.
    EXPECT_TRUE(test::waitUntil([&] { return QDir(folder).entryList(QDir::Files).isEmpty(); }));
    const QStringList events = tomedo->events();
    const qsizetype imported = events.indexOf("import nuv2pvs.001");
    const qsizetype bookedAt = events.indexOf("book 4711 kv 03230");
    // indexOf gives -1 for an event that never happened, and -1 would pass as earlier than
    // anything. Both positions are therefore checked before they are compared.
    ASSERT_GE(imported, 0) << events.join(" | ").toStdString();
    ASSERT_GE(bookedAt, 0) << events.join(" | ").toStdString();
    if (recordOpen) {
        // An open record must not be opened a second time. The order of import and booking is left
        // free in this case.
        EXPECT_EQ(events.indexOf("kartei opened 4711"), -1) << events.join(" | ").toStdString();
    } else {
        // The booking waited for the record that the file opened.
        const qsizetype opened = events.indexOf("kartei opened 4711");
        // This also covers a missing opening: imported is at least 0, so an opened of -1 fails
        // here.
        EXPECT_LT(imported, opened) << events.join(" | ").toStdString();
        EXPECT_LT(opened, bookedAt) << events.join(" | ").toStdString();
        EXPECT_TRUE(logs.contains("[tomedo native] no Kartei open, files first"));
    }
    // Nothing left to pop means that the conversation page has closed and only the home page
    // remains.
    EXPECT_TRUE(test::waitUntil([&] { return !navigator.canPop(); }, 10s));
    // Neither the patient's name nor the text of the history may appear in any log line, whichever
    // way the send went.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Muster"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("Husten"))) << line.toStdString();
    }
}

// The suffix makes the two runs readable in the test list: false ends in /closed and true in
// /open.
INSTANTIATE_TEST_SUITE_P(Record, ConversationTomedoSendUiTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "open" : "closed"; });

}  // namespace
}  // namespace nuvra
