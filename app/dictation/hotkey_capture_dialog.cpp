/*
 * Shows a dialog that waits for one key press and turns it into a hotkey definition. keyPressEvent
 * passes each press to definitionFor; the first usable one is stored and accepts the dialog, while
 * others leave it open. This works only while the dialog itself has the keyboard focus, which the
 * constructor and showEvent arrange.
 */
#include "dictation/hotkey_capture_dialog.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// Keys that can't be a hotkey by themselves, lock keys included. Held modifiers are read from the
// event's modifier flags instead.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
        return true;
    default:
        return false;
    }
}

}  // namespace

HotkeyCaptureDialog::HotkeyCaptureDialog(QWidget* parent) : QDialog(parent)
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("HotkeyCaptureDialog"));
    setWindowTitle(tr.translate("hotkey.capture.title"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr.translate("hotkey.capture.title"), this);
    title->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(title);
    auto* description = new QLabel(tr.translate("hotkey.capture.description"), this);
    description->setObjectName(QStringLiteral("captureDescription"));
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    layout->addWidget(description);
    auto* cancel = new QPushButton(tr.translate("common.cancel"), this);
    cancel->setObjectName(QStringLiteral("captureCancel"));
    // Keys go to the dialog, not to the button: Space or Enter are keys to capture.
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    setFocusPolicy(Qt::StrongFocus);
}

void HotkeyCaptureDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

std::optional<HotkeyDefinition> HotkeyCaptureDialog::definitionFor(const QKeyEvent& event)
{
    // Pressing Ctrl, Shift and D in turn gives three events: the first two yield nothing, and D
    // yields key D with `control` and `shift` set. Auto-repeats of a held key are ignored too.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat() || isModifierKey(event.key()))
        return std::nullopt;
    // The place on the keyboard first (an X keycode under xcb), else the layout's key.
    std::optional<PhysicalKey> key;
    if (event.nativeScanCode() != 0)
        key = physicalKeyForXKeycode(int(event.nativeScanCode()));
    // Reached when there is no scan code or it maps to no known key. The keypad flag tells a
    // keypad key from its twin in the main block.
    if (!key)
        key = physicalKeyForQtKey(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
    // A second modifier check on the mapped key, because the scan code may name a different key
    // than Qt's key code did above.
    if (!key || (key->usage >= 0x700E0 && key->usage <= 0x700E7))
        return std::nullopt;
    HotkeyDefinition hotkey;
    hotkey.key = *key;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    hotkey.control = modifiers.testFlag(Qt::ControlModifier);
    hotkey.alt = modifiers.testFlag(Qt::AltModifier);
    hotkey.shift = modifiers.testFlag(Qt::ShiftModifier);
    hotkey.meta = modifiers.testFlag(Qt::MetaModifier);
    return hotkey;
}

void HotkeyCaptureDialog::keyPressEvent(QKeyEvent* event)
{
    const std::optional<HotkeyDefinition> hotkey = definitionFor(*event);
    // Accepted even when unusable, and the base class isn't called, so Escape doesn't reject the
    // dialog but is treated like other keys.
    event->accept();
    if (!hotkey)
        return;
    // Set before accept(), whose signals may lead a receiver to read the result at once.
    result_ = hotkey;
    accept();
}

}  // namespace nuvra
