/*
 * Keeps one process-wide set of decryption functions in a function-local static, handed out by
 * copy and replaced as a whole.
 */
#include "record/patient_name_decryption.h"

namespace nuvra {
namespace {

PatientNameDecryption& registered()
{
    static PatientNameDecryption decryption;
    return decryption;
}

}  // namespace

PatientNameDecryption PatientNameDecryption::standard()
{
    return registered();
}

void PatientNameDecryption::setStandard(PatientNameDecryption decryption)
{
    registered() = std::move(decryption);
}

}  // namespace nuvra
