#include "conversation/conversation_page.h"

#include "export/word_send_guard_dialog.h"
#include "fakes/demo_word_letter.h"
#include "conversation_bench.h"
#include "platform/crypto.h"
#include "platform/in_memory_word.h"
#include "platform/preferences.h"
#include "platform/word_worker.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "support/test_support.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/toast.h"
#include "conversation/conversation_send.h"
#include "patients/patient_cache.h"
#include "patients/patient_key_derivation.h"
#include "patients/usage_events_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace nuvra {
namespace {

// The demo letter's Word, whose first connect can be held so that the page goes during the fill.
class HeldWord final : public WordCom {
public:
    explicit HeldWord(std::shared_ptr<InMemoryWord> word) : word_(std::move(word)) {}
    void hold() { held_ = true; }
    void release() { gate_.release(); }
    bool entered() const { return entered_; }

    WordResult<void> connect() override
    {
        if (held_.exchange(false)) {
            entered_ = true;
            gate_.acquire();
        }
        return word_->connect();
    }
    WordResult<QList<WordDocumentInfo>> documents() override { return word_->documents(); }
    WordResult<QList<WordParagraph>> paragraphs(int document) override { return word_->paragraphs(document); }
    WordResult<std::optional<QString>> variable(int document, const QString& name) override
    {
        return word_->variable(document, name);
    }
    WordResult<QList<WordNamedRange>> bookmarks(int document) override { return word_->bookmarks(document); }
    WordResult<QList<WordNamedRange>> contentControls(int document) override { return word_->contentControls(document); }
    WordResult<QString> rangeText(int document, int start, int end) override
    {
        return word_->rangeText(document, start, end);
    }
    WordResult<void> replaceRange(int document, int start, int end, const QString& text) override
    {
        return word_->replaceRange(document, start, end, text);
    }
    WordResult<void> beginUndoRecord(int document, const QString& name) override
    {
        return word_->beginUndoRecord(document, name);
    }
    WordResult<void> endUndoRecord(int document) override { return word_->endUndoRecord(document); }
    WordResult<void> undoRecord(int document) override { return word_->undoRecord(document); }

private:
    std::shared_ptr<InMemoryWord> word_;
    std::atomic<bool> held_{false};
    std::atomic<bool> entered_{false};
    QSemaphore gate_;
};

// The conversation page in Word mode: its hosted patient on loopback, the demo letter in the
// in-memory Word behind the process's Word worker, and the demo quick template bound.
class ConversationWordSendUiTest : public ::testing::Test, protected test::ConversationBench {
protected:
    ConversationWordSendUiTest()
    {
        EXPECT_TRUE(preferences.setString(QStringLiteral("automation_mode"), QStringLiteral("word_com")).has_value());
        auto letters = InMemoryWord::fromFile(QStringLiteral(NUVRA_SOURCE_DIR "/assets/word/demo_letters.json"));
        EXPECT_TRUE(letters.has_value());
        if (letters)
            word = std::shared_ptr<InMemoryWord>(std::move(*letters));
        held = std::make_shared<HeldWord>(word);
        WordWorker::setInstance(std::make_shared<WordWorker>(held));
        test::showHome(navigator, 900, 700);
        overlay = ToastOverlay::install(&navigator, ToastTimings{.scale = 1.0});
    }
    ~ConversationWordSendUiTest() override
    {
        test::popToHome(navigator);
        WordWorker::setInstance(nullptr);
    }

    ConversationPage* open(QJsonObject columns)
    {
        patientId = addPatient(QStringLiteral("Musterfrau, Erika 12.08.1964"), 500, std::move(columns));
        ConversationPageOptions options = pages.pageOptions();
        options.recording = [this] { return &controller; };
        options.preferences = &preferences;
        return pages.openPage(test::ConversationPageFixture::patient(patientId, lastStored), std::move(options));
    }
    void bindDemoTemplate()
    {
        controller.bindTemplate(TemplateBinding{.templateId = QStringLiteral("demo-word-hno"),
                                                .templateName = QStringLiteral("HNO-Arztbrief (Word)"),
                                                .categoryKeys = {QStringLiteral("history"), QStringLiteral("findings")},
                                                .patientId = patientId,
                                                .documentMap = fakes::demoWordDocMap(),
                                                .wordImport = std::nullopt});
    }
    QString letter() const
    {
        const QList<WordDocumentInfo> open = word->openDocuments();
        return open.isEmpty() ? QString() : word->text(open.first().id).value_or(QString());
    }
    QJsonObject row() const { return hosted.patientRow(patientId); }
    bool markedSent() const { return !row().value("last_sent_at").toString().isEmpty(); }
    QStringList sentModes() const { return test::sentModes(backend); }
    QStringList toastTitles() const { return test::toastTitles(*overlay); }
    QStringList toastTexts() const { return test::toastTexts(*overlay); }
    bool onlyHomeLeft() const { return test::onlyHomeLeft(navigator); }
    WordSendGuardDialog* guard() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<WordSendGuardDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    const AppTranslator tr = AppTranslator::of();
    QString patientId;
    InMemoryPreferences preferences;
    std::shared_ptr<InMemoryWord> word = std::make_shared<InMemoryWord>();
    std::shared_ptr<HeldWord> held;
    Navigator navigator;
    test::ConversationPageFixture pages{navigator, holder};
    ToastOverlay* overlay = nullptr;
    RecordingSessionController controller{&holder, &protection, &voice, &phase, &translation, {}};
};

const QJsonObject kRecord{{QStringLiteral("history"), QStringLiteral("Seit drei Tagen Halsschmerzen")},
                          {QStringLiteral("findings"), QStringLiteral("Tonsillen gerötet, keine Beläge")}};

TEST_F(ConversationWordSendUiTest, TheBoundLettersSectionsAreFilledAndTheSendIsRecorded)
{
    ConversationPage* page = open(kRecord);

    // Without a bound template nothing reaches Word and the page and its patient stay as they are.
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return toastTexts().contains(tr.translate("wordCom.templateNotApplied")); }));
    EXPECT_TRUE(test::waitUntil([&] { return page->sendButton()->isEnabled(); }));
    EXPECT_TRUE(word->calls().isEmpty());
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_FALSE(markedSent());
    EXPECT_TRUE(sentModes().isEmpty());

    bindDemoTemplate();
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
    const QString text = letter();
    EXPECT_TRUE(text.contains(QStringLiteral("Seit drei Tagen Halsschmerzen"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Tonsillen gerötet, keine Beläge"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("[Befund]")));
    EXPECT_TRUE(text.contains(QStringLiteral("Mit freundlichen kollegialen Grüßen")));
    EXPECT_TRUE(test::waitUntil([&] { return toastTitles().contains(tr.translate("wordCom.successTitle")); }));
    EXPECT_TRUE(test::waitUntil([&] { return markedSent(); }));
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("word_com")}; }));
}

TEST_F(ConversationWordSendUiTest, ALetterFilledAfterThePageWentIsStillRecordedAndShowsNothing)
{
    ConversationPage* page = open(kRecord);
    bindDemoTemplate();
    held->hold();
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return held->entered(); }, 10s));
    QPointer<ConversationPage> gone(page);
    navigator.pop();
    ASSERT_TRUE(test::waitUntil([&] { return gone.isNull(); }));
    held->release();

    ASSERT_TRUE(test::waitUntil([&] { return markedSent(); }, 10s)) << QJsonDocument(row()).toJson().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("word_com")}; }));
    EXPECT_TRUE(letter().contains(QStringLiteral("Tonsillen gerötet, keine Beläge")));
    test::spinFor(100ms);
    EXPECT_FALSE(toastTitles().contains(tr.translate("wordCom.successTitle")));
    EXPECT_TRUE(onlyHomeLeft());
}

TEST_F(ConversationWordSendUiTest, SectionsEditedInWordAreAskedAboutAndOnlyTheAllowedAreOverwritten)
{
    ConversationPage* page = open(kRecord);
    bindDemoTemplate();
    const int id = word->openDocuments().first().id;
    for (const auto& [gap, text] : {std::pair{QStringLiteral("[Anamnese]"), QStringLiteral("Anamnese aus Word")},
                                    std::pair{QStringLiteral("[Befund]"), QStringLiteral("Befund aus Word")}}) {
        const QString before = *word->text(id);
        const int at = int(before.indexOf(gap));
        ASSERT_GE(at, 0);
        ASSERT_TRUE(word->replaceRange(id, at, at + int(gap.size()), text));
    }
    const QString edited = letter();

    // A cancel sends nothing, says nothing and keeps the page.
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    WordSendGuardDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = guard()) != nullptr; }, 10s));
    ASSERT_EQ(dialog->rows().size(), 2);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(test::waitUntil([&] { return page->sendButton()->isEnabled(); }));
    test::spinFor(100ms);
    EXPECT_EQ(letter(), edited);
    EXPECT_EQ(navigator.currentPage(), page);
    EXPECT_FALSE(markedSent());
    EXPECT_TRUE(sentModes().isEmpty());
    EXPECT_TRUE(overlay->cards().isEmpty());

    // The history may be overwritten, the findings written in Word stay.
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = guard()) != nullptr; }, 10s));
    for (QCheckBox* row : dialog->rows()) {
        if (row->text() == QStringLiteral("history"))
            row->setChecked(true);
    }
    ASSERT_EQ(dialog->allowed(), QSet<QString>{QStringLiteral("history")});
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return onlyHomeLeft(); }, 10s));
    const QString text = letter();
    EXPECT_TRUE(text.contains(QStringLiteral("Befund aus Word"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Tonsillen gerötet")));
    EXPECT_TRUE(text.contains(QStringLiteral("Seit drei Tagen Halsschmerzen")));
    EXPECT_FALSE(text.contains(QStringLiteral("Anamnese aus Word")));
    EXPECT_TRUE(test::waitUntil([&] { return sentModes() == QStringList{QStringLiteral("word_com")}; }));
}

}  // namespace
}  // namespace nuvra
