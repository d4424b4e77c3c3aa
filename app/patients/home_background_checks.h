#pragma once

#include "accounts/legal_service.h"
#include "settings/update_prompt_dialog.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace nuvra {

class SupabaseClient;

// What the home page's profile read gave, as the checks need it.
struct HomeProfile {
    std::optional<QString> displayName;
    std::optional<QString> specialty;
    std::optional<int> createdPatients;
    bool studienzentrum = false;
};

struct HomeCheckOptions {
    std::chrono::milliseconds updateDelay{2000};
    std::chrono::milliseconds announcementDelay{3000};
    std::chrono::milliseconds referralDelay{4000};
    std::chrono::milliseconds legalDelay{6000};
    // Empty: the update service.
    std::function<QCoro::Task<std::optional<UpdateInfo>>()> updateCheck;
    // Null: the process-wide clients.
    HttpClient* http = nullptr;
    SupabaseClient* client = nullptr;
};

// The delayed checks of one home page: the update offer, the news item, the referral milestone and
// the pending contract, one second apart. They run once per home page, which lives on beneath the
// patient pages opened from it. Each dialog opens only while the home page is in front and none of
// our dialogs is open, and never under a click that is under way; a check that finds the page
// covered is skipped for this page.
class HomeBackgroundChecks : public QObject {
    Q_OBJECT
public:
    HomeBackgroundChecks(QWidget* home, HomeCheckOptions options);

    // The options every new home page starts its checks with; none (no checks) until the app sets
    // them, so that a page built in a test stays quiet.
    static void setAppOptions(std::optional<HomeCheckOptions> options);
    static const std::optional<HomeCheckOptions>& appOptions();

    // Starts every check without waiting for any.
    void startBackgroundChecks();
    // The home page's profile read has ended (successfully or not).
    void setProfile(HomeProfile profile);
    bool isProfileLoaded() const { return profileLoaded_; }

    // The home page is shown, is the navigator's topmost page, and no dialog lies above it.
    bool frontPageGuard() const;

    // How many of the news, milestone and contract checks have decided (shown or skipped).
    int decidedCount() const { return decided_; }

signals:
    void profileFinished();

private:
    QCoro::Task<void> showAnnouncementIfAny();
    QCoro::Task<void> showReferralMilestoneIfAny();
    QCoro::Task<void> checkPendingLegalDocument();

    QPointer<QWidget> home_;
    HomeCheckOptions options_;
    HomeProfile profile_;
    bool profileLoaded_ = false;
    int decided_ = 0;

    friend class DecisionMark;
};

}  // namespace nuvra
