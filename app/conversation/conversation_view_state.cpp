/*
 * Registers the factory for the conversation page's view state and implements the notifier that
 * holds it. Setters copy the current state, change the copy and hand it to replace(), which stores
 * it and emits changed() when something differs. Out-of-range widths, unknown genders and the
 * language "de" are brought into their stored form first, so listeners read normalised values from
 * state().
 */
#include "conversation/conversation_view_state.h"

#include "platform/global_provider_container.h"

#include <algorithm>

namespace nuvra {
namespace {

// Registration is a side effect of initialising this constant. The key is an inline variable from
// the included header, so it is initialised before the lambda uses it.
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::conversationViewState, [](GlobalProviderContainer&) {
        return std::make_unique<ConversationViewStateNotifier>();
    });
    return true;
}();

// The quotes tell a stored text from a missing one: fr prints as "fr" in quotes, no value as a
// bare null.
QString optionalText(const std::optional<QString>& value)
{
    return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("null");
}

}  // namespace

QString ConversationViewState::toString() const
{
    // The name is patient identity: it never goes into a text form.
    return QStringLiteral("ConversationViewState(isLoading: %1, sidePanelWidth: %2, sidebarCollapsed: %3, "
                          "patientName: %4, patientNameNotice: %5, patientType: %6, patientGender: %7, "
                          "useTestAudio: %8, translateLanguage: %9, transcriptView: %10)")
        .arg(isLoading ? "true" : "false")
        .arg(sidePanelWidth)
        .arg(sidebarCollapsed ? "true" : "false")
        .arg(patientName.isEmpty() ? QStringLiteral("\"\"") : QStringLiteral("***"), patientNameNotice,
             nuvra::toString(patientType), optionalText(patientGender))
        .arg(useTestAudio ? "true" : "false")
        .arg(optionalText(translateLanguage), nuvra::toString(transcriptView));
}

ConversationViewStateNotifier* ConversationViewStateNotifier::of(GlobalProviderContainer& container)
{
    return container.read<ConversationViewStateNotifier>(providers::conversationViewState);
}

// The state is stored before the signal goes out, so a slot reading state() sees the new values.
// Stopping at an equal state also ends the loop when a listener sets back the value it was just
// told.
void ConversationViewStateNotifier::replace(ConversationViewState next)
{
    if (next == state_)
        return;
    state_ = std::move(next);
    emit changed();
}

void ConversationViewStateNotifier::setLoading(bool loading)
{
    ConversationViewState next = state_;
    next.isLoading = loading;
    replace(std::move(next));
}

void ConversationViewStateNotifier::setSidePanelWidth(double width)
{
    ConversationViewState next = state_;
    // 900 is stored as 700 and 100 as 250; dragging on past a limit gives an equal state and no
    // further signal.
    next.sidePanelWidth = std::clamp(width, ConversationViewState::kMinSidePanelWidth,
                                     ConversationViewState::kMaxSidePanelWidth);
    replace(std::move(next));
}

void ConversationViewStateNotifier::setSidebarCollapsed(bool collapsed)
{
    ConversationViewState next = state_;
    next.sidebarCollapsed = collapsed;
    replace(std::move(next));
}

// Name and notice change together: a call without a notice clears the one left from the previous
// name.
void ConversationViewStateNotifier::setPatientName(const QString& name, const QString& notice)
{
    ConversationViewState next = state_;
    next.patientName = name;
    next.patientNameNotice = notice;
    replace(std::move(next));
}

void ConversationViewStateNotifier::setPatientType(PatientType type)
{
    ConversationViewState next = state_;
    next.patientType = type;
    replace(std::move(next));
}

void ConversationViewStateNotifier::setPatientGender(const std::optional<QString>& gender)
{
    ConversationViewState next = state_;
    // The comparison is exact, so "M" or an empty text is stored as no gender.
    const bool known = gender && (*gender == QLatin1String("m") || *gender == QLatin1String("f"));
    next.patientGender = known ? gender : std::nullopt;
    replace(std::move(next));
}

void ConversationViewStateNotifier::setUseTestAudio(bool use)
{
    ConversationViewState next = state_;
    next.useTestAudio = use;
    replace(std::move(next));
}

void ConversationViewStateNotifier::setTranslateLanguage(const std::optional<QString>& language)
{
    const std::optional<QString> stored =
        language && *language != QLatin1String("de") && !language->isEmpty() ? language : std::nullopt;
    if (stored == state_.translateLanguage)
        return;
    ConversationViewState next = state_;
    next.translateLanguage = stored;
    replace(std::move(next));
}

void ConversationViewStateNotifier::setTranscriptView(TranscriptView view)
{
    ConversationViewState next = state_;
    next.transcriptView = view;
    replace(std::move(next));
}

void ConversationViewStateNotifier::resetForPatient()
{
    // Name, notice, patient type and the panel settings carry over; a new patient's name and type
    // need their own setters.
    ConversationViewState next = state_;
    next.transcriptView = TranscriptView::original;
    next.patientGender.reset();
    next.translateLanguage.reset();
    replace(std::move(next));
}

}  // namespace nuvra
