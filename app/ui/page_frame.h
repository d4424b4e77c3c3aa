#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

namespace nuvra {

class Navigator;

// The body of a page on the application's diagonal gradient; the body's own background stays
// transparent so that the gradient shows.
class GradientPageBackground : public QWidget {
    Q_OBJECT
public:
    explicit GradientPageBackground(QWidget* body, QWidget* parent = nullptr);
    QWidget* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* body_;
};

GradientPageBackground* buildGradientPageBackground(QWidget* body);

// A page's title bar on a horizontal gradient. With a maximum width it is 56 px high and keeps the
// title and actions inside a centred box of that width. `showBack` offers a back button whenever
// the page's navigator can go back.
class PageTitleBar : public QWidget {
    Q_OBJECT
public:
    PageTitleBar(QString title, std::optional<int> maxWidth, QList<QWidget*> actions, bool showBack,
                 QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    std::optional<int> maxWidth() const { return maxWidth_; }
    QList<QWidget*> actions() const { return actions_; }
    bool showsBack() const { return showBack_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateBack();

    std::optional<int> maxWidth_;
    QList<QWidget*> actions_;
    bool showBack_;
    QLabel* title_;
    QToolButton* back_;
    QPointer<Navigator> watched_;
};

PageTitleBar* buildPageTitleBar(const QString& title, std::optional<int> maxWidth = std::nullopt,
                                QList<QWidget*> actions = {}, bool showBack = true);

// An icon button for a title bar: a standard icon with a tooltip.
QToolButton* titleBarIconButton(const QString& iconName, const QString& tooltip, QWidget* parent = nullptr);

// `content` centred horizontally and never wider than `maxWidth`; narrower space it fills. The
// returned holder takes ownership of `content`.
QWidget* centerWithMaxWidth(QWidget* content, int maxWidth, int padding = 0);

// A centred column of at most `maxWidth` inside a scroll area, with the given padding; the column
// widget is where a page adds its content.
struct ScrollingColumn {
    QWidget* scrollArea = nullptr;
    QWidget* column = nullptr;
};
ScrollingColumn buildScrollingColumn(int maxWidth, int padding);

// A page laid out as a title bar with the given actions over the gradient background, holding a
// scrolling column; the page's content goes into `column`.
struct ScrollingPage {
    PageTitleBar* titleBar = nullptr;
    QWidget* column = nullptr;
};
ScrollingPage buildScrollingPage(QWidget* page, QList<QWidget*> actions, int maxWidth, int padding);

}  // namespace nuvra
