#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

namespace nuvra::theme {

inline const QColor kPrimary{0x0A, 0x84, 0xFF};
inline const QColor kSecondary{0x34, 0xC7, 0x59};
inline const QColor kError{0xFF, 0x3B, 0x30};
inline const QColor kText{0x2C, 0x2E, 0x33};
inline const QColor kSecondaryText{0x8A, 0x8D, 0x93};
inline const QColor kPageBackground{0xEC, 0xF1, 0xFC};
// The ring round the control that has the keyboard.
inline const QColor kFocusRing{0x0B, 0x2A, 0x6F};
// Status colours that pages name by value.
inline const QColor kRed{0xF4, 0x43, 0x36};
inline const QColor kGreen{0x4C, 0xAF, 0x50};
inline const QColor kOrange{0xFF, 0x98, 0x00};
inline const QColor kAmber{0xFF, 0xA0, 0x00};
inline const QColor kGrey{0x9E, 0x9E, 0x9E};

inline constexpr int kCardRadius = 16;
inline constexpr int kControlRadius = 12;

// Every page's background: white at the top-left to #ECF1FC at the bottom-right.
inline QLinearGradient pageGradient(const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0.0, Qt::white);
    gradient.setColorAt(1.0, kPageBackground);
    return gradient;
}

// The application font at a point size and weight.
QFont font(int pointSize, QFont::Weight weight = QFont::Normal);

// An icon by its role ("logout", "delete", "shield", "phone", "copy", "check", "security", "add",
// "email", "lock", "visibility", "language", "update", "close", "error", ...), drawn from the
// bundled SVG in the given colour; an unknown role gives a null icon.
QIcon icon(const QString& role, const QColor& colour = kPrimary);
// The resource path of a role's SVG, empty for an unknown role.
QString iconSource(const QString& role);

// Style sheets of the shared controls, built from the colours above.
QString filledButtonStyle();
QString textButtonStyle(const QColor& colour = kPrimary);
QString inputStyle();
QString cardStyle();

// Whether moving decorations should run; off when the desktop turns general animations off.
bool animationsEnabled();

}  // namespace nuvra::theme
