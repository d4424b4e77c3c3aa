#include "recording/recording_providers.h"

#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "shell/global_provider_container.h"
#include "workspace/field_protection.h"
#include "workspace/patient_form_notifier.h"
#include "workspace/workspace_providers.h"

namespace nuvra {
namespace {

// Registered when the library loads, so every container start-up creates knows the holders.
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::sessionPhase, [](GlobalProviderContainer&) {
        return std::make_unique<SessionPhaseNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::translation, [](GlobalProviderContainer&) {
        return std::make_unique<TranslationNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::recordingState, [](GlobalProviderContainer& c) {
        return std::make_unique<RecordingSessionController>(
            PatientFormNotifier::of(c), c.read<FieldProtection>(providers::fieldProtection),
            c.read<VoiceModeNotifier>(providers::voiceMode), c.read<SessionPhaseNotifier>(providers::sessionPhase),
            c.read<TranslationNotifier>(providers::translation));
    });
    GlobalProviderContainer::registerDefaultFactory(providers::webSocketCoordinator, [](GlobalProviderContainer& c) {
        return std::make_unique<WebSocketCoordinator>(
            RecordingSessionController::of(c), PatientFormNotifier::of(c), c.read<VoiceModeNotifier>(providers::voiceMode),
            c.read<SessionPhaseNotifier>(providers::sessionPhase), c.read<TranslationNotifier>(providers::translation));
    });
    return true;
}();

}  // namespace

RecordingSessionController* RecordingSessionController::of(GlobalProviderContainer& container)
{
    return container.read<RecordingSessionController>(providers::recordingState);
}

}  // namespace nuvra
