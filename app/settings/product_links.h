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

// The partner flyer's object in the public installers storage.
inline QString partnerFlyerObject()
{
    return QStringLiteral("partner/flyer.pdf");
}

}  // namespace nuvra::product
