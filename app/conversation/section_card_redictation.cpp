// The section card's re-dictation: the swipe held while speaking starts it, letting go stops it,
// and the live transcript shows in place of the text until the answer comes.

#include "conversation/section_card.h"
#include "conversation/section_card_list.h"

#include "platform/log.h"
#include "recording/field_redictation.h"
#include "recording/recording_session_controller.h"
#include "ui/app_translator.h"
#include "ui/toast.h"

namespace nuvra {

// Both callbacks together count, or a controller alone; a single callback without its partner does
// not.
bool SectionCard::hasRedictation() const
{
    return (actions_.startRedictation && actions_.stopRedictation) || redictation_;
}

void SectionCard::setRedictation(RecordingSessionController* controller, std::function<QString()> patientId)
{
    // The link to the former controller goes first, or its live text would keep overwriting this
    // card's. With a null controller nothing takes its place.
    if (liveTextLink_)
        disconnect(liveTextLink_);
    redictation_ = controller;
    redictationPatient_ = std::move(patientId);
    liveText_.reset();
    if (controller) {
        LiveRedictationText* live = controller->liveRedictationText();
        liveTextLink_ =
            connect(live, &LiveRedictationText::changed, this, [this, live] { setLiveText(live->value()); });
        // The signal reports only later changes, so a card attached in the middle of a run takes
        // the present value here. Assigning it directly leaves one refresh, at the end.
        liveText_ = live->value();
    }
    refresh();
}

void SectionCard::setLiveText(const std::optional<QString>& text)
{
    // No text and an empty text differ here, so a run whose transcript is still empty can be told
    // from no run.
    if (liveText_ == text)
        return;
    liveText_ = text;
    refresh();
}

void SectionCard::beginRedictation()
{
    // The callback wins over the controller; on that path none of the marks below are set here.
    if (actions_.startRedictation) {
        actions_.startRedictation();
        return;
    }
    // The returned task is not awaited: the rest of the start finishes later, from the event loop.
    startRedictation();
}

void SectionCard::endRedictation()
{
    if (actions_.stopRedictation) {
        actions_.stopRedictation();
        return;
    }
    stopRedictation();
}

void SectionCard::clearRedictationMarks()
{
    dictating_ = false;
    processing_ = false;
    swipeProgress_ = 0;
    textAtStart_.reset();
    refreshHeader();
    update();
}

QCoro::Task<void> SectionCard::startRedictation()
{
    // The card can be deleted while the start is pending, so after the await no member may be
    // touched before this pointer is checked.
    QPointer<SectionCard> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    const QString patientId = redictationPatient_ ? redictationPatient_() : QString();
    QPointer<RecordingSessionController> controller = redictation_;
    if (patientId.isEmpty() || !controller) {
        clearRedictationMarks();
        showFieldRecordingError(tr.translate("error.noPatientSelected"));
        co_return;
    }
    // Set before the await: stopRedictation returns at once without this mark, so letting go
    // during a slow start would otherwise be lost.
    dictating_ = true;
    textAtStart_ = currentText_.trimmed();
    const auto started = co_await controller->redictation()->start(key_, currentText_, patientId);
    if (!self)
        co_return;
    // The result has three outcomes: true means running, false refused, and an error carries the
    // message examined below.
    if (started && *started)
        co_return;
    // Unless a run of this section owns the state after all.
    if (recording_.targetFieldName != key_)
        clearRedictationMarks();
    if (started)
        co_return;  // refused: another run owns the state
    const QString& error = started.error();
    log(QStringLiteral("[FIELD_RECORDING] The re-dictation of ") + key_ + QStringLiteral(" did not start: ") +
        error);
    // A hidden card leaves the failure in the log and shows no toast.
    if (!isVisible())
        co_return;
    TextKey key = "error.fieldRecordingStartFailed";
    if (error.contains(QLatin1StringView(FieldRedictation::kAuthFailed)))
        key = "error.fieldRecordingAuthFailed";
    else if (error.contains(QLatin1StringView(FieldRedictation::kNoConnection)))
        key = "error.fieldRecordingNoConnection";
    else if (error.contains(QLatin1StringView(FieldRedictation::kConnectionFailed)))
        key = "error.fieldRecordingFailed";
    else if (error.contains(QLatin1StringView(FieldRedictation::kTimeout)))
        key = "error.fieldRecordingTimeout";
    showFieldRecordingError(tr.translate(key));
}

QCoro::Task<void> SectionCard::stopRedictation()
{
    if (!dictating_)
        co_return;
    QPointer<RecordingSessionController> controller = redictation_;
    // Cleared before the await, so a second call returns at once. Nothing of the card is used
    // afterwards, which is why no guard pointer is needed here.
    dictating_ = false;
    swipeProgress_ = 0;
    refreshHeader();
    update();
    if (controller)
        co_await controller->redictation()->stop(key_);
}

void SectionCard::showFieldRecordingError(const QString& message)
{
    Toast toast;
    toast.kind = ToastKind::error;
    toast.title = AppTranslator::of(this).translate("error.fieldRecordingTitle");
    toast.description = message;
    showToast(this, toast);
}

void SectionCardList::setRedictation(RecordingSessionController* controller,
                                     std::function<QString()> patientId)
{
    redictation_ = controller;
    redictationPatient_ = std::move(patientId);
    // Passes the member, since the parameter has been moved from by now.
    for (SectionCard* card : std::as_const(cards_))
        card->setRedictation(controller, redictationPatient_);
}

}  // namespace nuvra
