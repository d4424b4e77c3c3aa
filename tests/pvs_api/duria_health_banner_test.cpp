/*
 * Steps a health monitor through its states by hand and checks that the banner follows: hidden
 * while unknown or ok, shown with start time and cause during an outage.
 */
#include "pvs_api/duria_health_banner.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvra;

namespace {

TEST(DuriaHealthBannerUiTest, ShowsOnlyDuringAnOutage)
{
    DuriaHealthMonitorOptions options;
    // Built in local time and handed over as UTC, so the title reads 08:05 in whatever time zone
    // the test runs.
    const QDateTime since = QDateTime(QDate(2026, 1, 7), QTime(8, 5));
    options.clock = [since] { return since.toUTC(); };
    options.clientFactory = [] { return std::optional<DuriaClient>(); };
    DuriaHealthMonitor monitor(options);
    QWidget page;
    // The page owns the banner. The monitor is declared before the page and so outlives it.
    auto* banner = new DuriaHealthBanner(&monitor, &page);
    page.resize(600, 120);
    page.show();
    EXPECT_TRUE(banner->isHidden());

    monitor.setState(DuriaHealthState::ok, std::nullopt);
    EXPECT_TRUE(banner->isHidden());

    monitor.setState(DuriaHealthState::unavailable, 503);
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(banner->objectName(), QStringLiteral("duria-health-banner"));
    EXPECT_EQ(banner->titleText(), QStringLiteral("Duria ist seit 08:05 Uhr nicht erreichbar"));
    EXPECT_TRUE(banner->detailText().contains(QStringLiteral("Status 503")));
    EXPECT_FALSE(banner->grab().isNull());

    monitor.setState(DuriaHealthState::unreachable, std::nullopt);
    EXPECT_EQ(banner->detailText(), QStringLiteral("Keine Verbindung zum Duria-Server. Bitte prüfen Sie Netzwerk und Server."));
    EXPECT_EQ(banner->titleText(), QStringLiteral("Duria ist seit 08:05 Uhr nicht erreichbar"));  // the outage's start

    const int before = monitor.checksStarted();
    QTest::mouseClick(banner->recheckButton(), Qt::LeftButton);
    // The count and the hidden banner can be checked at once because, without a client, no network
    // reply is awaited.
    EXPECT_EQ(monitor.checksStarted(), before + 1);
    // No client configured: the check makes the state unknown and the banner goes.
    EXPECT_TRUE(banner->isHidden());
}

}  // namespace
