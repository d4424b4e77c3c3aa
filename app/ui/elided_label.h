#pragma once

#include <QLabel>

namespace nuvra {

// The text laid out in at most maxLines lines of the given width; the last shown line ends in
// an ellipsis when the text does not fit.
QString elideToLines(const QString& text, const QFont& font, int width, int maxLines);

// A label that keeps its full text and shows it cut to a number of lines at its current width.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString fullText() const { return fullText_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    int maxLines_;
    QString fullText_;
};

}  // namespace nuvra
