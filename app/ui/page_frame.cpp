/*
 * Supplies the frame that pages share: a title bar on top and, below it, a gradient background
 * that holds a centred, scrolling column. `buildScrollingPage` puts these parts together on a
 * given page, and the smaller builders can be used alone. The title bar looks for the `Navigator`
 * among its ancestors when it is shown and then follows its route changes, showing the back button
 * only while there is a page to return to.
 */
#include "ui/page_frame.h"

#include "ui/navigator.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

Navigator* navigatorOf(const QWidget* widget)
{
    // Starts at the parent and takes the nearest navigator. The result is null as long as the
    // widget has not been placed inside one.
    for (QWidget* parent = widget ? widget->parentWidget() : nullptr; parent != nullptr;
         parent = parent->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(parent)) {
            return navigator;
        }
    }
    return nullptr;
}

QLinearGradient horizontalGradient(const QRect& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0.0, Qt::white);
    gradient.setColorAt(1.0, theme::kPageBackground);
    return gradient;
}

}  // namespace

GradientPageBackground::GradientPageBackground(QWidget* body, QWidget* parent) : QWidget(parent), body_(body)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (body_ != nullptr) {
        // A body that filled its own background would hide the gradient painted below it.
        body_->setAutoFillBackground(false);
        body_->setAttribute(Qt::WA_TranslucentBackground);
        layout->addWidget(body_);
    }
}

void GradientPageBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::pageGradient(rect()));
}

GradientPageBackground* buildGradientPageBackground(QWidget* body)
{
    return new GradientPageBackground(body);
}

PageTitleBar::PageTitleBar(QString title, std::optional<int> maxWidth, QList<QWidget*> actions, bool showBack,
                           QWidget* parent)
    : QWidget(parent), maxWidth_(maxWidth), actions_(std::move(actions)), showBack_(showBack),
      title_(new QLabel(std::move(title))), back_(new QToolButton)
{
    setObjectName(QStringLiteral("PageTitleBar"));
    setFixedHeight(56);
    title_->setObjectName(QStringLiteral("PageTitle"));
    title_->setFont(theme::font(18, QFont::DemiBold));
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, theme::kText);
    title_->setPalette(palette);

    back_->setObjectName(QStringLiteral("PageBack"));
    back_->setAutoRaise(true);
    // The arrow is loaded when the button is first shown: the style's icon pulls in the image plugins,
    // which the first page of a start, with nothing to go back to, does not need.
    back_->setVisible(false);
    connect(back_, &QToolButton::clicked, this, [this] {
        // Looked up at the click, because the bar is built before it has a place under a
        // navigator.
        if (Navigator* navigator = navigatorOf(this)) {
            navigator->pop();
        }
    });

    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    // Adding to the layout makes the button, the title and the actions children of `bar`, which in
    // turn becomes a child of this widget below, so all of them are deleted with the title bar.
    row->addWidget(back_);
    // The title takes the spare width and so pushes the actions to the right end.
    row->addWidget(title_, 1);
    for (QWidget* action : actions_) {
        row->addWidget(action);
    }
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (maxWidth_) {
        // With a maximum of 600 in a space of 1000, 200 stays free on each side.
        bar->setMaximumWidth(*maxWidth_);
        // Centred by the stretches, as wide as its maximum allows: aligned, it would keep only its
        // hint's width and crowd the title and the actions together.
        outer->addStretch(0);
        outer->addWidget(bar, 1);
        outer->addStretch(0);
    } else {
        outer->addWidget(bar);
    }
}

void PageTitleBar::setTitle(const QString& title)
{
    title_->setText(title);
}

QString PageTitleBar::title() const
{
    return title_->text();
}

void PageTitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), horizontalGradient(rect()));
}

void PageTitleBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A stack that shrinks under a shown page (sign-out replaces everything below the sign-in)
    // leaves nowhere to go back to.
    if (Navigator* navigator = navigatorOf(this); navigator != nullptr && navigator != watched_) {
        // The link is changed only when the navigator is a different one, so showing the bar
        // repeatedly does not pile up connections.
        if (watched_) {
            disconnect(watched_, &Navigator::routesChanged, this, &PageTitleBar::updateBack);
        }
        watched_ = navigator;
        connect(navigator, &Navigator::routesChanged, this, &PageTitleBar::updateBack);
    }
    // Needed besides the signal, which may have been sent before the link existed. When a page is
    // pushed over another, its entry is already on the stack here, so `canPop` counts it.
    updateBack();
}

void PageTitleBar::updateBack()
{
    Navigator* navigator = navigatorOf(this);
    // A bar outside a navigator, or on the bottom page, has no back button even when `showBack_`
    // is set.
    const bool shown = showBack_ && navigator != nullptr && navigator->canPop();
    if (shown && back_->icon().isNull()) {
        back_->setIcon(QApplication::style()->standardIcon(QStyle::SP_ArrowBack));
    }
    back_->setVisible(shown);
}

PageTitleBar* buildPageTitleBar(const QString& title, std::optional<int> maxWidth, QList<QWidget*> actions,
                                bool showBack)
{
    // Returned without a parent; the layout it is added to gives it one.
    return new PageTitleBar(title, maxWidth, std::move(actions), showBack);
}

QToolButton* titleBarIconButton(const QString& iconName, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(theme::icon(iconName));
    button->setToolTip(tooltip);
    // The button shows no text, so screen readers get the tooltip as its name.
    button->setAccessibleName(tooltip);
    return button;
}

QWidget* centerWithMaxWidth(QWidget* content, int maxWidth, int padding)
{
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(padding, padding, padding, padding);
    content->setMaximumWidth(maxWidth);
    centre->addStretch(1);
    // The weights 1, 100, 1 give the content nearly the whole width while space is short: of 510,
    // about 500. Once it reaches `maxWidth`, the two stretches share the rest equally and keep it
    // centred.
    centre->addWidget(content, 100);
    centre->addStretch(1);
    return holder;
}

ScrollingColumn buildScrollingColumn(int maxWidth, int padding)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder then follows the viewport's width; at its own hint's width the column could not
    // be centred in the visible area.
    scroll->setWidgetResizable(true);
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget;
    // The holder gets its layout before `setWidget`, as `QScrollArea` requires. The column itself
    // has no layout yet; whoever fills it has to set one.
    QWidget* holder = centerWithMaxWidth(column, maxWidth, padding);
    scroll->setWidget(holder);
    // setWidget fills the widget's background; the page's gradient is to show through.
    holder->setAutoFillBackground(false);
    return ScrollingColumn{scroll, column};
}

ScrollingPage buildScrollingPage(QWidget* page, QList<QWidget*> actions, int maxWidth, int padding)
{
    // The title starts empty and is set through the returned bar. Bar and column share the same
    // maximum width.
    PageTitleBar* titleBar = buildPageTitleBar(QString(), maxWidth, std::move(actions));
    // The page must not have a layout yet, since Qt does not replace an existing one.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(titleBar);
    const ScrollingColumn body = buildScrollingColumn(maxWidth, padding);
    // The stretch gives the body all the height that the fixed title bar leaves.
    outer->addWidget(buildGradientPageBackground(body.scrollArea), 1);
    return ScrollingPage{titleBar, body.column};
}

}  // namespace nuvra
