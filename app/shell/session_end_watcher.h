#pragma once

#include "platform/supabase/supabase_types.h"
#include "shell/route_tracker.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

namespace nuvra {

class Navigator;
class SupabaseAuth;

// Notices a session that ended outside the app (revoked, expired elsewhere): lets a running
// recording finish, clears the local data and brings the user back to sign-in with a notice.
// On sign-in and set-up pages nothing is shown, but the local data is still cleared.
class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    using NavigatorLookup = std::function<Navigator*()>;
    using IdleWaiter = std::function<QCoro::Task<void>()>;

    // Follows the process-wide client's events; the root navigator when no lookup is given.
    explicit SessionEndWatcher(SupabaseAuth* auth = nullptr, NavigatorLookup navigator = {},
                               QObject* parent = nullptr);
    ~SessionEndWatcher() override;

    RouteTracker& routeTracker() { return tracker_; }
    bool isHandling() const { return handling_; }
    bool sessionSeen() const { return sessionSeen_; }
    void dispose();

    // Waits until the recording controller of the container is idle (at once without a container or
    // a controller); a test may put its own wait in place.
    static void setIdleRecordingWaiter(IdleWaiter waiter);
    static QCoro::Task<void> waitForIdleRecording();

signals:
    // After a flow has ended (for tests and diagnostics): whether it showed the notice.
    void flowFinished(bool noticeShown);

private:
    void onAuthEvent(const AuthStateEvent& event);
    QCoro::Task<void> runFlow();
    QCoro::Task<bool> handleExternalSignOut();
    QCoro::Task<void> clearQuietly();

    NavigatorLookup navigator_;
    RouteTracker tracker_;
    QMetaObject::Connection subscription_;
    bool sessionSeen_ = false;
    bool handling_ = false;
};

}  // namespace nuvra
