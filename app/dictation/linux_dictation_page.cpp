/*
 * Builds the settings page for dictation on Linux and registers it under its route. The page shows
 * what the dictation service last published: a stateChanged signal leads to refresh(), which
 * redraws the labels and buttons from that state plus the page's own busy, enabled and trigger
 * mode fields. The buttons for binding, paste permission and turning off go through runBusy(),
 * which lets one action run at a time and redraws when it ends. Since portal dialogs can outlast
 * the page, the page's coroutines hold a QPointer to it and test that after a wait before touching
 * a member.
 */
#include "dictation/linux_dictation_page.h"

#include "dictation/hotkey_preferences.h"
#include "dictation/speech_to_cursor_service.h"
#include "dictation/trigger_mode_choice.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// Runs during static initialisation, so the route is known before main() starts. The bool exists
// only to give the initialiser something to set.
const bool registered = [] {
    RouteTable::registerRoute(QStringLiteral("/settings/linux-dictation"),
                              [](const QVariant&) -> QWidget* { return new LinuxDictationPage(); });
    return true;
}();

constexpr int kMaxWidth = 800;

// Turns the service's Task<bool> into the Task<void> that runBusy() takes. It is a free function
// given the service pointer, so its frame holds nothing of the page while the permission dialog is
// open.
QCoro::Task<void> allowPasteNow(LinuxDictationService* service)
{
    // The outcome reaches the page through the service's state.
    co_await service->ensurePasteSession();
}

// These are the codes the service puts in lastError. A new code there needs an entry here and a
// translation, or the page shows the raw string.
const KeyFamily& errorKeys()
{
    static const KeyFamily family("linuxDictation.error.",
                                  {"no_global_shortcuts_portal", "shortcut_declined", "shortcut_bind_failed",
                                   "no_remote_desktop_portal", "paste_declined", "paste_start_failed",
                                   "paste_no_keyboard_granted", "paste_failed"});
    return family;
}

// Makes one row with title and subtitle on the left and an optional control on the right. The two
// labels are handed back through the pointers and have no text yet; retranslate() and refresh()
// fill them. The subtitle's object name is derived from the row's, so "pasteRow" gives
// "pasteRowSubtitle".
QFrame* card(QWidget* parent, const QString& name, QLabel** title, QLabel** subtitle, QWidget* control)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(theme::cardStyle());
    auto* row = new QHBoxLayout(frame);
    auto* texts = new QVBoxLayout();
    *title = new QLabel(frame);
    (*title)->setFont(theme::font(12, QFont::DemiBold));
    *subtitle = new QLabel(frame);
    (*subtitle)->setObjectName(name + QStringLiteral("Subtitle"));
    (*subtitle)->setWordWrap(true);
    texts->addWidget(*title);
    texts->addWidget(*subtitle);
    row->addLayout(texts, 1);
    if (control != nullptr) {
        // The buttons and the mode choice are created without a parent; from here the frame owns
        // them.
        control->setParent(frame);
        row->addWidget(control);
    }
    return frame;
}

QString clipboardBackendLabel(const AppTranslator& tr, LinuxClipboardBackend backend)
{
    // There is no default case, so a compiler can warn when an enumerator is added. The return
    // after the switch covers values outside the enumeration.
    switch (backend) {
    case LinuxClipboardBackend::unknown: return QStringLiteral("-");
    case LinuxClipboardBackend::x11Toolkit: return QStringLiteral("X11");
    case LinuxClipboardBackend::klipper: return QStringLiteral("Klipper (KDE)");
    case LinuxClipboardBackend::wlClipboard: return QStringLiteral("wl-clipboard");
    case LinuxClipboardBackend::waylandToolkitUnverified: return tr.translate("linuxDictation.clipboard.unverified");
    }
    return QStringLiteral("-");
}

}  // namespace

QString errorTextForCode(const AppTranslator& translator, const QString& lastError)
{
    // Some errors carry detail after the code: "shortcut_bind_failed: CreateSession response 2" is
    // looked up as "shortcut_bind_failed". A string without a colon is taken whole.
    const QString code = lastError.section(u':', 0, 0).trimmed();
    if (!errorKeys().exists(code))
        return lastError;
    return errorKeys().translate(translator, code);
}

// A failed save is logged and not reported to the caller, so the page goes on with the new value
// for this run.
void saveLinuxDictationEnabled(Preferences& preferences, bool enabled)
{
    const auto saved = preferences.setBool(QStringLiteral("linux_stc_enabled"), enabled);
    if (!saved)
        log(QStringLiteral("HotkeyPreferences: Error saving linux_stc_enabled: ") + saved.error().toString());
}

LinuxDictationPage::LinuxDictationPage(LinuxDictationPageOptions options, QWidget* parent)
    : AppPage(parent), options_(options)
{
    setObjectName(QStringLiteral("LinuxDictationPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    titleBar_ = buildPageTitleBar(QString(), kMaxWidth);
    layout->addWidget(titleBar_);
    const ScrollingColumn scrolling = buildScrollingColumn(kMaxWidth, 16);
    auto* column = new QVBoxLayout(scrolling.column);
    column->setSpacing(12);
    layout->addWidget(buildGradientPageBackground(scrolling.scrollArea), 1);

    intro_ = new QLabel(scrolling.column);
    intro_->setWordWrap(true);
    column->addWidget(intro_);
    shortcutButton_ = new QPushButton();
    shortcutButton_->setObjectName(QStringLiteral("shortcutSetup"));
    shortcutButton_->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    column->addWidget(card(scrolling.column, QStringLiteral("shortcutRow"), &shortcutTitle_, &shortcutSubtitle_,
                           shortcutButton_));
    pasteButton_ = new QPushButton();
    pasteButton_->setObjectName(QStringLiteral("allowPaste"));
    pasteButton_->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    column->addWidget(card(scrolling.column, QStringLiteral("pasteRow"), &pasteTitle_, &pasteSubtitle_, pasteButton_));
    modeChoice_ = new TriggerModeChoice;
    column->addWidget(card(scrolling.column, QStringLiteral("triggerModeRow"), &modeTitle_, &modeSubtitle_, modeChoice_));
    error_ = new QLabel(scrolling.column);
    error_->setObjectName(QStringLiteral("lastError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    column->addWidget(error_);
    environment_ = new QLabel(scrolling.column);
    environment_->setObjectName(QStringLiteral("environment"));
    column->addWidget(environment_);
    hint_ = new QLabel(scrolling.column);
    hint_->setObjectName(QStringLiteral("clipboardHint"));
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    auto* buttons = new QHBoxLayout();
    copyButton_ = new QPushButton(scrolling.column);
    copyButton_->setObjectName(QStringLiteral("copyDiagnosis"));
    copyButton_->setIcon(theme::icon(QStringLiteral("copy")));
    disableButton_ = new QPushButton(scrolling.column);
    disableButton_->setObjectName(QStringLiteral("disableDictation"));
    buttons->addWidget(copyButton_);
    buttons->addWidget(disableButton_);
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch();

    // Connected after the widgets exist. The page is the context object of these connections, so
    // they end with it even though the service can live on.
    connect(shortcutButton_, &QPushButton::clicked, this, &LinuxDictationPage::enableDictation);
    connect(copyButton_, &QPushButton::clicked, this, &LinuxDictationPage::copyDiagnosis);
    connect(pasteButton_, &QPushButton::clicked, this, &LinuxDictationPage::allowPaste);
    connect(disableButton_, &QPushButton::clicked, this, &LinuxDictationPage::disableDictation);
    connect(modeChoice_, &TriggerModeChoice::picked, this,
            [this](SpeechToCursorTriggerMode mode) { changeTriggerMode(mode); });
    connect(&service(), &LinuxDictationService::stateChanged, this, [this] { refresh(); });
    // Must come last: it writes to nearly every widget made above and ends in refresh(), which
    // reads the service's state.
    retranslate();
}

LinuxDictationService& LinuxDictationPage::service() const
{
    return options_.service != nullptr ? *options_.service : LinuxDictationService::instance();
}

// Unlike service(), this can return null, so callers have to check.
SpeechToCursorService* LinuxDictationPage::speechToCursor() const
{
    return options_.speechToCursor != nullptr ? options_.speechToCursor : SpeechToCursorService::instance();
}

Preferences* LinuxDictationPage::preferences() const
{
    if (options_.preferences != nullptr)
        return options_.preferences;
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

void LinuxDictationPage::startPage()
{
    load();
}

// Reads the stored settings, then probes the desktop afresh each time the page starts. The
// settings go into locals first, and the fields are set only once the page is known to have
// survived the wait.
QCoro::Task<void> LinuxDictationPage::load()
{
    QPointer<LinuxDictationPage> self(this);
    bool enabled = false;
    SpeechToCursorTriggerMode mode = SpeechToCursorTriggerMode::holdToTalk;
    if (Preferences* store = preferences()) {
        enabled = HotkeyPreferences::loadLinuxDictationEnabled(*store);
        mode = HotkeyPreferences::loadStcTriggerMode(*store);
    }
    co_await service().probe(true);
    if (!self)
        co_return;
    enabled_ = enabled;
    triggerMode_ = mode;
    loaded_ = true;
    // Needed even though the probe may have emitted stateChanged: the service stays silent when
    // nothing changed, and that signal would have come before enabled_ and triggerMode_ were set.
    refresh();
}

// Sets the fixed texts. Those that depend on the state, such as the shortcut subtitle and the
// shortcut button's label, are left to the refresh() at the end, which also puts them in the new
// language.
void LinuxDictationPage::retranslate()
{
    if (auto* bar = qobject_cast<PageTitleBar*>(titleBar_))
        bar->setTitle(text("linuxDictation.title"));
    intro_->setText(text("linuxDictation.intro"));
    shortcutTitle_->setText(text("linuxDictation.shortcut.title"));
    pasteTitle_->setText(text("linuxDictation.paste.title"));
    pasteButton_->setText(text("linuxDictation.paste.allow"));
    modeTitle_->setText(text("settings.speechToCursor.triggerMode"));
    modeSubtitle_->setText(text("settings.speechToCursor.triggerMode.subtitle"));
    modeChoice_->retranslate(AppTranslator::of(this));
    copyButton_->setText(text("linuxDictation.diagnosis.copy"));
    disableButton_->setText(text("linuxDictation.disable"));
    hint_->setText(text("linuxDictation.clipboard.hint"));
    refresh();
}

// Safe to call at any moment after construction, as it only copies state into widgets. The order
// of the shortcut cases matters: a missing portal wins over everything, then bound with a known
// key, then bound without one, then not bound.
void LinuxDictationPage::refresh()
{
    const LinuxDictationState& state = service().state();
    const AppTranslator tr = AppTranslator::of(this);
    if (!state.globalShortcutsVersion)
        shortcutSubtitle_->setText(tr.translate("linuxDictation.shortcut.unavailable"));
    else if (state.shortcutBound && state.trigger)
        shortcutSubtitle_->setText(tr.translateWith("linuxDictation.shortcut.bound",
                                                    {{"key", formatPortalTrigger(*state.trigger, tr)}}));
    else if (state.shortcutBound)
        shortcutSubtitle_->setText(tr.translate("linuxDictation.shortcut.boundNoKey"));
    else
        shortcutSubtitle_->setText(tr.translate("linuxDictation.shortcut.notBound"));
    shortcutButton_->setText(state.shortcutBound ? tr.translate("linuxDictation.shortcut.rebind")
                                                 : tr.translate("linuxDictation.shortcut.setup"));
    // A button needs both an idle page and the portal behind it. The paste button is also off once
    // paste is ready, as there is nothing left to ask for.
    shortcutButton_->setEnabled(!busy_ && state.globalShortcutsVersion.has_value());
    if (!state.remoteDesktopVersion)
        pasteSubtitle_->setText(tr.translate("linuxDictation.paste.unavailable"));
    else if (state.pasteReady)
        pasteSubtitle_->setText(tr.translate("linuxDictation.paste.ready"));
    else
        pasteSubtitle_->setText(tr.translate("linuxDictation.paste.notReady"));
    pasteButton_->setEnabled(!busy_ && state.remoteDesktopVersion.has_value() && !state.pasteReady);
    modeChoice_->showMode(triggerMode_);
    error_->setVisible(state.lastError.has_value());
    error_->setText(state.lastError ? errorTextForCode(tr, *state.lastError) : QString());
    environment_->setText(tr.translateWith(
        "linuxDictation.environment",
        {{"desktop", state.desktop.isEmpty() ? QStringLiteral("-") : state.desktop},
         {"session", state.sessionType.isEmpty() ? QStringLiteral("-") : state.sessionType},
         {"clipboard", clipboardBackendLabel(tr, state.clipboard)}}));
    // The hint concerns the one backend whose clipboard could not be confirmed; the others hide
    // it.
    hint_->setVisible(state.clipboard == LinuxClipboardBackend::waylandToolkitUnverified);
    disableButton_->setVisible(enabled_);
    disableButton_->setEnabled(!busy_);
}

// Starts the action and returns at once. A call made while another action is running is dropped,
// not queued, and that holds across all three actions.
void LinuxDictationPage::runBusy(std::function<QCoro::Task<void>()> action)
{
    if (busy_)
        return;
    // Set before the action starts, because a QCoro task runs at once up to its first wait and may
    // trigger refresh() on the way.
    busy_ = true;
    refresh();
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would belong to the temporary closure, which is gone by the time
    // the coroutine resumes.
    [](QPointer<LinuxDictationPage> self, std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
        try {
            // Caught here so that a failing action still reaches the lines that clear busy_;
            // otherwise the buttons would stay disabled.
            co_await work();
        } catch (const std::exception& error) {
            log(QStringLiteral("LinuxDictationPage: action failed: ") + QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
        self->busy_ = false;
        self->refresh();
    }(QPointer<LinuxDictationPage>(this), std::move(action));
}

void LinuxDictationPage::enableDictation()
{
    runBusy([this] { return bind(); });
}

// Binds the shortcut and stores the outcome, so a declined or failed bind also saves dictation as
// off. With no dictation service nothing is changed. runBusy() does the redraw afterwards.
QCoro::Task<void> LinuxDictationPage::bind()
{
    QPointer<LinuxDictationPage> self(this);
    SpeechToCursorService* dictation = speechToCursor();
    if (dictation == nullptr)
        co_return;
    const bool bound = co_await bindLinuxShortcut(*dictation, service());
    if (!self)
        co_return;
    if (Preferences* store = preferences())
        saveLinuxDictationEnabled(*store, bound);
    enabled_ = bound;
}

void LinuxDictationPage::allowPaste()
{
    runBusy([this]() -> QCoro::Task<void> { return allowPasteNow(&service()); });
}

void LinuxDictationPage::disableDictation()
{
    runBusy([this] { return unbind(); });
}

// Releases the shortcut first, then records dictation as off. The paste session is left as it is.
QCoro::Task<void> LinuxDictationPage::unbind()
{
    QPointer<LinuxDictationPage> self(this);
    co_await service().unbindShortcut();
    if (!self)
        co_return;
    if (Preferences* store = preferences())
        saveLinuxDictationEnabled(*store, false);
    enabled_ = false;
}

void LinuxDictationPage::copyDiagnosis()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(LinuxDictationService::summary(service().state()));
    showSnackBar(this, text("linuxDictation.diagnosis.copied"), SnackBarColour::neutral, std::chrono::seconds(4));
}

// An empty mode leaves everything alone. With a dictation service running the mode is handed to
// it; the store is written directly only when there is none.
void LinuxDictationPage::changeTriggerMode(std::optional<SpeechToCursorTriggerMode> mode)
{
    if (!mode)
        return;
    triggerMode_ = *mode;
    if (SpeechToCursorService* dictation = speechToCursor())
        dictation->setTriggerMode(*mode);
    else if (Preferences* store = preferences())
        HotkeyPreferences::saveStcTriggerMode(*store, *mode);
    refresh();
}

}  // namespace nuvra
