#pragma once

#include <QDateTime>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

namespace nuvra {

// "automation_execution.log" in the application-support folder, shared by the automation executor and
// the microphone's diagnostics; fails when the platform gives no such folder.
std::expected<QString, QString> automationLogFilePath();

// Documentation text as a log line may show it: its length and a short hash keyed per process,
// so that two lines can be matched up without the text itself ("[12 chars #a1b2c3d4]").
QString redactedText(const QString& text);

// One execution log line: "[" local ISO time with milliseconds "] " text "\n", appended in UTF-8 to
// an owner-only file. A failed write is reported in the result and never thrown.
bool appendExecutionLogLine(const QString& path, const QString& text, const QDateTime& now);

// The execution log path, resolved once per process ("" when the platform gives none), and the
// clock of its lines; tests point both elsewhere.
QString cachedLogFilePath();
QDateTime executionLogNow();
void setExecutionLogOverrides(std::optional<QString> path, std::function<QDateTime()> clock);
// A line at the cached path and clock.
bool appendExecutionLog(const QString& text);

}  // namespace nuvra
