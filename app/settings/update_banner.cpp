/*
 * Builds the update banner and the application logo from plain Qt widgets. The banner starts
 * hidden, and setUpdate only fills its labels, so showing and hiding the banner itself is up to
 * its owner. Clicks on its two buttons leave as signals, and the owner reports a running download
 * back through setDownloading.
 */
#include "settings/update_banner.h"

#include "ui/form_fields.h"
#include "ui/theme.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

// Drawn when the build carries no logo image.
class DrawnLogo : public QWidget {
public:
    DrawnLogo()
    {
        // Same size and object name as the picture label in buildAppLogo, so layouts and lookups
        // by name work with either.
        setFixedSize(80, 80);
        setObjectName(QStringLiteral("AppLogo"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, theme::kPrimary);
        gradient.setColorAt(1, theme::kSecondary);
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(rect(), 20, 20);
        painter.setPen(Qt::white);
        painter.setFont(theme::font(36, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("N"));
    }
};

}  // namespace

// The widget comes back without a parent; the caller has to place it in a layout or delete it.
QWidget* buildAppLogo()
{
    const QString path = QStringLiteral(":/assets/images/nuvraai_logo.png");
    if (QFile::exists(path)) {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("AppLogo"));
        // The proportions are kept, so a 160 by 80 picture becomes 80 by 40 within the square
        // label.
        label->setPixmap(QPixmap(path).scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        label->setFixedSize(80, 80);
        return label;
    }
    return new DrawnLogo;
}

// The child widgets are created without a parent and become the banner's own when its layout takes
// them.
UpdateBanner::UpdateBanner(QWidget* parent)
    : QWidget(parent), headline_(new QLabel), notes_(new QLabel), download_(new BusyButton(QStringLiteral("Download"))),
      close_(new QToolButton)
{
    setObjectName(QStringLiteral("UpdateBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel;
    icon->setPixmap(theme::icon(QStringLiteral("update")).pixmap(24, 24));
    auto* texts = new QVBoxLayout;
    headline_->setObjectName(QStringLiteral("UpdateHeadline"));
    headline_->setFont(theme::font(14, QFont::Bold));
    headline_->setWordWrap(true);
    // The manifest's texts are shown as they stand, never as rich text.
    headline_->setTextFormat(Qt::PlainText);
    notes_->setTextFormat(Qt::PlainText);
    notes_->setObjectName(QStringLiteral("UpdateNotes"));
    notes_->setFont(theme::font(11));
    notes_->setWordWrap(true);
    texts->addWidget(headline_);
    texts->addWidget(notes_);
    close_->setObjectName(QStringLiteral("UpdateClose"));
    close_->setAutoRaise(true);
    close_->setIcon(theme::icon(QStringLiteral("close")));
    row->addWidget(icon);
    row->addLayout(texts, 1);
    row->addWidget(download_);
    row->addWidget(close_);
    connect(download_, &BusyButton::clicked, this, &UpdateBanner::downloadRequested);
    connect(close_, &QToolButton::clicked, this, &UpdateBanner::dismissed);
    // An explicit hide also keeps the banner from appearing along with its parent when that is
    // shown.
    hide();
}

// An empty update leaves the earlier texts standing.
void UpdateBanner::setUpdate(const std::optional<UpdateInfo>& update)
{
    update_ = update;
    if (update_) {
        headline_->setText(QStringLiteral("Update available (v") + update_->versionName.value_or(update_->downloadUrl)
                           + QLatin1Char(')'));
        notes_->setText(update_->releaseNotes.value_or(QString()));
        // Missing notes hide the label, so that it takes no room in the layout.
        notes_->setVisible(update_->releaseNotes.has_value());
    }
}

void UpdateBanner::setDownloading(bool downloading)
{
    download_->setBusy(downloading);
}

void UpdateBanner::retranslate() {}

QString UpdateBanner::headline() const
{
    return headline_->text();
}

QString UpdateBanner::notes() const
{
    return notes_->text();
}

void UpdateBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = theme::kPrimary;
    // The tint is a copy, so the theme's colour keeps its own alpha.
    tint.setAlphaF(0.1f);
    painter.setBrush(tint);
    QColor border = theme::kPrimary;
    border.setAlphaF(0.4f);
    painter.setPen(border);
    // The half-pixel inset centres the thin border on whole pixels and keeps it inside the widget:
    // at a width of 200 it runs from 0.5 to 199.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace nuvra
