/*
 * Shows a warning above the patient list while the health monitor reports an outage, and hides it
 * otherwise. The banner keeps no health state of its own: each changed signal makes it read the
 * monitor's result again and set its texts and visibility from that. The button only asks for a
 * check, and a different outcome comes back through the same signal.
 */
#include "pvs_api/duria_health_banner.h"

#include "ui/app_translator.h"
#include "ui/patient_list_banner_factory.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// Runs during static initialisation, so the list gets this banner without naming its class. The
// nullptr selects the shared monitor.
const bool registered = [] {
    addPatientListBannerFactory([](QWidget* parent) -> QWidget* { return new DuriaHealthBanner(nullptr, parent); });
    return true;
}();

}  // namespace

DuriaHealthBanner::DuriaHealthBanner(DuriaHealthMonitor* monitor, QWidget* parent)
    : QFrame(parent), monitor_(monitor ? monitor : &DuriaHealthMonitor::instance())
{
    setObjectName(QStringLiteral("duria-health-banner"));
    // The object name limits the rule to this frame; QLabel derives from QFrame, so a bare QFrame
    // rule would draw the border around the labels too.
    setStyleSheet(QStringLiteral("QFrame#duria-health-banner { background: %1; border: 1px solid %2; border-radius: 8px; }")
                      .arg(QColor(0xFF, 0xEB, 0xEE).name(), theme::kError.name()));
    auto* layout = new QHBoxLayout(this);
    icon_ = new QLabel(this);
    icon_->setPixmap(theme::icon(QStringLiteral("error")).pixmap(24, 24));
    layout->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    title_ = new QLabel(this);
    title_->setFont(theme::font(11, QFont::DemiBold));
    detail_ = new QLabel(this);
    detail_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    layout->addLayout(texts, 1);
    recheck_ = new QPushButton(this);
    recheck_->setStyleSheet(theme::textButtonStyle());
    layout->addWidget(recheck_, 0, Qt::AlignVCenter);
    connect(recheck_, &QPushButton::clicked, this, [this] {
        if (monitor_)
            monitor_->initialCheck();  // joins a running check
    });
    if (monitor_)
        connect(monitor_, &DuriaHealthMonitor::changed, this, &DuriaHealthBanner::rebuild);
    // The signal reports only changes, so an outage that began before this banner existed must be
    // picked up here.
    rebuild();
}

// Hiding does not clear the labels, so this still returns the last outage's title afterwards.
QString DuriaHealthBanner::titleText() const
{
    return title_->text();
}

QString DuriaHealthBanner::detailText() const
{
    return detail_->text();
}

void DuriaHealthBanner::rebuild()
{
    const DuriaHealthResult result = monitor_ ? monitor_->result() : DuriaHealthResult{};
    if (result.state != DuriaHealthState::unavailable && result.state != DuriaHealthState::unreachable) {
        hide();
        return;
    }
    const AppTranslator tr = AppTranslator::of(this);
    // The start is shown in local time: 07:05 UTC reads 09:05 at UTC+2.
    if (result.since)
        title_->setText(tr.translateWith("duria.health.downTitleSince",
                                         {{"time", result.since->toLocalTime().toString(QStringLiteral("HH:mm"))}}));
    else
        title_->setText(tr.translate("duria.health.downTitle"));
    if (result.state == DuriaHealthState::unavailable)
        detail_->setText(tr.translateWith("duria.health.unavailable", {{"code", QString::number(result.status.value_or(0))}}));
    else
        detail_->setText(tr.translate("duria.health.unreachable"));
    recheck_->setText(tr.translate("duria.health.recheck"));
    show();
}

}  // namespace nuvra
