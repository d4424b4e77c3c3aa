#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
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

QColor color(const QString& state);
void show(const QString& state);
void hide();
// The panel once made, else null; for tests.
OverlayCircleView* panel();

}  // namespace RecordingOverlayPanel

}  // namespace nuvra::host
