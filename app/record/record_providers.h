#pragma once

#include <QString>

namespace nuvra::providers {

// Keys of the record's holders and its companions in the GlobalProviderContainer.
inline const QString patientForm = QStringLiteral("patientFormProvider");
inline const QString fieldProtection = QStringLiteral("fieldProtectionProvider");
inline const QString icdProvenance = QStringLiteral("icdProvenanceProvider");
inline const QString voiceMode = QStringLiteral("voiceModeProvider");

}  // namespace nuvra::providers
