#pragma once

#include "platform/json_writer.h"

#include <QDir>
#include <QSaveFile>
#include <QString>

namespace nuvra::test {

// Every bundle a test makes is kept for the independent FHIR validation ("FhirBundleValidation"),
// in $NUVRA_FHIR_BUNDLE_DIR or the build folder's "fhir_bundles".
inline void keepBundleForValidation(const QString& name, const QByteArray& bundle)
{
    QString folder = qEnvironmentVariable("NUVRA_FHIR_BUNDLE_DIR");
    if (folder.isEmpty())
        folder = QStringLiteral(NUVRA_BINARY_DIR) + QStringLiteral("/fhir_bundles");
    QDir().mkpath(folder);
    // Whole or not at all: the validation may read while another suite writes.
    QSaveFile file(folder + u'/' + name + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bundle);
        file.commit();
    }
}

inline void keepBundleForValidation(const QString& name, const json::Object& bundle)
{
    keepBundleForValidation(name, json::write(bundle, json::Indent::pretty).value_or(QByteArray()));
}

}  // namespace nuvra::test
