#include "integration/emr_log.h"

#include "platform/log.h"

#include <QDateTime>

namespace nuvra {

void logEmrError(const QString& text, const QString& stack)
{
    const QString time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    log(QLatin1Char('[') + time + QStringLiteral("] [ERROR] [EMR] ") + text + (stack.isEmpty() ? QString() : QLatin1Char('\n') + stack));
}

}  // namespace nuvra
