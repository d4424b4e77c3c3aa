#pragma once

#include "dictation/hotkey_definition.h"
#include "dictation/speech_to_cursor_trigger_mode.h"
#include "ui/app_page.h"

#include <QPointer>

#include <optional>

class QLabel;
class QPushButton;

namespace nuvra {

class TriggerModeChoice;

class HotkeyCaptureDialog;
class Preferences;
class SpeechToCursorService;

struct HotkeySettingsPageOptions {
    // The process-wide ones when null.
    Preferences* preferences = nullptr;
    SpeechToCursorService* speechToCursor = nullptr;
};

// "/settings/hotkeys": the transfer and dictation hotkeys and the dictation's trigger mode, each
// effective at once.
class HotkeySettingsPage : public AppPage {
    Q_OBJECT
public:
    explicit HotkeySettingsPage(HotkeySettingsPageOptions options = {}, QWidget* parent = nullptr);

    void changeTransferHotkey();
    void changeDictationHotkey();
    void changeTriggerMode(std::optional<SpeechToCursorTriggerMode> mode);

    std::optional<HotkeyDefinition> transferHotkey() const { return transferHotkey_; }
    std::optional<HotkeyDefinition> dictationHotkey() const { return dictationHotkey_; }
    SpeechToCursorTriggerMode triggerMode() const { return triggerMode_; }
    // The open capture dialog, for tests.
    HotkeyCaptureDialog* captureDialog() const { return dialog_; }

protected:
    void startPage() override;
    void retranslate() override;

private:
    Preferences* preferences() const;
    SpeechToCursorService* speechToCursor() const;
    void refresh();
    void finishTransfer(std::optional<HotkeyDefinition> chosen);
    void finishDictation(std::optional<HotkeyDefinition> chosen);
    HotkeyCaptureDialog* openDialog();

    HotkeySettingsPageOptions options_;
    std::optional<HotkeyDefinition> transferHotkey_;
    std::optional<HotkeyDefinition> dictationHotkey_;
    SpeechToCursorTriggerMode triggerMode_ = SpeechToCursorTriggerMode::holdToTalk;
    bool capturingTransfer_ = false;
    bool capturingDictation_ = false;
    QPointer<HotkeyCaptureDialog> dialog_;

    QWidget* titleBar_ = nullptr;
    QLabel* transferTitle_ = nullptr;
    QLabel* transferLabel_ = nullptr;
    QPushButton* transferButton_ = nullptr;
    QLabel* dictationTitle_ = nullptr;
    QLabel* dictationLabel_ = nullptr;
    QPushButton* dictationButton_ = nullptr;
    QLabel* modeTitle_ = nullptr;
    QLabel* modeSubtitle_ = nullptr;
    TriggerModeChoice* modeChoice_ = nullptr;
};

}  // namespace nuvra
