/*
 * Fills the expanded side panel: notices above a stack that shows the live transcript, the German
 * rendering or the chat. State flows one way: after connectSources, a changed signal from any
 * source runs refresh, which reads all sources again and pushes the result into the child widgets.
 * Clicks on the switcher or a language button go into the view state notifier instead, and the
 * widgets follow once it reports the change. Sources are functions called at each use, and each
 * may be unset or give null.
 */
#include "conversation/transcript_sidebar.h"

#include "platform/log.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/recording_session_controller.h"
#include "recording/translation_notifier.h"
#include "ui/app_translator.h"
#include "ui/theme.h"
#include "conversation/conversation_view_state.h"
#include "conversation/live_translation_views.h"
#include "conversation/transcript_panel.h"
#include "conversation/translation_language_picker.h"
#include "patients/usage_events_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nuvra {

namespace {

QString segmentStyle(bool selected)
{
    return selected ? QStringLiteral("QPushButton { background: %1; color: white; font-weight: 600; border: none; "
                                     "border-radius: 6px; padding: 3px 10px; font-size: 12px; }")
                          .arg(theme::kPrimary.name())
                    : QStringLiteral("QPushButton { background: transparent; color: %1; font-weight: 400; border: none; "
                                     "border-radius: 6px; padding: 3px 10px; font-size: 12px; }")
                          .arg(theme::kSecondaryText.name());
}

// The style rule is tied to the label by its object name, so that name must also work as a style
// sheet selector. The label reads rich text, so plain text has to pass through withIcon first.
QLabel* makeNotice(const QString& name, const QColor& tint, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(QStringLiteral("QLabel#%1 { background: rgba(%2,%3,%4,0.2); border: 1px solid %5; "
                                        "border-radius: 4px; padding: 4px 8px; }")
                             .arg(name)
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue())
                             .arg(tint.name()));
    label->hide();
    return label;
}

// Escapes the text before turning newlines into break tags; in the other order the tags would be
// escaped too and show as text. Both values go into one arg call, so a "%1" inside the text is not
// taken for a placeholder.
QString withIcon(const QString& role, const QString& text)
{
    return QStringLiteral("<img src=\"%1\" width=\"14\" height=\"14\"> %2")
        .arg(theme::iconSource(role), text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

}  // namespace

// --- switcher -------------------------------------------------------------------------------------

TranscriptViewSwitcher::TranscriptViewSwitcher(std::function<void(TranscriptView)> choose, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose))
{
    setObjectName(QStringLiteral("transcriptViewSwitcher"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    setStyleSheet(QStringLiteral("QWidget#transcriptViewSwitcher { background: rgba(0,0,0,0.05); border-radius: 8px; }"));
    original_ = new QPushButton(this);
    original_->setObjectName(QStringLiteral("viewOriginal"));
    translated_ = new QPushButton(this);
    translated_->setObjectName(QStringLiteral("viewTranslated"));
    for (QPushButton* segment : {original_, translated_}) {
        segment->setCursor(Qt::PointingHandCursor);
        layout->addWidget(segment);
    }
    // view_ stays as it is here: the callback only passes the wish on, and the highlight moves
    // when setState brings the new view. Calling an empty std::function would throw, hence the
    // second test.
    const auto tap = [this](TranscriptView view) {
        // The selected segment does nothing.
        if (view == view_ || !choose_)
            return;
        choose_(view);
    };
    connect(original_, &QPushButton::clicked, this, [tap] { tap(TranscriptView::original); });
    // second_ is read at the time of the click, so this one button asks for German or the chat,
    // whichever setState chose last.
    connect(translated_, &QPushButton::clicked, this, [this, tap] { tap(second_); });
    setState(TranscriptView::original, false);
}

// Clearing shown_ gets past the early return in setState, which would otherwise see an unchanged
// view and keep the old labels. The patient language flag is not stored, so it is recovered from
// second_.
void TranscriptViewSwitcher::retranslate()
{
    shown_ = false;
    setState(view_, second_ == TranscriptView::chat);
}

// The second segment stands for the chat once a patient language is set and for German without
// one. refresh calls this on every change, so an unchanged pair returns before any restyling. If
// the view stays original while the flag turns true, second_ goes from german to chat and the
// label is still renewed.
void TranscriptViewSwitcher::setState(TranscriptView view, bool patientLanguage)
{
    const TranscriptView second = patientLanguage ? TranscriptView::chat : TranscriptView::german;
    if (shown_ && view == view_ && second == second_)
        return;
    shown_ = true;
    const AppTranslator tr = AppTranslator::of(this);
    view_ = view;
    second_ = patientLanguage ? TranscriptView::chat : TranscriptView::german;
    original_->setText(tr.translate("conversation.translate.viewOriginal"));
    translated_->setText(patientLanguage ? tr.translate("conversation.translate.viewChat")
                                         : tr.translate("conversation.translate.viewGerman"));
    original_->setStyleSheet(segmentStyle(view == TranscriptView::original));
    translated_->setStyleSheet(segmentStyle(view == second_));
}

// --- sidebar --------------------------------------------------------------------------------------

TranscriptSidebar::TranscriptSidebar(Sources sources, QWidget* parent) : QWidget(parent), sources_(std::move(sources))
{
    setObjectName(QStringLiteral("transcriptSidebar"));
    const auto choose = [this](const std::optional<QString>& language) { chooseLanguage(language); };
    headerControls_ = new QWidget(this);
    auto* header = new QHBoxLayout(headerControls_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    switcher_ = new TranscriptViewSwitcher([this](TranscriptView view) { chooseView(view); }, headerControls_);
    header->addWidget(switcher_);
    header->addSpacing(6);
    headerLanguage_ = new TranslationLanguageButton(32, choose, headerControls_);
    header->addWidget(headerLanguage_);
    railLanguage_ = new TranslationLanguageButton(40, choose, this);
    // The button's constructor gives every instance the same object name, so the rail's button
    // needs one of its own.
    railLanguage_->setObjectName(QStringLiteral("railTranslationLanguageButton"));
    railLanguage_->hide();  // the page places it in its rail

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    testAudio_ = makeNotice(QStringLiteral("testAudioIndicator"), theme::kPrimary, this);
    audioQuality_ = makeNotice(QStringLiteral("audioQualityTag"), theme::kOrange, this);
    unavailable_ = makeNotice(QStringLiteral("translationUnavailableBanner"), theme::kOrange, this);
    for (QLabel* notice : {testAudio_, audioQuality_, unavailable_})
        layout->addWidget(notice);
    stack_ = new QStackedWidget(this);
    panel_ = new TranscriptPanel(
        [this] {
            // Looked up when the panel asks, not when it is built, so the id belongs to the
            // patient held at that moment.
            PatientFormNotifier* holder = sources_.holder ? sources_.holder() : nullptr;
            return holder ? holder->patientId() : QString();
        },
        stack_);
    german_ = new LiveTranslationPanel(stack_);
    chat_ = new TranslationChatView(stack_);
    stack_->addWidget(panel_);
    stack_->addWidget(german_);
    stack_->addWidget(chat_);
    layout->addWidget(stack_, 1);
}

void TranscriptSidebar::retranslate()
{
    // The three controls need calls of their own, because refresh hands them an unchanged state
    // that their setState methods skip. refresh then renews the notice texts.
    switcher_->retranslate();
    headerLanguage_->retranslate();
    railLanguage_->retranslate();
    refresh();
}

QWidget* TranscriptSidebar::currentContent() const
{
    return stack_->currentWidget();
}

// Connects once, since doubled connections would run refresh several times for one change. The
// flag is set whatever the sources return, so a source that is null now is not connected by a
// later call.
void TranscriptSidebar::connectSources()
{
    if (connected_)
        return;
    connected_ = true;
    if (ConversationViewStateNotifier* v = sources_.view ? sources_.view() : nullptr)
        connect(v, &ConversationViewStateNotifier::changed, this, &TranscriptSidebar::refresh);
    if (PatientFormNotifier* h = sources_.holder ? sources_.holder() : nullptr)
        connect(h, &PatientFormNotifier::changed, this, &TranscriptSidebar::refresh);
    if (RecordingSessionController* r = sources_.recording ? sources_.recording() : nullptr)
        connect(r, &RecordingSessionController::changed, this, &TranscriptSidebar::refresh);
    if (TranslationNotifier* t = sources_.translation ? sources_.translation() : nullptr)
        connect(t, &TranslationNotifier::changed, this, &TranscriptSidebar::refresh);
    refresh();
}

// Rebuilds the whole display whichever source changed, so the order of their signals does not
// matter. A missing source counts as a default state, a missing recorder as idle.
void TranscriptSidebar::refresh()
{
    const AppTranslator tr = AppTranslator::of(this);
    ConversationViewStateNotifier* v = sources_.view ? sources_.view() : nullptr;
    PatientFormNotifier* holder = sources_.holder ? sources_.holder() : nullptr;
    RecordingSessionController* recording = sources_.recording ? sources_.recording() : nullptr;
    TranslationNotifier* translation = sources_.translation ? sources_.translation() : nullptr;
    const ConversationViewState view = v ? v->state() : ConversationViewState{};
    const TranslationSession session = translation ? translation->state() : TranslationSession{};
    const RecordingState state = recording ? recording->state().state : RecordingState::idle;
    // The holder can have a different patient loaded than the page shows. Unless the ids match,
    // both transcripts stay empty, and the audio quality notice is judged on that empty text.
    const bool ours = holder && sources_.patientId && holder->patientId() == sources_.patientId();

    TranscriptPanelInputs inputs;
    if (ours) {
        inputs.transcript = holder->state().transcript;
        inputs.temporaryTranscript = holder->state().temporaryTranscript;
    }
    // A re-dictation's recording is not the consultation's.
    const bool field = recording && recording->state().targetFieldName.has_value();
    // While a single field is dictated, all three flags stay false, so the panel is told of no
    // recording activity.
    inputs.isRecording = !field && state == RecordingState::recording;
    inputs.isConnecting = !field && state == RecordingState::connecting;
    inputs.isProcessing = !field && (state == RecordingState::processing || state == RecordingState::waitingForTranscript);
    inputs.isPageLoading = view.isLoading;
    panel_->setInputs(inputs);

    const std::optional<QString>& patientLanguage = session.targetLanguage;
    const bool hasContent = translationHasContent(session);
    switcher_->setVisible(hasContent);
    switcher_->setState(view.transcriptView, patientLanguage.has_value());
    // The buttons get the unfiltered recording state, so dictating a single field locks the
    // language choice as well.
    headerLanguage_->setState(view.translateLanguage, state);
    railLanguage_->setState(view.translateLanguage, state);

    testAudio_->setVisible(view.useTestAudio);
    if (view.useTestAudio)
        testAudio_->setText(withIcon(QStringLiteral("speed"), tr.translate("audio.testAudio.activeIndicator")));
    const bool warn = hasAudioQualityWarning(inputs.transcript);
    audioQuality_->setVisible(warn);
    if (warn)
        audioQuality_->setText(withIcon(QStringLiteral("error"),
                                        tr.translateWith("audioQuality.warningTag",
                                                         {{"count", QString::number(countAudioQualityMarkers(inputs.transcript))}})));
    const bool chat = isChatViewActive(view.transcriptView, patientLanguage);
    // Both flags are needed: a session that is no longer active shows no banner, even if marked
    // unavailable.
    const bool banner = session.active && session.unavailable;
    unavailable_->setVisible(banner);
    if (banner) {
        QString text = tr.translate("conversation.translate.unavailable");
        // The chat adds a second line in the patient's language; withIcon turns the newline into a
        // visible break.
        if (chat)
            text += QLatin1Char('\n') + translationUnavailableText(patientLanguage);
        unavailable_->setText(withIcon(QStringLiteral("language"), text));
    }

    const bool live = inputs.isRecording;
    // The chat is tested first and wins if both tests hold. Only the view about to show receives
    // the session, and before it is raised. The other one may keep an older session until a later
    // refresh selects it.
    if (chat) {
        chat_->setSession(session, live);
        stack_->setCurrentWidget(chat_);
    } else if (isGermanViewActive(view.transcriptView, session)) {
        german_->setSession(session, live);
        stack_->setCurrentWidget(german_);
    } else {
        stack_->setCurrentWidget(panel_);
    }
}

// Asking for the view already set changes nothing and logs no usage event. The stack is not
// switched here; refresh does that from the notifier's state.
void TranscriptSidebar::chooseView(TranscriptView next)
{
    ConversationViewStateNotifier* v = sources_.view ? sources_.view() : nullptr;
    if (!v || v->state().transcriptView == next)
        return;
    v->setTranscriptView(next);
    logUsageEvent(json::Object{{QStringLiteral("event_type"), QStringLiteral("translation_view")},
                               {QStringLiteral("patient_id"), sources_.patientId ? sources_.patientId() : QString()},
                               {QStringLiteral("mode"), enumName(next)}});
}

// No language means translation is off, logged as a dash. The buttons are not touched here: they
// show the choice once refresh passes them the notifier's translateLanguage.
void TranscriptSidebar::chooseLanguage(const std::optional<QString>& language)
{
    ConversationViewStateNotifier* v = sources_.view ? sources_.view() : nullptr;
    if (!v)
        return;
    log(QStringLiteral("[TRANSLATION] Language for the next recording: ") + language.value_or(QStringLiteral("-")));
    v->setTranslateLanguage(language);
}

}  // namespace nuvra
