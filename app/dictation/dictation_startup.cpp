/*
 * Creates and ends the process-wide dictation and transfer-hotkey services, which share one global
 * hotkey facility. Each start function first disposes its own earlier service, then fills the
 * options, constructs the new one, publishes it as the instance and only then lets it register or
 * initialise. The dictation service also receives clipboard and paste functions that decide at
 * each call whether the session is Wayland. At shut-down both services go before the facility,
 * since they hold a pointer to it.
 */
#include "dictation/dictation_startup.h"

#include "dictation/hotkey_preferences.h"
#include "dictation/hotkey_service.h"
#include "dictation/linux_clipboard_writer.h"
#include "dictation/linux_dictation_service.h"
#include "dictation/speech_to_cursor_service.h"
#include "platform/global_hotkeys.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "record/voice_mode_control.h"
#include "ui/toast.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace nuvra {

namespace {

// Members are destroyed in reverse order, so `hotkeys` stands first to outlive both services that
// point to it.
struct DictationServices {
    std::unique_ptr<GlobalHotkeys> hotkeys;
    std::unique_ptr<HotkeyService> transferHotkey;
    std::unique_ptr<SpeechToCursorService> speechToCursor;
};

DictationServices& services()
{
    static DictationServices instance;
    return instance;
}

// Under another platform plugin (offscreen, Wayland) an X display may still be set, but the keys
// pressed there are not this session's.
GlobalHotkeys& sessionHotkeys()
{
    DictationServices& s = services();
    // Made on first request and then kept, so whichever service starts first creates the facility
    // and the other one shares it.
    if (!s.hotkeys) {
        if (QGuiApplication::platformName() == u"xcb")
            s.hotkeys = GlobalHotkeys::forSession();
        else
            s.hotkeys = std::make_unique<UnavailableGlobalHotkeys>();
    }
    return *s.hotkeys;
}

void disposeSpeechToCursor()
{
    DictationServices& s = services();
    if (!s.speechToCursor)
        return;
    s.speechToCursor->dispose();
    // The published pointer is cleared only if it is still this service; another instance set in
    // the meantime stays.
    if (SpeechToCursorService::instance() == s.speechToCursor.get())
        SpeechToCursorService::setInstance(nullptr);
    // Whatever of it is still suspended checks for it after each wait and ends.
    s.speechToCursor.reset();
}

QCoro::Task<void> rebindPortalShortcut(QPointer<SpeechToCursorService> dictation, LinuxDictationService* given)
{
    LinuxDictationService& portal = given != nullptr ? *given : LinuxDictationService::instance();
    const LinuxDictationState state = co_await portal.probe(false);
    // The probe suspends, and the service may have been disposed or replaced by then, hence the
    // weak pointer. Binding also needs a portal that reports global shortcuts and has none bound
    // yet.
    if (!dictation || !state.globalShortcutsVersion || state.shortcutBound)
        co_return;
    co_await bindLinuxShortcut(*dictation, portal);
}

// Under Wayland the toolkit's clipboard may not reach other programs: the session's facility then.
QCoro::Task<bool> writeSessionClipboard(QString text)
{
    // Either variable is enough: with XDG_SESSION_TYPE unset and WAYLAND_DISPLAY at "wayland-0"
    // the session counts as Wayland. Otherwise the toolkit backend is used without any probe.
    const bool wayland =
        qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    LinuxClipboardBackend backend = LinuxClipboardBackend::x11Toolkit;
    if (wayland) {
        const LinuxDictationState state = co_await LinuxDictationService::instance().probe(false);
        backend = state.clipboard;
    }
    const bool written = co_await writeClipboardWith(backend, text);
    co_return written;
}

// On portal desktops the keys go through the desktop's permission once it was given.
QCoro::Task<std::optional<bool>> pasteThroughPortal()
{
    // The answer has three values. None means the portal doesn't apply, either outside Wayland or
    // without permission; false means it was permitted but the session or the keys failed; true
    // means the keys were sent.
    const bool wayland =
        qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland)
        co_return std::nullopt;
    LinuxDictationService& portal = LinuxDictationService::instance();
    const bool permitted = co_await portal.hasPastePermission();
    if (!permitted)
        co_return std::nullopt;
    // Keys can go out only over an open session, and one is requested only after the permission
    // check.
    const bool open = co_await portal.ensurePasteSession();
    if (!open)
        co_return false;
    const bool sent = co_await portal.sendPasteKeys();
    co_return sent;
}

}  // namespace

void startHotkeyService(HotkeyStartupOptions options)
{
    DictationServices& s = services();
    // The earlier service must go first: it still points to the facility that the next lines may
    // replace.
    disposeHotkeyService();
    if (options.hotkeys)
        s.hotkeys = std::move(options.hotkeys);
    HotkeyServiceOptions service;
    // The given store wins, then the process-wide one; with neither, the service gets null.
    service.preferences = options.preferences != nullptr ? options.preferences
                          : Preferences::hasInstance()   ? &Preferences::instance()
                                                         : nullptr;
    service.hotkeys = &sessionHotkeys();
    service.actions = options.actions;
    // The callback is copied into the lambda because the service keeps the lambda after `options`
    // is gone. A toast that can't be shown is tried once more after the first frame and then only
    // logged.
    service.toast = [afterFirstFrame = options.afterFirstFrame](const Toast& toast) {
        if (showToast(nullptr, toast))
            return;
        // Registered before the window exists: a refused key is still told once it is up.
        if (!afterFirstFrame) {
            log(QStringLiteral("HotkeyService: Navigator context not available for toast."));
            return;
        }
        afterFirstFrame([toast] {
            if (!showToast(nullptr, toast))
                log(QStringLiteral("HotkeyService: Navigator context not available for toast."));
        });
    };
    s.transferHotkey = std::make_unique<HotkeyService>(std::move(service));
    HotkeyService::setInstance(s.transferHotkey.get());
    s.transferHotkey->loadAndRegister();
}

void disposeHotkeyService()
{
    DictationServices& s = services();
    if (!s.transferHotkey)
        return;
    // Disposed while the facility still exists, then unpublished, then destroyed.
    s.transferHotkey->dispose();
    if (HotkeyService::instance() == s.transferHotkey.get())
        HotkeyService::setInstance(nullptr);
    // A press still waiting checks for the service after each wait and ends.
    s.transferHotkey.reset();
}

void startDictationServices(DictationStartupOptions options)
{
    DictationServices& s = services();
    disposeSpeechToCursor();
    GlobalHotkeys& hotkeys = sessionHotkeys();

    SpeechToCursorOptions service;
    service.messenger = options.messenger;
    service.preferences = Preferences::hasInstance() ? &Preferences::instance() : nullptr;
    service.hotkeys = &hotkeys;
    service.writeClipboard = [](QString text) { return writeSessionClipboard(std::move(text)); };
    service.portalPaste = [] { return pasteThroughPortal(); };
    // Looked up at each call, so the id follows the form's current patient. No container, no form
    // or an exception all give an empty string.
    service.patientId = [] {
        GlobalProviderContainer* container = globalProviderContainer();
        if (container == nullptr)
            return QString();
        try {
            PatientFormNotifier* form = PatientFormNotifier::of(*container);
            return form != nullptr ? form->patientId() : QString();
        } catch (const std::exception& error) {
            log(QStringLiteral("[SpeechToCursor] Could not get patient ID: ") + QString::fromUtf8(error.what()));
            return QString();
        }
    };
    if (options.breadcrumb) {
        // Puts the fixed area name in front of the service's three values to fit the four-argument
        // callback. Without a callback the option stays empty.
        service.breadcrumb = [crumb = options.breadcrumb](const QString& event, std::optional<int> number,
                                                          const QString& message) {
            crumb(QStringLiteral("SpeechToCursor"), event, number, message);
        };
    }
    s.speechToCursor = std::make_unique<SpeechToCursorService>(std::move(service));
    SpeechToCursorService::setInstance(s.speechToCursor.get());
    s.speechToCursor->initialize();
    s.speechToCursor->setInAppPasteHandler(std::move(options.inAppPaste));
    log(QStringLiteral("Main: Speech-to-Cursor service initialized"));
    // Dictation that was turned on for the desktop's shortcut comes back after a restart too, once
    // the first frame is out; the page reads the preference only when it is opened.
    if (service.preferences != nullptr && HotkeyPreferences::loadLinuxDictationEnabled(*service.preferences)) {
        // The rebind may run long after this function returns, so it holds the service weakly and
        // a copy of the portal pointer instead of a reference to `options`.
        QPointer<SpeechToCursorService> dictation(s.speechToCursor.get());
        LinuxDictationService* portal = options.portal;
        auto rebind = [dictation, portal] {
            if (dictation)
                rebindPortalShortcut(dictation, portal);
        };
        // The timer is dropped with its context object if the service goes first. A caller's
        // afterFirstFrame has no such tie, which is why the lambda checks the pointer itself.
        if (options.afterFirstFrame)
            options.afterFirstFrame(std::move(rebind));
        else
            QTimer::singleShot(0, dictation.data(), std::move(rebind));
    }
}

void disposeDictationServices()
{
    // The transfer key is registered on the same facility: it goes first.
    disposeHotkeyService();
    disposeSpeechToCursor();
    // Last, because both services were given a raw pointer to it.
    services().hotkeys.reset();
}

GlobalHotkeys* sessionGlobalHotkeys()
{
    // Unlike sessionHotkeys() this creates nothing: it is null before the first start and after
    // disposeDictationServices().
    return services().hotkeys.get();
}

}  // namespace nuvra
