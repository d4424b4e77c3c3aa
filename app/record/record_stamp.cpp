/*
 * Captures holder, patient, generation and user at construction and compares them with the live
 * values on each query, so a stamp needs no notice of changes.
 */
#include "record/record_stamp.h"

#include "platform/auth_session.h"
#include "record/field_protection.h"
#include "record/patient_form_notifier.h"

namespace nuvra {

QString signedInUserId()
{
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    return session ? session->userId : QString();
}

RecordStamp::RecordStamp(PatientFormNotifier* holder)
    : holder_(holder), patientId_(holder ? holder->patientId() : QString()),
      generation_(holder ? holder->generation() : 0), userId_(signedInUserId())
{
}

bool RecordStamp::isCurrent() const
{
    // A destroyed holder leaves the QPointer null, so its stamps, like default-constructed ones,
    // are not current. Reopening the same patient raises the generation and ends older stamps.
    return holder_ && holder_->patientId() == patientId_ && holder_->generation() == generation_ &&
           signedInUserId() == userId_;
}

bool RecordStamp::isCurrentIn(const PatientFormNotifier* now) const
{
    return now != nullptr && now == holder_.data() && isCurrent();
}

PatientFormNotifier* RecordStamp::holder() const
{
    return isCurrent() ? holder_.data() : nullptr;
}

}  // namespace nuvra
