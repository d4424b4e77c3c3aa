#pragma once

#include <QString>

namespace nuvra {

// The notice of a failed Word import, over the root navigator's page; nothing without one.
void showWordImportFailure(const QString& code);

}  // namespace nuvra
