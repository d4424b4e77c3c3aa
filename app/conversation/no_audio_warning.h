#pragma once

#include <QObject>

namespace nuvra {

class GlobalProviderContainer;
class Preferences;

// Whether this device shows the no-audio notice (preference "no_audio_warning_enabled", on unless
// switched off).
class NoAudioWarning : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    static NoAudioWarning* of(GlobalProviderContainer& container);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Reads the preference (the process-wide store when none is given); a failure keeps it on.
    void load(Preferences* preferences = nullptr);

signals:
    void changed();

private:
    bool enabled_ = true;
};

namespace providers {
inline const QString noAudioWarning = QStringLiteral("noAudioWarningProvider");
}

}  // namespace nuvra
