#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace nuvra::host {

// The indicator's face: white disc, six grey rings, a centre in the state's colour.
class OverlayCircleView : public QWidget {
    Q_OBJECT
public:
    static constexpr int ringRadii[] = {46, 40, 34, 28, 22, 16};
    static constexpr int ringStroke = 2;
    static constexpr int centerRadius = 12;
    static QColor ringColor() { return QColor(44, 46, 51); }

    explicit OverlayCircleView(QWidget* parent = nullptr);

    QColor centerColor() const { return centerColor_; }
    void setCenterColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor centerColor_;
};

// The floating dictation indicator: a 96 × 96 tool window at the top right of the available screen
// area that never takes the focus and lets clicks through. Made on the first show, kept afterwards.
namespace RecordingOverlayPanel {

constexpr int kSize = 96;
constexpr int kMargin = 20;

// Where the indicator lives among the desktop's windows, as flags (the values the other platform
// gives them). X11 has no "stationary"; the rest become window-manager hints before each map.
enum CollectionBehaviour : unsigned {
    canJoinAllSpaces = 1u << 0,      // every virtual desktop: sticky, desktop 0xFFFFFFFF
    stationary = 1u << 4,
    ignoresCycle = 1u << 6,          // left out of Alt+Tab, taskbar and pager
    fullScreenAuxiliary = 1u << 8,   // above full-screen windows
};
constexpr unsigned kCollectionBehaviour = canJoinAllSpaces | stationary | ignoresCycle | fullScreenAuxiliary;

// The window-manager hint atoms' names the behaviour asks for, in a fixed order.
QStringList netWmStatesFor(unsigned behaviour);

QColor color(const QString& state);
void show(const QString& state);
void hide();
// The panel once made, else null; for tests.
OverlayCircleView* panel();

}  // namespace RecordingOverlayPanel

}  // namespace nuvra::host
