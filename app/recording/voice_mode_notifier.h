#pragma once

#include <QObject>
#include <QString>

namespace nuvra {

// The live voice mode: the section the doctor addresses by voice, or none (idle).
class VoiceModeNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& activeSection() const { return activeSection_; }
    bool isIdle() const { return activeSection_.isEmpty(); }
    void setActiveSection(const QString& key);
    void reset();

signals:
    void changed();

private:
    QString activeSection_;
};

}  // namespace nuvra
