/*
 * Builds the settings page on which a user picks the active API provider, and the small button
 * with which the Duria practitioner is changed from the patient list. Both hook themselves into
 * the application during static initialisation. The page keeps its state in a few flags: loadState
 * and activateT2med set them from the stored configuration and automation mode, and rebuild alone
 * carries them into the widgets, so a change of state has to be followed by a rebuild. A provider
 * counts as active only when the automation mode is the API mode and the configuration names it.
 * Viewing a provider's card changes nothing stored.
 */
#include "pvs_api/api_integrations_configuration_page.h"

#include "export/gdt_file_watcher_service.h"

#include "integration/automation_mode.h"
#include "integration/config_backup_trigger.h"
#include "integration/automation_mode_preferences.h"
#include "platform/log.h"
#include "pvs_api/duria_connection_section.h"
#include "pvs_api/fhir_settings_section.h"
#include "pvs_api/fhir_test_send_section.h"
#include "ui/form_fields.h"
#include "ui/page_frame.h"
#include "ui/patient_list_banner_factory.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// The constant exists for the side effects of its initialiser: the route and the title action are
// registered when this translation unit is initialised, without a call from elsewhere.
const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kApiIntegrationsRoute),
                              [](const QVariant&) -> QWidget* {
                                  ApiIntegrationsPageOptions options;
                                  // A switch to or from the API mode starts or stops the import folder's watch.
                                  options.reloadWatcher = [] { return GDTFileWatcherService::instance().reload(); };
                                  return new ApiIntegrationsConfigurationPage(std::move(options));
                              });
    // The empty callback makes the switcher fall back to apiIntegrationBackup after a save.
    addPatientListTitleActionFactory([](QWidget* parent) -> QWidget* { return new DuriaPractitionerSwitcher({}, parent); });
    return true;
}();

constexpr int kMaxWidth = 820;

void apiIntegrationBackup()
{
    triggerConfigBackup(QStringLiteral("api_integration"));
}

QFrame* cardFrame(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("apiCard"));
    frame->setStyleSheet(theme::cardStyle());
    return frame;
}

QLabel* wrappedLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

QLabel* badge(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: white; background: %1; border-radius: 8px; padding: 2px 8px;")
                             .arg(theme::kGreen.name()));
    label->hide();
    return label;
}

// Compares stored names, so a mode saved under another name, or none, counts as not being the API
// mode.
bool isApiMode()
{
    return AutomationModePreferences::load() == enumStoredName(AutomationMode::api);
}

}  // namespace

// Creates the fixed widgets once, without texts; retranslate fills those in. The provider sections
// are left to rebuild, which holds them back while loading_ is true, so the page first shows the
// spinner.
ApiIntegrationsConfigurationPage::ApiIntegrationsConfigurationPage(ApiIntegrationsPageOptions options, QWidget* parent)
    : AppPage(parent), options_(std::move(options))
{
    // Filled in before rebuild can run, because rebuild hands the same callback on to the provider
    // sections.
    if (!options_.afterSave)
        options_.afterSave = apiIntegrationBackup;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    titleBar_ = buildPageTitleBar(QString(), kMaxWidth);
    layout->addWidget(titleBar_);
    body_ = new QStackedWidget(this);
    layout->addWidget(body_, 1);

    auto* loadingView = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loadingView);
    auto* spinner = new QProgressBar(loadingView);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    // The order of insertion matters: the loading view becomes index 0 and the content, added
    // below, index 1, which are the numbers rebuild selects by.
    body_->addWidget(loadingView);

    const ScrollingColumn scrolling = buildScrollingColumn(kMaxWidth, 16);
    auto* column = new QVBoxLayout(scrolling.column);
    column->setSpacing(12);
    body_->addWidget(buildGradientPageBackground(scrolling.scrollArea));

    QFrame* overview = cardFrame(scrolling.column);
    auto* overviewLayout = new QVBoxLayout(overview);
    overviewTitle_ = new QLabel(overview);
    overviewTitle_->setFont(theme::font(13, QFont::DemiBold));
    overviewText_ = wrappedLabel(overview);
    overviewLayout->addWidget(overviewTitle_);
    overviewLayout->addWidget(overviewText_);
    column->addWidget(overview);

    QFrame* selector = cardFrame(scrolling.column);
    auto* selectorLayout = new QHBoxLayout(selector);
    t2medSegment_ = new QPushButton(selector);
    duriaSegment_ = new QPushButton(selector);
    // A button group is exclusive by default, so checking one segment unchecks the other and a
    // click on the checked one leaves it checked.
    auto* group = new QButtonGroup(selector);
    for (QPushButton* segment : {t2medSegment_, duriaSegment_}) {
        segment->setCheckable(true);
        group->addButton(segment);
        selectorLayout->addWidget(segment, 1);
    }
    connect(t2medSegment_, &QPushButton::clicked, this, [this] { showProvider(ApiProvider::t2med); });
    connect(duriaSegment_, &QPushButton::clicked, this, [this] { showProvider(ApiProvider::duria); });
    column->addWidget(selector);

    // Fills the caller's member pointers through the references and returns the card's layout, so
    // that the caller can append to it. Cards appear in the column in the order of the calls.
    const auto buildCard = [&](QWidget*& card, QLabel*& title, QLabel*& badgeLabel, QLabel*& text) {
        QFrame* frame = cardFrame(scrolling.column);
        auto* cardLayout = new QVBoxLayout(frame);
        auto* header = new QHBoxLayout;
        title = new QLabel(frame);
        title->setFont(theme::font(13, QFont::DemiBold));
        badgeLabel = badge(frame);
        header->addWidget(title);
        header->addWidget(badgeLabel);
        header->addStretch(1);
        cardLayout->addLayout(header);
        text = wrappedLabel(frame);
        cardLayout->addWidget(text);
        column->addWidget(frame);
        card = frame;
        return cardLayout;
    };
    QVBoxLayout* t2medLayout = buildCard(t2medCard_, t2medTitle_, t2medBadge_, t2medText_);
    // Needs the buildCard call above to have run, since that is what sets t2medCard_, the button's
    // parent.
    activateButton_ = new BusyButton(QString(), t2medCard_);
    t2medLayout->addWidget(activateButton_, 0, Qt::AlignLeft);
    connect(activateButton_, &BusyButton::clicked, this, [this] { activateT2med(); });
    buildCard(duriaCard_, duriaTitle_, duriaBadge_, duriaText_);
    // Added last so that spare height collects below the cards instead of stretching them.
    column->addStretch(1);

    retranslate();
    rebuild();
}

void ApiIntegrationsConfigurationPage::startPage()
{
    // The task can be dropped: QCoro tasks start at once, and loadState does not suspend, so it is
    // done when the call returns.
    loadState();
}

void ApiIntegrationsConfigurationPage::retranslate()
{
    titleBar_->setTitle(text("api.config.title"));
    overviewTitle_->setText(text("api.config.overviewTitle"));
    overviewText_->setText(text("api.config.overviewDescription"));
    t2medSegment_->setText(text("fhir.config.title"));
    duriaSegment_->setText(text("api.config.duriaTitle"));
    t2medTitle_->setText(text("fhir.config.title"));
    duriaTitle_->setText(text("api.config.duriaTitle"));
    t2medText_->setText(text("api.config.t2medDescription"));
    duriaText_->setText(text("api.config.duriaDescription"));
    // The badges get their text even while hidden; rebuild only decides whether they are visible.
    t2medBadge_->setText(QStringLiteral("✓ ") + text("api.config.active"));
    duriaBadge_->setText(QStringLiteral("✓ ") + text("api.config.active"));
    activateButton_->setText(text("api.config.activateT2med"));
}

// Can be called at any time and repeatedly: a section that exists is kept, so a rebuild caused by
// a badge or the busy button does not throw away what the user has typed into it.
void ApiIntegrationsConfigurationPage::rebuild()
{
    body_->setCurrentIndex(loading_ ? 0 : 1);
    t2medSegment_->setChecked(shownProvider_ == ApiProvider::t2med);
    duriaSegment_->setChecked(shownProvider_ == ApiProvider::duria);
    t2medCard_->setVisible(shownProvider_ == ApiProvider::t2med);
    duriaCard_->setVisible(shownProvider_ == ApiProvider::duria);
    // The Duria section lives while its card is shown; the next visit reads everything again.
    if (shownProvider_ == ApiProvider::duria && !loading_ && !duriaSection_) {
        DuriaConnectionSectionOptions sectionOptions;
        // The section's callback holds a guarded pointer, so a call that comes after the page is
        // gone does nothing.
        QPointer<ApiIntegrationsConfigurationPage> self(this);
        sectionOptions.changed = [self] {
            if (self)
                self->loadState();
        };
        sectionOptions.afterSave = options_.afterSave;
        sectionOptions.reloadWatcher = options_.reloadWatcher;
        duriaSection_ = new DuriaConnectionSection(sectionOptions, duriaCard_);
        duriaCard_->layout()->addWidget(duriaSection_);
    } else if (shownProvider_ != ApiProvider::duria && duriaSection_) {
        // Deferred deletion matters here: the section's own changed callback can lead through
        // loadState to this line, when the stored provider is no longer Duria, and the section
        // must outlive that call.
        duriaSection_->deleteLater();
        // Cleared by hand because the guarded pointer would stay set until the deferred deletion
        // happens. Someone returning to the card before then would otherwise get no new section.
        duriaSection_ = nullptr;
    }
    if (shownProvider_ == ApiProvider::t2med && !loading_ && !fhirSection_) {
        FhirSettingsSectionOptions sectionOptions;
        sectionOptions.afterSave = options_.afterSave;
        fhirSection_ = new FhirSettingsSection(sectionOptions, t2medCard_);
        t2medCard_->layout()->addWidget(fhirSection_);
        // The test send shares the life of the settings section: fhirSection_ alone decides
        // whether both are built or removed, so the two must be created and dropped together.
        fhirTestSend_ = new FhirTestSendSection({}, t2medCard_);
        t2medCard_->layout()->addWidget(fhirTestSend_);
    } else if (shownProvider_ != ApiProvider::t2med && fhirSection_) {
        fhirSection_->deleteLater();
        fhirSection_ = nullptr;
        if (fhirTestSend_)
            fhirTestSend_->deleteLater();
        fhirTestSend_ = nullptr;
    }
    // Badges follow the active flags, not the shown card. Both are hidden when the automation mode
    // is not the API mode.
    t2medBadge_->setVisible(t2medActive_);
    duriaBadge_->setVisible(duriaActive_);
    activateButton_->setBusy(activating_);
    activateButton_->setEnabledWhenIdle(!activating_);
}

// Changes the view only. In API mode the next loadState returns to the stored provider.
void ApiIntegrationsConfigurationPage::showProvider(ApiProvider provider)
{
    shownProvider_ = provider;
    rebuild();
}

QPushButton* ApiIntegrationsConfigurationPage::segmentButton(ApiProvider provider) const
{
    return provider == ApiProvider::t2med ? t2medSegment_ : duriaSegment_;
}

QLabel* ApiIntegrationsConfigurationPage::activeBadge(ApiProvider provider) const
{
    return provider == ApiProvider::t2med ? t2medBadge_ : duriaBadge_;
}

// Null while the page is loading or the other provider's card is shown; the same holds for
// duriaSection.
FhirSettingsSection* ApiIntegrationsConfigurationPage::fhirSection() const
{
    return fhirSection_;
}

DuriaConnectionSection* ApiIntegrationsConfigurationPage::duriaSection() const
{
    return duriaSection_;
}

QWidget* ApiIntegrationsConfigurationPage::card(ApiProvider provider) const
{
    return provider == ApiProvider::t2med ? t2medCard_ : duriaCard_;
}

// Derives both flags afresh from storage. With the API mode on and Duria stored, duriaActive_
// becomes true and the Duria card is shown; with another mode and the same configuration both
// flags are false.
QCoro::Task<void> ApiIntegrationsConfigurationPage::loadState()
{
    QPointer<ApiIntegrationsConfigurationPage> self(this);
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    const bool api = isApiMode();
    if (!self)
        co_return;
    t2medActive_ = api && configuration && configuration->activeProvider == ApiProvider::t2med;
    duriaActive_ = api && configuration && configuration->activeProvider == ApiProvider::duria;
    // Outside the API mode the card the user was looking at stays, since no provider is active
    // that could replace it.
    if (api && configuration)
        shownProvider_ = configuration->activeProvider;
    // Set even if no configuration is stored, so that the page leaves the spinner and T2med can be
    // activated from scratch.
    loading_ = false;
    rebuild();
}

// Saves the configuration first and switches the automation mode only after that worked, so a
// failed save leaves mode and badges as they were.
QCoro::Task<void> ApiIntegrationsConfigurationPage::activateT2med()
{
    // Stops a second activation while the first still waits for the watcher.
    if (activating_)
        co_return;
    QPointer<ApiIntegrationsConfigurationPage> self(this);
    activating_ = true;
    rebuild();
    // Starts from what is stored, because the whole configuration is saved again: the Duria
    // settings have to travel along or they would be lost.
    const ApiIntegrationConfiguration stored =
        ApiIntegrationConfiguration::load().value_or(ApiIntegrationConfiguration::defaults());
    ApiIntegrationConfiguration next = stored;
    next.activeProvider = ApiProvider::t2med;
    // Settings that already exist are kept; default ones only make sure the optional is not empty
    // for the active provider.
    if (!next.t2med)
        next.t2med = T2medSettings{};
    const auto saved = ApiIntegrationConfiguration::save(next);
    if (!saved) {
        showSnackBar(this, text("common.error") + QStringLiteral(": ") + saved.error(), SnackBarColour::red,
                     std::chrono::seconds(3));
    } else {
        if (options_.afterSave)
            options_.afterSave();
        // Has to precede the reload below, in which the watcher reads the mode again.
        AutomationModePreferences::save(enumStoredName(AutomationMode::api));
        if (options_.reloadWatcher)
            co_await options_.reloadWatcher();
        // The wait above is the one point where the page can be destroyed, so members may be
        // touched only after this check.
        if (!self)
            co_return;
        t2medActive_ = true;
        duriaActive_ = false;
        showSnackBar(this, text("api.config.t2medActivated"), SnackBarColour::neutral, std::chrono::seconds(2));
    }
    // Reached after success and after a failed save alike, so the button becomes usable again in
    // both cases.
    activating_ = false;
    rebuild();
}

// ---------------------------------------------------------------------------------------------

DuriaPractitionerSwitcher::DuriaPractitionerSwitcher(std::function<void()> afterSave, QWidget* parent)
    : QWidget(parent), afterSave_(afterSave ? std::move(afterSave) : std::function<void()>(apiIntegrationBackup))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new QToolButton(this);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setMaximumWidth(220);
    // The menu must be in place before loadState, because rebuild uses it without a null check.
    button_->setMenu(new QMenu(button_));
    layout->addWidget(button_);
    loadState();
}

// The button shows only if the API mode is on, Duria is the provider and at least one practitioner
// is known. An empty stored id becomes no selection.
void DuriaPractitionerSwitcher::loadState()
{
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    const bool active = isApiMode() && configuration && configuration->activeProvider == ApiProvider::duria;
    practitioners_ = configuration && configuration->duria ? configuration->duria->availablePractitioners : OrderedTextMap{};
    const QString stored = configuration && configuration->duria ? configuration->duria->practicionerId : QString();
    selectedId_ = stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
    visible_ = active && !practitioners_.empty();
    rebuild();
}

// Gives the name of the selected id, or the id itself if the list does not contain it: a stored 7
// without an entry reads as 7. Without a selection a translated placeholder is used.
QString DuriaPractitionerSwitcher::labelText() const
{
    const AppTranslator tr = AppTranslator::of(this);
    if (!selectedId_)
        return tr.translate("api.config.duriaSwitcherNone");
    for (const auto& [id, name] : practitioners_) {
        if (id == *selectedId_)
            return name;
    }
    return *selectedId_;
}

void DuriaPractitionerSwitcher::rebuild()
{
    // A hidden switcher keeps its old label and menu; they are refilled on the next rebuild that
    // shows it.
    setVisible(visible_);
    if (!visible_)
        return;
    const AppTranslator tr = AppTranslator::of(this);
    button_->setToolTip(tr.translate("api.config.duriaSwitcherTooltip"));
    // Cutting the text at 180 pixels leaves 40 of the button's maximum width of 220 for its frame
    // and menu arrow. The menu entries keep the full names.
    button_->setText(QFontMetrics(button_->font()).elidedText(labelText(), Qt::ElideRight, 180));
    QMenu* menu = button_->menu();
    // Without this each rebuild would append the whole list once more.
    menu->clear();
    for (const auto& [id, name] : practitioners_) {
        QAction* action = menu->addAction(name);
        action->setCheckable(true);
        action->setChecked(selectedId_ && *selectedId_ == id);
        // The action keeps its own copy, since id refers into practitioners_, which loadState
        // replaces.
        const QString chosen = id;
        connect(action, &QAction::triggered, this, [this, chosen] { selectPractitioner(chosen); });
    }
}

void DuriaPractitionerSwitcher::selectPractitioner(const QString& id)
{
    // Read anew rather than cached, so that settings saved elsewhere since the last loadState are
    // not overwritten with old values.
    ApiIntegrationConfiguration configuration =
        ApiIntegrationConfiguration::load().value_or(ApiIntegrationConfiguration::defaults());
    DuriaConnectionSettings settings = configuration.duria.value_or(DuriaConnectionSettings{});
    settings.practicionerId = id;
    configuration.duria = settings;
    const auto saved = ApiIntegrationConfiguration::save(configuration);
    if (!saved) {
        // The choice stays as it was; the failure is the save's to tell.
        log(QStringLiteral("DuriaPractitionerSwitcher: could not save the practitioner: ") + saved.error());
        return;
    }
    if (afterSave_)
        afterSave_();
    // Set only after the save succeeded, so the label names the practitioner that is stored.
    selectedId_ = id;
    rebuild();
}

}  // namespace nuvra
