/*
 * Translates between the numbering schemes for a physical key: HID usage, X keycode and Qt key.
 * One constant table holds a row per key, and the three lookups scan it from the top and return a
 * copy of the first row that fits, or nothing. There is no other state, so the calls need no setup
 * and no order. Row order does matter, because a few rows share an evdev code or a Qt key and the
 * upper one answers for both.
 */
#include "dictation/physical_key.h"

#include <Qt>

#include <array>

namespace nuvra {

namespace {

// Puts a usage id on the HID keyboard page: u(0x04) is 0x70004 and u(0xE7) is 0x700E7. The rows
// list bare ids, while the lookups compare full usages.
constexpr quint32 u(quint32 id) { return 0x70000u + id; }

// clang-format off
constexpr std::array kTable = {
    PhysicalKey{u(0x04), 30, Qt::Key_A, false, "Key A"},
    PhysicalKey{u(0x05), 48, Qt::Key_B, false, "Key B"},
    PhysicalKey{u(0x06), 46, Qt::Key_C, false, "Key C"},
    PhysicalKey{u(0x07), 32, Qt::Key_D, false, "Key D"},
    PhysicalKey{u(0x08), 18, Qt::Key_E, false, "Key E"},
    PhysicalKey{u(0x09), 33, Qt::Key_F, false, "Key F"},
    PhysicalKey{u(0x0A), 34, Qt::Key_G, false, "Key G"},
    PhysicalKey{u(0x0B), 35, Qt::Key_H, false, "Key H"},
    PhysicalKey{u(0x0C), 23, Qt::Key_I, false, "Key I"},
    PhysicalKey{u(0x0D), 36, Qt::Key_J, false, "Key J"},
    PhysicalKey{u(0x0E), 37, Qt::Key_K, false, "Key K"},
    PhysicalKey{u(0x0F), 38, Qt::Key_L, false, "Key L"},
    PhysicalKey{u(0x10), 50, Qt::Key_M, false, "Key M"},
    PhysicalKey{u(0x11), 49, Qt::Key_N, false, "Key N"},
    PhysicalKey{u(0x12), 24, Qt::Key_O, false, "Key O"},
    PhysicalKey{u(0x13), 25, Qt::Key_P, false, "Key P"},
    PhysicalKey{u(0x14), 16, Qt::Key_Q, false, "Key Q"},
    PhysicalKey{u(0x15), 19, Qt::Key_R, false, "Key R"},
    PhysicalKey{u(0x16), 31, Qt::Key_S, false, "Key S"},
    PhysicalKey{u(0x17), 20, Qt::Key_T, false, "Key T"},
    PhysicalKey{u(0x18), 22, Qt::Key_U, false, "Key U"},
    PhysicalKey{u(0x19), 47, Qt::Key_V, false, "Key V"},
    PhysicalKey{u(0x1A), 17, Qt::Key_W, false, "Key W"},
    PhysicalKey{u(0x1B), 45, Qt::Key_X, false, "Key X"},
    PhysicalKey{u(0x1C), 21, Qt::Key_Y, false, "Key Y"},
    PhysicalKey{u(0x1D), 44, Qt::Key_Z, false, "Key Z"},
    PhysicalKey{u(0x1E), 2, Qt::Key_1, false, "Digit 1"},
    PhysicalKey{u(0x1F), 3, Qt::Key_2, false, "Digit 2"},
    PhysicalKey{u(0x20), 4, Qt::Key_3, false, "Digit 3"},
    PhysicalKey{u(0x21), 5, Qt::Key_4, false, "Digit 4"},
    PhysicalKey{u(0x22), 6, Qt::Key_5, false, "Digit 5"},
    PhysicalKey{u(0x23), 7, Qt::Key_6, false, "Digit 6"},
    PhysicalKey{u(0x24), 8, Qt::Key_7, false, "Digit 7"},
    PhysicalKey{u(0x25), 9, Qt::Key_8, false, "Digit 8"},
    PhysicalKey{u(0x26), 10, Qt::Key_9, false, "Digit 9"},
    PhysicalKey{u(0x27), 11, Qt::Key_0, false, "Digit 0"},
    PhysicalKey{u(0x28), 28, Qt::Key_Return, false, "Enter"},
    PhysicalKey{u(0x29), 1, Qt::Key_Escape, false, "Escape"},
    PhysicalKey{u(0x2A), 14, Qt::Key_Backspace, false, "Backspace"},
    PhysicalKey{u(0x2B), 15, Qt::Key_Tab, false, "Tab"},
    PhysicalKey{u(0x2C), 57, Qt::Key_Space, false, "Space"},
    PhysicalKey{u(0x2D), 12, Qt::Key_Minus, false, "Minus"},
    PhysicalKey{u(0x2E), 13, Qt::Key_Equal, false, "Equal"},
    PhysicalKey{u(0x2F), 26, Qt::Key_BracketLeft, false, "Bracket Left"},
    PhysicalKey{u(0x30), 27, Qt::Key_BracketRight, false, "Bracket Right"},
    PhysicalKey{u(0x31), 43, Qt::Key_Backslash, false, "Backslash"},
    PhysicalKey{u(0x33), 39, Qt::Key_Semicolon, false, "Semicolon"},
    PhysicalKey{u(0x34), 40, Qt::Key_Apostrophe, false, "Quote"},
    PhysicalKey{u(0x35), 41, Qt::Key_QuoteLeft, false, "Backquote"},
    PhysicalKey{u(0x36), 51, Qt::Key_Comma, false, "Comma"},
    PhysicalKey{u(0x37), 52, Qt::Key_Period, false, "Period"},
    PhysicalKey{u(0x38), 53, Qt::Key_Slash, false, "Slash"},
    PhysicalKey{u(0x39), 58, Qt::Key_CapsLock, false, "Caps Lock"},
    PhysicalKey{u(0x3A), 59, Qt::Key_F1, false, "F1"},
    PhysicalKey{u(0x3B), 60, Qt::Key_F2, false, "F2"},
    PhysicalKey{u(0x3C), 61, Qt::Key_F3, false, "F3"},
    PhysicalKey{u(0x3D), 62, Qt::Key_F4, false, "F4"},
    PhysicalKey{u(0x3E), 63, Qt::Key_F5, false, "F5"},
    PhysicalKey{u(0x3F), 64, Qt::Key_F6, false, "F6"},
    PhysicalKey{u(0x40), 65, Qt::Key_F7, false, "F7"},
    PhysicalKey{u(0x41), 66, Qt::Key_F8, false, "F8"},
    PhysicalKey{u(0x42), 67, Qt::Key_F9, false, "F9"},
    PhysicalKey{u(0x43), 68, Qt::Key_F10, false, "F10"},
    PhysicalKey{u(0x44), 87, Qt::Key_F11, false, "F11"},
    PhysicalKey{u(0x45), 88, Qt::Key_F12, false, "F12"},
    PhysicalKey{u(0x46), 99, Qt::Key_Print, false, "Print Screen"},
    PhysicalKey{u(0x47), 70, Qt::Key_ScrollLock, false, "Scroll Lock"},
    PhysicalKey{u(0x48), 119, Qt::Key_Pause, false, "Pause"},
    PhysicalKey{u(0x49), 110, Qt::Key_Insert, false, "Insert"},
    PhysicalKey{u(0x4A), 102, Qt::Key_Home, false, "Home"},
    PhysicalKey{u(0x4B), 104, Qt::Key_PageUp, false, "Page Up"},
    PhysicalKey{u(0x4C), 111, Qt::Key_Delete, false, "Delete"},
    PhysicalKey{u(0x4D), 107, Qt::Key_End, false, "End"},
    PhysicalKey{u(0x4E), 109, Qt::Key_PageDown, false, "Page Down"},
    PhysicalKey{u(0x4F), 106, Qt::Key_Right, false, "Arrow Right"},
    PhysicalKey{u(0x50), 105, Qt::Key_Left, false, "Arrow Left"},
    PhysicalKey{u(0x51), 108, Qt::Key_Down, false, "Arrow Down"},
    PhysicalKey{u(0x52), 103, Qt::Key_Up, false, "Arrow Up"},
    PhysicalKey{u(0x53), 69, Qt::Key_NumLock, false, "Num Lock"},
    PhysicalKey{u(0x54), 98, Qt::Key_Slash, true, "Numpad Divide"},
    PhysicalKey{u(0x55), 55, Qt::Key_Asterisk, true, "Numpad Multiply"},
    PhysicalKey{u(0x56), 74, Qt::Key_Minus, true, "Numpad Subtract"},
    PhysicalKey{u(0x57), 78, Qt::Key_Plus, true, "Numpad Add"},
    PhysicalKey{u(0x58), 96, Qt::Key_Enter, true, "Numpad Enter"},
    PhysicalKey{u(0x59), 79, Qt::Key_1, true, "Numpad 1"},
    PhysicalKey{u(0x5A), 80, Qt::Key_2, true, "Numpad 2"},
    PhysicalKey{u(0x5B), 81, Qt::Key_3, true, "Numpad 3"},
    PhysicalKey{u(0x5C), 75, Qt::Key_4, true, "Numpad 4"},
    PhysicalKey{u(0x5D), 76, Qt::Key_5, true, "Numpad 5"},
    PhysicalKey{u(0x5E), 77, Qt::Key_6, true, "Numpad 6"},
    PhysicalKey{u(0x5F), 71, Qt::Key_7, true, "Numpad 7"},
    PhysicalKey{u(0x60), 72, Qt::Key_8, true, "Numpad 8"},
    PhysicalKey{u(0x61), 73, Qt::Key_9, true, "Numpad 9"},
    PhysicalKey{u(0x62), 82, Qt::Key_0, true, "Numpad 0"},
    PhysicalKey{u(0x63), 83, Qt::Key_Period, true, "Numpad Decimal"},
    // The ISO key beside left Shift (<> on German keyboards); 0x32, the ISO hash key, shares the
    // backslash's evdev code and is read back as that key.
    PhysicalKey{u(0x32), 43, Qt::Key_NumberSign, false, "Intl Hash"},
    PhysicalKey{u(0x64), 86, Qt::Key_Less, false, "Intl Backslash"},
    PhysicalKey{u(0x65), 127, Qt::Key_Menu, false, "Context Menu"},
    PhysicalKey{u(0x66), 116, Qt::Key_PowerOff, false, "Power"},
    PhysicalKey{u(0x67), 117, Qt::Key_Equal, true, "Numpad Equal"},
    PhysicalKey{u(0x68), 183, Qt::Key_F13, false, "F13"},
    PhysicalKey{u(0x69), 184, Qt::Key_F14, false, "F14"},
    PhysicalKey{u(0x6A), 185, Qt::Key_F15, false, "F15"},
    PhysicalKey{u(0x6B), 186, Qt::Key_F16, false, "F16"},
    PhysicalKey{u(0x6C), 187, Qt::Key_F17, false, "F17"},
    PhysicalKey{u(0x6D), 188, Qt::Key_F18, false, "F18"},
    PhysicalKey{u(0x6E), 189, Qt::Key_F19, false, "F19"},
    PhysicalKey{u(0x6F), 190, Qt::Key_F20, false, "F20"},
    PhysicalKey{u(0x70), 191, Qt::Key_F21, false, "F21"},
    PhysicalKey{u(0x71), 192, Qt::Key_F22, false, "F22"},
    PhysicalKey{u(0x72), 193, Qt::Key_F23, false, "F23"},
    PhysicalKey{u(0x73), 194, Qt::Key_F24, false, "F24"},
    PhysicalKey{u(0xE0), 29, Qt::Key_Control, false, "Control Left"},
    PhysicalKey{u(0xE1), 42, Qt::Key_Shift, false, "Shift Left"},
    PhysicalKey{u(0xE2), 56, Qt::Key_Alt, false, "Alt Left"},
    PhysicalKey{u(0xE3), 125, Qt::Key_Super_L, false, "Meta Left"},
    PhysicalKey{u(0xE4), 97, Qt::Key_Control, false, "Control Right"},
    PhysicalKey{u(0xE5), 54, Qt::Key_Shift, false, "Shift Right"},
    PhysicalKey{u(0xE6), 100, Qt::Key_AltGr, false, "Alt Right"},
    PhysicalKey{u(0xE7), 126, Qt::Key_Super_R, false, "Meta Right"},
};
// clang-format on

}  // namespace

// Rows come in table order, which does not rise strictly by usage: 0x32 follows 0x63, so a binary
// search on usage would not work on this span.
std::span<const PhysicalKey> physicalKeyTable()
{
    // The span only points at the table. Callers may keep it, since the array is a constant that
    // lives as long as the program.
    return kTable;
}

// Expects the full usage with its page: 0x70004 finds Key A, while the bare 0x04 finds nothing.
// Usages are unique in the table, so row order does not affect this lookup.
std::optional<PhysicalKey> physicalKeyForUsage(qint64 usage)
{
    for (const PhysicalKey& key : kTable) {
        // The 32-bit usage widens to qint64 here, so the argument is not cut down: a negative
        // number matches no row, and neither does 0x100070004, although its low 32 bits equal Key
        // A.
        if (key.usage == usage)
            return key;
    }
    return std::nullopt;
}

// Takes the keycode as X numbers it, 8 above evdev. Keycode 38 is evdev 30 and gives Key A;
// passing the evdev code 30 itself would give Key U, whose evdev code is 22.
std::optional<PhysicalKey> physicalKeyForXKeycode(int keycode)
{
    // The first entry wins where two usages share a code.
    for (const PhysicalKey& key : kTable) {
        // Keycode 51 is evdev 43, which both Backslash and Intl Hash carry. Backslash stands
        // higher, so it is returned; moving the 0x32 row above it would reverse that.
        if (key.xKeycode() == keycode)
            return key;
    }
    // The smallest evdev code in the table is 1 (Escape, keycode 9), so keycodes of 8 and below,
    // zero and negatives included, end here.
    return std::nullopt;
}

// Both Control keys share Qt::Key_Control and both Shift keys share Qt::Key_Shift, so these come
// back as the left key whichever was pressed. Alt and Super keep their sides, because their rows
// use different Qt keys.
std::optional<PhysicalKey> physicalKeyForQtKey(int qtKey, bool keypad)
{
    for (const PhysicalKey& key : kTable) {
        // The keypad flag must agree in both directions. Qt::Key_1 gives Digit 1 with false and
        // Numpad 1 with true, but Qt::Key_Left with true finds nothing, as the arrow rows carry
        // false.
        if (key.qtKey == qtKey && key.keypad == keypad)
            return key;
    }
    // A Qt key for a shifted character has no row of its own: Qt::Key_Exclam, from Shift+1 on a US
    // layout, ends here and does not give Digit 1.
    return std::nullopt;
}

}  // namespace nuvra
