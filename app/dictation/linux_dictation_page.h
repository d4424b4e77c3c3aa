#pragma once

#include "dictation/linux_dictation_service.h"
#include "dictation/speech_to_cursor_trigger_mode.h"
#include "ui/app_page.h"

#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace nuvra {

class TriggerModeChoice;

class Preferences;
class SpeechToCursorService;

struct LinuxDictationPageOptions {
    // The process-wide ones when null.
    LinuxDictationService* service = nullptr;
    SpeechToCursorService* speechToCursor = nullptr;
    Preferences* preferences = nullptr;
};

// The text of "linuxDictation.error." and the code before the first ":"; the error itself when the
// table has no entry for it.
QString errorTextForCode(const AppTranslator& translator, const QString& lastError);
void saveLinuxDictationEnabled(Preferences& preferences, bool enabled);

// "/settings/linux-dictation": what the desktop offers, binding the dictation shortcut there, the
// trigger mode, a diagnosis to copy, and turning dictation off.
class LinuxDictationPage : public AppPage {
    Q_OBJECT
public:
    explicit LinuxDictationPage(LinuxDictationPageOptions options = {}, QWidget* parent = nullptr);

    void enableDictation();
    void allowPaste();
    void disableDictation();
    void copyDiagnosis();
    void changeTriggerMode(std::optional<SpeechToCursorTriggerMode> mode);

    bool isBusy() const { return busy_; }
    bool isEnabled() const { return enabled_; }
    // The first probe has come back.
    bool isLoaded() const { return loaded_; }

protected:
    void startPage() override;
    void retranslate() override;

private:
    LinuxDictationService& service() const;
    SpeechToCursorService* speechToCursor() const;
    Preferences* preferences() const;
    QCoro::Task<void> load();
    QCoro::Task<void> bind();
    QCoro::Task<void> unbind();
    void runBusy(std::function<QCoro::Task<void>()> action);
    void refresh();

    LinuxDictationPageOptions options_;
    bool busy_ = false;
    bool enabled_ = false;
    bool loaded_ = false;
    SpeechToCursorTriggerMode triggerMode_ = SpeechToCursorTriggerMode::holdToTalk;

    QWidget* titleBar_ = nullptr;
    QLabel* intro_ = nullptr;
    QLabel* shortcutTitle_ = nullptr;
    QLabel* shortcutSubtitle_ = nullptr;
    QPushButton* shortcutButton_ = nullptr;
    QLabel* pasteTitle_ = nullptr;
    QLabel* pasteSubtitle_ = nullptr;
    QPushButton* pasteButton_ = nullptr;
    QLabel* modeTitle_ = nullptr;
    QLabel* modeSubtitle_ = nullptr;
    TriggerModeChoice* modeChoice_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* environment_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* disableButton_ = nullptr;
};

}  // namespace nuvra
