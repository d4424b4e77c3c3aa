/*
 * Passes non-fatal errors on as tagged message events and drops repeats of the same area and
 * message within a time window. The free functions go through one replaceable process-wide
 * reporter, which builds the report and hands it to its sink. The default sink forwards to
 * ErrorReporter and drops the report when there is no instance.
 */
#include "platform/handled_error_reporter.h"

#include "platform/error_reporter.h"

#include <exception>

namespace nuvra {
namespace {

std::shared_ptr<HandledErrorReporter>& slot()
{
    static std::shared_ptr<HandledErrorReporter> reporter = std::make_shared<HandledErrorReporter>();
    return reporter;
}

void sendToProcessReporter(const HandledErrorReport& report)
{
    ErrorReporter* reporter = ErrorReporter::instance();
    if (!reporter)
        return;
    ErrorTags tags;
    for (auto it = report.tags.begin(); it != report.tags.end(); ++it)
        tags.append({it.key(), it.value()});
    reporter->captureMessage(report.message, tags, report.fingerprint, ErrorLevel::error);
}

}  // namespace

HandledErrorReporter::HandledErrorReporter(Sink sink, Clock clock)
    : sink_(sink ? std::move(sink) : Sink(sendToProcessReporter)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

void HandledErrorReporter::report(const QString& area, const QString& message,
                                  const QMap<QString, QString>& extraTags)
{
    try {
        const QString key = area + QLatin1Char('|') + message;
        const auto now = clock_();
        // The window runs from the last report let through, not from the last attempt: with errors
        // at minutes 0, 29 and 30, the second is dropped and the third goes out.
        if (auto it = lastReported_.find(key); it != lastReported_.end() && now - it->second < kRepeatWindow)
            return;
        // Noted before the sink runs, so a sink that throws still uses up the window.
        lastReported_[key] = now;
        HandledErrorReport report;
        report.message = message;
        report.tags.insert(QStringLiteral("handled_area"), area);
        // Inserted last, so an extra tag named handled_area replaces the area in the tags, while
        // the fingerprint keeps it.
        for (auto it = extraTags.begin(); it != extraTags.end(); ++it)
            report.tags.insert(it.key(), it.value());
        report.fingerprint = {QStringLiteral("handled"), area, message};
        sink_(report);
    } catch (...) {
        // Reporting must never break the caller.
    }
}

HandledErrorReporter& HandledErrorReporter::instance()
{
    return *slot();
}

void HandledErrorReporter::setInstance(std::shared_ptr<HandledErrorReporter> reporter)
{
    // A null reporter restores a default one, so instance() has an object to return.
    slot() = reporter ? std::move(reporter) : std::make_shared<HandledErrorReporter>();
}

void reportHandledError(const QString& area, const QString& message, const QMap<QString, QString>& extraTags)
{
    HandledErrorReporter::instance().report(area, message, extraTags);
}

void reportPatientDecryptionFailure(bool rebuilt)
{
    reportHandledError(QStringLiteral("patient_crypto"),
                       rebuilt ? QStringLiteral("Patient name decryption failed after rebuilding the key")
                               : QStringLiteral("Patient name decryption failed; key could not be rebuilt"));
}

}  // namespace nuvra
