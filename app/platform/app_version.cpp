#include "platform/app_version.h"

namespace nuvra {

QString appVersionText()
{
    return QStringLiteral(NUVRA_VERSION_TEXT);
}

}  // namespace nuvra
