#pragma once

#include "dictation/speech_to_cursor_trigger_mode.h"

#include <QComboBox>

namespace nuvra {

class AppTranslator;

// The drop-down of the speech-to-cursor trigger modes, as the hotkey and Linux dictation pages offer it.
class TriggerModeChoice : public QComboBox {
    Q_OBJECT
public:
    explicit TriggerModeChoice(QWidget* parent = nullptr);

    void retranslate(const AppTranslator& translator);
    void showMode(SpeechToCursorTriggerMode mode);

signals:
    // A mode the user picked, also when it is the one shown.
    void picked(SpeechToCursorTriggerMode mode);
};

}  // namespace nuvra
