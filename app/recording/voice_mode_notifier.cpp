#include "recording/voice_mode_notifier.h"

namespace nuvra {

void VoiceModeNotifier::setActiveSection(const QString& key)
{
    if (activeSection_ == key)
        return;
    activeSection_ = key;
    emit changed();
}

void VoiceModeNotifier::reset()
{
    setActiveSection(QString());
}

}  // namespace nuvra
