#pragma once

#include "platform/json_writer.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace nuvra::test {

// Every bundle a test makes is kept for the independent FHIR validation that runs after the suite.
inline void keepBundleForValidation(const QString& name, const json::Object& bundle)
{
    const QString folder = QStringLiteral(NUVRA_BINARY_DIR) + QStringLiteral("/fhir_bundles");
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(json::write(bundle, json::Indent::pretty).value_or(QByteArray()));
}

inline void keepBundleForValidation(const QString& name, const QByteArray& bundle)
{
    const QString folder = QStringLiteral(NUVRA_BINARY_DIR) + QStringLiteral("/fhir_bundles");
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bundle);
}

}  // namespace nuvra::test
