#pragma once

#include "conversation/transcript_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace nuvra {

class ConversationViewStateNotifier;
class LiveTranslationPanel;
class PatientFormNotifier;
class RecordingSessionController;
class TranscriptPanel;
class TranslationChatView;
class TranslationLanguageButton;
class TranslationNotifier;

// Original, then German or the chat (by whether a patient language is set).
class TranscriptViewSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptViewSwitcher(std::function<void(TranscriptView)> choose, QWidget* parent = nullptr);

    void setState(TranscriptView view, bool patientLanguage);
    void retranslate();
    QPushButton* originalSegment() const { return original_; }
    QPushButton* translatedSegment() const { return translated_; }

private:
    std::function<void(TranscriptView)> choose_;
    TranscriptView view_ = TranscriptView::original;
    TranscriptView second_ = TranscriptView::german;
    bool shown_ = false;
    QPushButton* original_ = nullptr;
    QPushButton* translated_ = nullptr;
};

// What the expanded side panel shows below its title: the notices and the transcript, the German
// rendering or the chat; its header controls and the rail's language button are placed by the page.
class TranscriptSidebar : public QWidget {
    Q_OBJECT
public:
    struct Sources {
        std::function<ConversationViewStateNotifier*()> view;
        std::function<PatientFormNotifier*()> holder;
        std::function<RecordingSessionController*()> recording;
        std::function<TranslationNotifier*()> translation;
        // The page's patient: the holder's record shows only while it is this one.
        std::function<QString()> patientId;
    };

    explicit TranscriptSidebar(Sources sources, QWidget* parent = nullptr);

    // Listens to the holders; call once they exist.
    void connectSources();
    void refresh();
    // The interface language changed.
    void retranslate();

    QWidget* headerControls() const { return headerControls_; }
    TranslationLanguageButton* headerLanguageButton() const { return headerLanguage_; }
    TranslationLanguageButton* railLanguageButton() const { return railLanguage_; }
    TranscriptViewSwitcher* switcher() const { return switcher_; }
    TranscriptPanel* panel() const { return panel_; }
    LiveTranslationPanel* germanView() const { return german_; }
    TranslationChatView* chatView() const { return chat_; }
    QWidget* currentContent() const;
    QLabel* testAudioIndicator() const { return testAudio_; }
    QLabel* audioQualityTag() const { return audioQuality_; }
    QLabel* unavailableBanner() const { return unavailable_; }

private:
    void chooseView(TranscriptView view);
    void chooseLanguage(const std::optional<QString>& language);

    Sources sources_;
    QWidget* headerControls_ = nullptr;
    TranscriptViewSwitcher* switcher_ = nullptr;
    TranslationLanguageButton* headerLanguage_ = nullptr;
    TranslationLanguageButton* railLanguage_ = nullptr;
    QLabel* testAudio_ = nullptr;
    QLabel* audioQuality_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    TranscriptPanel* panel_ = nullptr;
    LiveTranslationPanel* german_ = nullptr;
    TranslationChatView* chat_ = nullptr;
    bool connected_ = false;
};

}  // namespace nuvra
