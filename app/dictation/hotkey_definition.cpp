#include "dictation/hotkey_definition.h"

#include "ui/app_translator.h"

#include <QRegularExpression>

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

HotkeyLabelStyle platformHotkeyLabelStyle()
{
#ifdef Q_OS_MACOS
    return HotkeyLabelStyle::glyphs;
#else
    return HotkeyLabelStyle::words;
#endif
}

QString runningPlatformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    return QStringLiteral("Linux");
#endif
}

QString formatHotkeyLabel(const HotkeyDefinition& hotkey, const AppTranslator& tr, HotkeyLabelStyle style)
{
    const bool glyphs = style == HotkeyLabelStyle::glyphs;
    QStringList parts;
    if (hotkey.control)
        parts << (glyphs ? QStringLiteral("⌃") : tr.translate("keyName.control"));
    if (hotkey.alt)
        parts << (glyphs ? QStringLiteral("⌥") : tr.translate("keyName.alt"));
    if (hotkey.shift)
        parts << (glyphs ? QStringLiteral("⇧") : tr.translate("keyName.shift"));
    if (hotkey.meta)
        parts << (glyphs ? QStringLiteral("⌘") : tr.translate("keyName.meta"));
    const quint32 usage = hotkey.key.usage;
    if (!glyphs && usage == 0x7002C)
        parts << tr.translate("keyName.space");
    else if (!glyphs && usage == 0x70028)
        parts << tr.translate("keyName.enter");
    else
        parts << hotkeyKeyName(usage);
    return parts.join(u'+');
}

QString formatHotkeyLabel(const HotkeyDefinition& hotkey)
{
    return formatHotkeyLabel(hotkey, AppTranslator(QStringLiteral("en")));
}

QString formatPortalTrigger(const QString& trigger, const AppTranslator& tr)
{
    const QStringList pieces = trigger.split(u'+');
    // Only a trigger wholly in the portal's notation is renamed: a desktop's own description
    // ("Press Ctrl+D") is already in its words.
    static const QRegularExpression notation(
        QStringLiteral("^(CTRL|ALT|SHIFT|LOGO|[A-Za-z0-9]|F[0-9]{1,2}|[A-Za-z]+)$"));
    QStringList parts;
    for (const QString& piece : pieces) {
        const QString part = piece.trimmed();
        if (!notation.match(part).hasMatch())
            return trigger;
        if (part == u"CTRL")
            parts << tr.translate("keyName.control");
        else if (part == u"ALT")
            parts << tr.translate("keyName.alt");
        else if (part == u"SHIFT")
            parts << tr.translate("keyName.shift");
        else if (part == u"LOGO")
            parts << tr.translate("keyName.meta");
        else if (part.compare(u"space", Qt::CaseInsensitive) == 0)
            parts << tr.translate("keyName.space");
        else if (part.compare(u"return", Qt::CaseInsensitive) == 0 ||
                 part.compare(u"enter", Qt::CaseInsensitive) == 0)
            parts << tr.translate("keyName.enter");
        else if (part.size() == 1)
            parts << part.toUpper();
        else
            parts << part;
    }
    return parts.join(u'+');
}

}  // namespace nuvra
