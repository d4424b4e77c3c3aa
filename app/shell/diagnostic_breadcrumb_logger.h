#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QThreadPool;

namespace nuvra {

// The application-support folder is unknown; the path cannot be resolved.
class DiagnosticLogPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Timestamped diagnostic lines in "speech_to_cursor_diagnostic.log" in the application-support
// folder, for tracing dictation sessions. Writes go to one background writer, so a call never waits
// for the disk and lines land whole and in call order.
class DiagnosticBreadcrumbLogger {
public:
    static constexpr auto kFileName = "speech_to_cursor_diagnostic.log";

    // The folder lookup; the application-support folder of the system when empty. Returning an
    // empty text means the system has none.
    explicit DiagnosticBreadcrumbLogger(std::function<QString()> supportFolder = {});
    ~DiagnosticBreadcrumbLogger();
    DiagnosticBreadcrumbLogger(const DiagnosticBreadcrumbLogger&) = delete;
    DiagnosticBreadcrumbLogger& operator=(const DiagnosticBreadcrumbLogger&) = delete;

    // Created on first use; its stopwatch starts then.
    static DiagnosticBreadcrumbLogger& instance();

    // Resolves the log file path once; throws DiagnosticLogPathError("Unable to get application
    // support directory") when there is no such folder.
    QCoro::Task<void> init();

    // Never fails and never waits for the write. Without a known path it resolves it first; a line
    // that cannot be written is lost silently.
    void log(const QString& area, const QString& event, const std::optional<QString>& message = std::nullopt,
             const std::optional<QString>& session = std::nullopt);

    std::optional<QString> logFilePath() const { return path_; }
    // Blocks until every line handed over so far is written; for tests and shut-down.
    void flush();

    static QString formatLine(const QDateTime& localTime, qint64 elapsedMs, const QString& area,
                              const QString& event, const std::optional<QString>& message,
                              const std::optional<QString>& session);

private:
    // The path, resolving it on first need; throws DiagnosticLogPathError.
    QString resolvePath();

    std::function<QString()> supportFolder_;
    QElapsedTimer stopwatch_;
    std::optional<QString> path_;
    std::unique_ptr<QThreadPool> writer_;
};

// The name the dictation code logs its session events under.
using BreadcrumbLogger = DiagnosticBreadcrumbLogger;

}  // namespace nuvra
