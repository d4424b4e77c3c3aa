#pragma once

#include "dictation/physical_key.h"

#include <QString>
#include <QStringList>

namespace nuvra {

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

// What the user sees: modifier glyphs (⌃ ⌥ ⇧ ⌘) and the key's name, joined by "+".
QString formatHotkeyLabel(const HotkeyDefinition& hotkey);
// The label's key name; "Unknown" for keys outside the short name table.
QString hotkeyKeyName(quint32 usage);

}  // namespace nuvra
