#pragma once

#include <QString>

#include <optional>
#include <span>

namespace nuvra {

// A key by its place on the keyboard, not by what the layout prints on it: the USB HID usage of the
// keyboard page (0x70000 plus the usage id), the Linux evdev code (an X keycode is that plus 8) and
// the Qt key that a US layout gives for it.
struct PhysicalKey {
    quint32 usage = 0;
    int evdev = 0;
    int qtKey = 0;
    bool keypad = false;  // the Qt key needs Qt::KeypadModifier to mean this key
    const char* name = "";

    int xKeycode() const { return evdev + 8; }
    bool operator==(const PhysicalKey& other) const { return usage == other.usage; }
};

// Every standard key of the HID keyboard page (letters to F24, keypad, modifiers).
std::span<const PhysicalKey> physicalKeyTable();

std::optional<PhysicalKey> physicalKeyForUsage(qint64 usage);
std::optional<PhysicalKey> physicalKeyForXKeycode(int keycode);
// For platforms that give no scan code; layout-dependent, so only a fallback.
std::optional<PhysicalKey> physicalKeyForQtKey(int qtKey, bool keypad);

}  // namespace nuvra
