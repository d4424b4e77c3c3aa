/*
 * Tests the sender in two stages: first how form data and a field mapping become a list of
 * targets, then how those targets are written into a page in real Chromium. Each browser test goes
 * through the fixture's send(), which passes the page double, form, client and mapping to the
 * sender and records whether the finishing callback ran. Results are read from three sides: the
 * message shown, the recorded finish, and the values the page itself holds. The fixture saves a
 * preset whose addresses and waits are adapted to the local page, and tests change the mapping or
 * form before sending.
 */
#include "cdp/cdp_browser_sender.h"
#include "cdp/cdp_configuration_service.h"
#include "chromium_harness.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"
#include "support/test_support.h"
#include "ui/app_translator.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

// Page double that stores messages instead of showing them. Its shown flag and patient type are
// plain members, so a test can change them before a send.
class SendPage final : public ExportPageView {
public:
    bool shown = true;
    std::optional<PatientType> type;
    std::vector<ExportMessage> messages;

    bool isShown() const override { return shown; }
    QString encryptedPatientIdentifier() const override { return {}; }
    QString patientId() const override { return QStringLiteral("patient-1"); }
    std::optional<PatientType> patientType() const override { return type; }
    QString gender() const override { return QStringLiteral("f"); }
    void showMessage(const ExportMessage& message) override { messages.push_back(message); }
};

// Keeps the order of the targets, so comparing with a list also checks the order in which fields
// would be written.
QStringList keys(const CdpTargets& targets)
{
    QStringList list;
    for (const auto& entry : targets) {
        list.append(entry.first);
    }
    return list;
}

QString valueOf(const CdpTargets& targets, const QString& key)
{
    for (const auto& entry : targets) {
        if (entry.first == key) {
            return entry.second.value;
        }
    }
    // A visible marker instead of an empty string, so a missing target cannot pass for one with an
    // empty value.
    return QStringLiteral("<none>");
}

TEST(CdpSendTargetsTest, MappedSectionsBecomeTargetsByPatientType)
{
    PatientFormData form;
    // The Markdown bold marks must not reach the practice system: the expected value is the same
    // sentence without the asterisks.
    form.history = QStringLiteral("Seit **drei** Tagen");
    form.opIndikation = QStringLiteral("Indikation");
    // The text holds the Greek letter mu (U+03BC) and is expected with the micro sign (U+00B5).
    // The two look alike, so the escapes make the difference visible.
    form.rezept = QStringLiteral("Dosis 50 \u03BCg");
    // A JSON list of codes becomes one line per entry, with code and description separated by a
    // space.
    form.icd = QStringLiteral(R"([{"code":"M54.5","description":"Kreuzschmerz"},{"code":"J45.0","description":"Asthma"}])");
    // An empty JSON list counts as no content, so this field gives no target even for a patient
    // type that allows it.
    form.ebmleistung = QStringLiteral("[]");
    form.privatleistung = QStringLiteral("GOÄ 1 Beratung");
    // Custom fields are looked up by the same keys as the mapping. The array is joined to "a, b",
    // and the empty string gives no target.
    form.customFields = QJsonObject{{QStringLiteral("reason"), QStringLiteral("Rücken")},
                                    {QStringLiteral("tags"), QJsonArray{QStringLiteral("a"), QStringLiteral("b")}},
                                    {QStringLiteral("empty"), QString()}};
    // Of these 13 entries, six become targets for a statutory patient. patientName serves
    // identification and is not written, findings and empty have no text, and the two billing
    // fields drop out. The last two lack a usable selector and also have no value in the form.
    const CdpFieldMapping mapping = {{QStringLiteral("patientName"), QStringLiteral("#name")},
                                     {QStringLiteral("history"), QStringLiteral("#h")},
                                     {QStringLiteral("findings"), QStringLiteral("#f")},
                                     {QStringLiteral("opIndikation"), QStringLiteral("#op")},
                                     {QStringLiteral("rezept"), QStringLiteral("#rx")},
                                     {QStringLiteral("icd"), QStringLiteral("#icd")},
                                     {QStringLiteral("ebmleistung"), QStringLiteral("#ebm")},
                                     {QStringLiteral("privatleistung"), QStringLiteral("#goae")},
                                     {QStringLiteral("reason"), QStringLiteral("#reason")},
                                     {QStringLiteral("tags"), QStringLiteral("#tags")},
                                     {QStringLiteral("empty"), QStringLiteral("#empty")},
                                     {QStringLiteral("unselected"), std::nullopt},
                                     {QStringLiteral("blank"), QStringLiteral(" ")}};
    // For gkv the private billing field is left out although it has text; ebmleistung is missing
    // only because its list is empty.
    const CdpTargets statutory = CdpBrowserSender::buildTargets(form, mapping, PatientType::gkv, QStringLiteral("f"));
    EXPECT_EQ(keys(statutory), (QStringList{QStringLiteral("history"), QStringLiteral("opIndikation"), QStringLiteral("rezept"),
                                            QStringLiteral("icd"), QStringLiteral("reason"), QStringLiteral("tags")}));
    EXPECT_EQ(valueOf(statutory, QStringLiteral("history")), QStringLiteral("Seit drei Tagen"));
    EXPECT_EQ(valueOf(statutory, QStringLiteral("opIndikation")), QStringLiteral("Indikation"));
    EXPECT_EQ(valueOf(statutory, QStringLiteral("rezept")), QStringLiteral("Dosis 50 \u00B5g"));
    EXPECT_EQ(valueOf(statutory, QStringLiteral("icd")), QStringLiteral("M54.5 Kreuzschmerz\nJ45.0 Asthma"));
    EXPECT_EQ(valueOf(statutory, QStringLiteral("tags")), QStringLiteral("a, b"));
    const CdpTargets priv = CdpBrowserSender::buildTargets(form, mapping, PatientType::privat, QStringLiteral("f"));
    EXPECT_TRUE(keys(priv).contains(QStringLiteral("privatleistung")));
    EXPECT_EQ(valueOf(priv, QStringLiteral("privatleistung")), QStringLiteral("GOÄ 1 Beratung"));
    // Real text replaces the empty list, so from here on a missing ebmleistung can only come from
    // the patient type.
    form.ebmleistung = QStringLiteral("03000 Versichertenpauschale");
    // With an unknown patient type neither billing field is filtered out, so both are offered.
    // With privat, the last check, ebmleistung is dropped despite its text.
    const CdpTargets none = CdpBrowserSender::buildTargets(form, mapping, std::nullopt, QString());
    EXPECT_TRUE(keys(none).contains(QStringLiteral("privatleistung")));
    EXPECT_TRUE(keys(none).contains(QStringLiteral("ebmleistung")));
    EXPECT_FALSE(keys(CdpBrowserSender::buildTargets(form, mapping, PatientType::privat, {})).contains(QStringLiteral("ebmleistung")));
}

// The send on the LibreOsteo-shaped form in real Chromium.
class CdpSendBrowserTest : public ::testing::Test {
protected:
    // The order matters: the tab must be open before the client connects to it, and the page must
    // be ready before a test reads or writes it. If an ASSERT stops this method early, client may
    // still be null in TearDown.
    void SetUp() override
    {
        QString error;
        harness = test::ChromiumHarness::instance(&error);
        ASSERT_NE(harness, nullptr) << error.toStdString();
        ASSERT_TRUE(server.listen());
        tab = std::make_unique<test::ScopedTab>(*harness, server.url(QStringLiteral("libreosteo.html")));
        ASSERT_TRUE(tab->isOpen());
        CdpClientOptions options;
        options.port = harness->port();
        options.verifyDelay = 0ms;
        options.retryDelay = 0ms;
        client = CdpClient::create(options);
        ASSERT_TRUE(test::await(client->connectToTab(server.address(QStringLiteral("libreosteo.html")))));
        ASSERT_TRUE(test::waitForPage(*client));

        BrowserEmrConfig preset = libreOsteoPreset();
        // Changes a copy of the preset so that the waits after its first action and its first tab
        // step cost no time. Both lists must have at least one entry for this.
        preset.preSendActions[0].waitMs = 0;
        (*preset.additionalTabSteps)[0].waitAfterClickMs = 0;
        preset.defaultEmrUrl = server.address(QStringLiteral("libreosteo.html"));
        // The sender gets these preferences through its context, so the adapted preset has to be
        // saved and not just held here.
        ASSERT_TRUE(saveCdpPreset(preferences, preset));
        // Carries the preset's selectors over into the mapping type, where a selector is optional.
        for (const auto& [key, selector] : preset.fieldMappings) {
            mapping.append({key, selector});
        }
        ASSERT_TRUE(preferences.setStringList(QLatin1String(cdp_keys::patientNameSelectors), preset.patientNameSelectors));
        // These three texts are the fields a plain send writes. diagnosis is given as a custom
        // field while the form's own member stays empty, so its text must come from here.
        form.customFields = QJsonObject{{QStringLiteral("reason"), QStringLiteral("Rückenschmerz")},
                                        {QStringLiteral("diagnosis"), QStringLiteral("Lumbago")},
                                        {QStringLiteral("medical_history"), QStringLiteral("Heuschnupfen")}};
        form.diagnosis = QString();
    }
    void TearDown() override
    {
        // Disconnects while the tab still exists, then closes the tab, and lets outstanding work
        // end last.
        if (client) {
            client->disconnect();
        }
        tab.reset();
        test::endPendingWork();
    }

    // An evaluation error comes back as text in angle brackets, so a failed comparison prints the
    // cause instead of an empty value.
    QString js(const QString& expression)
    {
        const CdpResult result = test::await(client->evaluate(expression));
        return result ? json::textOf(*result) : QStringLiteral("<") + result.error() + QLatin1Char('>');
    }
    // Reads the Angular scope and not the input element, which proves that the page's own model
    // took the value. For example, model("tab") evaluates
    // angular.element(document.body).scope().tab.
    QString model(const QString& path) { return js(QStringLiteral("angular.element(document.body).scope().") + path); }

    // By default the checked name is that of the patient on the fixture page, so the send may go
    // ahead; std::nullopt passes no name. Returns the sender's own result, which is false for a
    // partial send too.
    bool send(std::optional<QString> checkedName = QStringLiteral("Beispiel Erika"))
    {
        CdpSendContext context;
        context.preferences = &preferences;
        context.checkedPatientName = checkedName;
        // Records its arguments in the fixture, so an empty finishedModes means the sender never
        // finished the record. The 90 minutes passed below must arrive here unchanged.
        context.finish = [this](std::chrono::minutes expiration, QString mode, std::function<void()> onSuccess) -> QCoro::Task<void> {
            finishedModes.append(mode);
            finishedExpiration = expiration;
            onSuccess();
            co_return;
        };
        return test::await(CdpBrowserSender::send(&page, form, client, mapping, std::chrono::minutes(90), context));
    }

    test::ChromiumHarness* harness = nullptr;
    test::FixtureServer server;
    std::unique_ptr<test::ScopedTab> tab;
    std::shared_ptr<CdpClient> client;
    InMemoryPreferences preferences;
    SendPage page;
    CdpFieldMapping mapping;
    PatientFormData form;
    QStringList finishedModes;
    std::chrono::minutes finishedExpiration{0};
};

TEST_F(CdpSendBrowserTest, FillsThePresetFormAndItsHistoryTabOnce)
{
    // Created before the first send and read at the end, so it covers both sends.
    LogCapture capture;
    EXPECT_TRUE(send());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.sendSuccess"));
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::success);
    // The number in the title counts the fields written: reason, diagnosis and medical_history.
    EXPECT_TRUE(page.messages[0].title.contains(QStringLiteral("(3 ")));
    EXPECT_EQ(finishedModes, QStringList{QStringLiteral("cdp")});
    EXPECT_EQ(finishedExpiration, std::chrono::minutes(90));
    EXPECT_EQ(model(QStringLiteral("model.reason")), QStringLiteral("Rückenschmerz"));
    EXPECT_EQ(model(QStringLiteral("model.diagnosis")), QStringLiteral("Lumbago"));
    // This field already holds "Asthma" on the page. New text is added after one empty line and
    // does not replace what is there.
    EXPECT_EQ(model(QStringLiteral("patient.medical_history")), QStringLiteral("Asthma\n\nHeuschnupfen"));
    // medical_history lives on another tab of the form, so the send has switched to it and leaves
    // it showing.
    EXPECT_EQ(model(QStringLiteral("tab")), QStringLiteral("history"));

    // A second send appends behind one empty line again.
    form.customFields = QJsonObject{{QStringLiteral("medical_history"), QStringLiteral("Pollen")}};
    // The custom fields were replaced as a whole, so only medical_history has text this time.
    send();
    EXPECT_EQ(model(QStringLiteral("patient.medical_history")), QStringLiteral("Asthma\n\nHeuschnupfen\n\nPollen"));

    const QString all = capture.lines().join(QLatin1Char('\n'));
    // Neither medical text nor patient details may appear in the log, whatever the sender writes
    // there. fromUtf8 is needed for the umlaut.
    for (const char* secret : {"Rückenschmerz", "Lumbago", "Heuschnupfen", "Beispiel", "Erika", "erika@example.org"}) {
        EXPECT_FALSE(all.contains(QString::fromUtf8(secret))) << secret;
    }
}

TEST_F(CdpSendBrowserTest, TabFieldIsWrittenOnlyByItsTabStep)
{
    // With the History tab already shown, a first pass that included its fields would append twice.
    ASSERT_TRUE(test::await(client->clickElement(QStringLiteral("text:History"))).value());
    // The only mapped field belongs to the tab step, and its selector matches just while that pane
    // is active, which the click above has ensured.
    mapping = {{QStringLiteral("medical_history"), QStringLiteral(".tab-pane.active [ng-model=\"patient.medical_history\"]")}};
    send();
    EXPECT_EQ(model(QStringLiteral("patient.medical_history")), QStringLiteral("Asthma\n\nHeuschnupfen"));
    // Finishing happens once per send and not once per step.
    EXPECT_EQ(finishedModes.size(), 1);
}

TEST_F(CdpSendBrowserTest, PartialFailureFinishesWithAWarning)
{
    // The selector matches nothing on the page, so this field fails while the three from SetUp are
    // still written.
    mapping.append({QStringLiteral("findings"), QStringLiteral("#nowhere")});
    form.findings = QStringLiteral("Befund");
    // Finished for the patient, but not a success: one field is missing in the practice system.
    EXPECT_FALSE(send());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.fieldsNotSent"));
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::warning);
    // On this message the number at the end counts the fields that were not sent, unlike the
    // success title, which counts those written.
    EXPECT_TRUE(page.messages[0].title.endsWith(QStringLiteral(": 1")));
    // The finishing callback still runs after a partial send, although send() returned false. The
    // return value therefore does not tell whether the record was finished.
    EXPECT_EQ(finishedModes.size(), 1);
}

TEST_F(CdpSendBrowserTest, AFieldThatReadsOtherwiseIsNamedToTheDoctor)
{
    // The page keeps a stale copy of the old text in front of what it was given.
    mapping.append({QStringLiteral("findings"), QStringLiteral("#stale-notes")});
    form.findings = QStringLiteral("Befund");
    EXPECT_FALSE(send());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.fieldsNotSent"));
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::warning);
    EXPECT_TRUE(page.messages[0].title.endsWith(QStringLiteral(": 1")));
    // The text names the field by its key, so the doctor knows which one to check by hand.
    EXPECT_EQ(page.messages[0].text, AppTranslator::of().translateWith("cdp.fieldsMismatch", {{"fields", "findings"}}));
    EXPECT_TRUE(page.messages[0].text.contains(QStringLiteral("findings")));
    EXPECT_EQ(finishedModes.size(), 1);
    // Reading the field back gives something other than what was sent, yet the text may stand
    // there only once: a failed verification must not lead to a second append.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#stale-notes').value")).count(QStringLiteral("Befund")), 1);
}

TEST_F(CdpSendBrowserTest, TotalFailureStaysWithAnError)
{
    // Two different failures: a selector without a match and one that is not valid CSS. Both count
    // as unsent fields, hence the 2 in the title.
    mapping = {{QStringLiteral("findings"), QStringLiteral("#nowhere")}, {QStringLiteral("diagnosis"), QStringLiteral("[")}};
    form.findings = QStringLiteral("Befund");
    EXPECT_FALSE(send());
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.fieldsNotSent"));
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::error);
    EXPECT_TRUE(page.messages[0].title.endsWith(QStringLiteral(": 2")));
    // With no field written the message is an error instead of a warning, and the record must stay
    // unfinished so that the text can be sent again.
    EXPECT_TRUE(finishedModes.isEmpty());
}

TEST_F(CdpSendBrowserTest, AnotherPatientInTheTabIsRefused)
{
    // The checked name differs from the one in the tab. The comparison has to come before any
    // write, so the model's reason is still empty afterwards.
    EXPECT_FALSE(send(QStringLiteral("Mustermann Max")));
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.sendFailed"));
    EXPECT_TRUE(finishedModes.isEmpty());
    EXPECT_EQ(model(QStringLiteral("model.reason")), QString());
}

TEST_F(CdpSendBrowserTest, NothingToSendOrBrokenPresetFails)
{
    // patientName never becomes a target, so this mapping leaves nothing to send.
    mapping = {{QStringLiteral("patientName"), QStringLiteral("#name")}};
    send();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.sendFailed"));
    EXPECT_TRUE(page.messages[0].title.contains(QStringLiteral("No fields to send")));

    // preSendActions is an object here where a list is expected. The mapping still yields no
    // targets, yet the message names the preset key, so the preset is read before the sender looks
    // for missing fields.
    ASSERT_TRUE(preferences.setString(QLatin1String(cdp_keys::presetConfiguration), QStringLiteral(R"({"preSendActions":{}})")));
    // Emptied so that the size check below counts only the second send.
    page.messages.clear();
    send();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].titleKey, QStringLiteral("cdp.sendFailed"));
    EXPECT_TRUE(page.messages[0].title.contains(QStringLiteral("preSendActions")));
}

TEST_F(CdpSendBrowserTest, LostConnectionMidSendReportsErrorFields)
{
    // The tab closes under the sender: every field of that attempt is an error.
    tab.reset();
    // No checked name is passed, so there is none to compare with the closed tab. The client
    // object still exists, and the lost connection must end in one error message without finishing
    // the record.
    send(std::nullopt);
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].kind, ExportMessageKind::error);
    EXPECT_TRUE(finishedModes.isEmpty());
}

}  // namespace
}  // namespace nuvra
