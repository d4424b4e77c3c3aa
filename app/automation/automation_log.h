#pragma once

#include <QString>

#include <expected>

namespace nuvra {

// "automation_execution.log" in the application-support folder, shared by the automation executor and
// the microphone's diagnostics; fails when the platform gives no such folder.
std::expected<QString, QString> automationLogFilePath();

}  // namespace nuvra
