/*
 * Paints the round dictation indicator and manages the single widget that shows it. show() builds
 * the widget on first use, sets the colour for the given state, places it, and writes the
 * window-manager hints to its X11 window just before it becomes visible. hide() keeps the widget,
 * so the next show() reuses it and writes the hints again. The shared state is the guarded pointer
 * behind instance(); as it leads to a widget, calls belong on the GUI thread.
 */
#include "native/recording_overlay_panel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace nuvra::host {

OverlayCircleView::OverlayCircleView(QWidget* parent)
    : QWidget(parent), centerColor_(QColor(52, 199, 89))
{
}

void OverlayCircleView::setCenterColor(const QColor& color)
{
    centerColor_ = color;
    update();
}

void OverlayCircleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // Taken from a QRectF, the centre of the 96-wide face is exactly 48; an integer QRect would
    // round it to 47 and shift the rings. With radius 46 and a stroke of 2 the outermost ring ends
    // at 47, just inside the disc.
    const QPointF center = bounds.center();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(bounds);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ringColor(), ringStroke));
    for (const int radius : ringRadii)
        painter.drawEllipse(center, radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(centerColor_);
    painter.drawEllipse(center, centerRadius, centerRadius);
}

namespace RecordingOverlayPanel {

// The default behaviour gives sticky, skip-taskbar, skip-pager and above, in that order;
// stationary adds no name.
QStringList netWmStatesFor(unsigned behaviour)
{
    QStringList states;
    if (behaviour & canJoinAllSpaces)
        states << QStringLiteral("_NET_WM_STATE_STICKY");
    if (behaviour & ignoresCycle)
        states << QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR") << QStringLiteral("_NET_WM_STATE_SKIP_PAGER");
    if (behaviour & fullScreenAuxiliary)
        states << QStringLiteral("_NET_WM_STATE_ABOVE");
    return states;
}

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    // Waits for a server round trip. The reply belongs to the caller, hence the free; a failed
    // request gives a null reply and so XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Hints of an unmapped window: the toolkit keeps the states it finds when it maps the window.
void applyCollectionBehaviour(QWidget* view, unsigned behaviour)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    // winId() creates the native window if there is none yet, so the properties have a target
    // before the first map.
    const auto window = xcb_window_t(view->winId());
    std::vector<xcb_atom_t> atoms;
    for (const QString& name : netWmStatesFor(behaviour)) {
        if (const xcb_atom_t atom = internAtom(connection, name.toLatin1()); atom != XCB_ATOM_NONE)
            atoms.push_back(atom);
    }
    if (const xcb_atom_t state = internAtom(connection, QByteArrayLiteral("_NET_WM_STATE")); state != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.data());
    if (behaviour & canJoinAllSpaces) {
        const uint32_t everyDesktop = 0xFFFFFFFFu;
        if (const xcb_atom_t desktop = internAtom(connection, QByteArrayLiteral("_NET_WM_DESKTOP")); desktop != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    }
    xcb_flush(connection);
}

QPointer<OverlayCircleView>& instance()
{
    // The QPointer turns null when the widget is deleted, so show() would build a new one rather
    // than use a dangling pointer.
    static QPointer<OverlayCircleView> view;
    return view;
}

OverlayCircleView* build()
{
    auto* view = new OverlayCircleView();
    view->setObjectName(QStringLiteral("RecordingOverlayPanel"));
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                         Qt::NoDropShadowWindowHint);
    view->setAttribute(Qt::WA_ShowWithoutActivating);
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    view->setFocusPolicy(Qt::NoFocus);
    view->setFixedSize(kSize, kSize);
    view->setWindowOpacity(0.9);
    // Lives as long as the application; deleted with it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, view, &QObject::deleteLater);
    return view;
}

}  // namespace

QColor color(const QString& state)
{
    if (state == u"connecting" || state == u"processing")
        return QColor(10, 132, 255);
    if (state == u"error")
        return QColor(255, 59, 48);
    if (state == u"snippetInserted")
        return QColor(94, 92, 230);
    if (state == u"recordingSilent" || state == u"noSignal")
        return QColor(255, 149, 0);
    // A state not named above is shown in green, the colour a new view starts with.
    return QColor(52, 199, 89);
}

void show(const QString& state)
{
    QPointer<OverlayCircleView>& view = instance();
    if (!view)
        view = build();
    view->setCenterColor(color(state));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last pixel column, hence the + 1: on an area from 0 to 1919 the
        // panel starts at 1920 - 96 - 20 = 1804 and leaves 20 pixels free.
        view->move(area.right() + 1 - kSize - kMargin, area.top() + kMargin);
    }
    // A window manager drops the hints when the window is withdrawn; they go on again before each map.
    if (!view->isVisible())
        applyCollectionBehaviour(view, kCollectionBehaviour);
    view->show();
    view->raise();
}

void hide()
{
    if (OverlayCircleView* view = instance())
        view->hide();
}

OverlayCircleView* panel()
{
    return instance();
}

}  // namespace RecordingOverlayPanel

}  // namespace nuvra::host
