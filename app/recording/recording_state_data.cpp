#include "recording/recording_state_data.h"

#include <QStringList>

namespace nuvra {

namespace {

QString optionalText(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("null");
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

RecordingStateData RecordingStateData::copyWith(const RecordingStateChanges& changes) const
{
    RecordingStateData next = *this;
    if (changes.state) {
        next.state = *changes.state;
    }
    if (changes.patientId) {
        next.patientId = *changes.patientId;
    }
    if (changes.pendingAction) {
        next.pendingAction = *changes.pendingAction;
    }
    if (changes.targetFieldName) {
        next.targetFieldName = *changes.targetFieldName;
    }
    if (changes.fieldCurrentContent) {
        next.fieldCurrentContent = *changes.fieldCurrentContent;
    }
    if (changes.fieldPatientId) {
        next.fieldPatientId = *changes.fieldPatientId;
    }
    if (changes.silentAudioDetected) {
        next.silentAudioDetected = *changes.silentAudioDetected;
    }
    if (changes.fieldCorrectionSucceeded) {
        next.fieldCorrectionSucceeded = *changes.fieldCorrectionSucceeded;
    }
    if (changes.elapsed) {
        next.elapsed = *changes.elapsed;
    }
    return next;
}

QString RecordingStateData::toString() const
{
    // The field text of a patient's documentation stays out of logs; its length is enough.
    const QString content =
        fieldCurrentContent ? QStringLiteral("<%1 chars>").arg(fieldCurrentContent->size()) : QStringLiteral("null");
    return QStringLiteral("RecordingStateData(state: ") + nuvra::toString(state) + QStringLiteral(", patientId: ") +
           optionalText(patientId) + QStringLiteral(", pendingAction: ") + nuvra::toString(pendingAction) +
           QStringLiteral(", targetFieldName: ") + optionalText(targetFieldName) +
           QStringLiteral(", fieldCurrentContent: ") + content + QStringLiteral(", fieldPatientId: ") +
           optionalText(fieldPatientId) + QStringLiteral(", silentAudioDetected: ") + flag(silentAudioDetected) +
           QStringLiteral(", fieldCorrectionSucceeded: ") + flag(fieldCorrectionSucceeded) +
           QStringLiteral(", elapsed: ") + QString::number(elapsed.count()) + QStringLiteral("ms)");
}

QString MicrophoneStartException::toString() const
{
    return QStringLiteral("MicrophoneStartException(") + code + QLatin1Char(')') +
           (cause ? QStringLiteral(": ") + *cause : QString());
}

QString TemplateBinding::toString() const
{
    return QStringLiteral("TemplateBinding(templateId: %1, templateName: %2, categoryKeys: [%3], patientId: %4, "
                          "documentMap: %5, wordImport: %6)")
        .arg(templateId, templateName, categoryKeys.join(QStringLiteral(", ")), optionalText(patientId),
             documentMap ? QStringLiteral("set") : QStringLiteral("null"),
             wordImport ? QStringLiteral("set") : QStringLiteral("null"));
}

}  // namespace nuvra
