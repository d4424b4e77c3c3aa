#pragma once

#include <QPointer>
#include <QString>
#include <QtGlobal>

namespace nuvra {

class PatientFormNotifier;

// What a coroutine started for: the record's holder, its patient, the record's generation and the
// signed-in user. Taken before a wait (a dialog, a network answer, a timer); after it, the coroutine
// writes into the record or the patient's row only while the stamp is still current, since the
// hotkey import, a deep link or a sign-out may have moved the holder on meanwhile.
class RecordStamp {
public:
    RecordStamp() = default;
    explicit RecordStamp(PatientFormNotifier* holder);

    // The same holder still holds the same patient's record of the same generation, for the same user.
    bool isCurrent() const;
    // The same, and `now` (the holder the caller would write into now) is that holder.
    bool isCurrentIn(const PatientFormNotifier* now) const;
    // The holder when current, else null.
    PatientFormNotifier* holder() const;

    const QString& patientId() const { return patientId_; }
    quint64 generation() const { return generation_; }

private:
    QPointer<PatientFormNotifier> holder_;
    QString patientId_;
    quint64 generation_ = 0;
    QString userId_;
};

// The id of the signed-in user, empty when signed out.
QString signedInUserId();

}  // namespace nuvra
