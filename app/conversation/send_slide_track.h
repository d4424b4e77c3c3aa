#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace nuvra {

// The send button lying on the track of "slide to send the report". A click sends; dragging the
// button sideways fills the track, and letting go past half of it asks for the report e-mail.
class SendSlideTrack final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTravel = 120.0;        // pixels the button moves at full progress
    static constexpr double kDistancePerUnit = 200.0;  // pointer distance that fills the track
    static constexpr int kHeight = 48;

    // Takes the button as its child.
    SendSlideTrack(QPushButton* button, QWidget* parent);

    double progress() const { return progress_; }
    bool isDragging() const { return dragging_; }
    QPushButton* button() const { return button_; }
    QLabel* label() const { return label_; }
    // Filled blue with white text while there is something to send, plain otherwise; both press.
    void setActive(bool active);
    bool isActive() const { return active_; }
    void retranslate();

signals:
    // Released with the progress above one half.
    void slideCompleted();
    void progressChanged(double progress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void moveBy(double distance);
    void setProgress(double progress);
    // The drag ends; a release above one half completes it.
    void finishDrag(bool released);
    void placeButton();

    QPushButton* button_;
    QLabel* icon_;
    QLabel* label_;
    double progress_ = 0.0;
    double travelled_ = 0.0;
    bool pressed_ = false;
    bool dragging_ = false;
    double pressX_ = 0.0;
    double lastX_ = 0.0;
    bool active_ = false;
};

}  // namespace nuvra
