#pragma once

#include "recording/recording_state.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace nuvra {

// What the workspace needs of the recording controller: its state, the patient it records, a
// stop, and the binding to a patient. The controller registers itself; without one nothing records.
class RecordingLink {
public:
    virtual ~RecordingLink() = default;
    virtual RecordingState state() const = 0;
    virtual QString patientId() const = 0;
    virtual QCoro::Task<void> stopRecording(bool force) = 0;
    virtual void setPatient(std::optional<QString> patientId) = 0;

    // Null until a controller registers.
    static RecordingLink* instance();
    static void setInstance(std::shared_ptr<RecordingLink> link);
};

}  // namespace nuvra
