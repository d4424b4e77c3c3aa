#include "recording/voice_mode_notifier.h"

#include "platform/log.h"

namespace nuvra {

namespace {

QString describe(const VoiceModeState& state)
{
    return enumName(state.mode) +
           (state.category ? QLatin1Char('(') + *state.category + QLatin1Char(')') : QString());
}

}  // namespace

QString VoiceModeState::toString() const
{
    return QStringLiteral("VoiceModeState(mode: %1, category: %2)")
        .arg(nuvra::toString(mode), category.value_or(QStringLiteral("null")));
}

VoiceModeNotifier::VoiceModeNotifier(std::chrono::milliseconds sweepGuard, QObject* parent) : VoiceModeControl(parent)
{
    guard_.setSingleShot(true);
    guard_.setInterval(sweepGuard);
    connect(&guard_, &QTimer::timeout, this, [this] {
        log(QStringLiteral("[VOICE_MODE] Sweep guard timeout fired — forcing reset"));
        reset();
    });
}

void VoiceModeNotifier::setMode(const std::optional<QString>& category, VoiceMode mode)
{
    guard_.stop();
    const VoiceModeState next{mode, category};
    if (next == state_) {
        return;
    }
    log(QStringLiteral("[VOICE_MODE] State change: ") + describe(state_) + QStringLiteral(" → ") + describe(next));
    state_ = next;
    if (mode == VoiceMode::sweep) {
        guard_.start();
    }
    emit changed();
}

void VoiceModeNotifier::reset()
{
    guard_.stop();
    if (state_ == VoiceModeState{}) {
        return;
    }
    log(QStringLiteral("[VOICE_MODE] Reset: ") + describe(state_) + QStringLiteral(" → idle"));
    state_ = VoiceModeState{};
    emit changed();
}

}  // namespace nuvra
