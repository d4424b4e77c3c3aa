#pragma once

#include "platform/app_error.h"

namespace nuvra {

// A refused one-time code is expected input: the factor pages answer it with "mfa.invalidCode"
// beside the code, not with the unexpected-error text.
inline bool isWrongCode(const AppError& error)
{
    return error.kind == AppErrorKind::authentication && error.code == QLatin1String("mfa_verification_failed");
}

}  // namespace nuvra
