#include "dictation/trigger_mode_choice.h"

#include "ui/app_translator.h"

namespace nuvra {

TriggerModeChoice::TriggerModeChoice(QWidget* parent) : QComboBox(parent)
{
    setObjectName(QStringLiteral("triggerMode"));
    addItem(QString(), int(SpeechToCursorTriggerMode::holdToTalk));
    addItem(QString(), int(SpeechToCursorTriggerMode::pressToToggle));
    connect(this, &QComboBox::activated, this, [this](int index) {
        emit picked(itemData(index).toInt() == int(SpeechToCursorTriggerMode::pressToToggle)
                        ? SpeechToCursorTriggerMode::pressToToggle
                        : SpeechToCursorTriggerMode::holdToTalk);
    });
}

void TriggerModeChoice::retranslate(const AppTranslator& translator)
{
    setItemText(0, translator.translate("settings.speechToCursor.triggerMode.holdToTalk"));
    setItemText(1, translator.translate("settings.speechToCursor.triggerMode.pressToToggle"));
}

void TriggerModeChoice::showMode(SpeechToCursorTriggerMode mode)
{
    setCurrentIndex(mode == SpeechToCursorTriggerMode::pressToToggle ? 1 : 0);
}

}  // namespace nuvra
