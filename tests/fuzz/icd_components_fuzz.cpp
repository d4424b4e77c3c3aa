// ICD codes from arbitrary text. The code part is trimmed and holds no white space; certainty and
// side are letters of their kind; the parts written out again ("J01.9 G R") give the same parts.
#include "record/icd_components.h"

#include <cstddef>
#include <cstdint>

using namespace nuvra;

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString code = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const IcdComponents parts = IcdComponents::parse(code);
    check(parts.baseCode == parts.baseCode.trimmed());
    for (const QChar c : parts.baseCode)
        check(!c.isSpace() && c != u'+');
    if (parts.sicherheit)
        check(QStringLiteral("GVAZ").contains(*parts.sicherheit));
    if (parts.seite)
        check(QStringLiteral("RLB").contains(*parts.seite));
    if (parts.baseCode.isEmpty()) {
        check(!parts.sicherheit && !parts.seite);
        return 0;
    }
    QString written = parts.baseCode;
    if (parts.sicherheit)
        written += QLatin1Char(' ') + *parts.sicherheit;
    if (parts.seite)
        written += QLatin1Char('+') + *parts.seite;
    check(IcdComponents::parse(written) == parts);
    parts.toString();
    return 0;
}
