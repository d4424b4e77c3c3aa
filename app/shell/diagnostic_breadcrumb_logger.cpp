#include "shell/diagnostic_breadcrumb_logger.h"

#include "platform/owner_only_files.h"

#include <QStandardPaths>
#include <QThreadPool>

namespace nuvra {

DiagnosticBreadcrumbLogger::DiagnosticBreadcrumbLogger(std::function<QString()> supportFolder)
    : supportFolder_(std::move(supportFolder)), writer_(std::make_unique<QThreadPool>())
{
    if (!supportFolder_) {
        supportFolder_ = [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); };
    }
    // One thread keeps the lines in call order.
    writer_->setMaxThreadCount(1);
    writer_->setExpiryTimeout(-1);
    stopwatch_.start();
}

DiagnosticBreadcrumbLogger::~DiagnosticBreadcrumbLogger()
{
    flush();
}

DiagnosticBreadcrumbLogger& DiagnosticBreadcrumbLogger::instance()
{
    static DiagnosticBreadcrumbLogger logger;
    return logger;
}

QString DiagnosticBreadcrumbLogger::resolvePath()
{
    if (!path_) {
        const QString folder = supportFolder_();
        if (folder.isEmpty()) {
            throw DiagnosticLogPathError("Unable to get application support directory");
        }
        path_ = folder + QLatin1Char('/') + QLatin1String(kFileName);
    }
    return *path_;
}

QCoro::Task<void> DiagnosticBreadcrumbLogger::init()
{
    resolvePath();
    co_return;
}

QString DiagnosticBreadcrumbLogger::formatLine(const QDateTime& localTime, qint64 elapsedMs, const QString& area,
                                               const QString& event, const std::optional<QString>& message,
                                               const std::optional<QString>& session)
{
    return QLatin1Char('[') + localTime.toString(Qt::ISODateWithMs) + QStringLiteral("][+") +
           QString::number(elapsedMs) + QStringLiteral("ms][MARK][") + area + QStringLiteral("][") +
           session.value_or(QStringLiteral("-")) + QStringLiteral("][") + event + QStringLiteral("] ") +
           message.value_or(QString());
}

void DiagnosticBreadcrumbLogger::log(const QString& area, const QString& event, const std::optional<QString>& message,
                                     const std::optional<QString>& session)
{
    try {
        const QString line =
            formatLine(QDateTime::currentDateTime(), stopwatch_.elapsed(), area, event, message, session);
        const QString path = resolvePath();
        writer_->start([path, bytes = line.toUtf8() + '\n'] {
            // Errors are swallowed: a diagnostic line is never worth a failure.
            [[maybe_unused]] const auto appended = appendToOwnerOnlyFile(path, bytes);
        });
    } catch (...) {
        // A diagnostic line is never worth a failure of its caller.
    }
}

void DiagnosticBreadcrumbLogger::flush()
{
    writer_->waitForDone();
}

}  // namespace nuvra
