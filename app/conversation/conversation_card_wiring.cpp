/*
 * Tells the session's server about an edited template field and supplies the extra line that goes
 * with a copied section. The constructor of the page hands both to its cards: the first runs when
 * a section is typed in, the second when a card asks for its copy text.
 */
#include "conversation/conversation_page.h"

#include "platform/log.h"
#include "record/session_protocol.h"
#include "recording/recording_session_controller.h"
#include "recording/resilient_session_socket.h"
#include "ui/app_translator.h"

namespace nuvra {

bool ConversationPage::sendTemplateFieldUpdated(RecordingSessionController* controller, const QString& key,
                                                const QString& text)
{
    if (!controller)
        return false;
    const std::optional<TemplateBinding>& binding = controller->templateBinding();
    // Keys outside the bound template are not sent; the caller sees false, as it does without a
    // controller.
    if (!binding || !binding->categoryKeys.contains(key))
        return false;
    ResilientSessionSocket* socket = controller->sessionSocket();
    if (!socket) {
        log(QStringLiteral("[TEMPLATE] template_field_updated not sent - no session socket"));
        return false;
    }
    const bool sent = socket->sendText(session_protocol::templateFieldUpdated(key, text));
    // The log gets the length of the text, not the text itself.
    log(QStringLiteral("[TEMPLATE] template_field_updated field=%1 (%2 chars) sent=%3")
            .arg(key)
            .arg(text.size())
            .arg(sent ? QStringLiteral("true") : QStringLiteral("false")));
    return sent;
}

std::optional<QString> ConversationPage::copyExtraLine(const QString& key) const
{
    const AppTranslator tr = AppTranslator::of(this);
    if (key == QLatin1StringView("history") && consentGiven_)
        return tr.translate("conversation.patientConsentText");
    if (key == QLatin1StringView("recommendation") && showDurationDocumentation_) {
        const RecordingSessionController* controller = recording_.data();
        // Without a controller the duration line is still given, with a time of zero.
        const std::chrono::milliseconds elapsed = controller ? controller->state().elapsed : std::chrono::milliseconds(0);
        return tr.translateWith("conversation.durationText", {{"duration", formatRecordingDuration(elapsed)}});
    }
    return std::nullopt;
}

}  // namespace nuvra
