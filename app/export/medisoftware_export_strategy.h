#pragma once

#include "export/export_strategy.h"
#include "export/medisoftware_multiline_mode.h"

namespace nuvra {

// The namespace of Medisoftware's XML import interface, declared on the root element.
inline constexpr auto kMedisoftwareImportNamespace = "urn:medisoftware:msximpo";

// Medisoftware takes an XML list of commands for one patient, one entry of text each.
class MedisoftwareExportStrategy final : public ExportStrategy {
public:
    std::expected<QString, AppError> buildContent(const QString& encoding, const json::Object& settings,
                                                  const PatientFormData& form, const QString& patientId) const override;
};

// "Akute Sinusitis'J01.9G" per ICD entry; the section text when it holds no entries.
QStringList medisoftwareIcdItems(const QString& icdText);

}  // namespace nuvra
