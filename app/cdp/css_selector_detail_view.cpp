#include "cdp/css_selector_detail_view.h"

#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

const QColor kBlue{0x21, 0x96, 0xF3};
const QColor kGreen{0x4C, 0xAF, 0x50};
const QColor kOrange{0xFF, 0x98, 0x00};
const QColor kPurple{0x9C, 0x27, 0xB0};
const QColor kTeal{0x00, 0x96, 0x88};
const QColor kGreyPart{0x75, 0x75, 0x75};

QString cut(const QString& text, int length)
{
    return text.size() > length ? text.left(length) + QStringLiteral("...") : text;
}

QString rgba(const QColor& colour, double alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

QLabel* chip(const QString& text, const QColor& colour, bool emphasised, QWidget* parent, bool mono = false)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border: %2px solid %3; border-radius: 12px; padding: %4px %5px; "
                                        "font-size: %6px; font-weight: %7; %8 }")
                             .arg(rgba(colour, emphasised ? 0.15 : 0.10))
                             .arg(emphasised ? 1.5 : 1.0)
                             .arg(rgba(colour, emphasised ? 0.5 : 0.3))
                             .arg(emphasised ? 3 : 2)
                             .arg(emphasised ? 8 : 6)
                             .arg(mono ? 12 : emphasised ? 12 : 11)
                             .arg(emphasised ? 500 : 400)
                             .arg(mono ? QStringLiteral("font-family: monospace;") : QString()));
    return label;
}

struct Attribute {
    QString caption;
    QString value;
    QColor colour;
    bool emphasised;
};

}  // namespace

QString CssSelectorDetailView::displayText(const Inputs& inputs)
{
    if (!inputs.nearbyLabel.isEmpty()) {
        return inputs.nearbyLabel;
    }
    if (!inputs.label.isEmpty()) {
        return inputs.label;
    }
    if (!inputs.currentText.isEmpty()) {
        return cut(inputs.currentText, 50);
    }
    if (!inputs.placeholder.isEmpty()) {
        return QStringLiteral("Placeholder: ") + inputs.placeholder;
    }
    if (!inputs.ngModel.isEmpty()) {
        return QStringLiteral("Model: ") + inputs.ngModel;
    }
    return summarizeSelector(inputs.selector);
}

QString CssSelectorDetailView::summarizeSelector(const QString& selector)
{
    static const QRegularExpression id(QStringLiteral("#([a-zA-Z0-9_-]+)"));
    static const QRegularExpression cls(QStringLiteral("\\.([a-zA-Z0-9_-]+)"));
    static const QRegularExpression attribute(QStringLiteral("\\[([^\\]]+)\\]"));
    QStringList pieces;
    if (const QRegularExpressionMatch match = id.match(selector); match.hasMatch()) {
        pieces.append(QLatin1Char('#') + match.captured(1));
    }
    int classes = 0;
    for (auto it = cls.globalMatch(selector); it.hasNext() && classes < 3; ++classes) {
        pieces.append(QLatin1Char('.') + it.next().captured(1));
    }
    int attributes = 0;
    for (auto it = attribute.globalMatch(selector); it.hasNext() && attributes < 2; ++attributes) {
        pieces.append(QLatin1Char('[') + it.next().captured(1) + QLatin1Char(']'));
    }
    if (!pieces.isEmpty()) {
        return pieces.join(QLatin1Char(' '));
    }
    return selector.size() <= 60 ? selector : selector.left(30) + QStringLiteral("...") + selector.right(20);
}

QStringList CssSelectorDetailView::splitSelectorParts(const QString& selector)
{
    static const QRegularExpression separator(QStringLiteral("(?:>|\\s+)"));
    QStringList parts;
    for (const QString& piece : selector.split(separator)) {
        if (!piece.trimmed().isEmpty()) {
            parts.append(piece.trimmed());
        }
    }
    return parts;
}

QColor CssSelectorDetailView::partColor(const QString& part)
{
    if (part.startsWith(QLatin1Char('#'))) {
        return kBlue;
    }
    if (part.startsWith(QLatin1Char('.'))) {
        return kGreen;
    }
    if (part.contains(QLatin1Char('['))) {
        return kOrange;
    }
    if (part.contains(QLatin1Char(':'))) {
        return kPurple;
    }
    return kGreyPart;
}

CssSelectorDetailView::CssSelectorDetailView(Inputs inputs, QWidget* parent) : QFrame(parent), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("cssSelectorDetailView"));
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* header = new QHBoxLayout();
    if (inputs_.selector.size() > 50) {
        toggle_ = new QToolButton(this);
        toggle_->setObjectName(QStringLiteral("selectorToggle"));
        QObject::connect(toggle_, &QToolButton::clicked, this, [this] { setExpanded(!expanded_); });
        header->addWidget(toggle_);
    }
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title_, 1);
    copy_ = new QToolButton(this);
    copy_->setIcon(theme::icon(QStringLiteral("copy")));
    copy_->setToolTip(QStringLiteral("Copy full selector"));
    QObject::connect(copy_, &QToolButton::clicked, this, [this] { copySelector(); });
    view_ = new QToolButton(this);
    view_->setIcon(theme::icon(QStringLiteral("visibility")));
    view_->setToolTip(QStringLiteral("View full selector"));
    QObject::connect(view_, &QToolButton::clicked, this, [this] { showSelectorDetails(); });
    header->addWidget(copy_);
    header->addWidget(view_);
    layout->addLayout(header);
    rebuild();
}

void CssSelectorDetailView::setExpanded(bool expanded)
{
    expanded_ = expanded;
    rebuild();
}

QStringList CssSelectorDetailView::chipTexts() const
{
    QStringList texts;
    if (chips_ == nullptr) {
        return texts;
    }
    for (const QLabel* label : chips_->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    return texts;
}

void CssSelectorDetailView::rebuild()
{
    const QColor primary = theme::kPrimary;
    setStyleSheet(inputs_.selected
                      ? QStringLiteral("#cssSelectorDetailView { background: %1; border: 2px solid %2; border-radius: 8px; }")
                            .arg(rgba(primary, 0.1), primary.name())
                      : QStringLiteral("#cssSelectorDetailView { background: %1; border: 1px solid #DADCE0; border-radius: 8px; }")
                            .arg(hovered_ ? rgba(primary, 0.04) : QStringLiteral("transparent")));
    if (toggle_ != nullptr) {
        toggle_->setIcon(theme::icon(QStringLiteral("more")));
        toggle_->setToolTip(expanded_ ? QStringLiteral("Hide selector parts") : QStringLiteral("Show selector parts"));
        toggle_->setCheckable(true);
        toggle_->setChecked(expanded_);
    }
    const QString title = displayText(inputs_);
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, qMax(title_->width(), 200)));
    title_->setToolTip(title);
    QFont font = title_->font();
    font.setBold(inputs_.selected);
    title_->setFont(font);
    title_->setStyleSheet(inputs_.selected ? QStringLiteral("color: %1").arg(primary.name()) : QString());
    copy_->setVisible(hovered_);
    view_->setVisible(hovered_);
    delete parts_;
    parts_ = nullptr;
    delete chips_;
    chips_ = nullptr;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (expanded_) {
        parts_ = new QFrame(this);
        auto* box = new QVBoxLayout(parts_);
        auto* row = new QHBoxLayout();
        for (const QString& part : splitSelectorParts(inputs_.selector)) {
            row->addWidget(chip(part, partColor(part), false, parts_, true));
        }
        row->addStretch();
        box->addLayout(row);
        auto* full = new QLabel(inputs_.selector, parts_);
        full->setTextFormat(Qt::PlainText);
        full->setTextInteractionFlags(Qt::TextSelectableByMouse);
        full->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 11px;"));
        auto* scroll = new QScrollArea(parts_);
        scroll->setWidget(full);
        scroll->setMaximumHeight(60);
        box->addWidget(scroll);
        layout->addWidget(parts_);
        return;
    }
    if (inputs_.currentText.isEmpty() && inputs_.label.isEmpty() && inputs_.placeholder.isEmpty() && inputs_.ngModel.isEmpty()) {
        return;
    }
    chips_ = new QWidget(this);
    auto* row = new QHBoxLayout(chips_);
    row->setContentsMargins(0, 0, 0, 0);
    const auto add = [&](const QString& value, const QColor& colour, bool emphasised) {
        row->addWidget(chip(cut(value, 30), colour, emphasised, chips_));
    };
    if (!inputs_.currentText.isEmpty()) {
        add(inputs_.currentText, kPurple, true);
    }
    if (!inputs_.nearbyLabel.isEmpty() && inputs_.nearbyLabel != inputs_.label) {
        add(inputs_.nearbyLabel, kTeal, true);
    }
    if (!inputs_.label.isEmpty() && inputs_.label != inputs_.nearbyLabel) {
        add(inputs_.label, kBlue, false);
    }
    if (!inputs_.placeholder.isEmpty()) {
        add(inputs_.placeholder, kGreen, false);
    }
    if (!inputs_.ngModel.isEmpty()) {
        add(inputs_.ngModel, kOrange, false);
    }
    row->addStretch();
    layout->addWidget(chips_);
}

void CssSelectorDetailView::copySelector()
{
    QApplication::clipboard()->setText(inputs_.selector);
    if (SnackBarMessenger* messenger = SnackBarMessenger::of(this)) {
        SnackBar bar;
        bar.message = QStringLiteral("Selector copied to clipboard");
        bar.duration = std::chrono::seconds(2);
        messenger->show(bar);
    }
}

void CssSelectorDetailView::showSelectorDetails()
{
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("CSS Selector Details"));
    auto* outer = new QVBoxLayout(dialog);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* layout = new QVBoxLayout(body);
    const QList<Attribute> attributes = {{QStringLiteral("Current Text"), inputs_.currentText, kPurple, true},
                                         {QStringLiteral("Nearby Label"), inputs_.nearbyLabel, kTeal, true},
                                         {QStringLiteral("Label"), inputs_.label, kBlue, false},
                                         {QStringLiteral("Placeholder"), inputs_.placeholder, kGreen, false},
                                         {QStringLiteral("NgModel"), inputs_.ngModel, kOrange, false}};
    for (const Attribute& attribute : attributes) {
        if (attribute.value.isEmpty()) {
            continue;
        }
        auto* caption = new QLabel(attribute.caption, body);
        caption->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px; color: %1").arg(attribute.colour.name()));
        auto* value = new QLabel(attribute.value, body);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setStyleSheet(QStringLiteral("font-size: 14px;"));
        layout->addWidget(caption);
        layout->addWidget(value);
    }
    auto* fullCaption = new QLabel(QStringLiteral("Full Selector:"), body);
    fullCaption->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto* full = new QLabel(inputs_.selector, body);
    full->setObjectName(QStringLiteral("fullSelector"));
    full->setTextFormat(Qt::PlainText);
    full->setWordWrap(true);
    full->setTextInteractionFlags(Qt::TextSelectableByMouse);
    full->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 12px; background: #EEEEEE; padding: 6px;"));
    layout->addWidget(fullCaption);
    layout->addWidget(full);
    auto* structure = new QLabel(QStringLiteral("Parsed Structure:"), body);
    structure->setStyleSheet(QStringLiteral("font-weight: bold;"));
    layout->addWidget(structure);
    const QStringList parts = splitSelectorParts(inputs_.selector);
    for (int i = 0; i < parts.size(); ++i) {
        auto* row = new QHBoxLayout();
        row->addSpacing(16 * i);
        row->addWidget(chip(parts[i], partColor(parts[i]), false, body, true));
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    QObject::connect(copy, &QPushButton::clicked, this, [this] { copySelector(); });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    outer->addWidget(buttons);
    dialog->open();
}

void CssSelectorDetailView::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    rebuild();
    QFrame::enterEvent(event);
}

void CssSelectorDetailView::leaveEvent(QEvent* event)
{
    hovered_ = false;
    rebuild();
    QFrame::leaveEvent(event);
}

void CssSelectorDetailView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && inputs_.onTap) {
        inputs_.onTap();
    }
    QFrame::mouseReleaseEvent(event);
}

}  // namespace nuvra
