#pragma once

#include "dictation/hotkey_definition.h"

#include <QDialog>

#include <optional>

class QKeyEvent;

namespace nuvra {

// Takes one key combination: modifiers may be held first; the first other key closes the dialog.
class HotkeyCaptureDialog : public QDialog {
    Q_OBJECT
public:
    explicit HotkeyCaptureDialog(QWidget* parent = nullptr);

    std::optional<HotkeyDefinition> result() const { return result_; }
    // The definition one key-down gives, or none for a modifier, a repeat or an unknown key.
    static std::optional<HotkeyDefinition> definitionFor(const QKeyEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<HotkeyDefinition> result_;
};

}  // namespace nuvra
