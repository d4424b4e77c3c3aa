#pragma once

#include <QString>

// The maker's own addresses, in one place so that a release can supply the real ones. The ".example"
// names stand until then and never reach a real host.
namespace nuvra::product {

inline QString helpCentreUrl()
{
    return QStringLiteral("https://hilfe.nuvra.example/");
}

inline QString referralProgrammeUrl()
{
    return QStringLiteral("https://www.nuvra.example/empfehlung");
}

inline QString referralMailAddress()
{
    return QStringLiteral("empfehlung@nuvra.example");
}

inline QString contactMailAddress()
{
    return QStringLiteral("kontakt@nuvra.example");
}

// The maker's telephone number as shown; dialled without its blanks.
inline QString contactPhoneNumber()
{
    return QStringLiteral("+49 30 0000 0000");
}

// The partner flyer's object in the public installers storage.
inline QString partnerFlyerObject()
{
    return QStringLiteral("announcements/Nuvra_bexa.pdf");
}

}  // namespace nuvra::product
