#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

namespace nuvra::theme {

inline const QColor kPrimary{0x0A, 0x84, 0xFF};
inline const QColor kSecondary{0x34, 0xC7, 0x59};
inline const QColor kError{0xFF, 0x3B, 0x30};
inline const QColor kText{0x2C, 0x2E, 0x33};
inline const QColor kSecondaryText{0x8A, 0x8D, 0x93};
inline const QColor kPageBackground{0xEC, 0xF1, 0xFC};

// Every page's background: white at the top-left to #ECF1FC at the bottom-right.
inline QLinearGradient pageGradient(const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0.0, Qt::white);
    gradient.setColorAt(1.0, kPageBackground);
    return gradient;
}

}  // namespace nuvra::theme
