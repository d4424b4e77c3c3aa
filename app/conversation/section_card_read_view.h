#pragma once

#include "conversation/section_card_text.h"

#include <QHash>
#include <QTextDocument>
#include <QWidget>

namespace nuvra {

// The read view of a section's prose: text with emphasis and gaps as chips, laid out as a
// document so that every chip is a real hit area (anchorAt).
class SectionReadView : public QWidget {
    Q_OBJECT
public:
    explicit SectionReadView(QWidget* parent = nullptr);

    // `live` shows a re-dictation in progress: italic, faded, no tappable chips.
    void setContent(const QString& text, const std::optional<QString>& gender, bool tappable, bool live);
    // The tap of the chip under the point, if any.
    std::optional<PlaceholderTap> tapAt(const QPoint& point) const;
    const QList<ContentSpan>& spans() const { return spans_; }
    QString plainText() const { return document_.toPlainText(); }
    // Where the chip of span `index` lies, for tests and accessibility.
    QRect chipRect(int spanIndex) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutAtWidth() const;
    void setDocumentWidth(int width) const;
    QList<ContentSpan> spans_;
    mutable QTextDocument document_;
    bool empty_ = true;
    // What the content was made from, so that an unchanged section is not laid out again.
    struct Source {
        QString text;
        std::optional<QString> gender;
        bool tappable = false;
        bool live = false;
        bool operator==(const Source&) const = default;
    };
    std::optional<Source> source_;
    // Heights by width: the layouts ask again and again at a few widths, and a long text takes a
    // while to lay out.
    mutable QHash<int, int> heights_;
    mutable int laidOutWidth_ = -1;
};

}  // namespace nuvra
