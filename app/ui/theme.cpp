/*
 * Supplies the shared look of the interface: tinted icons, fonts and style sheet strings. An icon
 * request goes from role to resource path, is rendered from the SVG at several sizes, and is kept
 * in a cache that lives as long as the process. The style functions hold no state and build their
 * string from the theme constants on each call.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>

namespace nuvra::theme {
namespace {

// The bundled symbolic SVG of each role. Font glyphs are no fallback: common fonts lack them.
const std::map<QString, const char*>& roles()
{
    // Two roles may share one picture, as "update" and "lockReset" do. The values are bare names;
    // iconSource adds the folder and the suffix.
    static const std::map<QString, const char*> table = {
        {QStringLiteral("logout"), "system-log-out"},
        {QStringLiteral("delete"), "user-trash"},
        {QStringLiteral("shield"), "security-high"},
        {QStringLiteral("security"), "security-high"},
        {QStringLiteral("phone"), "phone"},
        {QStringLiteral("copy"), "edit-copy"},
        {QStringLiteral("check"), "object-select"},
        {QStringLiteral("add"), "list-add"},
        {QStringLiteral("email"), "mail-unread"},
        {QStringLiteral("lock"), "changes-prevent"},
        {QStringLiteral("visibility"), "view-reveal"},
        {QStringLiteral("visibilityOff"), "view-conceal"},
        {QStringLiteral("language"), "preferences-desktop-locale"},
        {QStringLiteral("update"), "view-refresh"},
        {QStringLiteral("close"), "window-close"},
        {QStringLiteral("help"), "help-contents"},
        {QStringLiteral("info"), "dialog-information"},
        {QStringLiteral("error"), "dialog-error"},
        {QStringLiteral("lockReset"), "view-refresh"},
        {QStringLiteral("checkCircle"), "emblem-ok"},
        {QStringLiteral("more"), "view-more"},
        {QStringLiteral("microphone"), "audio-input-microphone"},
        {QStringLiteral("microphoneOff"), "microphone-disabled"},
        {QStringLiteral("stop"), "media-playback-stop"},
        {QStringLiteral("hourglass"), "content-loading"},
        {QStringLiteral("back"), "go-previous"},
        {QStringLiteral("sidebar"), "sidebar-show"},
        {QStringLiteral("document"), "x-office-document"},
        {QStringLiteral("search"), "system-search"},
        {QStringLiteral("dragHandle"), "list-drag-handle"},
        {QStringLiteral("up"), "go-up"},
        {QStringLiteral("down"), "go-down"},
        {QStringLiteral("edit"), "document-edit"},
        {QStringLiteral("save"), "document-save"},
        {QStringLiteral("clearAll"), "edit-clear-all"},
        {QStringLiteral("forward"), "go-next"},
        {QStringLiteral("settings"), "emblem-system"},
        {QStringLiteral("speed"), "media-seek-forward"},
        {QStringLiteral("feedback"), "chat-message-new"},
    };
    return table;
}

// The SVG at one size, its shapes filled with the colour (the set's own grey is dropped).
QPixmap renderTinted(QSvgRenderer& renderer, int size, const QColor& colour)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before the SVG is drawn over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // SourceIn keeps the alpha already drawn and takes the colour from the fill, so antialiased
    // edges stay soft: a pixel drawn at half alpha ends as the new colour at half alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    return QPixmap::fromImage(image);
}

}  // namespace

// Works on a copy of the application font, so family and other traits carry over and the
// application's own font stays unchanged. Qt needs a point size above 0.
QFont font(int pointSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPointSize(pointSize);
    f.setWeight(weight);
    return f;
}

QString iconSource(const QString& role)
{
    const auto it = roles().find(role);
    if (it == roles().end()) {
        return {};
    }
    // The role "copy" gives ":/assets/icons/edit-copy-symbolic.svg".
    return QStringLiteral(":/assets/icons/%1-symbolic.svg").arg(QLatin1String(it->second));
}

QIcon icon(const QString& role, const QColor& colour)
{
    // The cache has no lock and the pixmaps need the GUI thread, so calls belong there.
    static QHash<QString, QIcon> cache;
    // HexArgb puts the alpha into the key, so two colours that differ only in opacity get separate
    // entries. "copy" in kPrimary gives "copy|#ff0a84ff".
    const QString key = role + QLatin1Char('|') + colour.name(QColor::HexArgb);
    if (const auto cached = cache.constFind(key); cached != cache.constEnd()) {
        return *cached;
    }
    const QString source = iconSource(role);
    // Failures return before the insert, so an unknown role or an SVG that doesn't load is tried
    // again on the next call.
    if (source.isEmpty()) {
        return {};
    }
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        return {};
    }
    QIcon result;
    // Each size is rendered from the vector, so QIcon can pick a near match instead of enlarging a
    // small bitmap.
    for (const int size : {16, 20, 24, 32, 48, 64, 80, 128}) {
        result.addPixmap(renderTinted(renderer, size, colour));
    }
    cache.insert(key, result);
    return result;
}

// The placeholders are filled by number, not by position in the text: %4, the focus ring, appears
// before %3, the disabled background. The radius becomes a string first because this form of arg()
// takes only strings.
QString filledButtonStyle()
{
    // The keyboard's place shows as a dark ring; the transparent ring keeps the size unchanged.
    return QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid transparent;"
                          " border-radius: %2px; padding: 12px 22px; font-weight: 600; }"
                          " QPushButton:focus { border: 2px solid %4; }"
                          " QPushButton:disabled { background: %3; }")
        .arg(kPrimary.name(), QString::number(kControlRadius), kSecondaryText.name(), kFocusRing.name());
}

// The colour serves both the text and the focus border. name() without a format drops the alpha,
// so a translucent colour comes out opaque here.
QString textButtonStyle(const QColor& colour)
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid transparent;"
                          " border-radius: 4px; padding: 5px; }"
                          " QPushButton:focus { border: 1px solid %1; }"
                          " QPushButton:disabled { color: %2; }")
        .arg(colour.name(), kSecondaryText.name());
}

QString inputStyle()
{
    return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %2px; padding: 10px; background: white; }"
                          " QLineEdit:focus { border: 2px solid %3; }")
        .arg(kSecondaryText.name(), QString::number(kControlRadius), kPrimary.name());
}

// These declarations have no selector, so Qt applies them to the widget that gets the sheet and to
// its child widgets too.
QString cardStyle()
{
    return QStringLiteral("background: white; border-radius: %1px;").arg(kCardRadius);
}

// Asks Qt on each call, so a changed setting is seen the next time a caller asks.
bool animationsEnabled()
{
    return QApplication::isEffectEnabled(Qt::UI_General);
}

}  // namespace nuvra::theme
