#pragma once

#include "export/export_strategy.h"

namespace nuvra {

// The GDT/BDT records of Interarzt, S3 and DBI: one header and text handling, their own way of
// writing diagnoses and billing codes. DBI also writes free categories as letter/content pairs.
class PvsRecordExportStrategy : public ExportStrategy {
public:
    enum class Variant { interarzt, s3, dbi };

    std::expected<QString, AppError> buildContent(const QString& encoding, const json::Object& settings,
                                                  const PatientFormData& form, const QString& patientId) const override;

protected:
    explicit PvsRecordExportStrategy(Variant variant) : variant_(variant) {}

private:
    Variant variant_;
};

class InterarztExportStrategy final : public PvsRecordExportStrategy {
public:
    InterarztExportStrategy() : PvsRecordExportStrategy(Variant::interarzt) {}
};

class S3ExportStrategy final : public PvsRecordExportStrategy {
public:
    S3ExportStrategy() : PvsRecordExportStrategy(Variant::s3) {}
};

class DBIExportStrategy final : public PvsRecordExportStrategy {
public:
    DBIExportStrategy() : PvsRecordExportStrategy(Variant::dbi) {}
};

}  // namespace nuvra
