#pragma once

#include <QString>

namespace nuvra {

// A failure of the patient detection, for the EMR log. The automation backend's log file does not
// exist on this platform, so the line goes to the process log.
void logEmrError(const QString& text, const QString& stack = {});

}  // namespace nuvra
