#pragma once

#include <QObject>

namespace nuvra {

// What the record's holder needs of the recording's voice mode: a reset when the record is cleared
// for another patient. The recording's voice mode holder implements it.
class VoiceModeControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void reset() = 0;
};

}  // namespace nuvra
