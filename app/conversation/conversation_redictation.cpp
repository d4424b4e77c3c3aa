// The conversation page's part of re-dictation: the cards start it for the page's patient, and
// its errors reach the page even before a consultation was recorded here.

#include "conversation/conversation_page.h"

#include "recording/recording_session_controller.h"
#include "conversation/section_card_list.h"

namespace nuvra {

void ConversationPage::bindRedictation(RecordingSessionController* controller)
{
    QPointer<ConversationPage> self(this);
    cards_->setRedictation(controller, [self] { return self ? self->patientId_ : QString(); });
    controller->setErrorCallback([self](const QString& message) {
        if (self)
            self->showRecordingError(message);
    });
}

}  // namespace nuvra
