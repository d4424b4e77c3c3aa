#pragma once

#include "platform/ordered_json.h"
#include "record/session_protocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace nuvra {

// Where each ICD code of the live session came from, by code; replaced by every frame that carries
// it, emptied on a patient change.
class IcdProvenanceNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const IcdProvenanceMap& entries() const { return entries_; }
    // A malformed value keeps the map as it is.
    void applyFrame(const json::Value& value);
    void clear();
    // The doctor changed a code by hand: where the old and the new code came from no longer holds.
    void remove(const QStringList& codes);

signals:
    void changed();

private:
    IcdProvenanceMap entries_;
};

}  // namespace nuvra
