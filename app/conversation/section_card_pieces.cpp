/*
 * Draws and fills the small parts around the section cards: a microphone drawing, two one-line
 * hints, the animated placeholder for a recording without content, and the dialog for filling a
 * template gap. The hint labels build rich text from escaped input and start hidden. The
 * placeholder leaves room at the top of its layout and paints the glow, microphone and bars there,
 * with a timer that requests repaints while it is shown. Sizes in the layout and in the painting
 * must therefore be changed together.
 */
#include "conversation/section_card_pieces.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace nuvra {
namespace {

const QColor kBlue{0x2F, 0x6F, 0xEB};
const QColor kLightBlue{0x9D, 0xC0, 0xF7};
constexpr int kBars = 32;
constexpr int kBarWidth = 3;
constexpr int kBarGap = 3;

// A smooth pulse with period 1: 0 at t = 0, 0.5 at 0.25, 1 at 0.5 and back to 0 at 1, so a
// repeating animation has no jump.
double wave(double t)
{
    return 0.5 - std::cos(2 * std::numbers::pi * t) * 0.5;
}

}  // namespace

// All measures are fractions of the box width, the vertical ones too, so the box should be square.
// Saving and restoring the painter keeps the caller's pen and brush.
void drawMicrophoneOutline(QPainter& painter, const QRectF& box, const QColor& colour)
{
    painter.save();
    // The line is a fourteenth of the width but at least 1.5: a box of 32 gives about 2.3, one of
    // 16 gives 1.5.
    QPen pen(colour, std::max(1.5, box.width() / 14));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double w = box.width();
    const QRectF capsule(box.left() + w * 0.35, box.top() + w * 0.08, w * 0.3, w * 0.52);
    painter.drawRoundedRect(capsule, w * 0.15, w * 0.15);
    const QRectF cup(box.left() + w * 0.22, box.top() + w * 0.2, w * 0.56, w * 0.56);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. Starting
    // at 180 degrees and going 180 further draws the lower half, whose lowest point at 0.2 + 0.56
    // = 0.76 is where the stem begins.
    painter.drawArc(cup, 180 * 16, 180 * 16);
    painter.drawLine(QPointF(box.center().x(), box.top() + w * 0.76), QPointF(box.center().x(), box.top() + w * 0.9));
    painter.drawLine(QPointF(box.left() + w * 0.36, box.top() + w * 0.9), QPointF(box.left() + w * 0.64, box.top() + w * 0.9));
    painter.restore();
}

OpenGapsChip::OpenGapsChip(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("openGapsChip"));
    setTextFormat(Qt::RichText);
    hide();
}

// A count of zero or less hides the chip, so callers can pass each new count without checking it.
void OpenGapsChip::setCount(int count)
{
    count_ = count;
    const QString text = AppTranslator::of(this).translateWith("conversation.openGapsCount",
                                                               {{"count", QString::number(count)}});
    setText(QStringLiteral("<span style=\"color:#FFA000\">\u25CF</span> ") + text.toHtmlEscaped());
    setVisible(count > 0);
}

VoiceModeHintLine::VoiceModeHintLine(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("voiceModeHint"));
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    hide();
}

// Sets only the text; showing the line is left to the caller. Both values go into one arg() call,
// so a "%1" inside the label is not replaced.
void VoiceModeHintLine::setHint(const QString& hint, const QColor& accent, const std::optional<QString>& label)
{
    const QString prefix = label ? QStringLiteral("<span style=\"color:%1; font-weight:600\">%2</span> - ")
                                       .arg(accent.name(), label->toHtmlEscaped())
                                 : QStringLiteral("- ");
    setText(prefix + QStringLiteral("<i>%1</i>").arg(hint.toHtmlEscaped()));
}

EmptyRecordingPlaceholder::EmptyRecordingPlaceholder(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyRecordingPlaceholder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 32, 24, 32);
    column->setSpacing(0);
    // Room for the glow (110) and the bars (36), with 28 between and after.
    column->addSpacing(110 + 28 + 36 + 28);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(theme::font(15, QFont::DemiBold));
    subtitle_ = new QLabel(this);
    subtitle_->setAlignment(Qt::AlignCenter);
    subtitle_->setWordWrap(true);
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    column->addWidget(title_);
    column->addSpacing(8);
    column->addWidget(subtitle_);
    retranslate();
}

// Runs between 0.7 * 0.18 = 0.126 and 0.18.
double EmptyRecordingPlaceholder::glowOpacity(double t)
{
    return (wave(t) * 0.3 + 0.7) * 0.18;
}

double EmptyRecordingPlaceholder::glowScale(double t)
{
    return 1 + wave(t) * 0.18;
}

// Each bar is a twentieth of a cycle ahead of the one before, so the crest travels along the row.
// Heights run from 6 to 32: bar 10 at u = 0.75 has phase 1.25, wrapped to 0.25, and is 0.5 * 26 +
// 6 = 19 high.
double EmptyRecordingPlaceholder::barHeight(int i, double u)
{
    double phase = u + 0.05 * i;
    phase -= std::floor(phase);
    return wave(phase) * 26 + 6;
}

QString EmptyRecordingPlaceholder::titleText() const
{
    return title_->text();
}

void EmptyRecordingPlaceholder::retranslate()
{
    const AppTranslator tr = AppTranslator::of(this);
    title_->setText(tr.translate("conversation.recordingEmptyTitle"));
    subtitle_->setText(tr.translate("conversation.recordingEmptySubtitle"));
}

void EmptyRecordingPlaceholder::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void EmptyRecordingPlaceholder::showEvent(QShowEvent* event)
{
    // The drivers exist from the first showing on and run only while shown.
    if (!ticker_) {
        ticker_ = new QTimer(this);
        ticker_->setInterval(33);
        connect(ticker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        // Set once, so after hiding and showing again the animation is where the clock puts it and
        // does not start over.
        startedMs_ = QDateTime::currentMSecsSinceEpoch();
    }
    // With animations switched off the timer stays idle, and the picture changes only when
    // something else causes a repaint.
    if (theme::animationsEnabled())
        ticker_->start();
    QWidget::showEvent(event);
}

void EmptyRecordingPlaceholder::hideEvent(QHideEvent* event)
{
    if (ticker_)
        ticker_->stop();
    QWidget::hideEvent(event);
}

void EmptyRecordingPlaceholder::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double ms = double(QDateTime::currentMSecsSinceEpoch() - startedMs_);
    // The glow takes 3.6 seconds for a cycle and the bars 1.6. At 5400 ms, t is 0.5, the widest
    // glow, and u is 0.375.
    const double t = std::fmod(ms / 3600.0, 1.0);
    const double u = std::fmod(ms / 1600.0, 1.0);
    // 32 is the top margin of the layout and 55 half the glow's room of 110. The bars' middle
    // below adds up the same numbers: 32 + 110 + 28 + 18 = 188.
    const QPointF centre(width() / 2.0, 32 + 55);
    QColor glow = kBlue;
    glow.setAlphaF(glowOpacity(t));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    const double radius = 55 * glowScale(t) * 0.9;
    painter.drawEllipse(centre, radius, radius);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 33, 33);
    drawMicrophoneOutline(painter, QRectF(centre.x() - 16, centre.y() - 16, 32, 32), kBlue);
    // 32 bars and 31 gaps of 3 each make 96 + 93 = 189, centred in the width.
    const int rowWidth = kBars * kBarWidth + (kBars - 1) * kBarGap;
    const double left = width() / 2.0 - rowWidth / 2.0;
    const double middle = 32 + 110 + 28 + 18;
    painter.setBrush(kLightBlue);
    for (int i = 0; i < kBars; ++i) {
        const double h = barHeight(i, u);
        painter.drawRoundedRect(QRectF(left + i * (kBarWidth + kBarGap), middle - h / 2, kBarWidth, h), 1.5, 1.5);
    }
}

}  // namespace nuvra

#include <QLineEdit>

namespace nuvra {

// A filled gap opens with its present value and without the label; an open gap starts empty, even
// if a value is passed, and shows the label unless that is empty.
TemplateGapDialog::TemplateGapDialog(const QString& label, const std::optional<QString>& value, bool filled,
                                     QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("templateGapDialog"));
    setMaximumWidth(360);
    auto* column = new QVBoxLayout(this);
    label_ = new QLabel(label, this);
    label_->setStyleSheet(QStringLiteral("color: %1; font-size: 12.5pt;").arg(theme::kSecondaryText.name()));
    label_->setVisible(!filled && !label.isEmpty());
    column->addWidget(label_);
    field_ = new QLineEdit(filled ? value.value_or(QString()) : QString(), this);
    field_->setStyleSheet(theme::inputStyle());
    column->addWidget(field_);
    column->addSpacing(6);
    auto* help = new QLabel(AppTranslator::of(this).translate("templateGap.inputHelp"), this);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("font-size: 11pt; color: rgba(44,46,51,80%);"));
    column->addWidget(help);
    connect(field_, &QLineEdit::returnPressed, this, &QDialog::accept);
    field_->setFocus();
}

// Gives a text only after the dialog was accepted. Confirming a blank field also gives none, so
// the caller cannot tell it from cancelling.
std::optional<QString> TemplateGapDialog::value() const
{
    const QString text = field_->text().trimmed();
    if (result() != QDialog::Accepted || text.isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace nuvra
