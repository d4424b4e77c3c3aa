#pragma once

#include <QString>

namespace nuvra::providers {

// Keys of the recording holders in the GlobalProviderContainer (voice mode and ICD provenance are
// registered with the documentation holder, which resets them on a patient change).
inline const QString recordingState = QStringLiteral("recordingStateProvider");
inline const QString sessionPhase = QStringLiteral("sessionPhaseProvider");
inline const QString translation = QStringLiteral("translationProvider");
inline const QString webSocketCoordinator = QStringLiteral("webSocketCoordinatorProvider");

}  // namespace nuvra::providers
