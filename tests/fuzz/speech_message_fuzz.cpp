// Frames of the speech backend from arbitrary bytes, merged into the open patient's documentation
// record as during a live session: as the frame's text (the whole frame, and its first line as a
// frame of its own) and as an already read object. Nothing crashes, nothing leaks, and the record
// stays the open patient's.
#include "platform/json_values.h"
#include "platform/ordered_json.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"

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
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    FieldProtection protection;
    IcdProvenanceNotifier provenance;
    VoiceModeNotifier voiceMode;
    PatientFormNotifierOptions options;
    int writes = 0;
    options.updateRow = [&writes](QString, json::Object) -> QCoro::Task<std::expected<void, AppError>> {
        ++writes;
        co_return std::expected<void, AppError>{};
    };
    PatientFormNotifier form(&protection, &provenance, &voiceMode, std::move(options));
    form.setPatientId(QStringLiteral("3b5e"));
    form.setSection(QStringLiteral("befund"), QStringLiteral("Trommelfell beidseits reizlos"),
                    FieldUpdateSource::doctorTyping);
    const QStringList categories{QStringLiteral("anamnese"), QStringLiteral("befund"),
                                 QStringLiteral("diagnose")};

    form.applyServerResult(text, categories);
    form.applyServerResult(text.section(QLatin1Char('\n'), 0, 0), std::nullopt);
    if (const auto object = json::parseObject(bytes)) {
        form.applyServerResult(*object, categories);
        form.mergeServerFields(object->toQt());
    }
    check(form.patientId() == QStringLiteral("3b5e"));
    form.state().toString();
    return 0;
}
