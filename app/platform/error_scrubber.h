#pragma once

#include "platform/error_event.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace nuvra {

// Replaces patient lines, e-mail addresses, dates, tokens and authenticator secrets in a text by
// placeholders. The patterns are compiled once per process.
QString scrubText(const QString& text);

// Every patient line that scrubText would replace, handed to `replacement` and replaced by its answer;
// for callers that keep the line's shape with placeholders of their own.
QString replacePatientLines(const QString& text, const std::function<QString(const QString& line)>& replacement);

// The same replacements with every pattern compiled afresh; only a benchmark baseline uses it.
QString scrubTextCompilingEachTime(const QString& text);

// The user id that reports carry: the signed-in user's, or none. An empty text counts as none.
void setCrashReportUserId(std::optional<QString> userId);
std::optional<QString> crashReportUserId();

// The event as it may leave the machine: user reduced to crashReportUserId, request data gone,
// message, exception values, tag values, fingerprint and breadcrumbs scrubbed.
std::optional<ErrorEvent> scrubCrashReportEvent(ErrorEvent event);
// Message scrubbed, data removed; category, level, type and time kept. Nothing stays nothing.
std::optional<ErrorBreadcrumb> scrubBreadcrumb(std::optional<ErrorBreadcrumb> breadcrumb);

// Folders of the run time's own libraries (the C and C++ run time, Qt).
QStringList defaultRuntimeLibraryPrefixes();

// The one known noise event: a read on a socket the peer had already closed, raised entirely
// inside the run time's libraries.
bool isClosedSocketNoise(const ErrorEvent& event,
                         const QStringList& runtimePrefixes = defaultRuntimeLibraryPrefixes());

}  // namespace nuvra
