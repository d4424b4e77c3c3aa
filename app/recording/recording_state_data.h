#pragma once

#include "recording/recording_action.h"
#include "recording/recording_state.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace nuvra {

// The fields a copy replaces. For the optional texts, an outer value that is set replaces the field,
// also with "absent" (std::nullopt inside).
struct RecordingStateChanges {
    std::optional<RecordingState> state{};
    std::optional<std::optional<QString>> patientId{};
    std::optional<RecordingAction> pendingAction{};
    std::optional<std::optional<QString>> targetFieldName{};
    std::optional<std::optional<QString>> fieldCurrentContent{};
    std::optional<std::optional<QString>> fieldPatientId{};
    std::optional<bool> silentAudioDetected{};
    std::optional<bool> fieldCorrectionSucceeded{};
    std::optional<std::chrono::milliseconds> elapsed{};
};

// What the recording controller publishes.
struct RecordingStateData {
    RecordingState state = RecordingState::idle;
    std::optional<QString> patientId;
    RecordingAction pendingAction = RecordingAction::none;
    std::optional<QString> targetFieldName;
    std::optional<QString> fieldCurrentContent;
    std::optional<QString> fieldPatientId;
    bool silentAudioDetected = false;
    bool fieldCorrectionSucceeded = false;
    std::chrono::milliseconds elapsed{0};

    RecordingStateData copyWith(const RecordingStateChanges& changes) const;
    bool operator==(const RecordingStateData&) const = default;
    QString toString() const;
};

// A microphone that could not be started; the code decides the message.
struct MicrophoneStartException {
    static constexpr auto kPermissionPermanentlyDenied = "MIC_PERMISSION_PERMANENTLY_DENIED";
    static constexpr auto kDeviceUnavailable = "MIC_DEVICE_UNAVAILABLE";

    QString code;
    std::optional<QString> cause;

    bool operator==(const MicrophoneStartException&) const = default;
    QString toString() const;
};

// The quick template bound to the live session, replayed after every (re)connect.
struct TemplateBinding {
    QString templateId;
    QString templateName;
    QStringList categoryKeys;  // in the template's order
    std::optional<QString> patientId;
    std::optional<QJsonObject> documentMap;
    std::optional<QJsonObject> wordImport;

    bool operator==(const TemplateBinding&) const = default;
    QString toString() const;
};

// Which live session a server text came in on, and for which patient.
struct SessionStamp {
    quint64 session = 0;
    QString patientId;

    bool operator==(const SessionStamp&) const = default;
};

}  // namespace nuvra
