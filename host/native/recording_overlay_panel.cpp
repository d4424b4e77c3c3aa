#include "native/recording_overlay_panel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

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

namespace {

QPointer<OverlayCircleView>& instance()
{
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
        view->move(area.right() + 1 - kSize - kMargin, area.top() + kMargin);
    }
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
