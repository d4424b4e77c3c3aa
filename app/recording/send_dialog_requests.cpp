#include "recording/send_dialog_requests.h"

#include "platform/log.h"

#include <QMetaMethod>

namespace nuvra {

SendDialogRequests& SendDialogRequests::instance()
{
    static SendDialogRequests requests;
    return requests;
}

bool SendDialogRequests::hasListener() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&SendDialogRequests::requested));
}

bool SendDialogRequests::request(const QString& patientId, Reason reason)
{
    const QString why = reason == Reason::recordingStopped ? QStringLiteral("recording stopped")
                                                           : QStringLiteral("open patient");
    if (!hasListener()) {
        log(QStringLiteral("HotkeyService: Send dialog requested (") + why + QStringLiteral(", patient ") +
            patientId + QStringLiteral("), but no page listens for it"));
        return false;
    }
    emit requested(patientId, reason);
    return true;
}

}  // namespace nuvra
