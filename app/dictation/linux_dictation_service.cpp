/*
 * Connects dictation to the desktop through the XDG portals on D-Bus: GlobalShortcuts reports the
 * key going down and up, and RemoteDesktop sends the paste keystrokes. probe() finds out which
 * portals and clipboard tools exist, and both binding and paste start run it first. Each portal
 * feature has a session path that is empty while no session is held; signal slots and later calls
 * go by that path. Methods change a copy of the state and hand it to publish(), which is what
 * listeners see. Coroutines here can outlive the service, so they hold a QPointer to it and check
 * it after waiting.
 */
#include "dictation/linux_dictation_service.h"

#include "dictation/hotkey_preferences.h"
#include "dictation/speech_to_cursor_service.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/system_command.h"

#include <QDBusObjectPath>

namespace nuvra {

namespace {

const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
// Our own name for the shortcut. It is sent when binding, and signals and shortcut lists are
// matched against it, so both sides must use this constant.
const QString kShortcutId = QStringLiteral("dictation");

// Rethrows the stored exception to find its type, which lets callers use a single catch (...) and
// still get a readable text.
QString errorOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PortalException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Goes by the exit status of "which", with a limit of two seconds. The name is taken by value so
// that it lives in the coroutine frame during the wait.
QCoro::Task<bool> whichFinds(QString program)
{
    QStringList arguments;
    arguments << program;
    const SystemCommandResult result =
        co_await SystemCommand::run(QStringLiteral("which"), arguments, std::chrono::seconds(2));
    co_return result.succeeded();
}

}  // namespace

// Turns a displayed hotkey label into the portal's trigger notation. Modifier names, English or
// German, become fixed upper-case words, single characters become lower case and longer key names
// stay as they are: "Strg + Umschalt + D" gives "CTRL+SHIFT+d", and "Alt+F9" gives "ALT+F9". Empty
// parts are dropped.
QString parsePortalTrigger(const QString& label)
{
    QStringList parts;
    for (const QString& raw : label.split(u'+')) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        const QString lower = part.toLower();
        if (lower == u"ctrl" || lower == u"control" || lower == u"strg")
            parts << QStringLiteral("CTRL");
        else if (lower == u"alt")
            parts << QStringLiteral("ALT");
        else if (lower == u"shift" || lower == u"umschalt")
            parts << QStringLiteral("SHIFT");
        else if (lower == u"win" || lower == u"meta" || lower == u"super" || lower == u"cmd")
            parts << QStringLiteral("LOGO");
        else
            parts << (part.size() == 1 ? lower : part);
    }
    return parts.join(u'+');
}

// The first value says whether our shortcut is in the list, the second is its key as the desktop
// describes it. A shortcut can be listed without a usable description, which gives {true,
// nullopt}. A missing or unreadable list counts as not listed.
std::pair<bool, std::optional<QString>> parseBoundShortcuts(const QVariant& shortcuts)
{
    if (!shortcuts.isValid())
        return {false, std::nullopt};
    const std::optional<QList<PortalShortcut>> list = unwrapShortcuts(shortcuts);
    if (!list)
        return {false, std::nullopt};
    for (const PortalShortcut& shortcut : *list) {
        if (shortcut.id != kShortcutId)
            continue;
        const QVariant trigger = shortcut.properties.value(QStringLiteral("trigger_description"));
        // The type is compared exactly, so a value that merely converts to a string is not shown
        // as a key.
        if (trigger.metaType() != QMetaType::fromType<QString>() || trigger.toString().isEmpty())
            return {true, std::nullopt};
        return {true, trigger.toString()};
    }
    return {false, std::nullopt};
}

LinuxDictationService::LinuxDictationService(LinuxDictationOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
}

LinuxDictationService::~LinuxDictationService() = default;

LinuxDictationService& LinuxDictationService::instance()
{
    // Created on first use and not deleted, so its destructor does not run among the static ones
    // at exit.
    static LinuxDictationService* service = new LinuxDictationService();
    return *service;
}

// Environment reads go through here so that the options can supply their own values in place of
// the process environment.
QString LinuxDictationService::env(const char* name) const
{
    return options_.environment ? options_.environment(name) : qEnvironmentVariable(name);
}

void LinuxDictationService::breadcrumb(const QString& event, const QString& detail)
{
    if (options_.breadcrumb)
        options_.breadcrumb(event, detail);
}

// The one place that replaces state_. An equal state emits nothing, so callers may publish without
// comparing first. The new state is in place before the signal, so a slot that calls state() reads
// the same values it was sent.
void LinuxDictationService::publish(LinuxDictationState next)
{
    if (next == state_)
        return;
    state_ = std::move(next);
    emit stateChanged(state_);
}

// Six lines of fixed, untranslated key=value text, used both for the diagnosis the user copies and
// for the probe breadcrumb. Absent portals read "missing"; an absent trigger or error reads "-".
QString LinuxDictationService::summary(const LinuxDictationState& state)
{
    auto version = [](const std::optional<quint32>& v) { return v ? QString::number(*v) : QStringLiteral("missing"); };
    return QStringList{
        QStringLiteral("session=") + state.sessionType + QStringLiteral(" desktop=") + state.desktop,
        QStringLiteral("GlobalShortcuts portal=") + version(state.globalShortcutsVersion),
        QStringLiteral("RemoteDesktop portal=") + version(state.remoteDesktopVersion),
        QStringLiteral("shortcutBound=") + flagText(state.shortcutBound) + QStringLiteral(" trigger=") +
            state.trigger.value_or(QStringLiteral("-")),
        QStringLiteral("pasteReady=") + flagText(state.pasteReady) + QStringLiteral(" clipboard=") +
            enumName(state.clipboard),
        QStringLiteral("lastError=") + state.lastError.value_or(QStringLiteral("-")),
    }.join(u'\n');
}

// Returns the one kept connection, making it on the first call. The pointer stays owned by
// connection_, so callers must not delete it.
QCoro::Task<PortalConnection*> LinuxDictationService::connectPortal()
{
    if (connection_)
        co_return connection_.get();
    // A throw-away connection first: registering must come before any portal call on the kept one.
    auto first = std::make_unique<PortalConnection>(options_.busAddress);
    // This answer also decides whether to register at all: without the GlobalShortcuts portal the
    // kept connection is made but not registered.
    const std::optional<quint32> version = co_await first->portalVersion(kGlobalShortcuts);
    first.reset();
    connection_ = std::make_unique<PortalConnection>(options_.busAddress);
    if (version) {
        co_await connection_->ensureConnected();
        // A refused registration is only noted in the breadcrumb; the connection is used either
        // way.
        const bool registered = co_await connection_->registerApplication(options_.appId);
        breadcrumb(QStringLiteral("connect"), QStringLiteral("desktopEntry=false hostRegistry=") +
                                                  flagText(registered) + u' ' +
                                                  connection_->lastRegistryError());
    } else {
        breadcrumb(QStringLiteral("connect"), QStringLiteral("no GlobalShortcuts portal - not registering"));
    }
    co_return connection_.get();
}

// Picks the first facility that fits: the toolkit outside Wayland, then Klipper, then
// wl-clipboard, and the unverified toolkit as the last resort. Either environment variable is
// enough to count as Wayland, so an empty XDG_SESSION_TYPE with WAYLAND_DISPLAY set to "wayland-0"
// still does.
QCoro::Task<LinuxClipboardBackend> LinuxDictationService::detectClipboardBackend()
{
    const bool wayland = env("XDG_SESSION_TYPE") == u"wayland" || !env("WAYLAND_DISPLAY").isEmpty();
    if (!wayland)
        co_return LinuxClipboardBackend::x11Toolkit;
    bool klipper = false;
    // There may be no connection when the portal step of the probe failed; Klipper then counts as
    // absent.
    if (connection_)
        klipper = co_await connection_->nameHasOwner(QStringLiteral("org.kde.klipper"), std::chrono::seconds(2));
    if (klipper)
        co_return LinuxClipboardBackend::klipper;
    auto available = options_.isCommandAvailable ? options_.isCommandAvailable
                                               : std::function<QCoro::Task<bool>(QString)>(whichFinds);
    const bool copy = co_await available(QStringLiteral("wl-copy"));
    bool paste = false;
    // Both tools are required, so the second lookup is skipped when the first has already failed.
    if (copy)
        paste = co_await available(QStringLiteral("wl-paste"));
    co_return copy && paste ? LinuxClipboardBackend::wlClipboard : LinuxClipboardBackend::waylandToolkitUnverified;
}

// Collects portal versions, clipboard backend and session details into the state. Without force, a
// finished probe is answered from memory; bindShortcut() and startPasteSession() rely on that to
// avoid asking the bus again.
QCoro::Task<LinuxDictationState> LinuxDictationService::probe(bool force)
{
    QPointer<LinuxDictationService> self(this);
    // A copy: GCC 12 moves from a member named in co_return.
    if (probed_ && !force) {
        LinuxDictationState current = state_;
        co_return current;
    }
    std::optional<quint32> shortcuts;
    std::optional<quint32> remote;
    // A portal failure does not end the probe. The versions not yet read stay empty, which the
    // rest of the code treats as a missing portal, and the clipboard is still examined.
    try {
        PortalConnection* connection = co_await connectPortal();
        if (!self)
            co_return LinuxDictationState{};
        shortcuts = co_await connection->portalVersion(kGlobalShortcuts);
        remote = co_await connection->portalVersion(kRemoteDesktop);
    } catch (...) {
        breadcrumb(QStringLiteral("probe_failed"), errorOf(std::current_exception()));
    }
    if (!self)
        co_return LinuxDictationState{};
    const LinuxClipboardBackend clipboard = co_await detectClipboardBackend();
    if (!self)
        co_return LinuxDictationState{};
    // Also reached after a portal failure, so unforced calls then keep that result until someone
    // probes with force.
    probed_ = true;
    // Copied only now, after the last wait. A copy taken at the start would undo changes that
    // signals made to shortcutBound or pasteReady in the meantime.
    LinuxDictationState next = state_;
    next.sessionType = env("XDG_SESSION_TYPE");
    next.desktop = env("XDG_CURRENT_DESKTOP");
    next.globalShortcutsVersion = shortcuts;
    next.remoteDesktopVersion = remote;
    next.clipboard = clipboard;
    publish(next);
    breadcrumb(QStringLiteral("probe"), summary(state_).replace(u'\n', QStringLiteral(" | ")));
    LinuxDictationState probedState = state_;
    co_return probedState;
}

// Unsubscribes, forgets the session and then asks the portal to close it. In that order our own
// closing does not come back as a Closed signal that would be taken for the desktop ending the
// session. Does nothing when no session is held.
QCoro::Task<void> LinuxDictationService::closeShortcutSession()
{
    if (!connection_ || shortcutSession_.isEmpty())
        co_return;
    // Each disconnect has to repeat the arguments of its connect in bindShortcut(), or Qt finds no
    // match and the slot stays attached.
    QDBusConnection bus = connection_->bus();
    bus.disconnect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Activated"), this,
                   SLOT(onActivated(QDBusMessage)));
    bus.disconnect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Deactivated"), this,
                   SLOT(onDeactivated(QDBusMessage)));
    bus.disconnect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("ShortcutsChanged"), this,
                   SLOT(onShortcutsChanged(QDBusMessage)));
    // This subscription is tied to the session's own path, so it has to go before the path is
    // cleared.
    bus.disconnect(kPortalService, shortcutSession_, kSession, QStringLiteral("Closed"), this,
                   SLOT(onSessionClosed(QDBusMessage)));
    // The member is emptied before the wait, so a second call in the meantime finds nothing to
    // close.
    const QString path = shortcutSession_;
    shortcutSession_.clear();
    co_await connection_->closeSession(path);
}

// Replaces any earlier shortcut session with a new one: create the session, subscribe to its
// signals, then ask the desktop to bind. The result is true when the portal accepted, and the
// outcome is also published. The callbacks are replaced right at the start, so they change even
// when the binding fails.
QCoro::Task<bool> LinuxDictationService::bindShortcut(std::function<void()> onActivated,
                                                      std::function<void()> onDeactivated, QString preferredTrigger)
{
    QPointer<LinuxDictationService> self(this);
    onActivated_ = std::move(onActivated);
    onDeactivated_ = std::move(onDeactivated);
    co_await probe(false);
    if (!self)
        co_return false;
    if (!state_.globalShortcutsVersion) {
        LinuxDictationState next = state_;
        next.shortcutBound = false;
        next.lastError = QStringLiteral("no_global_shortcuts_portal");
        publish(next);
        breadcrumb(QStringLiteral("bind_unavailable"));
        co_return false;
    }
    QString failure;
    try {
        PortalConnection* connection = co_await connectPortal();
        if (!self)
            co_return false;
        // Closing the old session first keeps one shortcut session at a time, so a key press is
        // not reported for two.
        co_await closeShortcutSession();
        if (!self)
            co_return false;
        // Two different tokens are in play: this one names the session, while the one passed to
        // the argument builder names a single request.
        const QString sessionToken = connection->nextPortalHandleToken(QStringLiteral("gs"));
        // Named before the wait: GCC 12 destroys a temporary argument of a co_await too early.
        std::function<QVariantList(const QString&)> createArguments = [sessionToken](const QString& token) {
            return QVariantList{QVariantMap{{QStringLiteral("handle_token"), token},
                                            {QStringLiteral("session_handle_token"), sessionToken}}};
        };
        const QString createMethod = QStringLiteral("CreateSession");
        const PortalResponse created =
            co_await connection->request(kGlobalShortcuts, createMethod, std::move(createArguments));
        if (!self)
            co_return false;
        // A zero code alone is not enough, because everything after this needs the session path.
        // The exception leads to the common failure exit below.
        const QVariant handle = created.results.value(QStringLiteral("session_handle"));
        if (created.code != 0 || handle.metaType() != QMetaType::fromType<QString>())
            throw PortalException(QStringLiteral("CreateSession response %1").arg(created.code));
        // Stored before the subscriptions, as Closed is subscribed on this path and the other
        // slots compare against it. Subscribing before BindShortcuts means changes made while the
        // dialog is open are not missed.
        shortcutSession_ = handle.toString();
        QDBusConnection bus = connection->bus();
        // Only the portal's own signals count: the bus filters on the owner of its name.
        bus.connect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
        bus.connect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("Deactivated"), this,
                    SLOT(onDeactivated(QDBusMessage)));
        bus.connect(kPortalService, kPortalPath, kGlobalShortcuts, QStringLiteral("ShortcutsChanged"), this,
                    SLOT(onShortcutsChanged(QDBusMessage)));
        bus.connect(kPortalService, shortcutSession_, kSession, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QDBusMessage)));
        QVariantMap properties{{QStringLiteral("description"), QStringLiteral("Nuvra: Diktat an Cursor")}};
        // This is a wish only. The key actually assigned is read from the reply and can differ.
        if (!preferredTrigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), preferredTrigger);
        const QList<PortalShortcut> shortcuts{PortalShortcut{kShortcutId, properties}};
        // The builder gets its own copy, since a Closed signal can empty the member at any wait.
        const QString session = shortcutSession_;
        std::function<QVariantList(const QString&)> bindArguments = [session, shortcuts](const QString& token) {
            return QVariantList{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts),
                                QString(), QVariantMap{{QStringLiteral("handle_token"), token}}};
        };
        const QString bindMethod = QStringLiteral("BindShortcuts");
        // The desktop may show a dialog here, so the request gets three minutes for the user to
        // answer.
        const std::chrono::milliseconds dialogWait = std::chrono::seconds(180);
        const PortalResponse bound =
            co_await connection->request(kGlobalShortcuts, bindMethod, std::move(bindArguments), dialogWait);
        if (!self)
            co_return false;
        // A refusal comes as a reply, not as an exception. Code 1 is published as declined and any
        // other non-zero code, such as 2, as a failed bind. The session is closed in both cases,
        // as it has no shortcut to serve.
        if (bound.code != 0) {
            co_await closeShortcutSession();
            if (!self)
                co_return false;
            LinuxDictationState next = state_;
            next.shortcutBound = false;
            next.lastError = bound.code == 1 ? QStringLiteral("shortcut_declined") : QStringLiteral("shortcut_bind_failed");
            publish(next);
            breadcrumb(QStringLiteral("bind_declined"), QStringLiteral("code=%1").arg(bound.code));
            co_return false;
        }
        // No structured binding here: GCC 12 frees its parts twice in a coroutine.
        const std::pair<bool, std::optional<QString>> parsed =
            parseBoundShortcuts(bound.results.value(QStringLiteral("shortcuts")));
        LinuxDictationState next = state_;
        // The reply code decides that the shortcut is bound. Whether the list names it goes only
        // into the breadcrumb, and a missing trigger leaves the shortcut bound without a known
        // key.
        next.shortcutBound = true;
        next.trigger = parsed.second;
        next.lastError.reset();
        publish(next);
        breadcrumb(QStringLiteral("bind_ok"), QStringLiteral("trigger=") + parsed.second.value_or(QString()) +
                                                  QStringLiteral(" listed=") + flagText(parsed.first));
        co_return true;
    } catch (...) {
        failure = errorOf(std::current_exception());
    }
    if (!self)
        co_return false;
    breadcrumb(QStringLiteral("bind_failed"), failure);
    LinuxDictationState next = state_;
    next.shortcutBound = false;
    // The code comes first and the detail after a colon, because errorTextForCode() looks up the
    // part before the first colon.
    next.lastError = QStringLiteral("shortcut_bind_failed: ") + failure;
    publish(next);
    co_return false;
}

// Publishes the shortcut as unbound even when there was no connection or session. The callbacks
// stay stored, but with the session path empty the slots no longer call them.
QCoro::Task<void> LinuxDictationService::unbindShortcut()
{
    QPointer<LinuxDictationService> self(this);
    if (connection_)
        co_await closeShortcutSession();
    if (!self)
        co_return;
    LinuxDictationState next = state_;
    next.shortcutBound = false;
    publish(next);
}

// The portal's signal carries the session path and the shortcut id, and both must be ours.
void LinuxDictationService::onActivated(const QDBusMessage& message)
{
    const QList<QVariant> values = message.arguments();
    // The isEmpty() test matters: an argument that is not an object path reads as an empty path,
    // which would equal shortcutSession_ while no session is held.
    if (values.size() < 2 || values[0].value<QDBusObjectPath>().path() != shortcutSession_ ||
        values[1].toString() != kShortcutId || shortcutSession_.isEmpty())
        return;
    if (onActivated_)
        onActivated_();
}

// The same checks as for the press. Hold-to-talk depends on this signal to learn that the key was
// released.
void LinuxDictationService::onDeactivated(const QDBusMessage& message)
{
    const QList<QVariant> values = message.arguments();
    if (values.size() < 2 || values[0].value<QDBusObjectPath>().path() != shortcutSession_ ||
        values[1].toString() != kShortcutId || shortcutSession_.isEmpty())
        return;
    if (onDeactivated_)
        onDeactivated_();
}

// Follows changes made in the desktop's own settings. If our id is no longer in the list, the
// shortcut becomes unbound and its trigger is cleared; a new key just replaces the trigger text.
void LinuxDictationService::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> values = message.arguments();
    if (values.size() < 2 || values[0].value<QDBusObjectPath>().path() != shortcutSession_ || shortcutSession_.isEmpty())
        return;
    const auto [listed, trigger] = parseBoundShortcuts(values[1]);
    LinuxDictationState next = state_;
    next.shortcutBound = listed;
    next.trigger = trigger;
    publish(next);
    breadcrumb(QStringLiteral("shortcuts_changed"), QStringLiteral("trigger=") + trigger.value_or(QString()));
}

// The portal has already ended the session, so there is nothing to close. Emptying the path makes
// the activation slots ignore late signals.
void LinuxDictationService::onSessionClosed(const QDBusMessage&)
{
    breadcrumb(QStringLiteral("gs_session_closed"));
    shortcutSession_.clear();
    LinuxDictationState next = state_;
    next.shortcutBound = false;
    publish(next);
}

SecureStore* LinuxDictationService::secureStore() const
{
    return options_.secureStore != nullptr ? options_.secureStore : &SecureStore::instance();
}

// Returns the token from the key store, or nothing when it cannot be read. The value kept in the
// preferences is never returned directly, even when moving it failed.
QCoro::Task<std::optional<QString>> LinuxDictationService::readRestoreToken()
{
    const QString key = QString::fromLatin1(kRestoreTokenKey);
    SecureStore* store = secureStore();
    Preferences* preferences = options_.preferences != nullptr ? options_.preferences
                               : Preferences::hasInstance()   ? &Preferences::instance()
                                                              : nullptr;
    // The token lets anything with our id type into every window without asking: it belongs in
    // the key store. One kept in the clear by an older version moves there once.
    if (preferences != nullptr && preferences->contains(key)) {
        const std::optional<QString> clear = preferences->getString(key);
        // An empty entry has nothing worth moving and is simply removed.
        bool moved = !clear || clear->isEmpty();
        if (!moved) {
            const SecureStore::Result written = co_await store->write(key, *clear);
            moved = written.has_value();
        }
        // Removed only once the key store has accepted the token. After a failed write it stays
        // where it was, and the next call tries again.
        if (moved)
            preferences->remove(key);
    }
    const SecureStore::ReadResult stored = co_await store->read(key);
    if (!stored)
        co_return std::nullopt;
    co_return *stored;
}

// Makes sure a paste session exists, asking the user if needed. Callers that arrive during a start
// wait for it, so that two calls do not open two permission dialogs.
QCoro::Task<bool> LinuxDictationService::ensurePasteSession()
{
    if (!pasteSession_.isEmpty())
        co_return true;
    if (pasteStartInFlight_) {
        QPointer<LinuxDictationService> self(this);
        co_await pasteStarted_.next();
        // A waiter judges by the session itself, as the wake-up comes after a failed start too.
        co_return self && !pasteSession_.isEmpty();
    }
    pasteStartInFlight_ = true;
    const bool started = co_await startPasteSession();
    // Cleared before the wake-up, so code resumed by it can begin a new attempt.
    pasteStartInFlight_ = false;
    pasteStarted_.wakeAll();
    co_return started;
}

// Goes through the RemoteDesktop steps in the order the portal requires: CreateSession,
// SelectDevices, Start. pasteSession_ is set only after Start has granted a keyboard, so a
// non-empty path means the session can be used for typing. Until then the path is a local, and the
// refusal branches must close it themselves.
QCoro::Task<bool> LinuxDictationService::startPasteSession()
{
    QPointer<LinuxDictationService> self(this);
    co_await probe(false);
    if (!self)
        co_return false;
    if (!state_.remoteDesktopVersion) {
        LinuxDictationState next = state_;
        next.pasteReady = false;
        next.lastError = QStringLiteral("no_remote_desktop_portal");
        publish(next);
        breadcrumb(QStringLiteral("paste_unavailable"));
        co_return false;
    }
    // Copied, because another probe may change the state during the waits below.
    const quint32 version = *state_.remoteDesktopVersion;
    QString failure;
    QString session;
    try {
        PortalConnection* connection = co_await connectPortal();
        if (!self)
            co_return false;
        const std::optional<QString> restoreToken = co_await readRestoreToken();
        if (!self)
            co_return false;
        const QString sessionToken = connection->nextPortalHandleToken(QStringLiteral("rd"));
        std::function<QVariantList(const QString&)> createArguments = [sessionToken](const QString& token) {
            return QVariantList{QVariantMap{{QStringLiteral("handle_token"), token},
                                            {QStringLiteral("session_handle_token"), sessionToken}}};
        };
        const QString createMethod = QStringLiteral("CreateSession");
        const PortalResponse created = co_await connection->request(kRemoteDesktop, createMethod, std::move(createArguments));
        if (!self)
            co_return false;
        const QVariant handle = created.results.value(QStringLiteral("session_handle"));
        if (created.code != 0 || handle.metaType() != QMetaType::fromType<QString>())
            throw PortalException(QStringLiteral("CreateSession response %1").arg(created.code));
        session = handle.toString();
        std::function<QVariantList(const QString&)> selectArguments = [session, version,
                                                                       restoreToken](const QString& token) {
            QVariantMap options{{QStringLiteral("handle_token"), token},
                                {QStringLiteral("types"), QVariant::fromValue(quint32(1))}};
            // The persistence options are sent only from version 2 on. With version 1 no token is
            // passed, even if one is stored.
            if (version > 1) {
                options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(quint32(2)));
                if (restoreToken && !restoreToken->isEmpty())
                    options.insert(QStringLiteral("restore_token"), *restoreToken);
            }
            return QVariantList{QVariant::fromValue(QDBusObjectPath(session)), options};
        };
        const QString selectMethod = QStringLiteral("SelectDevices");
        const PortalResponse selected = co_await connection->request(kRemoteDesktop, selectMethod, std::move(selectArguments));
        if (!self)
            co_return false;
        if (selected.code != 0) {
            // The session exists by now although the selection failed. No member refers to it, so
            // this is the place to close it.
            co_await connection->closeSession(session);
            throw PortalException(QStringLiteral("SelectDevices response %1").arg(selected.code));
        }
        std::function<QVariantList(const QString&)> startArguments = [session](const QString& token) {
            return QVariantList{QVariant::fromValue(QDBusObjectPath(session)), QString(),
                                QVariantMap{{QStringLiteral("handle_token"), token}}};
        };
        const QString startMethod = QStringLiteral("Start");
        const std::chrono::milliseconds dialogWait = std::chrono::seconds(180);
        const PortalResponse start =
            co_await connection->request(kRemoteDesktop, startMethod, std::move(startArguments), dialogWait);
        if (!self)
            co_return false;
        // As with the shortcut, code 1 is published as declined and other non-zero codes as a
        // failed start.
        if (start.code != 0) {
            co_await connection->closeSession(session);
            if (!self)
                co_return false;
            LinuxDictationState next = state_;
            next.pasteReady = false;
            next.lastError = start.code == 1 ? QStringLiteral("paste_declined") : QStringLiteral("paste_start_failed");
            publish(next);
            breadcrumb(QStringLiteral("paste_declined"), QStringLiteral("code=%1").arg(start.code));
            co_return false;
        }
        // The granted devices come as a bit mask whose lowest bit is the keyboard: 3 & 1 is 1 and
        // goes on, 2 & 1 is 0 and is refused. A missing value reads as 0 and is refused as well.
        const quint32 devices = start.results.value(QStringLiteral("devices")).toUInt();
        if ((devices & 1u) == 0) {
            co_await connection->closeSession(session);
            if (!self)
                co_return false;
            LinuxDictationState next = state_;
            next.pasteReady = false;
            next.lastError = QStringLiteral("paste_no_keyboard_granted");
            publish(next);
            breadcrumb(QStringLiteral("paste_no_keyboard"), QStringLiteral("devices=%1").arg(devices));
            co_return false;
        }
        // The portal may hand out a new token with each start. It overwrites the old one under the
        // same key, ready for the next session.
        const QString newToken = start.results.value(QStringLiteral("restore_token")).toString();
        if (!newToken.isEmpty()) {
            const QString key = QString::fromLatin1(kRestoreTokenKey);
            const SecureStore::Result stored = co_await secureStore()->write(key, newToken);
            if (!self)
                co_return false;
            // Failing to keep the token does not spoil this session, so it is logged and the start
            // goes on.
            if (!stored)
                log(QStringLiteral("LinuxDictation: the restore token could not be kept: ") + stored.error().toString());
        }
        QDBusConnection bus = connection->bus();
        if (!pasteSession_.isEmpty())
            bus.disconnect(kPortalService, pasteSession_, kSession, QStringLiteral("Closed"), this,
                           SLOT(onPasteSessionClosed(QDBusMessage)));
        // Set before subscribing, since the Closed signal is tied to this path. From here on
        // ensurePasteSession() and sendPasteKeys() see the session.
        pasteSession_ = session;
        bus.connect(kPortalService, pasteSession_, kSession, QStringLiteral("Closed"), this,
                    SLOT(onPasteSessionClosed(QDBusMessage)));
        LinuxDictationState next = state_;
        next.pasteReady = true;
        next.lastError.reset();
        publish(next);
        breadcrumb(QStringLiteral("paste_ready"), QStringLiteral("devices=%1 restoreToken=%2").arg(devices).arg(flagText(!newToken.isEmpty())));
        co_return true;
    } catch (...) {
        failure = errorOf(std::current_exception());
    }
    if (!self)
        co_return false;
    breadcrumb(QStringLiteral("paste_start_failed"), failure);
    LinuxDictationState next = state_;
    next.pasteReady = false;
    next.lastError = QStringLiteral("paste_start_failed: ") + failure;
    publish(next);
    co_return false;
}

// Sends the paste key combination to the focused program. It does not open a session itself:
// without one it returns false, so ensurePasteSession() has to come first.
QCoro::Task<bool> LinuxDictationService::sendPasteKeys()
{
    QPointer<LinuxDictationService> self(this);
    if (!connection_ || pasteSession_.isEmpty())
        co_return false;
    // All four events go to this one path, even if a Closed signal empties the member between
    // them.
    const QString session = pasteSession_;
    const QString method = QStringLiteral("NotifyKeyboardKeysym");
    // Each pair is a keysym and its state, 1 for down and 0 for up. The keys are released in the
    // reverse order of pressing. If the first press fails, the second is skipped and both releases
    // still go out.
    const std::pair<qint32, quint32> keys[] = {{0xffe3, 1}, {0x76, 1}, {0x76, 0}, {0xffe3, 0}};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // A release goes out even when its press failed: no key may stay down in another program.
        if (!ok && keys[i].second == 1)
            continue;
        // fromValue() keeps the exact integer types, because D-Bus tells signed from unsigned and
        // the method expects one of each.
        QVariantList values{QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(QVariantMap{}),
                            QVariant::fromValue(keys[i].first), QVariant::fromValue(keys[i].second)};
        try {
            co_await connection_->call(kRemoteDesktop, method, values);
        } catch (...) {
            ok = false;
        }
        if (!self)
            co_return false;
    }
    // Published after the loop, so that the releases are not held up. pasteReady is left alone:
    // one failed call does not mean that the session is gone.
    if (!ok) {
        LinuxDictationState next = state_;
        next.lastError = QStringLiteral("paste_failed");
        publish(next);
    }
    co_return ok;
}

// Answers without showing a dialog. A stored token means that permission was granted before; the
// portal can still ask again when the session starts.
QCoro::Task<bool> LinuxDictationService::hasPastePermission()
{
    if (!pasteSession_.isEmpty())
        co_return true;
    const std::optional<QString> token = co_await readRestoreToken();
    co_return token && !token->isEmpty();
}

// With the path empty, the next ensurePasteSession() starts a new session instead of relying on
// this one.
void LinuxDictationService::onPasteSessionClosed(const QDBusMessage&)
{
    breadcrumb(QStringLiteral("rd_session_closed"));
    pasteSession_.clear();
    LinuxDictationState next = state_;
    next.pasteReady = false;
    publish(next);
}

// Joins the dictation service to the portal: its hotkey, or the default one when none is set,
// becomes the preferred trigger, and key down and up are passed on to it.
QCoro::Task<bool> bindLinuxShortcut(SpeechToCursorService& service, LinuxDictationService& portal)
{
    QPointer<SpeechToCursorService> alive(&service);
    HotkeyDefinition hotkey = service.hotkey().value_or(HotkeyDefinition::defaultDictation());
    const QString trigger = parsePortalTrigger(formatHotkeyLabel(hotkey));
    // The portal service keeps these callbacks long after this coroutine has ended, so they hold a
    // guarded pointer and do nothing once the dictation service is gone.
    std::function<void()> down = [alive] {
        if (alive)
            alive->onHotkeyDown();
    };
    std::function<void()> up = [alive] {
        if (alive)
            alive->onHotkeyUp();
    };
    const bool bound = co_await portal.bindShortcut(std::move(down), std::move(up), trigger);
    if (alive)
        log(QStringLiteral("[SpeechToCursor] Linux shortcut bound=") + flagText(bound) +
            QStringLiteral(" triggerMode=") + enumName(alive->triggerMode()));
    co_return bound;
}

}  // namespace nuvra
