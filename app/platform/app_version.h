#pragma once

#include <QString>

namespace nuvra {

// The version with its build number ("1.4.0+28"), as releases, reports and the backend see it.
QString appVersionText();

// How the desktop knows this program: the portals' registration, the window's desktop file name
// and the desktop entry "<id>.desktop".
inline constexpr const char* kDesktopAppId = "de.quorvel.Nuvra";

}  // namespace nuvra
