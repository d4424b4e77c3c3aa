#pragma once

#include <QString>

namespace nuvra {

// The version with its build number ("1.4.0+28"), as releases, reports and the backend see it.
QString appVersionText();

}  // namespace nuvra
