/*
 * Opens a ConversationPage over a fake backend and checks that its quick template bar reaches the
 * record and the recording controller. A click on a chip writes the template's text into the
 * holder, binds the template on the controller and sends one fill request; the clear button takes
 * back both text and binding. The page gets the holder and controller through lambdas, so the test
 * looks at the very objects the page writes to. The fixture also sets process-wide services and
 * endpoints, which its destructor has to reset for the next test.
 */
#include "conversation/conversation_page.h"

#include "content/quick_template_bar.h"
#include "fakes/fake_backend.h"
#include "patients/hosted_workspace.h"
#include "platform/app_config.h"
#include "platform/crypto.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "settings/category_configuration_service.h"
#include "support/test_support.h"
#include "ui/navigator.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/usage_events_service.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

class QuickTemplateWiringUiTest : public ::testing::Test {
protected:
    QuickTemplateWiringUiTest()
    {
        EXPECT_TRUE(backend.listen());
        BackendEndpoints endpoints;
        endpoints.production = backend.httpBase();
        AppConfig::setEndpoints(endpoints);
        // The base URL is a lambda, asked for at each use, and it captures this. The instance is
        // process-wide and would outlive the fixture, so the destructor has to drop it before
        // backend and hosted are gone.
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(BackendServiceOptions{
            .baseUrl = [this] { return backend.httpBase().toString(); }, .http = &hosted.http}));
        CategoryConfigurationService::instance().clearCache();
        me = hosted.signInForPatients(hash);
        navigator.registerRoute(QStringLiteral("/home"), [](const QVariant&) { return new QLabel("home"); });
        navigator.pushNamed(QStringLiteral("/home"));
        navigator.resize(1000, 700);
        navigator.show();
    }
    ~QuickTemplateWiringUiTest() override
    {
        // Pending work has to end first, while the members it may still use exist: a destructor's
        // body runs before its members are destroyed.
        test::endPendingWork();
        AppConfig::setEndpoints({});
        UsageEventsService::setInstance(nullptr);
        PatientKeyDerivation::setInstance(nullptr);
        PatientCache::instance().clear();
        CategoryConfigurationService::instance().clearCache();
    }

    const QString hash = QString::fromLatin1(crypto::sha256("Praxis-2024").toHex());
    fakes::FakeBackend backend;
    test::HostedWorkspace hosted;
    QString me;
    QString lastStored;
    Navigator navigator;
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    SessionPhaseNotifier phase;
    TranslationNotifier translation;
    // The notifier takes the addresses of protection, icd and voice, so they are declared above
    // it. With a debounce of one hour no debounced save comes due while the test runs.
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}}};
    RecordingSessionController controller{&holder, &protection, &voice, &phase, &translation};
};

TEST_F(QuickTemplateWiringUiTest, APatientPageAppliesAChipAndRestoresIt)
{
    hosted.fake.setRows(QStringLiteral("user_schnellvorlagen"),
                        QJsonArray{QJsonObject{{"id", "tpl-1"},
                                               {"user_id", me},
                                               {"name", "NNH-OP"},
                                               {"created_at", "2026-01-01T00:00:00Z"},
                                               {"data", QJsonObject{{"history", "Z. n. NNH-OP"}}}}});
    // The fill is refused with 400, so the history checked below can come from the template alone.
    // The route is there to let the request be counted.
    backend.addRoute("POST", QStringLiteral("/template-fill/*"),
                     [](const fakes::RecordedRequest&) { return fakes::FakeResponse::json(400, QByteArray("{}")); });
    const QString id = hosted.addPatientRow(QStringLiteral("Vorlage, Vera 03.03.1963"), hash, 700, {}, &lastStored);
    auto* page = new ConversationPage({id, lastStored, std::nullopt, std::nullopt, false, std::nullopt},
                                      ConversationPageOptions{.holder = [this] { return &holder; },
                                                              .keys = nullptr,
                                                              .recording = [this] { return &controller; },
                                                              .coordinator = {}});
    navigator.push(page);
    ASSERT_TRUE(test::waitUntil([&] { return page->patientReady(); }));
    QuickTemplatesList* bar = page->quickTemplateBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bar->visibleChips().size() == 1; }));
    EXPECT_FALSE(page->grab().isNull());

    QTest::mouseClick(bar->visibleChips()[0], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return holder.state().history == "Z. n. NNH-OP"; }));
    EXPECT_EQ(controller.templateBinding()->templateId, "tpl-1");
    // No live session: the backend is asked once to fill from the stored transcript.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/template-fill/") + id) == 1; }));

    bar->clearButton()->click();
    // The patient row was added without columns, so the history before the chip was empty, and
    // restoring it means an empty text again.
    ASSERT_TRUE(test::waitUntil([&] { return holder.state().history.isEmpty(); }));
    EXPECT_FALSE(controller.templateBinding().has_value());
}

}  // namespace
}  // namespace nuvra
