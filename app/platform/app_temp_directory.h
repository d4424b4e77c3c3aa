#pragma once

#include <QDateTime>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

// The private temporary folder for patient letters and test audio: $XDG_RUNTIME_DIR/Quorvel, or
// <tmp>/Quorvel-<uid>. Created with mode 0700; refused when it is a link or belongs to someone else,
// since it holds patient data.
std::expected<QString, QString> appTempDirectory();

// The folder start-up created; empty until then.
std::optional<QString> processTempDirectory();
void setProcessTempDirectory(std::optional<QString> folder);

// Deletes patient letters in the temporary folder last changed more than 24 hours ago.
void cleanUpOrphanedPatientLetters(const std::function<QDateTime()>& now = {});

}  // namespace nuvra
