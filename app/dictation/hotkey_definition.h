#pragma once

#include "dictation/physical_key.h"

#include <QString>
#include <QStringList>

namespace nuvra {

class AppTranslator;

// A global hotkey: one physical key and the modifiers that must be held with it.
struct HotkeyDefinition {
    PhysicalKey key;
    bool alt = false;
    bool shift = false;
    bool control = false;
    bool meta = false;

    // Control+Alt+D (F7 where the table lacks D).
    static HotkeyDefinition defaultDictation();
    // Alt+Meta+R (F3 where the table lacks R).
    static HotkeyDefinition defaultCustom();

    // The stored names of the set modifiers, in the order "control", "alt", "shift", "meta".
    QStringList modifierNames() const;
    bool hasModifiers() const { return alt || shift || control || meta; }
    QString toString() const;
    bool operator==(const HotkeyDefinition&) const = default;
};

// How a label names the modifiers: macOS's glyphs (⌃ ⌥ ⇧ ⌘), or the words of the desktop's
// keyboard (Strg, Alt, Umschalt, Super in German), which a Linux user finds on the keys.
enum class HotkeyLabelStyle { glyphs, words };
// Glyphs on macOS, words everywhere else.
HotkeyLabelStyle platformHotkeyLabelStyle();
// "macOS", "Linux" or "Windows": log lines name the platform that runs.
QString runningPlatformName();

// What the user sees: the modifiers and the key's name, joined by "+", in the page's language.
QString formatHotkeyLabel(const HotkeyDefinition& hotkey, const AppTranslator& tr,
                          HotkeyLabelStyle style = platformHotkeyLabelStyle());
// The same in English, for log lines and the shortcut the desktop is asked for.
QString formatHotkeyLabel(const HotkeyDefinition& hotkey);
// A desktop's shortcut in the portal's notation (CTRL+ALT+d) in the words above; parts the
// notation does not name stay as the desktop wrote them.
QString formatPortalTrigger(const QString& trigger, const AppTranslator& tr);
// The label's key name; "Unknown" for keys outside the short name table.
QString hotkeyKeyName(quint32 usage);

}  // namespace nuvra
