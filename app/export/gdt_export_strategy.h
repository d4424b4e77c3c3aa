#pragma once

#include "export/export_strategy.h"

namespace nuvra {

// The generic GDT record (also the isynet preset): patient header and each section on the field the
// practice mapped it to.
class GDTExportStrategy final : public ExportStrategy {
public:
    explicit GDTExportStrategy(ExportClock today) : today_(std::move(today)) {}

    std::expected<QString, AppError> buildContent(const QString& encoding, const json::Object& settings,
                                                  const PatientFormData& form, const QString& patientId) const override;

    // The section keys in writing order.
    static const QStringList& sectionOrder();

private:
    ExportClock today_;
};

}  // namespace nuvra
