/*
 * Drives the whole transcript sidebar from real notifiers: the tests change the patient form, the
 * view state or the translation, and the sidebar follows through the sources joined by
 * connectSources(). Clicks go the other way, from the switcher or a language button into the view
 * state and, for a real change of view, on to a fake backend as a usage event. The patient id
 * given to the sidebar and the one in the patient form must agree, or the record is not shown.
 */
#include "conversation/transcript_sidebar.h"

#include "fakes/fake_backend.h"
#include "platform/http_client.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "translation_turns.h"
#include "conversation/conversation_view_state.h"
#include "conversation/live_translation_views.h"
#include "conversation/transcript_panel.h"
#include "conversation/translation_language_picker.h"
#include "patients/usage_events_service.h"
#include "patients/workspace_fakes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

class TranslationSidebarIntegrationTest : public ::testing::Test {
protected:
    TranslationSidebarIntegrationTest()
    {
        EXPECT_TRUE(backend.listen());
        session->signIn(QStringLiteral("user-1"), QStringLiteral("tok-123"));
        AuthSessionSource::setInstance(session);
        UsageEventsService::setInstance(std::make_shared<UsageEventsService>(
            BackendServiceOptions{.baseUrl = [this] { return backend.httpBase().toString(); }, .http = &http}));
        holder.setPatientId(QStringLiteral("9"));
        view.setLoading(false);
        sidebar.resize(520, 700);
        sidebar.show();
        sidebar.connectSources();
    }
    ~TranslationSidebarIntegrationTest() override
    {
        // Cleared before the members go: the service reads backend through a captured this and
        // points to http.
        UsageEventsService::setInstance(nullptr);
        AuthSessionSource::setInstance(nullptr);
    }

    // Returns the event bodies in the order the backend lists them, one JSON object per request.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        for (const auto& request : backend.requests(QStringLiteral("/events")))
            out << QJsonDocument::fromJson(request.body).object();
        return out;
    }

    fakes::FakeBackend backend;
    HttpClient http;
    std::shared_ptr<test::SettableAuthSession> session = std::make_shared<test::SettableAuthSession>();
    FieldProtection protection;
    IcdProvenanceNotifier icd;
    VoiceModeNotifier voice;
    // Saving is put off by an hour or more, so none falls due while a test runs.
    PatientFormNotifier holder{&protection, &icd, &voice,
                               PatientFormNotifierOptions{.saveDebounce = 1h, .maxSaveWait = 2h, .updateRow = {}}};
    ConversationViewStateNotifier view;
    TranslationNotifier translation;
    // Declared last, so that it is destroyed first, while the notifiers behind its callbacks still
    // exist. There is no recording notifier here, and the fixed id "9" matches the one given to
    // holder.
    TranscriptSidebar sidebar{{.view = [this] { return &view; },
                               .holder = [this] { return &holder; },
                               .recording = [] { return nullptr; },
                               .translation = [this] { return &translation; },
                               .patientId = [] { return QStringLiteral("9"); }}};
};

TEST_F(TranslationSidebarIntegrationTest, TheSwitcherShowsWithTranslatedContentAndRecordsOnlyRealChanges)
{
    PatientFormData record = holder.state();
    record.transcript = QStringLiteral("Doc: Guten Tag.");
    holder.replaceState(record);
    EXPECT_EQ(sidebar.currentContent(), sidebar.panel());
    EXPECT_EQ(sidebar.panel()->textView()->toPlainText(), QStringLiteral("Doc: Guten Tag."));
    // Visibility is asked relative to the sidebar, so the answer does not depend on the state of
    // the window itself.
    EXPECT_FALSE(sidebar.switcher()->isVisibleTo(&sidebar)) << "nothing translated yet";

    // German rendering without a patient language: original | German.
    translation.applyUpdate(std::nullopt, QStringLiteral("Ich habe Halsschmerzen."), QStringLiteral("tr"), QString(), std::nullopt);
    EXPECT_TRUE(sidebar.switcher()->isVisibleTo(&sidebar));
    EXPECT_EQ(sidebar.switcher()->translatedSegment()->text(), QStringLiteral("Deutsch"));
    QTest::mouseClick(sidebar.switcher()->originalSegment(), Qt::LeftButton);  // already selected
    QTest::mouseClick(sidebar.switcher()->translatedSegment(), Qt::LeftButton);
    EXPECT_EQ(view.state().transcriptView, TranscriptView::german);
    EXPECT_EQ(sidebar.currentContent(), sidebar.germanView());
    QTest::mouseClick(sidebar.switcher()->translatedSegment(), Qt::LeftButton);  // selected now
    // Waiting here brings the first event to the backend before the second is caused, so the order
    // compared below is fixed.
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/events")) >= 1; }));
    QTest::mouseClick(sidebar.switcher()->originalSegment(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return backend.requestCount(QStringLiteral("/events")) >= 2; }));
    // Two of the four clicks hit the segment that was already selected, which leaves exactly these
    // two events.
    EXPECT_EQ(events(), (QList<QJsonObject>{{{QStringLiteral("event_type"), QStringLiteral("translation_view")},
                                             {QStringLiteral("patient_id"), QStringLiteral("9")},
                                             {QStringLiteral("mode"), QStringLiteral("german")}},
                                            {{QStringLiteral("event_type"), QStringLiteral("translation_view")},
                                             {QStringLiteral("patient_id"), QStringLiteral("9")},
                                             {QStringLiteral("mode"), QStringLiteral("original")}}}))
        << "taps on the selected segment send nothing";
    EXPECT_EQ(sidebar.currentContent(), sidebar.panel());
}

TEST_F(TranslationSidebarIntegrationTest, APatientLanguageShowsTheChatWithItsUnavailableNotice)
{
    translation.startSession(QStringLiteral("TR"));
    view.setTranscriptView(TranscriptView::chat);
    EXPECT_EQ(sidebar.currentContent(), sidebar.chatView());
    // With a patient language the second segment reads "Dialog" and stands for the chat; without
    // one it is "Deutsch" and opens the German view.
    EXPECT_EQ(sidebar.switcher()->translatedSegment()->text(), QStringLiteral("Dialog"));
    translation.applyUpdate(QMap<QString, TranslationChannel>{}, {}, std::nullopt, {},
                            QList<TranslationTurn>{test::turn("tr", "de", "Merhaba", "Hallo", 0)});
    EXPECT_EQ(sidebar.chatView()->bubbleCount(), 1);
    EXPECT_FALSE(sidebar.unavailableBanner()->isVisibleTo(&sidebar));
    // The banner needs two things at once: the translation is marked unavailable and the session
    // is active. It carries the German notice together with the one in the patient's language.
    translation.setUnavailable(true);
    ASSERT_TRUE(sidebar.unavailableBanner()->isVisibleTo(&sidebar));
    EXPECT_TRUE(sidebar.unavailableBanner()->text().contains(QStringLiteral("Die Übersetzung ist gerade nicht verfügbar.")));
    EXPECT_TRUE(sidebar.unavailableBanner()->text().contains(QStringLiteral("Çeviri şu anda kullanılamıyor.")));
    translation.stopSession();
    EXPECT_FALSE(sidebar.unavailableBanner()->isVisibleTo(&sidebar)) << "only while the translation is active";
    EXPECT_EQ(sidebar.chatView()->bubbleCount(), 1) << "the turns stay after the recording";
}

TEST_F(TranslationSidebarIntegrationTest, NoticesForTestAudioAndUnclearSpeech)
{
    EXPECT_FALSE(sidebar.testAudioIndicator()->isVisibleTo(&sidebar));
    view.setUseTestAudio(true);
    EXPECT_TRUE(sidebar.testAudioIndicator()->isVisibleTo(&sidebar));
    PatientFormData record = holder.state();
    // Fifteen counted markers, since the lower-case one does not count; the one added below makes
    // 16 and brings up the tag.
    record.transcript = QStringLiteral("UNKLAR ").repeated(15) + QStringLiteral("unklar");
    holder.replaceState(record);
    EXPECT_FALSE(sidebar.audioQualityTag()->isVisibleTo(&sidebar));
    record.transcript += QStringLiteral(" INCOMPREHENSIBLE");
    holder.replaceState(record);
    ASSERT_TRUE(sidebar.audioQualityTag()->isVisibleTo(&sidebar));
    EXPECT_TRUE(sidebar.audioQualityTag()->text().contains(QStringLiteral("Unklare Stellen: 16")));

    // Another patient's record is not shown here.
    holder.setPatientId(QStringLiteral("10"));
    // The sidebar still asks for patient "9" while the form now belongs to "10".
    record.transcript = QStringLiteral("Fremd");
    holder.replaceState(record);
    EXPECT_FALSE(sidebar.panel()->textView()->isVisibleTo(&sidebar));
    EXPECT_FALSE(sidebar.audioQualityTag()->isVisibleTo(&sidebar));
}

TEST_F(TranslationSidebarIntegrationTest, TheLanguageButtonsArmTheNextRecording)
{
    // The last used language is shared by the buttons and outlives a test, so it is cleared before
    // and after.
    TranslationLanguageButton::setLastUsedLanguage(std::nullopt);
    TranslationLanguageButton* button = sidebar.headerLanguageButton();
    button->openLanguageMenu();
    ASSERT_NE(button->menu(), nullptr);
    // If the menu had no "ar" entry, nothing would be triggered and the check of the view state
    // below would fail.
    for (QAction* action : button->menu()->actions()) {
        if (action->data().toString() == QLatin1String("ar"))
            action->trigger();
    }
    EXPECT_EQ(view.state().translateLanguage, QStringLiteral("ar"));
    // The choice was made in the header, yet the rail button shows it too: both follow the view
    // state.
    EXPECT_EQ(sidebar.railLanguageButton()->toolTip(), QStringLiteral("Übersetzung: Arabisch"));
    TranslationLanguageButton::setLastUsedLanguage(std::nullopt);
}

}  // namespace
}  // namespace nuvra
