#pragma once

#include "export/export_strategy.h"

namespace nuvra {

// PegaMed files each section under its Sparte: 6330 with the code, then 6331 lines of content.
class PegaMedExportStrategy final : public ExportStrategy {
public:
    std::expected<QString, AppError> buildContent(const QString& encoding, const json::Object& settings,
                                                  const PatientFormData& form, const QString& patientId) const override;
};

}  // namespace nuvra
