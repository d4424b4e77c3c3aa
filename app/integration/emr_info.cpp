#include "integration/emr_info.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace nuvra {

namespace {

void writeEmrLine(const char* level, const QString& text)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    UiAutomation::instance().log(QLatin1Char('[') + time + QStringLiteral("] [") + QLatin1String(level)
                                 + QStringLiteral("] ") + text);
}

}  // namespace

QString logSafeHash(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("<empty>");
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("#") + QString::fromLatin1(digest.left(4).toHex());
}

QString EMRInfo::toString() const
{
    if (!isValid)
        return QStringLiteral("EMRInfo(invalid: ") + errorMessage.value_or(QString()) + QLatin1Char(')');
    return QStringLiteral("EMRInfo(patientName: %1, patientEmail: %2, insuranceType: %3, windowHandle: %4)")
        .arg(logSafeHash(patientName), patientEmail ? logSafeHash(*patientEmail) : QStringLiteral("null"),
             insuranceType)
        .arg(windowHandle);
}

void logEmrInfo(const QString& text)
{
    writeEmrLine("INFO] [EMR", text);
}

void logEmrWarning(const QString& text)
{
    writeEmrLine("WARNING] [EMR", text);
}

void logEmrError(const QString& text, const std::optional<QString>& stack)
{
    writeEmrLine("ERROR] [EMR", text);
    if (stack)
        writeEmrLine("ERROR] [EMR_STACK", *stack);
}

void logEmrExtractionResult(qint64 elapsedMs, const EMRInfo& info)
{
    if (info.isValid) {
        logEmrInfo(QStringLiteral("EMR extraction: SUCCESS - Patient: %1, Insurance: %2 (%3ms)")
                       .arg(logSafeHash(info.patientName), info.insuranceType)
                       .arg(elapsedMs));
    } else {
        logEmrError(QStringLiteral("EMR extraction: FAILED - %1 (%2ms)")
                        .arg(info.errorMessage.value_or(QStringLiteral("Unknown error")))
                        .arg(elapsedMs));
    }
}

}  // namespace nuvra
