#pragma once

#include <QObject>
#include <QString>

namespace nuvra {

// Where the transfer hotkey asks the conversation page for its send confirmation. The page that
// shows a patient connects to `requested` and opens the confirmation when the id is its patient's;
// the recording state's pending action says shouldShowSendDialog as well, so a page that reacts to
// the signal sets that action back to none.
class SendDialogRequests : public QObject {
    Q_OBJECT
public:
    enum class Reason {
        recordingStopped,  // the hotkey stopped a recording of this patient
        openPatient,       // the hotkey sends the open patient's documentation (api mode)
    };
    Q_ENUM(Reason)

    static SendDialogRequests& instance();

    // False, and logged, when no page listens: the request would be lost unseen.
    bool request(const QString& patientId, Reason reason);
    bool hasListener() const;

signals:
    void requested(const QString& patientId, nuvra::SendDialogRequests::Reason reason);
};

}  // namespace nuvra
