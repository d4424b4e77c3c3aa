/*
 * Shows at most one of two dismissible cards, chosen from the states of three objects. The
 * constructor builds both cards once and connects each object's changed signal to update(), which
 * reads the states afresh and sets what is visible. A click on a close button only tells the phase
 * notifier; the card goes once update() runs and finds it dismissed. retranslate() fills the texts
 * at construction and on a change of language, without touching the choice of card.
 */
#include "conversation/session_phase_card_slot.h"

#include "ui/voice_phrases.h"

#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

constexpr int kMaxWidth = 360;

// Builds one card and hands its labels and close button back through the reference parameters. The
// box owns them and the given parent owns the box, so the caller must not delete them. The name
// serves both as object name and as style sheet selector, which keeps the border off the labels
// inside.
QWidget* card(QWidget* parent, const QString& name, QLabel*& first, QLabel*& second, QToolButton*& dismiss,
              const QString& iconRole)
{
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setMaximumWidth(kMaxWidth);
    box->setStyleSheet(QStringLiteral("QWidget#%1 { background: white; border: 1px solid %2; border-radius: 12px; }")
                           .arg(name, theme::kGrey.lighter(140).name()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 8, 6, 8);
    auto* icon = new QLabel(box);
    icon->setPixmap(theme::icon(iconRole).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    first = new QLabel(box);
    first->setWordWrap(true);
    second = new QLabel(box);
    second->setWordWrap(true);
    texts->addWidget(first);
    texts->addWidget(second);
    row->addLayout(texts, 1);
    dismiss = new QToolButton(box);
    dismiss->setObjectName(QStringLiteral("dismiss"));
    dismiss->setIcon(theme::icon(QStringLiteral("close"), theme::kSecondaryText));
    dismiss->setAutoRaise(true);
    row->addWidget(dismiss, 0, Qt::AlignTop);
    return box;
}

}  // namespace

// Each of the three sources may be null. They are held in QPointers, so one that is destroyed
// before the slot also reads as null in update() and in the click handlers.
SessionPhaseCardSlot::SessionPhaseCardSlot(SessionPhaseNotifier* phase, VoiceModeNotifier* voice,
                                           RecordingSessionController* recording, QWidget* parent)
    : QWidget(parent), phase_(phase), voice_(voice), recording_(recording)
{
    setObjectName(QStringLiteral("sessionPhaseCardSlot"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    coach_ = card(this, QStringLiteral("sessionCoachCard"), coachIntro_, coachPhrases_, coachDismiss_,
                  QStringLiteral("microphone"));
    coachPhrases_->setFont(theme::font(10, QFont::DemiBold));
    wrapUp_ = card(this, QStringLiteral("wrapUpToast"), wrapUpTitle_, wrapUpSubtitle_, wrapUpDismiss_,
                   QStringLiteral("checkCircle"));
    wrapUpTitle_->setFont(theme::font(13, QFont::DemiBold));
    layout->addWidget(coach_);
    layout->addWidget(wrapUp_);
    connect(coachDismiss_, &QToolButton::clicked, this, [this] {
        if (phase_)
            phase_->dismissCoachCard();
    });
    connect(wrapUpDismiss_, &QToolButton::clicked, this, [this] {
        if (phase_)
            phase_->dismissWrapUpToast();
    });
    if (phase_)
        connect(phase_, &SessionPhaseNotifier::changed, this, &SessionPhaseCardSlot::update);
    if (voice_)
        connect(voice_, &VoiceModeNotifier::changed, this, &SessionPhaseCardSlot::update);
    if (recording_)
        connect(recording_, &RecordingSessionController::changed, this, &SessionPhaseCardSlot::update);
    retranslate();
    update();
}

QToolButton* SessionPhaseCardSlot::dismissButton() const
{
    switch (shown_) {
    case Shown::coachCard:
        return coachDismiss_;
    case Shown::wrapUpToast:
        return wrapUpDismiss_;
    case Shown::nothing:
        break;
    }
    return nullptr;
}

// Chooses the card by priority: a voice command hides both, then the ending phase asks for the
// wrap-up note, and otherwise a running recording asks for the coach card. A dismissed wrap-up
// note does not fall back to the coach card, even while recording. Without a voice notifier the
// voice counts as idle; without a phase notifier nothing shows. The name hides QWidget::update(),
// so calls in this class pick the card rather than only repaint.
void SessionPhaseCardSlot::update()
{
    Shown next = Shown::nothing;
    const bool voiceIdle = !voice_ || voice_->state().mode == VoiceMode::idle;
    if (voiceIdle && phase_) {
        const SessionPhaseState& state = phase_->state();
        if (state.phase == SessionPhase::endingSoon) {
            // Shown also once the recording has stopped: the note is about the consultation.
            if (!state.wrapUpToastDismissed)
                next = Shown::wrapUpToast;
        } else {
            const bool recording = recording_ && recording_->state().state != RecordingState::idle;
            if (recording && !state.coachCardDismissed)
                next = Shown::coachCard;
        }
    }
    shown_ = next;
    coach_->setVisible(next == Shown::coachCard);
    wrapUp_->setVisible(next == Shown::wrapUpToast);
    // Hides the slot itself too, so that an empty one takes no room in a layout.
    setVisible(next != Shown::nothing);
}

void SessionPhaseCardSlot::retranslate()
{
    const AppTranslator tr = AppTranslator::of(this);
    coachIntro_->setText(tr.translate("coachCard.intro"));
    const voice_phrases::Spoken& spoken = voice_phrases::spoken(tr.language());
    coachPhrases_->setText(tr.translateWith("coachCard.phrase", {{"phrase", QString::fromUtf8(spoken.findingsExample)}}) +
                           QLatin1Char('\n') +
                           tr.translateWith("coachCard.phraseAlt",
                                            {{"phrase", QString::fromUtf8(spoken.recommendationExample)}}));
    coachDismiss_->setToolTip(tr.translate("coachCard.dismiss"));
    // The button shows only an icon, so the tooltip doubles as its name for screen readers.
    coachDismiss_->setAccessibleName(coachDismiss_->toolTip());
    wrapUpTitle_->setText(tr.translate("wrapUpToast.title"));
    wrapUpSubtitle_->setText(tr.translate("wrapUpToast.subtitle"));
    wrapUpDismiss_->setToolTip(tr.translate("wrapUpToast.dismiss"));
    wrapUpDismiss_->setAccessibleName(wrapUpDismiss_->toolTip());
}

void SessionPhaseCardSlot::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

}  // namespace nuvra
