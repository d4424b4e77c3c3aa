#include "recording/recording_providers.h"

#include "platform/global_provider_container.h"
#include "platform/startup_hooks.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"
#include "record/record_providers.h"
#include "recording/recording_link.h"
#include "recording/recording_session_controller.h"
#include "recording/session_phase_notifier.h"
#include "recording/translation_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "recording/websocket_coordinator.h"
#include "settings/category_configuration_service.h"

namespace nuvra {
namespace {

QCoro::Task<void> nothingToStop()
{
    co_return;
}

// What the workspace (pages, the patient import) asks of the container's controller.
class ControllerLink final : public RecordingLink {
public:
    explicit ControllerLink(RecordingSessionController* controller) : controller_(controller), identity_(controller) {}

    RecordingState state() const override { return controller_ ? controller_->state().state : RecordingState::idle; }
    QString patientId() const override
    {
        return controller_ ? controller_->state().patientId.value_or(QString()) : QString();
    }
    QCoro::Task<void> stopRecording(bool force) override
    {
        return controller_ ? controller_->stopRecording(force) : nothingToStop();
    }
    void setPatient(std::optional<QString> patientId) override
    {
        if (controller_) {
            controller_->setPatient(patientId);
        }
    }
    // By address: the guarded pointer is already cleared when the controller reports its end.
    bool serves(const RecordingSessionController* controller) const { return identity_ == controller; }

private:
    QPointer<RecordingSessionController> controller_;
    const RecordingSessionController* identity_;
};

// Never destroyed, like the link's slot: an exit handler can release the controller after the
// statics of this file are gone.
std::weak_ptr<ControllerLink>& registeredLink()
{
    static auto* link = new std::weak_ptr<ControllerLink>();
    return *link;
}

// The container's controller is the one the workspace reaches; it leaves with the container.
void registerLink(RecordingSessionController* controller)
{
    auto link = std::make_shared<ControllerLink>(controller);
    registeredLink() = link;
    RecordingLink::setInstance(link);
    QObject::connect(controller, &QObject::destroyed, [controller] {
        const std::shared_ptr<ControllerLink> current = registeredLink().lock();
        if (current && current.get() == RecordingLink::instance() && current->serves(controller)) {
            RecordingLink::setInstance(nullptr);
        }
    });
}

// Registered when the library loads, so every container start-up creates knows the holders.
const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(providers::voiceMode, [](GlobalProviderContainer&) {
        return std::make_unique<VoiceModeNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::sessionPhase, [](GlobalProviderContainer&) {
        return std::make_unique<SessionPhaseNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::translation, [](GlobalProviderContainer&) {
        return std::make_unique<TranslationNotifier>();
    });
    GlobalProviderContainer::registerDefaultFactory(providers::recordingState, [](GlobalProviderContainer& c) {
        auto controller = std::make_unique<RecordingSessionController>(
            PatientFormNotifier::of(c), c.read<FieldProtection>(providers::fieldProtection),
            c.read<VoiceModeNotifier>(providers::voiceMode), c.read<SessionPhaseNotifier>(providers::sessionPhase),
            c.read<TranslationNotifier>(providers::translation));
        registerLink(controller.get());
        return controller;
    });
    GlobalProviderContainer::registerDefaultFactory(providers::webSocketCoordinator, [](GlobalProviderContainer& c) {
        return std::make_unique<WebSocketCoordinator>(
            RecordingSessionController::of(c), PatientFormNotifier::of(c), c.read<VoiceModeNotifier>(providers::voiceMode),
            c.read<SessionPhaseNotifier>(providers::sessionPhase), c.read<TranslationNotifier>(providers::translation),
            WebSocketCoordinatorOptions{.categoryKeys = [] { return CategoryConfigurationService::instance().enabledKeys(); }});
    });
    // The controller exists from the first page on, so that leaving a page or switching patients
    // reaches a running recording.
    StartupHooks::addRootShownHook(QStringLiteral("recording controller"), [](channels::BinaryMessenger*) {
        if (GlobalProviderContainer* container = globalProviderContainer()) {
            RecordingSessionController::of(*container);
        }
    });
    return true;
}();

}  // namespace

RecordingSessionController* RecordingSessionController::of(GlobalProviderContainer& container)
{
    return container.read<RecordingSessionController>(providers::recordingState);
}

}  // namespace nuvra
