#pragma once

#include "record/voice_mode_control.h"
#include "recording/voice_mode.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace nuvra {

// What the voice assistant is doing and with which section.
struct VoiceModeState {
    VoiceMode mode = VoiceMode::idle;
    std::optional<QString> category;

    bool operator==(const VoiceModeState&) const = default;
    QString toString() const;
};

// The live voice mode. A sweep that the server never ends is reset by a guard timer.
class VoiceModeNotifier : public VoiceModeControl {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSweepGuard{6000};

    explicit VoiceModeNotifier(std::chrono::milliseconds sweepGuard = kSweepGuard, QObject* parent = nullptr);

    const VoiceModeState& state() const { return state_; }
    bool isIdle() const { return state_ == VoiceModeState{}; }
    bool isSweepGuardArmed() const { return guard_.isActive(); }

    void setMode(const std::optional<QString>& category, VoiceMode mode);
    void reset() override;

signals:
    void changed();

private:
    VoiceModeState state_;
    QTimer guard_;
};

}  // namespace nuvra
