#pragma once

#include "dictation/linux_clipboard_backend.h"
#include "dictation/portal_connection.h"
#include "platform/app_version.h"
#include "platform/pending_work.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

class Preferences;
class SecureStore;
class SpeechToCursorService;

struct LinuxDictationState {
    QString sessionType;
    QString desktop;
    std::optional<quint32> globalShortcutsVersion;
    std::optional<quint32> remoteDesktopVersion;
    bool shortcutBound = false;
    std::optional<QString> trigger;
    bool pasteReady = false;
    LinuxClipboardBackend clipboard = LinuxClipboardBackend::unknown;
    std::optional<QString> lastError;
    bool operator==(const LinuxDictationState&) const = default;
};

// The key label in the portal's shortcut notation: Ctrl+Alt+D gives CTRL+ALT+d; glyphs pass.
QString parsePortalTrigger(const QString& label);
// (listed, trigger) of the "dictation" entry of a BindShortcuts or ShortcutsChanged list.
std::pair<bool, std::optional<QString>> parseBoundShortcuts(const QVariant& shortcuts);

struct LinuxDictationOptions {
    // The session bus when empty.
    QString busAddress;
    // Area "LinuxDictation": event and detail.
    std::function<void(const QString&, const QString&)> breadcrumb{};
    // Environment lookups; the process's own when empty.
    std::function<QString(const char*)> environment{};
    // Whether a program is on PATH ("which" with a 2-second limit when empty).
    std::function<QCoro::Task<bool>(QString)> isCommandAvailable{};
    QString appId = QString::fromLatin1(kDesktopAppId);
    // Where the single-use restore token of the keystroke permission lives; the process's when null.
    SecureStore* secureStore = nullptr;
    // Where an older version kept that token in the clear; the process's when null.
    Preferences* preferences = nullptr;
};

// Dictation on portal desktops: the desktop binds the shortcut (GlobalShortcuts), whose press and
// release run the dictation's key handlers.
class LinuxDictationService : public QObject {
    Q_OBJECT
public:
    explicit LinuxDictationService(LinuxDictationOptions options = {}, QObject* parent = nullptr);
    ~LinuxDictationService() override;

    static LinuxDictationService& instance();
    // The desktop's single-use permission to type, kept in the secure key store.
    static constexpr const char* kRestoreTokenKey = "linux_stc_rd_restore_token";

    const LinuxDictationState& state() const { return state_; }
    QCoro::Task<LinuxDictationState> probe(bool force = false);
    QCoro::Task<bool> bindShortcut(std::function<void()> onActivated, std::function<void()> onDeactivated,
                                   QString preferredTrigger);
    QCoro::Task<void> unbindShortcut();
    QCoro::Task<LinuxClipboardBackend> detectClipboardBackend();
    static QString summary(const LinuxDictationState& state);
    QString sessionPath() const { return shortcutSession_; }

    // The keystroke permission (RemoteDesktop with the keyboard): true when a session is open after
    // the call. Concurrent callers share one start, so the desktop shows one dialog.
    QCoro::Task<bool> ensurePasteSession();
    // Control+V through the open session; the releases always go out. False without a session.
    QCoro::Task<bool> sendPasteKeys();
    // Whether a paste may go through the desktop without a dialog: a session is open or a token kept.
    QCoro::Task<bool> hasPastePermission();
    QString pasteSessionPath() const { return pasteSession_; }

signals:
    void stateChanged(const LinuxDictationState& state);

private slots:
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);
    void onPasteSessionClosed(const QDBusMessage& message);

private:
    QCoro::Task<PortalConnection*> connectPortal();
    QCoro::Task<void> closeShortcutSession();
    QCoro::Task<bool> startPasteSession();
    QCoro::Task<std::optional<QString>> readRestoreToken();
    SecureStore* secureStore() const;
    void publish(LinuxDictationState next);
    void breadcrumb(const QString& event, const QString& detail = {});
    QString env(const char* name) const;

    LinuxDictationOptions options_;
    LinuxDictationState state_;
    std::unique_ptr<PortalConnection> connection_;
    bool probed_ = false;
    QString shortcutSession_;
    std::function<void()> onActivated_;
    std::function<void()> onDeactivated_;
    QString pasteSession_;
    bool pasteStartInFlight_ = false;
    Wakeup pasteStarted_;
};

// The dictation hotkey's label as the preferred trigger; the desktop's press and release run the
// dictation's key-down and key-up.
QCoro::Task<bool> bindLinuxShortcut(SpeechToCursorService& service, LinuxDictationService& portal);

}  // namespace nuvra
