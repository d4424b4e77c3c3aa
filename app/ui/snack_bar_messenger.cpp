#include "ui/snack_bar_messenger.h"

#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nuvra {

namespace {

constexpr int kErrorIconSize = 20;
constexpr int kRadius = 8;
constexpr const char* kMessengerName = "nuvraSnackBarMessenger";

QPixmap errorIcon(qreal ratio)
{
    QPixmap pixmap(QSize(kErrorIconSize, kErrorIconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.drawEllipse(QRectF(1.5, 1.5, kErrorIconSize - 3, kErrorIconSize - 3));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 6), QPointF(10, 11));
    p.drawPoint(QPointF(10, 14.5));
    return pixmap;
}

QLabel* whiteLabel(const QString& text, QWidget* parent, bool bold)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

}  // namespace

QColor SnackBar::backgroundOf(SnackBarColour colour)
{
    switch (colour) {
    case SnackBarColour::red:
        return theme::kError;
    case SnackBarColour::orange:
        return QColor(0xFF, 0x98, 0x00);
    case SnackBarColour::green:
        return QColor(0x4C, 0xAF, 0x50);
    case SnackBarColour::neutral:
        break;
    }
    return QColor(0x32, 0x32, 0x32);
}

SnackBarView::SnackBarView(const SnackBar& bar, QWidget* parent) : QWidget(parent), bar_(bar)
{
    setObjectName(QStringLiteral("snackBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    if (bar.errorIcon) {
        auto* icon = new QLabel(this);
        icon->setPixmap(errorIcon(devicePixelRatioF()));
        icon->setFixedSize(kErrorIconSize, kErrorIconSize);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    } else if (!bar.iconRole.isEmpty()) {
        auto* icon = new QLabel(this);
        icon->setPixmap(theme::icon(bar.iconRole, Qt::white).pixmap(kErrorIconSize, kErrorIconSize));
        icon->setFixedSize(kErrorIconSize, kErrorIconSize);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (!bar.title.isEmpty()) {
        title_ = whiteLabel(bar.title, this, true);
        texts->addWidget(title_);
    }
    message_ = whiteLabel(bar.message, this, bar.code);
    if (bar.code) {
        QFont font = message_->font();
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPointSize(18);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        message_->setFont(font);
        message_->setWordWrap(false);
    }
    if (bar.selectable) {
        message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    texts->addWidget(message_);
    row->addLayout(texts, 1);
    if (bar.action) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("snackBarAction"));
        button->setText(bar.action->label);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        QFont font = button->font();
        font.setBold(true);
        font.setUnderline(true);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Qt::white);
        button->setPalette(palette);
        connect(button, &QToolButton::clicked, this, &SnackBarView::triggerAction);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

QString SnackBarView::titleText() const { return title_ != nullptr ? title_->text() : QString(); }
QString SnackBarView::messageText() const { return message_->text(); }

void SnackBarView::triggerAction()
{
    emit actionPressed();
}

void SnackBarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(shape, bar_.background.value_or(SnackBar::backgroundOf(bar_.colour)));
}

// ---------------------------------------------------------------------------------------------

SnackBarMessenger::SnackBarMessenger(QWidget* page) : QObject(page), page_(page)
{
    setObjectName(QLatin1String(kMessengerName));
    page->installEventFilter(this);
}

QWidget* SnackBarMessenger::pageOf(const QObject* context)
{
    const QObject* object = context;
    while (object != nullptr && !object->isWidgetType()) {
        object = object->parent();
    }
    auto* widget = const_cast<QWidget*>(static_cast<const QWidget*>(object));
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<QStackedWidget*>(w->parentWidget()) != nullptr || w->isWindow()) {
            return w;
        }
    }
    return nullptr;
}

SnackBarMessenger* SnackBarMessenger::of(const QObject* context)
{
    QWidget* page = pageOf(context);
    if (page == nullptr || !page->isVisible()) {
        return nullptr;
    }
    if (auto* existing =
            page->findChild<SnackBarMessenger*>(QLatin1String(kMessengerName), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    return new SnackBarMessenger(page);
}

void SnackBarMessenger::show(SnackBar bar)
{
    queue_.push_back(std::move(bar));
    if (!current_) {
        showNext();
    }
}

void SnackBarMessenger::showNext()
{
    if (queue_.empty()) {
        emit currentChanged();
        return;
    }
    SnackBar bar = std::move(queue_.front());
    queue_.pop_front();
    auto* view = new SnackBarView(bar, page_);
    current_ = view;
    connect(view, &SnackBarView::actionPressed, this, [this, view] {
        const std::function<void()> pressed = view->bar().action ? view->bar().action->onPressed : nullptr;
        if (current_ == view) {
            hideCurrent();
        }
        if (pressed) {
            pressed();
        }
    });
    auto* timer = new QTimer(view);
    timer->setSingleShot(true);
    const double ms = std::round(static_cast<double>(bar.duration.count()) * std::max(0.0, scale_));
    timer->start(std::max(1, static_cast<int>(ms)));
    connect(timer, &QTimer::timeout, this, [this, view] {
        if (current_ == view) {
            hideCurrent();
        }
    });
    timer_ = timer;
    place();
    view->show();
    view->raise();
    emit currentChanged();
}

void SnackBarMessenger::hideCurrent()
{
    if (SnackBarView* view = current_) {
        current_ = nullptr;
        view->hide();
        view->deleteLater();
    }
    showNext();
}

void SnackBarMessenger::clear()
{
    queue_.clear();
    hideCurrent();
}

void SnackBarMessenger::place()
{
    if (!current_) {
        return;
    }
    const int width = std::max(1, page_->width() - 2 * kInset);
    const int height = std::max(current_->heightForWidth(width), current_->minimumSizeHint().height());
    const int y = current_->bar().fromTop ? kInset : page_->height() - kInset - height;
    current_->setGeometry(kInset, y, width, height);
}

bool SnackBarMessenger::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_ && event->type() == QEvent::Resize) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------

namespace {
void post(const QObject* context, SnackBar bar)
{
    if (SnackBarMessenger* messenger = SnackBarMessenger::of(context)) {
        messenger->show(std::move(bar));
    }
}
}  // namespace

void showErrorSnackBar(const QObject* context, const QString& message)
{
    SnackBar bar;
    bar.message = message;
    bar.colour = SnackBarColour::red;
    bar.errorIcon = true;
    post(context, std::move(bar));
}

void showSnackBar(const QObject* context, const QString& message, SnackBarColour colour,
                  std::chrono::milliseconds duration)
{
    SnackBar bar;
    bar.message = message;
    bar.colour = colour;
    bar.duration = duration;
    post(context, std::move(bar));
}

void showTitledNotice(const QObject* context, SnackBar notice)
{
    post(context, std::move(notice));
}

void hideCurrentSnackBar(const QObject* context)
{
    if (SnackBarMessenger* messenger = SnackBarMessenger::of(context)) {
        messenger->hideCurrent();
    }
}

void showAppSnackBar(const QObject* context, const AppNotice& notice)
{
    Toast toast;
    toast.kind = notice.kind;
    toast.title = notice.title;
    toast.description = notice.message;
    toast.duration = notice.duration;
    toast.entrance = notice.entrance;
    showToast(context, toast);
}

}  // namespace nuvra
