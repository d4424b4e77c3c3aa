#pragma once

#include "platform/ui_automation/ui_automation.h"

#include <QString>

#include <optional>

namespace nuvra {

// What the detection found of the patient open in the PVS.
struct EMRInfo {
    QString patientName;
    std::optional<QString> patientEmail;
    QString insuranceType;
    WindowHandle windowHandle = 0;
    bool isValid = false;
    std::optional<QString> errorMessage;

    static EMRInfo invalid(const QString& errorMessage)
    {
        return EMRInfo{QString(), std::nullopt, QString(), 0, false, errorMessage};
    }
    // The name and e-mail address appear as short hashes: the text form goes into logs.
    QString toString() const;
    bool operator==(const EMRInfo&) const = default;
};

inline constexpr const char* kEmrWindowNotFound = "EMR window not found";
inline constexpr const char* kEmrNameNotExtracted =
    "Patient name could not be extracted using CDP, automation targets or window title regex";
inline constexpr const char* kEmrExtractionFailedPrefix = "EMR extraction failed: ";

// A short, stable stand-in for a patient name or window title in a log line: the same text gives the
// same stand-in, so lines can be followed without the name.
QString logSafeHash(const QString& text);

// Lines of the automation backend's diagnostic log, stamped with the local time.
void logEmrInfo(const QString& text);
void logEmrWarning(const QString& text);
void logEmrError(const QString& text, const std::optional<QString>& stack = std::nullopt);
void logEmrExtractionResult(qint64 elapsedMs, const EMRInfo& info);

}  // namespace nuvra
