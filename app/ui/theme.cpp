#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <map>

namespace nuvra::theme {
namespace {

// Desktop icon names per role, and the glyph drawn when the desktop has none.
struct IconRole {
    const char* themeName;
    QChar glyph;
};

const std::map<QString, IconRole>& roles()
{
    static const std::map<QString, IconRole> table = {
        {QStringLiteral("logout"), {"system-log-out", QChar(0x21AA)}},
        {QStringLiteral("delete"), {"edit-delete", QChar(0x2715)}},
        {QStringLiteral("shield"), {"security-high", QChar(0x26E8)}},
        {QStringLiteral("security"), {"security-high", QChar(0x26E8)}},
        {QStringLiteral("phone"), {"phone", QChar(0x260E)}},
        {QStringLiteral("copy"), {"edit-copy", QChar(0x2398)}},
        {QStringLiteral("check"), {"emblem-ok", QChar(0x2713)}},
        {QStringLiteral("add"), {"list-add", QChar('+')}},
        {QStringLiteral("email"), {"mail-message", QChar(0x2709)}},
        {QStringLiteral("lock"), {"changes-prevent", QChar(0x26BF)}},
        {QStringLiteral("visibility"), {"view-visible", QChar(0x25C9)}},
        {QStringLiteral("visibilityOff"), {"view-hidden", QChar(0x25CC)}},
        {QStringLiteral("language"), {"preferences-desktop-locale", QChar(0x2641)}},
        {QStringLiteral("update"), {"system-software-update", QChar(0x21BB)}},
        {QStringLiteral("close"), {"window-close", QChar(0x2715)}},
        {QStringLiteral("help"), {"help-contents", QChar('?')}},
        {QStringLiteral("error"), {"dialog-error", QChar('!')}},
        {QStringLiteral("lockReset"), {"view-refresh", QChar(0x21BA)}},
        {QStringLiteral("checkCircle"), {"emblem-default", QChar(0x2714)}},
    };
    return table;
}

}  // namespace

QFont font(int pointSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPointSize(pointSize);
    f.setWeight(weight);
    return f;
}

QIcon icon(const QString& role)
{
    const auto it = roles().find(role);
    if (it == roles().end()) {
        return {};
    }
    const QIcon fromTheme = QIcon::fromTheme(QLatin1String(it->second.themeName));
    if (!fromTheme.isNull()) {
        return fromTheme;
    }
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(kPrimary);
    QFont glyphFont = QApplication::font();
    glyphFont.setPixelSize(34);
    painter.setFont(glyphFont);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(it->second.glyph));
    painter.end();
    return QIcon(pixmap);
}

QString filledButtonStyle()
{
    return QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: %2px;"
                          " padding: 14px 24px; font-weight: 600; }"
                          " QPushButton:disabled { background: %3; }")
        .arg(kPrimary.name(), QString::number(kControlRadius), kSecondaryText.name());
}

QString textButtonStyle(const QColor& colour)
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px; }"
                          " QPushButton:disabled { color: %2; }")
        .arg(colour.name(), kSecondaryText.name());
}

QString inputStyle()
{
    return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 10px; background: white; }"
                          " QLineEdit:focus { border: 2px solid %3; }")
        .arg(kSecondaryText.name(), QString::number(kControlRadius), kPrimary.name());
}

QString cardStyle()
{
    return QStringLiteral("background: white; border-radius: %1px;").arg(kCardRadius);
}

bool animationsEnabled()
{
    return QApplication::isEffectEnabled(Qt::UI_General);
}

}  // namespace nuvra::theme
