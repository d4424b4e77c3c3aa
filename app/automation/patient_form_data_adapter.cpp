#include "automation/patient_form_data_adapter.h"

#include "automation/automation_text.h"
#include "platform/automation_log.h"
#include "platform/log.h"
#include "record/code_section.h"

#include <QDateTime>

namespace nuvra {
namespace {

void adapterLog(const QString& message)
{
    log(QLatin1Char('[') + QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral("] PatientFormDataAdapter: ")
        + message);
}

bool looksLikeJson(const QString& text)
{
    const QString trimmed = text.trimmed();
    return !trimmed.isEmpty()
           && ((trimmed.startsWith(QLatin1Char('{')) && trimmed.endsWith(QLatin1Char('}')))
               || (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))));
}

}  // namespace

PlaceholderValues PatientFormDataAdapter::toPlaceholderValues(const PatientFormData& form,
                                                              std::optional<PatientType> type, const QString& gender,
                                                              bool keepBlankLines)
{
    adapterLog(QStringLiteral("\U0001F504 STARTING PatientFormData conversion to automation placeholders"));
    const std::pair<const char*, const QString*> fields[] = {
        {"transcript", &form.transcript},       {"temporaryTranscript", &form.temporaryTranscript},
        {"history", &form.history},             {"findings", &form.findings},
        {"procedures", &form.procedures},       {"recommendation", &form.recommendation},
        {"diagnosis", &form.diagnosis},         {"rezept", &form.rezept},
        {"icd", &form.icd},                     {"ebmleistung", &form.ebmleistung},
        {"privatleistung", &form.privatleistung}, {"therapy", &form.therapy},
        {"ultrasound", &form.ultrasound},       {"opIndikation", &form.opIndikation},
        {"roentgen", &form.roentgen},           {"allergies", &form.allergies},
        {"vorderabschnitt", &form.vorderabschnitt}, {"augenhintergrund", &form.augenhintergrund},
    };
    static const QStringList traced = {"icd", "ebmleistung", "privatleistung", "history",
                                       "findings", "procedures", "recommendation", "therapy"};
    PlaceholderValues values;
    for (const auto& [name, raw] : fields) {
        const QString prepared = normalizeAutomationText(*raw, gender, keepBlankLines);
        values.set(QString::fromLatin1(name), prepared);
        if (!traced.contains(QLatin1String(name))) continue;
        // Documentation text is shown only as length and hash.
        adapterLog(QStringLiteral("\U0001F4C4 FIELD: ") + QLatin1String(name));
        adapterLog(QStringLiteral("   \U0001F4E5 Raw: %1 (length: %2)").arg(redactedText(*raw)).arg(raw->size()));
        adapterLog(QStringLiteral("   \U0001F9F9 Cleaned: %1 (length: %2)").arg(redactedText(prepared)).arg(prepared.size()));
        adapterLog(QStringLiteral("   \u274C Is Empty: %1").arg(prepared.trimmed().isEmpty() ? "true" : "false"));
        adapterLog(QStringLiteral("   \U0001F5C2\uFE0F  Looks Like JSON: %1").arg(looksLikeJson(prepared) ? "true" : "false"));
        adapterLog(QStringLiteral("   \U0001F4DD Is Empty JSON: %1")
                       .arg(prepared == u"{}" || prepared == u"[]" ? "true" : "false"));
    }
    values.set(QStringLiteral("leistung"), *values.find(type == PatientType::privat ? QStringLiteral("privatleistung")
                                                                                    : QStringLiteral("ebmleistung")));
    adapterLog(QStringLiteral("\u2705 COMPLETED PatientFormData conversion"));
    return values;
}

bool PatientFormDataAdapter::isEbmOnlyCode(const QString& code, const IcdProvenanceMap& provenance,
                                           std::optional<PatientType> type)
{
    if (type != PatientType::privat) return false;
    const auto it = provenance.find(code.trimmed());
    return it != provenance.end() && it->second.rule.startsWith(QStringLiteral("ebm:"));
}

PatientFormData PatientFormDataAdapter::applyPatientType(const PatientFormData& form, std::optional<PatientType> type,
                                                         const IcdProvenanceMap& provenance)
{
    PatientFormData out = form;
    if (type == PatientType::gkv) {
        out.privatleistung.clear();
    } else if (type == PatientType::privat) {
        out.ebmleistung.clear();
        if (!provenance.empty()) {
            const QList<CodeEntry> entries = parseCodeEntries(form.icd);
            QList<CodeEntry> kept;
            for (const CodeEntry& entry : entries)
                if (!isEbmOnlyCode(entry.code, provenance, type)) kept << entry;
            if (kept.size() != entries.size()) out.icd = formatCodeEntries(kept);
        }
    }
    return out;
}

}  // namespace nuvra
