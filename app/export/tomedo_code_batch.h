#pragma once

#include "export/tomedo_schein_tab.h"

#include <QString>
#include <QStringList>

namespace nuvra {

// One booking into tomedo's command bar: a billing tab with its codes and ICD codes.
struct TomedoCodeBatch {
    TomedoScheinTab tab = TomedoScheinTab::kv;
    QStringList codes;
    QStringList icdCodes;

    bool isEmpty() const { return codes.isEmpty() && icdCodes.isEmpty(); }
    QString toString() const
    {
        return QStringLiteral("TomedoCodeBatch(") + enumName(tab) + QStringLiteral(": ") +
               codes.join(QLatin1Char(',')) + QStringLiteral(" icd: ") + icdCodes.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    bool operator==(const TomedoCodeBatch&) const = default;
};

}  // namespace nuvra
