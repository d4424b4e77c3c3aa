#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <optional>

class QPainter;
class QTimer;

namespace nuvra {

// A microphone drawn in outline into the box (no icon font, no bundled image needed).
void drawMicrophoneOutline(QPainter& painter, const QRectF& box, const QColor& colour);

// The count of gaps a card still holds, after a small amber dot.
class OpenGapsChip : public QLabel {
    Q_OBJECT
public:
    explicit OpenGapsChip(QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }

private:
    int count_ = 0;
};

// The exit hint of the voice mode that addresses a card: the mode's label in its colour, " - ",
// then the hint in italics.
class VoiceModeHintLine : public QLabel {
    Q_OBJECT
public:
    explicit VoiceModeHintLine(QWidget* parent = nullptr);
    void setHint(const QString& hint, const QColor& accent, const std::optional<QString>& label);
};

// Shown while a recording runs and no section has arrived yet: a breathing microphone and a wave
// of bars.
class EmptyRecordingPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit EmptyRecordingPlaceholder(QWidget* parent = nullptr);

    // Glow opacity (of the blue) and scale at phase t in [0, 1).
    static double glowOpacity(double t);
    static double glowScale(double t);
    // Height of bar i at phase u in [0, 1): 6 to 32.
    static double barHeight(int i, double u);

    QString titleText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();
    QLabel* title_;
    QLabel* subtitle_;
    QTimer* ticker_ = nullptr;
    qint64 startedMs_ = 0;
};

}  // namespace nuvra

#include <QDialog>

class QLineEdit;

namespace nuvra {

// Asks for the value of one gap: Enter gives the trimmed text (none when empty), anything else none.
class TemplateGapDialog : public QDialog {
    Q_OBJECT
public:
    TemplateGapDialog(const QString& label, const std::optional<QString>& value, bool filled, QWidget* parent);
    std::optional<QString> value() const;
    QLineEdit* field() const { return field_; }
    QLabel* labelLine() const { return label_; }

private:
    QLabel* label_;
    QLineEdit* field_;
};

}  // namespace nuvra
