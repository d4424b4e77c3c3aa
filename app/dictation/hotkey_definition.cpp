#include "dictation/hotkey_definition.h"

namespace nuvra {

namespace {

HotkeyDefinition withKey(quint32 usage, quint32 fallbackUsage)
{
    HotkeyDefinition hotkey;
    hotkey.key = physicalKeyForUsage(usage).value_or(physicalKeyForUsage(fallbackUsage).value_or(PhysicalKey{}));
    return hotkey;
}

}  // namespace

HotkeyDefinition HotkeyDefinition::defaultDictation()
{
    HotkeyDefinition hotkey = withKey(0x70007, 0x70040);
    hotkey.control = true;
    hotkey.alt = true;
    return hotkey;
}

HotkeyDefinition HotkeyDefinition::defaultCustom()
{
    HotkeyDefinition hotkey = withKey(0x70015, 0x7003C);
    hotkey.alt = true;
    hotkey.meta = true;
    return hotkey;
}

QStringList HotkeyDefinition::modifierNames() const
{
    QStringList names;
    if (control)
        names << QStringLiteral("control");
    if (alt)
        names << QStringLiteral("alt");
    if (shift)
        names << QStringLiteral("shift");
    if (meta)
        names << QStringLiteral("meta");
    return names;
}

QString HotkeyDefinition::toString() const
{
    return QStringLiteral("HotkeyDefinition(key: 0x%1, modifiers: [%2])")
        .arg(QString::number(key.usage, 16), modifierNames().join(QStringLiteral(", ")));
}

QString hotkeyKeyName(quint32 usage)
{
    const quint32 id = usage >= 0x70000 ? usage - 0x70000 : 0xFFFF;
    if (usage >= 0x70000 && usage <= 0x7FFFF) {
        if (id >= 0x3A && id <= 0x45)
            return QStringLiteral("F") + QString::number(id - 0x3A + 1);
        if (id >= 0x04 && id <= 0x1D)
            return QString(QChar(u'A' + (id - 0x04)));
        if (id >= 0x1E && id <= 0x26)
            return QString::number(id - 0x1E + 1);
        switch (id) {
        case 0x27: return QStringLiteral("0");
        case 0x28: return QStringLiteral("Eingabe");
        case 0x29: return QStringLiteral("Esc");
        case 0x2A: return QStringLiteral("Backspace");
        case 0x2B: return QStringLiteral("Tab");
        case 0x2C: return QStringLiteral("Leertaste");
        case 0x49: return QStringLiteral("Insert");
        case 0x4A: return QStringLiteral("Home");
        case 0x4B: return QStringLiteral("Page Up");
        case 0x4C: return QStringLiteral("Delete");
        case 0x4D: return QStringLiteral("End");
        case 0x4E: return QStringLiteral("Page Down");
        case 0x4F: return QStringLiteral("Right");
        case 0x50: return QStringLiteral("Left");
        case 0x51: return QStringLiteral("Down");
        case 0x52: return QStringLiteral("Up");
        default: break;
        }
    }
    return QStringLiteral("Unknown");
}

QString formatHotkeyLabel(const HotkeyDefinition& hotkey)
{
    QStringList parts;
    if (hotkey.control)
        parts << QStringLiteral("⌃");
    if (hotkey.alt)
        parts << QStringLiteral("⌥");
    if (hotkey.shift)
        parts << QStringLiteral("⇧");
    if (hotkey.meta)
        parts << QStringLiteral("⌘");
    parts << hotkeyKeyName(hotkey.key.usage);
    return parts.join(u'+');
}

}  // namespace nuvra
