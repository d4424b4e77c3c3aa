#pragma once

#include "export/export_strategy.h"
#include "export/tomedo_code_batch.h"
#include "export/tomedo_code_line_format.h"

namespace nuvra {

class TextCodec;

// tomedo takes one record per category: each text line on 6228, the category's Kürzel on 8402 and the
// record's byte length on 8100.
class TomedoExportStrategy final : public ExportStrategy {
public:
    // One file per category with content, in the order of the category records; possibly none.
    std::expected<QList<ExportFileContent>, AppError> buildFiles(const QString& encoding, const json::Object& settings,
                                                                 const PatientFormData& form,
                                                                 const QString& patientId) const override;
};

// The files buildFiles gives. Without `cleanPath` every section takes the general way (its lines from
// tomedoSectionLines, each through the writer's cleaning); with it, a section that needs no cleaning
// is written from its own text. The bytes are the same.
std::expected<QList<ExportFileContent>, AppError> buildTomedoFiles(const QString& encoding, const json::Object& settings,
                                                                   const PatientFormData& form, const QString& patientId,
                                                                   bool cleanPath);

// The largest record the five digits of 8100 can describe.
inline constexpr qsizetype kMaxTomedoRecordBytes = 99999;

struct TomedoExportSettings;

// One category's record before its header: the trimmed Kürzel and its 6228 lines.
struct TomedoCategoryBlock {
    QString kuerzel;
    QStringList lines;
    bool operator==(const TomedoCategoryBlock&) const = default;
};

// The categories with content, in the order of the records; icd and the billing sections are left
// out when `skipCodes` (native billing books them instead).
QList<TomedoCategoryBlock> tomedoCategoryBlocks(const TomedoExportSettings& settings, const PatientFormData& form,
                                                const TextCodec& codec, bool skipCodes);
QStringList tomedoSectionLines(const PatientFormData& form, const QString& source, TomedoCodeLineFormat format);

// The text lines of a section: right-trimmed, "*" removed, an empty line kept as a single blank, none
// at the start or the end.
QStringList tomedoTextLines(const QString& text);
QStringList tomedoCodeLines(const QString& text, TomedoCodeLineFormat format, bool removePlus);
// Pieces of at most 70 bytes in the codec.
QStringList splitTomedoTextLine(const QString& line, const TextCodec& codec);

// The statutory batch before the private one, empty ones left out. `insurance` is "Privat" or "GKV".
QList<TomedoCodeBatch> buildTomedoCodeBatches(const PatientFormData& form, const QString& insurance);
QStringList collectBillingCodes(const QString& text);
QStringList collectIcdCodes(const QString& text);
// "J06.9" -> "J06.9G"; codes of another shape are returned unchanged.
QString withDefaultCertainty(const QString& code);

}  // namespace nuvra
