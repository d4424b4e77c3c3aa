/*
 * Builds a settings page from rows of cards and keeps its controls in step with the stored
 * preferences. The constructor lays out the widgets through addEntry and addSwitch, which also
 * register them by route or preference key. A click on a switch writes to the preferences store,
 * and refreshSwitches then sets the controls from what is in force, so a failed write flips the
 * switch back. Longer work such as changing the server or deleting the account runs in coroutines
 * that check after a wait whether the page still exists. The account functions come from outside
 * through setAccountActions and must be set before a page is built, because the constructor leaves
 * out the logout button and the deletion entry without them.
 */
#include "settings/settings_page.h"

#include "platform/error_reporter.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "settings/expiration_minutes_dialog.h"
#include "settings/referral_program.h"
#include "settings/update_service.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/language_setting.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>


namespace nuvra {
namespace {

// Runs during static initialisation, so the route is known before main starts and no other code
// has to name the page class. The lambda passed on only creates a page when it is called; the page
// argument is ignored.
const bool registered = [] {
    RouteTable::registerRoute(QString::fromLatin1(SettingsPage::kRoute),
                              [](const QVariant&) -> QWidget* { return new SettingsPage(); });
    return true;
}();

// One set of actions shared by all pages. The function-local static is built on first use, so a
// call from another file's static initialiser would still find it ready.
SettingsAccountActions& actionsSlot()
{
    static SettingsAccountActions actions;
    return actions;
}

// These strings are the storage keys and also the keys of switches_ and part of the switches'
// object names. Changing one makes the page lose sight of the value saved under the old key.
const QString kAutoRecord = QStringLiteral("auto_record_on_hotkey");
const QString kMaximize = QStringLiteral("maximize_nuvra_enabled");
const QString kNoAudio = QStringLiteral("no_audio_warning_enabled");
const QString kConsent = QStringLiteral("show_consent_checkbox");
const QString kDuration = QStringLiteral("show_duration_documentation");

// Value of a switch that has nothing stored: on for kMaximize and kNoAudio, off for the others. A
// new switch that should start on has to be added here.
bool defaultOf(const QString& key)
{
    return key == kMaximize || key == kNoAudio;
}

// Null until a Preferences instance exists. Callers must handle that: reads fall back to the
// default, switch writes turn it into a save error, and the server choice is kept in memory.
Preferences* store()
{
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

// A missing store and a key without a readable value both end at defaultOf. With nothing stored,
// kMaximize reads true and kConsent reads false.
bool storedValue(const QString& key)
{
    Preferences* preferences = store();
    return preferences != nullptr ? preferences->getBool(key).value_or(defaultOf(key)) : defaultOf(key);
}

// The host names come from the configured endpoints, while the local address is fixed text. The
// empty return after the switch is reached only by a value outside the four listed modes.
QString serverLabel(ServerMode mode)
{
    const BackendEndpoints& endpoints = AppConfig::endpoints();
    switch (mode) {
    case ServerMode::production:
        return QStringLiteral("Production (") + endpoints.production.host() + QLatin1Char(')');
    case ServerMode::staging:
        return QStringLiteral("Staging (") + endpoints.staging.host() + QLatin1Char(')');
    case ServerMode::dev:
        return QStringLiteral("Dev (") + endpoints.dev.host() + QLatin1Char(')');
    case ServerMode::local:
        return QStringLiteral("Local (127.0.0.1:8000)");
    }
    return {};
}

// Plain text is set explicitly because QLabel otherwise detects rich text by itself; a translation
// or title containing markup characters is shown literally. Word wrap lets long texts grow
// downwards instead of widening the column.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Drops the third number and puts the build in its place. "1.4.0+28" splits into "1.4.0" and "28",
// the first part into 1, 4 and 0, and the result is 1.4.28. Text without a plus, or with fewer
// than two dotted numbers before it as in "1+28", is returned unchanged.
QString versionDisplayText(const QString& version)
{
    if (!version.contains(QLatin1Char('+'))) {
        return version;
    }
    const QStringList pieces = version.split(QLatin1Char('+'));
    const QString build = pieces.size() > 1 ? pieces[1] : QStringLiteral("0");
    const QStringList numbers = pieces[0].split(QLatin1Char('.'));
    if (numbers.size() < 2) {
        return version;
    }
    return numbers[0] + QLatin1Char('.') + numbers[1] + QLatin1Char('.') + build;
}

// Replaces the whole set, so a function left empty in the argument is removed. Pages that are
// already built keep the buttons they have.
void SettingsPage::setAccountActions(SettingsAccountActions actions)
{
    actionsSlot() = std::move(actions);
}

SettingsPage::SettingsPage(QWidget* parent) : AppPage(parent)
{
    setObjectName(QStringLiteral("SettingsPage"));
    const AppTranslator tr = AppTranslator::of(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> actions;
    // Whether the button exists is decided once, here, but the click looks the function up again
    // and so runs the one set at that time.
    if (actionsSlot().signOut) {
        auto* logout = new QPushButton(theme::icon(QStringLiteral("logout")), tr.translate("settings.logout"), this);
        logout->setObjectName(QStringLiteral("settings-logout"));
        logout->setStyleSheet(theme::textButtonStyle());
        connect(logout, &QPushButton::clicked, this, [this] { actionsSlot().signOut(this); });
        actions << logout;
    }
    layout->addWidget(buildPageTitleBar(tr.translate("settings.title"), 800, actions));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Has no parent yet; scroll->setWidget further down hands it to the scroll area, which then
    // owns it. The maximum width is the same 800 that the title bar gets, so the two line up.
    auto* content = new QWidget;
    content->setMaximumWidth(800);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(8);

    addHeader(column, tr.translate("settings.section.profile"));
    addEntry(column, QStringLiteral("person"), tr.translate("settings.profileVorlagen"),
             tr.translate("settings.profileCategoriesSubtitle"), QStringLiteral("/profile"));
    addEntry(column, QStringLiteral("gift"), tr.translate("referral.settingsTitle"), tr.translate("referral.settingsSubtitle"),
             QString(), false, [this] {
                 // Opened on demand it names no milestone and marks none as seen.
                 auto* dialog = new ReferralDialog(std::nullopt, std::nullopt, this);
                 // The page is the dialog's parent, so without this attribute a closed dialog
                 // would stay in memory until the page goes, and another one would be added with
                 // each click.
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 openDismissibleDialog(dialog);
             })
        ->setObjectName(QStringLiteral("settings-referral"));

    addHeader(column, tr.translate("settings.section.operation"));
    addEntry(column, QStringLiteral("keyboard"), tr.translate("settings.hotkeys.title"),
             tr.translate("settings.hotkeys.subtitle"), QStringLiteral("/settings/hotkeys"));
    addEntry(column, QStringLiteral("shortText"), tr.translate("settings.textbausteine.title"),
             tr.translate("settings.textbausteine.subtitle"), QStringLiteral("/settings/textbausteine"));
    // The Linux dictation page has no other way in.
    addEntry(column, QStringLiteral("mic"), tr.translate("linuxDictation.title"), tr.translate("linuxDictation.subtitle"),
             QStringLiteral("/settings/linux-dictation"));
    addSwitch(column, QStringLiteral("mic"), kAutoRecord, tr.translate("settings.autoRecordTitle"),
              tr.translate("settings.autoRecordSubtitle"));
    addSwitch(column, QStringLiteral("openInFull"), kMaximize, tr.translate("settings.maximizeNuvra"),
              tr.translate("settings.maximizeNuvraDescription"));

    addHeader(column, tr.translate("settings.section.billing"));
    addEntry(column, QStringLiteral("link"), tr.translate("settings.billingLinkages.title"),
             tr.translate("settings.billingLinkages.subtitle"), QStringLiteral("/settings/abrechnung"));

    auto* advancedCard = new QWidget(content);
    advancedCard->setObjectName(QStringLiteral("settings-advanced"));
    auto* advancedLayout = new QVBoxLayout(advancedCard);
    auto* advancedHeader = new QToolButton(advancedCard);
    advancedHeader->setObjectName(QStringLiteral("settings-advanced-toggle"));
    advancedHeader->setText(tr.translate("settings.section.advanced"));
    advancedHeader->setCheckable(true);
    advancedHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    advancedHeader->setAutoRaise(true);
    advancedLayout->addWidget(advancedHeader);
    advancedBody_ = new QWidget(advancedCard);
    auto* advanced = new QVBoxLayout(advancedBody_);
    advanced->setContentsMargins(0, 0, 0, 0);
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(plainLabel(tr.translate("settings.language"), advancedBody_), 1);
    language_ = new QComboBox(advancedBody_);
    language_->setObjectName(QStringLiteral("settings-language"));
    language_->addItem(QStringLiteral("DE Deutsch"), QStringLiteral("de"));
    language_->addItem(QStringLiteral("FR Francais"), QStringLiteral("fr"));
    language_->addItem(QStringLiteral("EN English"), QStringLiteral("en"));
    // findData gives -1 for a language code that is not in the list, and max turns that into 0, so
    // the box then shows the German entry. This changes only the display, not the language
    // setting.
    language_->setCurrentIndex(std::max(0, language_->findData(currentLanguageCode())));
    // activated is emitted only when the user picks an item, so setting the index in code does not
    // write the language. The container is looked up at that moment because it may be absent or
    // already disposed, in which case the choice is dropped.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        GlobalProviderContainer* container = globalProviderContainer();
        if (container != nullptr && !container->isDisposed()) {
            LanguageSetting::of(*container)->setLanguage(language_->itemData(index).toString());
        }
    });
    languageRow->addWidget(language_);
    advanced->addLayout(languageRow);
    addSwitch(advanced, QStringLiteral("notifications"), kNoAudio, tr.translate("noAudio.settingTitle"),
              tr.translate("noAudio.settingHint"));
    addSwitch(advanced, QStringLiteral("checkBox"), kConsent, tr.translate("settings.consentCheckbox"),
              tr.translate("settings.consentCheckboxDescription"));
    addSwitch(advanced, QStringLiteral("timer"), kDuration, tr.translate("settings.durationDocumentation"),
              tr.translate("settings.durationDocumentationDescription"));
    // The empty route makes addEntry use the action instead of navigation. It also leaves the
    // entry without an object name and out of entries_, hence the name set on the returned card.
    addEntry(advanced, QStringLiteral("timer"), tr.translate("settings.expiration.title"),
             tr.translate("settings.expiration.subtitle"), QString(), false, [this] {
                 auto* dialog = new ExpirationMinutesDialog(this);
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
             })
        ->setObjectName(QStringLiteral("settings-expiration"));
    // The integration entry after this one is created hidden. It is still registered under its
    // route, which is how registerVersionTap finds it and shows it.
    addEntry(advanced, QStringLiteral("medical"), tr.translate("settings.icdRegister.title"),
             tr.translate("settings.icdRegister.subtitle"), QStringLiteral("/settings/icd-register"));
    addEntry(advanced, QStringLiteral("cable"), tr.translate("settings.integrationTitle"),
             tr.translate("settings.integrationSubtitle"), QStringLiteral("/automatisierung"))
        ->setVisible(false);
    advancedLayout->addWidget(advancedBody_);
    // Starts collapsed, matching the unchecked header button. The two stay in step because the
    // button's toggled signal drives setAdvancedExpanded.
    advancedBody_->setVisible(false);
    connect(advancedHeader, &QToolButton::toggled, this, &SettingsPage::setAdvancedExpanded);
    column->addWidget(advancedCard);

    addHeader(column, tr.translate("settings.section.accountSecurity"));
    addEntry(column, QStringLiteral("security"), tr.translate("mfa.title"), tr.translate("settings.mfaSubtitle"),
             QStringLiteral("/mfa-setup"));
    // Without a deletion function the entry is not created at all. The click handler cannot await
    // a task, so the coroutine is started with fireAndForget.
    if (actionsSlot().deleteAccount) {
        QWidget* deletion = addEntry(column, QStringLiteral("delete"), tr.translate("settings.deleteAccount"),
                                     tr.translate("settings.deleteAccountSubtitle"), QString(), true,
                                     [this] { fireAndForget(confirmAccountDeletion()); });
        deletion->setObjectName(QStringLiteral("settings-delete-account"));
    }

    column->addSpacing(16);
    version_ = plainLabel(QStringLiteral("App-Version: ") + versionDisplayText(QString::fromLatin1(UpdateService::kInstalledVersion)),
                          content);
    version_->setObjectName(QStringLiteral("VersionLabel"));
    version_->setAlignment(Qt::AlignCenter);
    // A QLabel has no clicked signal, so the page watches the label's mouse events in eventFilter.
    version_->installEventFilter(this);
    column->addWidget(version_);

    developerCard_ = new QWidget(content);
    developerCard_->setObjectName(QStringLiteral("settings-developer"));
    auto* developer = new QVBoxLayout(developerCard_);
    developer->addWidget(plainLabel(QStringLiteral("Developer Options"), developerCard_));
    developer->addWidget(plainLabel(QStringLiteral("Server"), developerCard_));
    // Left empty here; refreshSwitches fills in the server text at the end of the constructor.
    serverLabel_ = plainLabel(QString(), developerCard_);
    developer->addWidget(serverLabel_);
    auto* segments = new QHBoxLayout;
    // The order must match the integer values of ServerMode. serverSegments_ is filled in this
    // order and later indexed with int(mode), so a reordered list would mark the wrong button.
    const std::pair<ServerMode, const char*> modes[] = {
        {ServerMode::production, "Prod"}, {ServerMode::staging, "Staging"}, {ServerMode::dev, "Dev"}, {ServerMode::local, "Local"}};
    for (const auto& [mode, label] : modes) {
        auto* segment = new QPushButton(QString::fromLatin1(label), developerCard_);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("server-") + enumName(mode));
        // The click handler outlives this array and loop, so it keeps its own copy of the mode.
        const ServerMode chosen = mode;
        connect(segment, &QPushButton::clicked, this, [this, chosen] {
            if (chosen != serverMode_) {
                fireAndForget(selectServerMode(chosen));
            } else {
                // A checkable button has already flipped by the time clicked arrives. Clicking the
                // active server would therefore leave no segment checked, and this checks it again
                // without switching anything.
                serverSegments_[int(chosen)]->setChecked(true);
            }
        });
        segments->addWidget(segment, 1);
        serverSegments_ << segment;
    }
    developer->addLayout(segments);
    developerCard_->setVisible(false);
    column->addWidget(developerCard_);
    column->addStretch(1);

    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    // Comes after the widgets exist, since refreshSwitches writes to the server label and
    // segments. The auto-record switch shows off at this point, because its field is only read
    // from the store in startPage.
    serverMode_ = AppConfig::serverMode();
    refreshSwitches();
}

// Reads the auto-record choice and the server mode into the fields first, then refreshes, because
// refreshSwitches takes these two from the fields and not from their source.
void SettingsPage::startPage()
{
    // The stored auto-record choice; a read error counts as off.
    autoRecordOnHotkey_ = storedValue(kAutoRecord);
    serverMode_ = AppConfig::serverMode();
    refreshSwitches();
}

void SettingsPage::addHeader(QVBoxLayout* layout, const QString& title)
{
    auto* header = plainLabel(title.toUpper(), this);
    header->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: bold; letter-spacing: 2px;")
                              .arg(theme::kSecondaryText.name()));
    layout->addSpacing(8);
    layout->addWidget(header);
}

// Builds a clickable card. A route that is not empty wins over an action: the card gets an arrow,
// is registered in entries_ and navigates on click. Without a route the action runs, and with
// neither the click does nothing. The card starts as a child of the page and moves to the widget
// that owns the layout when it is added. Routes should be unique, as a second card with the same
// route would replace the first in the lookup.
QWidget* SettingsPage::addEntry(QVBoxLayout* layout, const QString& icon, const QString& title, const QString& subtitle,
                                const QString& route, bool danger, std::function<void()> action)
{
    auto* card = new QPushButton(this);
    card->setObjectName(route.isEmpty() ? QString() : QStringLiteral("entry:") + route);
    card->setFlat(true);
    card->setCursor(Qt::PointingHandCursor);
    // Its texts are labels inside it, so screen readers and tooltips get them here.
    card->setAccessibleName(title);
    card->setAccessibleDescription(subtitle);
    card->setToolTip(subtitle.isEmpty() ? title : subtitle);
    card->setStyleSheet(QStringLiteral("QPushButton { %1 text-align: left; padding: 12px; }").arg(theme::cardStyle()));
    auto* row = new QHBoxLayout(card);
    auto* iconLabel = new QLabel(card);
    iconLabel->setPixmap(theme::icon(icon).pixmap(24, 24));
    row->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    QLabel* titleLabel = plainLabel(title, card);
    if (danger) {
        titleLabel->setStyleSheet(QStringLiteral("color: #c62828;"));
    }
    texts->addWidget(titleLabel);
    QLabel* subtitleLabel = plainLabel(subtitle, card);
    subtitleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    card->setMinimumHeight(64);
    if (!route.isEmpty()) {
        row->addWidget(plainLabel(QStringLiteral("›"), card));
        entries_[route] = card;
        connect(card, &QPushButton::clicked, this, [this, route] {
            // The navigator is asked for at click time and may be null, in which case the click
            // has no effect.
            if (Navigator* nav = navigator()) {
                nav->pushNamed(route);
            }
        });
    } else if (action) {
        connect(card, &QPushButton::clicked, this, std::move(action));
    }
    layout->addWidget(card);
    return card;
}

// Builds a card with a checkbox and registers it under its preference key, which must be unique
// because showSwitch and switchFor find the checkbox by it. The box starts unchecked; its real
// state comes from refreshSwitches, so a new key must be added to the list there as well.
QCheckBox* SettingsPage::addSwitch(QVBoxLayout* layout, const QString& icon, const QString& key, const QString& title,
                                   const QString& subtitle)
{
    auto* card = new QWidget(this);
    card->setStyleSheet(theme::cardStyle());
    auto* row = new QHBoxLayout(card);
    auto* iconLabel = new QLabel(card);
    iconLabel->setPixmap(theme::icon(icon).pixmap(24, 24));
    row->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    texts->addWidget(plainLabel(title, card));
    QLabel* subtitleLabel = plainLabel(subtitle, card);
    subtitleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    texts->addWidget(subtitleLabel);
    row->addLayout(texts, 1);
    auto* toggle = new QCheckBox(card);
    toggle->setObjectName(QStringLiteral("switch:") + key);
    toggle->setAccessibleName(title);
    toggle->setAccessibleDescription(subtitle);
    toggle->setToolTip(subtitle.isEmpty() ? title : subtitle);
    row->addWidget(toggle);
    switches_[key] = toggle;
    // Uses clicked rather than toggled, since clicked is not emitted by setChecked. With toggled,
    // refreshing the display would write the values back to the store and could show messages.
    // Auto-record takes its own path because it also updates a field and confirms a successful
    // save.
    connect(toggle, &QCheckBox::clicked, this, [this, key](bool value) {
        if (key == kAutoRecord) {
            fireAndForget(setAutoRecord(value));
        } else {
            setPreferenceSwitch(key, value);
        }
    });
    layout->addWidget(card);
    return toggle;
}

// A key without a switch is ignored. setChecked does not emit clicked, so showing a value does not
// save it.
void SettingsPage::showSwitch(const QString& key, bool value)
{
    if (const auto it = switches_.find(key); it != switches_.end()) {
        it->second->setChecked(value);
    }
}

// Sets the controls from the current state and writes nothing. Auto-record comes from its field,
// which changes only after a successful save, while the other four are read from the store again.
void SettingsPage::refreshSwitches()
{
    showSwitch(kAutoRecord, autoRecordOnHotkey_);
    for (const QString& key : {kMaximize, kNoAudio, kConsent, kDuration}) {
        showSwitch(key, storedValue(key));
    }
    if (serverLabel_ != nullptr) {
        serverLabel_->setText(serverLabel(serverMode_));
        for (int i = 0; i < serverSegments_.size(); ++i) {
            // Checks exactly the segment whose index equals the mode. This also clears the
            // previous one, which stays checked after a click on another segment because the
            // buttons do not exclude each other.
            serverSegments_[i]->setChecked(i == int(serverMode_));
        }
    }
}

// The clicked switch already shows the new value when this runs. On success the refresh confirms
// it; on failure the refresh puts back the stored value. A missing store is turned into an error
// of the same type so that it takes the same path: switching kConsent on then logs, shows the
// error and falls back to off, its default.
void SettingsPage::writeSwitch(const QString& key, bool value, const QString& failureLog)
{
    Preferences* preferences = store();
    const Preferences::Result written =
        preferences != nullptr ? preferences->setBool(key, value)
                               : std::unexpected(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("no preferences store")});
    if (!written) {
        log(failureLog + written.error().toString());
        // The switch shows what is in force, and the doctor learns that the choice was not kept.
        showErrorSnackBar(this, text("error.save"));
    }
    refreshSwitches();
}

// Saves first and changes autoRecordOnHotkey_ only once the write has succeeded. After a failure
// the field still holds the old value, so refreshSwitches moves the clicked switch back to it.
// Unlike the other switches, this one also reports success with a message.
QCoro::Task<void> SettingsPage::setAutoRecord(bool value)
{
    QPointer<SettingsPage> self(this);
    Preferences* preferences = store();
    const Preferences::Result written =
        preferences != nullptr ? preferences->setBool(kAutoRecord, value)
                               : std::unexpected(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("no preferences store")});
    if (written) {
        log(QStringLiteral("HotkeyPreferences: Saved auto-record preference: ") + (value ? QStringLiteral("true") : QStringLiteral("false")));
    } else {
        log(QStringLiteral("HotkeyPreferences: Error saving auto-record preference: ") + written.error().toString());
    }
    if (!self) {
        co_return;
    }
    if (!written) {
        refreshSwitches();
        showErrorSnackBar(this, text("error.save"));
        co_return;
    }
    // Must precede the refresh, which reads this field; the other way round the switch would jump
    // back to the old value.
    autoRecordOnHotkey_ = value;
    refreshSwitches();
    showSnackBar(this, text(value ? TextKey("settings.autoRecordEnabled") : TextKey("settings.autoRecordDisabled")),
                 SnackBarColour::neutral, kSwitchMessage);
}

// Both branches save in the same way and differ only in the log prefix. A call with kAutoRecord
// would store the value but leave autoRecordOnHotkey_ untouched, so that key belongs to
// setAutoRecord.
void SettingsPage::setPreferenceSwitch(const QString& key, bool value)
{
    if (key == kNoAudio) {
        writeSwitch(key, value, QStringLiteral("[NoAudioWarning] save failed: "));
        return;
    }
    writeSwitch(key, value, QStringLiteral("SettingsPage: saving ") + key + QStringLiteral(" failed: "));
}

// Changes only the body. A direct call leaves the header button's checked state as it was.
void SettingsPage::setAdvancedExpanded(bool expanded)
{
    advancedBody_->setVisible(expanded);
}

// Counts releases because a quick double click sends two of them but only one plain press, so fast
// tapping is counted in full. Returning true keeps the release from the label; other events go on
// to the base class.
bool SettingsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == version_ && event->type() == QEvent::MouseButtonRelease) {
        registerVersionTap();
        return true;
    }
    return AppPage::eventFilter(watched, event);
}

// The fifth tap unlocks, however much time lies between the taps; later ones only raise the
// counter. The flag lives in the page and is not stored, so a newly built page starts locked
// again.
void SettingsPage::registerVersionTap()
{
    ++versionTapCount_;
    if (versionTapCount_ >= 5 && !developerOptionsUnlocked_) {
        developerOptionsUnlocked_ = true;
        developerCard_->setVisible(true);
        if (QWidget* integration = entryFor(QStringLiteral("/automatisierung"))) {
            integration->setVisible(true);
        }
        showSnackBar(this, QStringLiteral("Developer options unlocked"), SnackBarColour::neutral, kSwitchMessage);
    }
}

// Stores the mode if there is a store, otherwise sets it for this run only. Until the wait ends
// serverMode_ keeps the old mode, so going from Prod to Staging leaves both segments checked until
// the refresh clears Prod.
QCoro::Task<void> SettingsPage::selectServerMode(ServerMode mode)
{
    QPointer<SettingsPage> self(this);
    if (Preferences* preferences = store()) {
        co_await AppConfig::setServerMode(mode, *preferences);
    } else {
        AppConfig::setServerModeInMemory(mode);
    }
    // The page may have been closed during the wait, and the fields and widgets below would then
    // be gone.
    if (!self) {
        co_return;
    }
    serverMode_ = mode;
    refreshSwitches();
    showSnackBar(this,
                 QStringLiteral("Switched to ") + enumName(mode).toUpper() + QStringLiteral(" server (") + serverLabel(mode) +
                     QStringLiteral("). Restart app for full effect."),
                 SnackBarColour::neutral, std::chrono::milliseconds(3000));
}

QCheckBox* SettingsPage::switchFor(const QString& key) const
{
    const auto it = switches_.find(key);
    return it != switches_.end() ? it->second : nullptr;
}

// Null for an unknown route. Entries that run an action instead of navigating, such as referral,
// expiration and deletion, are not found here.
QWidget* SettingsPage::entryFor(const QString& route) const
{
    const auto it = entries_.find(route);
    return it != entries_.end() ? it->second : nullptr;
}

// Asks twice before deleting: first this warning dialog, then the confirmation function from the
// account actions. Only an accepted dialog followed by a true answer reaches deleteAccount;
// closing the dialog, false or no answer ends it with nothing deleted.
QCoro::Task<void> SettingsPage::confirmAccountDeletion()
{
    QPointer<SettingsPage> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("DeleteAccountWarningDialog"));
    dialog->setWindowTitle(tr.translate("settings.deleteAccount"));
    auto* layout = new QVBoxLayout(dialog);
    QLabel* warning = plainLabel(tr.translate("settings.deleteAccountWarning"), dialog);
    warning->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));
    layout->addWidget(warning);
    layout->addWidget(plainLabel(tr.translate("settings.deleteAccountDescription"), dialog));
    for (const TextKey key : {TextKey("settings.userAccount"), TextKey("settings.allPatientData"), TextKey("settings.savedTemplates"),
                              TextKey("settings.integrationConfigs"), TextKey("settings.localSettings")}) {
        layout->addWidget(plainLabel(QStringLiteral("• ") + tr.translate(key), dialog));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr.translate("common.cancel"), dialog);
    cancel->setObjectName(QStringLiteral("delete-warning-cancel"));
    auto* proceed = new QPushButton(tr.translate("settings.deleteAccount"), dialog);
    proceed->setObjectName(QStringLiteral("delete-warning-proceed"));
    proceed->setStyleSheet(QStringLiteral("color: #c62828;"));
    buttons->addWidget(cancel);
    buttons->addWidget(proceed);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(proceed, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int answer = co_await showDialog(dialog);
    // self is tested first, since the page can be destroyed while the dialog is open. Rejecting
    // the dialog also covers closing it by key or window button.
    if (!self || answer != QDialog::Accepted) {
        co_return;
    }
    // Takes a copy, so the functions and what they capture stay alive during the wait even if
    // setAccountActions replaces the shared set. Both are needed: without a confirmation function
    // nothing is deleted.
    const SettingsAccountActions actions = actionsSlot();
    if (!actions.confirmDeletion || !actions.deleteAccount) {
        co_return;
    }
    const QString email = actions.currentEmail ? actions.currentEmail() : QString();
    const std::optional<bool> confirmed = co_await actions.confirmDeletion(this, email);
    // Comparing with an optional that holds true treats an empty answer like false.
    if (!self || confirmed != std::optional<bool>(true)) {
        co_return;
    }
    co_await deleteAccount();
}

// Expects a deleteAccount function to be set; confirmAccountDeletion checks that before calling.
// Shows a modal progress dialog during the work, then either reports the error on this page or
// moves to the sign-in page.
QCoro::Task<void> SettingsPage::deleteAccount()
{
    QPointer<SettingsPage> self(this);
    // The dialog is a child of the page and is destroyed with it, so the pointer must be able to
    // turn null during the wait.
    QPointer<QDialog> progress = new QDialog(this);
    progress->setObjectName(QStringLiteral("DeletingAccountDialog"));
    progress->setModal(true);
    auto* layout = new QVBoxLayout(progress);
    auto* spinner = new QProgressBar(progress);
    // Equal minimum and maximum make the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    layout->addWidget(spinner);
    layout->addWidget(plainLabel(text("settings.deletingAccount"), progress));
    progress->show();
    const SettingsAccountActions actions = actionsSlot();
    const std::expected<QStringList, QString> result = co_await actions.deleteAccount();
    // Closed before the result is looked at, so the modal dialog is gone on success and on failure
    // alike.
    if (progress) {
        progress->hide();
        progress->deleteLater();
    }
    if (!self) {
        co_return;
    }
    if (!result) {
        showSnackBar(this, AppTranslator::of(this).translateWith("settings.deleteErrorWithReason", {{QStringLiteral("error"), result.error()}}),
                     SnackBarColour::red);
        co_return;
    }
    // One navigation: the sign-in page replaces every route, and the message shows there.
    Navigator* nav = navigator();
    // The text is built before navigating because the translator lookup needs this page, which may
    // not survive the route change. An empty list gives the plain success text; a list with two
    // items a and b is shown as "a, b" in the message about data left behind.
    const QString success =
        result->isEmpty() ? text("settings.deleteSuccess")
                          : AppTranslator::of(this).translateWith("settings.localDataNotRemoved",
                                                                  {{QStringLiteral("items"), result->join(QStringLiteral(", "))}});
    if (nav != nullptr) {
        // The predicate refuses to keep any route, so going back cannot lead to a page of the
        // deleted account. The message therefore goes on the navigator's current page and not on
        // this one, in red if local data remained.
        nav->pushNamedAndRemoveUntil(QStringLiteral("/login"), [](const RouteInfo&) { return false; });
        if (QWidget* current = nav->currentPage()) {
            showSnackBar(current, success, result->isEmpty() ? SnackBarColour::green : SnackBarColour::red);
        }
    }
}

}  // namespace nuvra
