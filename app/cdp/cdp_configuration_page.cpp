/*
 * Shows and edits the browser connection settings: preset, address, write mode and the selector
 * for each field. User actions and the asynchronous load, connect and scrape steps change the
 * members first; rebuild() then copies them into the widgets and rebuildMappings() refreshes the
 * mapping editor. startPage() triggers the one load, which also tries to connect if an address is
 * stored. Edits stay in memory until save(), except scraped fields, which are stored as soon as
 * they are found. The coroutines check after their awaits that the page still exists before
 * touching it.
 */
#include "cdp/cdp_configuration_page.h"

#include "cdp/cdp_browser_sender.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_field_mapping_editor.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

namespace nuvra {

namespace {

// The initialiser does the registering; the value itself carries no information. The client
// options are read each time the route is opened, so defaults changed before then still take
// effect.
const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kCdpConfigurationRoute),
                              [](const QVariant&) -> QWidget* {
                                  CdpConfigurationPageOptions options;
                                  options.client = defaultCdpClientOptions();
                                  return new CdpConfigurationPage(options);
                              });
    return true;
}();

// Field keys offered when no categories could be had, neither from the cache nor by loading, so
// that the page still has rows to map.
const QStringList kFallbackKeys = {QStringLiteral("history"),        QStringLiteral("findings"),
                                   QStringLiteral("icd"),            QStringLiteral("recommendation"),
                                   QStringLiteral("rezept"),         QStringLiteral("ebmleistung"),
                                   QStringLiteral("privatleistung"), QStringLiteral("vorderabschnitt"),
                                   QStringLiteral("augenhintergrund")};

// A selector of blanks counts as not mapped. Counting and saving both use this test, so the
// summary agrees with what the custom preset stores.
bool present(const std::optional<QString>& selector)
{
    return selector && !selector->trimmed().isEmpty();
}

// Plain text format keeps Qt from interpreting anything in the title as markup.
QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(14, QFont::DemiBold));
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Builds the widgets once and wires them to the members; later changes go through rebuild(). No
// settings are read here, so until startPage() runs the page shows the members' initial values.
CdpConfigurationPage::CdpConfigurationPage(Options options, QWidget* parent) : AppPage(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("cdpConfigurationPage"));
    // A service passed in the options wins over the container's. If there is neither, the page
    // makes its own and owns it, so service_ is set from here on.
    service_ = options_.service != nullptr ? options_.service : CdpConfigurationService::fromContainer();
    if (service_ == nullptr) {
        ownService_ = std::make_unique<CdpConfigurationService>();
        service_ = ownService_.get();
    }
    auto* testAction = new QPushButton(QStringLiteral("Test Configuration"), this);
    testAction->setObjectName(QStringLiteral("cdpTestConfiguration"));
    testAction->setStyleSheet(theme::textButtonStyle());
    // The page has its own connect(), which hides QObject's functions of that name. Signal wiring
    // in this class therefore spells out QObject::connect.
    QObject::connect(testAction, &QPushButton::clicked, this, [this] {
        if (Navigator* nav = navigator()) {
            nav->pushNamed(QStringLiteral("/cdp/test"));
        }
    });
    const ScrollingPage frame = buildScrollingPage(this, {testAction}, 800, 24);
    frame.titleBar->setTitle(QStringLiteral("CDP Configuration"));
    auto* column = new QVBoxLayout(frame.column);
    column->setSpacing(12);

    column->addWidget(heading(QStringLiteral("EMR Preset"), frame.column));
    presetChoice_ = new QWidget(frame.column);
    auto* presetRow = new QHBoxLayout(presetChoice_);
    presetRow->setContentsMargins(0, 0, 0, 0);
    customButton_ = new QRadioButton(QStringLiteral("Custom"), presetChoice_);
    libreOsteoButton_ = new QRadioButton(QStringLiteral("LibreOsteo"), presetChoice_);
    presetRow->addWidget(customButton_);
    presetRow->addWidget(libreOsteoButton_);
    presetRow->addStretch();
    // clicked is emitted for user clicks but not for setChecked(), so rebuild() can set the radio
    // buttons without applying a preset again.
    QObject::connect(customButton_, &QRadioButton::clicked, this, [this] { applyPreset(CDPPreset::custom); });
    QObject::connect(libreOsteoButton_, &QRadioButton::clicked, this, [this] { applyPreset(CDPPreset::libreOsteo); });
    column->addWidget(presetChoice_);

    auto* modeRow = new QHBoxLayout();
    modeRow->addWidget(new QLabel(QStringLiteral("Write Mode:"), frame.column));
    writeModeBox_ = new QComboBox(frame.column);
    writeModeBox_->addItems({QStringLiteral("Append"), QStringLiteral("Overwrite")});
    // activated reports user choices only, so setCurrentIndex() in rebuild() does not call back in
    // here. Index 1 is Overwrite, matching the order of the items added above.
    QObject::connect(writeModeBox_, &QComboBox::activated, this, [this](int index) {
        writeMode_ = index == 1 ? CDPWriteMode::overwrite : CDPWriteMode::append;
        rebuild();
    });
    modeRow->addWidget(writeModeBox_);
    modeRow->addStretch();
    fillAllTabsBox_ = new QCheckBox(QStringLiteral("Fill All Tabs"), frame.column);
    fillAllTabsBox_->setToolTip(QStringLiteral("Also fill fields on other tabs"));
    // Unlike clicked, toggled also fires when code changes the box, which is why rebuild() blocks
    // its signals while setting it.
    QObject::connect(fillAllTabsBox_, &QCheckBox::toggled, this, [this](bool on) { fillAllTabs_ = on; });
    modeRow->addWidget(fillAllTabsBox_);
    modeRow->addWidget(new QLabel(QStringLiteral("Also fill fields on other tabs"), frame.column));
    column->addLayout(modeRow);

    column->addWidget(heading(QStringLiteral("EMR URL"), frame.column));
    auto* urlRow = new QHBoxLayout();
    urlEdit_ = new QLineEdit(frame.column);
    urlEdit_->setObjectName(QStringLiteral("cdpEmrUrl"));
    urlEdit_->setPlaceholderText(QStringLiteral("localhost:8085"));
    urlRow->addWidget(urlEdit_);
    connecting_ = new QProgressBar(frame.column);
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage, as the
    // length of a connection attempt is unknown.
    connecting_->setRange(0, 0);
    connecting_->setFixedWidth(48);
    connecting_->setTextVisible(false);
    urlRow->addWidget(connecting_);
    urlStatus_ = new QLabel(frame.column);
    urlStatus_->setObjectName(QStringLiteral("cdpConnectedTick"));
    urlStatus_->setPixmap(theme::icon(QStringLiteral("check"), theme::kGreen).pixmap(20, 20));
    urlRow->addWidget(urlStatus_);
    column->addLayout(urlRow);
    errorLabel_ = new QLabel(frame.column);
    errorLabel_->setObjectName(QStringLiteral("cdpErrorText"));
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1").arg(theme::kError.name()));
    column->addWidget(errorLabel_);
    brokenLabel_ = new QLabel(frame.column);
    brokenLabel_->setObjectName(QStringLiteral("cdpBrokenSettings"));
    brokenLabel_->setTextFormat(Qt::PlainText);
    brokenLabel_->setWordWrap(true);
    brokenLabel_->setStyleSheet(QStringLiteral("color: %1").arg(theme::kError.name()));
    column->addWidget(brokenLabel_);

    auto* buttons = new QHBoxLayout();
    connectButton_ = new QPushButton(QStringLiteral("Connect"), frame.column);
    scrapeButton_ = new QPushButton(QStringLiteral("Scrape Fields"), frame.column);
    QObject::connect(connectButton_, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(scrapeButton_, &QPushButton::clicked, this, [this] { scrapeFields(); });
    buttons->addWidget(connectButton_);
    buttons->addWidget(scrapeButton_);
    buttons->addStretch();
    column->addLayout(buttons);

    auto* card = new QFrame(frame.column);
    card->setStyleSheet(theme::cardStyle());
    auto* cardRow = new QHBoxLayout(card);
    summary_ = new QLabel(card);
    summary_->setObjectName(QStringLiteral("cdpSummary"));
    available_ = new QLabel(card);
    cardRow->addWidget(summary_);
    cardRow->addStretch();
    cardRow->addWidget(available_);
    column->addWidget(card);

    column->addWidget(heading(QStringLiteral("Field Mappings"), frame.column));
    editor_ = new CdpFieldMappingEditor(this, frame.column);
    column->addWidget(editor_);

    auto* saveButton = new QPushButton(QStringLiteral("Save Configuration"), frame.column);
    saveButton->setObjectName(QStringLiteral("cdpSave"));
    saveButton->setStyleSheet(theme::filledButtonStyle());
    QObject::connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(saveButton);
    column->addStretch();
    // These calls come last because rebuild() uses the widgets without null checks, so they must
    // all exist by now.
    rebuildMappings();
    rebuild();
}

// A suspended coroutine can hold its own reference to the client and keep it alive past the page.
// Disconnecting here ends the browser connection anyway and lets pending requests finish with an
// error.
CdpConfigurationPage::~CdpConfigurationPage()
{
    if (client_) {
        client_->disconnect();
    }
}

Preferences& CdpConfigurationPage::preferences() const
{
    return cdpPreferences(options_.preferences);
}

QString CdpConfigurationPage::emrUrl() const
{
    return urlEdit_->text().trimmed();
}

// May be called repeatedly. loadCdpConfigPage() sets the flag before it first suspends, so a
// second call cannot start a parallel load.
void CdpConfigurationPage::startPage()
{
    if (!loadStarted_) {
        loadCdpConfigPage();
    }
}

// The colour arrives as an int and is cast back, so callers must pass a SnackBarColour value.
// Without a messenger for this page the text is dropped silently.
void CdpConfigurationPage::snack(const QString& text, int colour, std::chrono::milliseconds duration)
{
    if (SnackBarMessenger* messenger = SnackBarMessenger::of(this)) {
        SnackBar bar;
        bar.message = text;
        bar.colour = static_cast<SnackBarColour>(colour);
        bar.duration = duration;
        messenger->show(bar);
    }
}

// Fills the members from the stored settings and the user's categories, shows them, and then
// connects if an address is known. The field list is built from the categories first, and stored
// selectors are laid over it afterwards.
QCoro::Task<void> CdpConfigurationPage::loadCdpConfigPage()
{
    // Turns null when the page is destroyed. It must be tested after each await before any member
    // is used, since the coroutine can outlive the page.
    QPointer<CdpConfigurationPage> self(this);
    loadStarted_ = true;
    // The returned keys are shown by rebuild(), one line each, until a successful save() clears
    // them.
    broken_ = loadCdpConfiguration(*service_, preferences());
    std::optional<QList<CategoryConfiguration>> cached =
        options_.cachedCategories ? options_.cachedCategories() : CategoryConfigurationService::instance().cachedCategories();
    QList<CategoryConfiguration> categories = cached.value_or(QList<CategoryConfiguration>{});
    // A missing cache and an empty one are treated alike: both lead to loading the categories.
    if (categories.isEmpty()) {
        log(QStringLiteral("[CDP Config] Categories not cached, loading from database..."));
        if (options_.loadCategories) {
            categories = co_await options_.loadCategories();
        } else {
            categories = co_await CategoryConfigurationService::instance().loadCategories();
        }
        if (!self) {
            co_return;
        }
        log(QStringLiteral("[CDP Config] Loaded %1 categories from database").arg(categories.size()));
    }
    categories_ = categories;
    const QString storedPreset = preferences().getString(QLatin1String(cdp_keys::preset)).value_or(QStringLiteral("custom"));
    QSet<QString> keys;
    for (const CategoryConfiguration& category : categories) {
        keys.insert(category.key);
    }
    int presetKeys = 0;
    for (const char* key : {"reason", "treatments", "conclusion", "medical_examination"}) {
        presetKeys += keys.contains(QLatin1String(key)) ? 1 : 0;
    }
    // The preset is offered when at least three of the four keys exist. With reason, treatments
    // and conclusion the count is 3 and the choice appears; with two of them it stays hidden.
    showPresetChoice_ = presetKeys >= 3;
    // A stored libre_osteo choice holds only while the choice is visible. Otherwise the page would
    // be in a preset that the user could neither see nor leave.
    preset_ = storedPreset == QLatin1String("libre_osteo") && showPresetChoice_ ? CDPPreset::libreOsteo : CDPPreset::custom;
    const auto config = loadCdpPresetConfiguration(preferences());
    // Two levels are told apart: a configuration that could not be read is listed as broken, while
    // one that was never stored leaves write mode and fill flag as they are.
    if (!config) {
        broken_.append(QLatin1String(cdp_keys::presetConfiguration));
    } else if (*config) {
        writeMode_ = (*config)->writeMode;
        fillAllTabs_ = (*config)->fillDuplicateFields;
    }
    urlEdit_->setText(service_->emrUrl.value_or(QString()));
    // The two transcript fields always come first and do not depend on the categories. Every field
    // starts without a selector, so assigning the list anew also clears what was there.
    fieldMappings_ = {{QStringLiteral("transcript"), std::nullopt}, {QStringLiteral("temporaryTranscript"), std::nullopt}};
    const bool fallback = categories.isEmpty();
    if (fallback) {
        log(QStringLiteral("[CDP Config] No categories available, using fallback fields"));
        for (const QString& key : kFallbackKeys) {
            fieldMappings_.append({key, std::nullopt});
        }
    } else {
        log(QStringLiteral("[CDP Config] Using %1 user categories").arg(categories.size()));
        for (const CategoryConfiguration& category : categories) {
            fieldMappings_.append({category.key, std::nullopt});
        }
    }
    // Lays the stored selectors over the list. When categories are available, a stored key that
    // matches no row is left out here, and so it is also missing from what save() writes.
    for (const auto& [key, selector] : service_->fieldMappings.value_or(CdpFieldMapping{})) {
        bool found = false;
        for (auto& entry : fieldMappings_) {
            if (entry.first == key) {
                entry.second = selector;
                found = true;
            }
        }
        // Without the user's categories the page cannot tell a stale key from a live one: keep it,
        // so that a failed category load and a Save do not erase the mappings.
        if (!found && fallback && selector) {
            fieldMappings_.append({key, selector});
        }
    }
    nameSelectors_.clear();
    for (const QString& selector : service_->patientNameSelectors.value_or(QStringList{})) {
        // An empty stored string stands for a slot that was not filled in and becomes nullopt,
        // which keeps the position of the slots after it.
        nameSelectors_.append(selector.isEmpty() ? std::nullopt : std::optional<QString>(selector));
    }
    // At least one slot has to exist, so that there is a row in which to enter a name selector.
    if (nameSelectors_.isEmpty()) {
        nameSelectors_.append(std::nullopt);
    }
    separator_ = service_->patientNameSeparator.value_or(QStringLiteral(" "));
    scrapedFields_ = service_->scrapedFields.value_or(QList<json::Object>{});
    QStringList fieldKeys;
    for (const auto& entry : fieldMappings_) {
        fieldKeys.append(entry.first);
    }
    log(QStringLiteral("[CDP Config] Configuration loaded:"));
    log(QStringLiteral("  URL: ") + emrUrl());
    log(QStringLiteral("  Field mappings: ") + fieldKeys.join(QStringLiteral(", ")));
    // Runs only after all members are set, so the editor and the widgets do not show a mixture of
    // old and new settings.
    rebuildMappings();
    rebuild();
    if (!emrUrl().isEmpty() && !isConnected_) {
        // The pause can end early, for instance because the page is closing. In that case waited
        // is false and no connection is attempted.
        const bool waited = co_await PendingWork::sleep(this, options_.connectDelay);
        if (!waited || !self) {
            co_return;
        }
        co_await connect();
    }
}

// Replaces the client with a fresh one, checks that the browser answers at all, and only then
// looks for the tab. The two checks give the user different messages: no debugging endpoint, or no
// tab for the address.
QCoro::Task<void> CdpConfigurationPage::connect()
{
    QPointer<CdpConfigurationPage> self(this);
    isConnecting_ = true;
    errorText_.reset();
    // Shows the busy bar and disables the Connect button before the first await, so a second click
    // cannot start another attempt meanwhile.
    rebuild();
    if (client_) {
        client_->disconnect();
    }
    client_ = CdpClient::create(options_.client);
    // The local copy keeps this client alive across the awaits, even if client_ is replaced or the
    // page is destroyed.
    std::shared_ptr<CdpClient> client = client_;
    const bool available = co_await client->isAvailable();
    if (!self) {
        co_return;
    }
    if (!available) {
        errorText_ = QStringLiteral("Exception: Chrome DevTools Protocol not available. Make sure Edge/Chrome is running "
                                    "with --remote-debugging-port=9222 and its own --user-data-dir");
    } else {
        // The address is read from the edit field at this moment, so unsaved text counts too. An
        // empty field matches no tab and ends in the error below.
        const bool connected = co_await client->connectToTab(emrUrl());
        if (!self) {
            co_return;
        }
        if (connected) {
            isConnected_ = true;
            errorText_.reset();
            snack(QStringLiteral("Connected to browser"), int(SnackBarColour::green), std::chrono::seconds(2));
        } else {
            errorText_ = QStringLiteral("Failed to navigate to URL");
        }
    }
    isConnecting_ = false;
    rebuild();
}

// Has the sender discover the fields of the connected page and stores the list at once, without
// waiting for Save. On failure the earlier list is kept.
QCoro::Task<void> CdpConfigurationPage::scrapeFields()
{
    QPointer<CdpConfigurationPage> self(this);
    if (!isConnected_ || !client_) {
        snack(QStringLiteral("Please connect to browser first"), int(SnackBarColour::orange), std::chrono::seconds(4));
        co_return;
    }
    // rebuild() disables the scrape button while this flag is set; it has to be reset on every
    // path on which the page survives.
    isScraping_ = true;
    rebuild();
    snack(QStringLiteral("Discovering fields... This may take up to 20 seconds for complex pages"), int(SnackBarColour::neutral),
          std::chrono::seconds(2));
    std::shared_ptr<CdpClient> client = client_;
    std::expected<QList<json::Object>, QString> fields =
        co_await CdpBrowserSender::discoverFields(client, options_.discoverySettle);
    if (!self) {
        co_return;
    }
    if (fields) {
        scrapedFields_ = *fields;
        saveCdpScrapedFields(*service_, preferences(), scrapedFields_);
        // The timeout text from evaluate(), such as "Evaluation timeout after 4 seconds", contains
        // this word. Rewording that message would send timeouts to the general error below. The
        // comparison is case-sensitive.
        snack(QStringLiteral("Found %1 fields").arg(scrapedFields_.size()), int(SnackBarColour::green), std::chrono::seconds(2));
    } else if (fields.error().contains(QLatin1String("timeout"))) {
        snack(QStringLiteral("Page too complex. Try navigating to a simpler page or specific patient record."),
              int(SnackBarColour::red), std::chrono::seconds(5));
    } else {
        snack(QStringLiteral("Error scraping fields: ") + fields.error(), int(SnackBarColour::red), std::chrono::seconds(4));
    }
    isScraping_ = false;
    rebuildMappings();
    rebuild();
}

// Choosing LibreOsteo overwrites the address, the switches, the name slots and the matching
// selectors in memory. Choosing Custom changes only the preset itself, so the present values
// remain as a starting point. Nothing is stored until save().
void CdpConfigurationPage::applyPreset(CDPPreset preset)
{
    preset_ = preset;
    if (preset == CDPPreset::libreOsteo) {
        const BrowserEmrConfig libre = libreOsteoPreset();
        urlEdit_->setText(libre.defaultEmrUrl);
        writeMode_ = CDPWriteMode::append;
        fillAllTabs_ = true;
        // Only rows that already exist receive a selector. A preset key without a row is skipped,
        // and a row unknown to the preset keeps its selector.
        for (auto& entry : fieldMappings_) {
            for (const auto& [key, selector] : libre.fieldMappings) {
                if (key == entry.first) {
                    entry.second = selector;
                }
            }
        }
        // value() gives an empty string if the preset has fewer than two selectors, and an empty
        // slot does not count as mapped.
        nameSelectors_ = {libre.patientNameSelectors.value(0), libre.patientNameSelectors.value(1)};
        separator_ = QStringLiteral(" ");
    }
    rebuildMappings();
    rebuild();
}

// Writes the settings, the preset configuration and the scraped fields one after another, and
// reports success only if each write succeeded. On failure the list of broken settings stays
// visible and no backup is triggered.
void CdpConfigurationPage::save()
{
    bool saved = saveCdpSettings(*service_, preferences(), emrUrl(), fieldMappings_, nameSelectors_, separator_);
    BrowserEmrConfig config;
    if (preset_ == CDPPreset::libreOsteo) {
        // For LibreOsteo the configuration is built from the preset itself plus the two switches.
        // The selectors shown on the page go out through saveCdpSettings() above.
        config = createBrowserEmrConfig(libreOsteoPreset(), writeMode_, fillAllTabs_);
    } else {
        config.preset = CDPPreset::custom;
        config.defaultEmrUrl = emrUrl();
        config.writeMode = writeMode_;
        config.fillDuplicateFields = fillAllTabs_;
        for (const auto& [key, selector] : fieldMappings_) {
            // Unmapped rows are left out of the preset configuration instead of being written as
            // empty selectors.
            if (present(selector)) {
                config.fieldMappings.append({key, *selector});
            }
        }
        for (const auto& selector : nameSelectors_) {
            if (present(selector)) {
                config.patientNameSelectors.append(*selector);
            }
        }
        config.patientNameSeparator = separator_;
    }
    // The call stands before saved on purpose: with the operands swapped, && would skip this write
    // after an earlier failure. The scraped fields below follow the same pattern.
    saved = saveCdpPreset(preferences(), config) && saved;
    // An empty list is not written, so saving before a scrape cannot replace stored fields with
    // nothing.
    if (!scrapedFields_.isEmpty()) {
        saved = saveCdpScrapedFields(*service_, preferences(), scrapedFields_) && saved;
        log(QStringLiteral("[CDP Config] Saved %1 scraped fields to persistent storage").arg(scrapedFields_.size()));
    }
    if (!saved) {
        snack(AppTranslator::of(this).translate("cdp.saveFailed"), int(SnackBarColour::red), std::chrono::seconds(4));
        return;
    }
    broken_.clear();
    triggerCdpBackup();
    snack(QStringLiteral("Configuration saved"), int(SnackBarColour::neutral), std::chrono::seconds(2));
    rebuild();
}

// Counts each mapped field, plus one for the patient's name however many of its slots are filled:
// three fields and two name selectors give 4.
int CdpConfigurationPage::countMappedFields() const
{
    int count = 0;
    for (const auto& entry : fieldMappings_) {
        count += present(entry.second) ? 1 : 0;
    }
    const bool name = std::any_of(nameSelectors_.cbegin(), nameSelectors_.cend(), present);
    return count + (name ? 1 : 0);
}

// Changes the selector of an existing row; nullopt clears it and an unknown key has no effect. The
// change reaches storage only through save().
void CdpConfigurationPage::setMapping(const QString& key, const std::optional<QString>& selector)
{
    for (auto& entry : fieldMappings_) {
        if (entry.first == key) {
            entry.second = selector;
        }
    }
    rebuildMappings();
    rebuild();
}

void CdpConfigurationPage::setNameSelector(int slot, const std::optional<QString>& selector)
{
    // A slot outside the list is ignored, which covers an index that went stale when slots were
    // removed.
    if (slot >= 0 && slot < nameSelectors_.size()) {
        nameSelectors_[slot] = selector;
    }
    rebuildMappings();
    rebuild();
}

// Adds an empty slot at the end. It does not raise the mapped count until a selector is set.
void CdpConfigurationPage::addNameSlot()
{
    nameSelectors_.append(std::nullopt);
    rebuildMappings();
    rebuild();
}

// Copies the members into the widgets, so the members remain the source of truth. Call it after
// changing any of them. It does not refresh the address field or the mapping editor.
void CdpConfigurationPage::rebuild()
{
    presetChoice_->setVisible(showPresetChoice_);
    // Qt does not let the checked button of an exclusive group be unchecked directly. Setting both
    // works in either direction because checking one button releases the other.
    customButton_->setChecked(preset_ == CDPPreset::custom);
    libreOsteoButton_->setChecked(preset_ == CDPPreset::libreOsteo);
    writeModeBox_->setCurrentIndex(writeMode_ == CDPWriteMode::overwrite ? 1 : 0);
    {
        // setChecked() would emit toggled and run the handler that writes fillAllTabs_. The
        // blocker keeps this a one-way copy and ends with the braces.
        const QSignalBlocker blocker(fillAllTabsBox_);
        fillAllTabsBox_->setChecked(fillAllTabs_);
    }
    connecting_->setVisible(isConnecting_);
    urlStatus_->setVisible(!isConnecting_ && isConnected_);
    errorLabel_->setText(errorText_.value_or(QString()));
    errorLabel_->setVisible(errorText_.has_value());
    QStringList brokenTexts;
    const AppTranslator translator = AppTranslator::of(this);
    for (const QString& key : broken_) {
        brokenTexts.append(translator.translateWith("cdp.brokenSetting", {{"key", key}}));
    }
    brokenLabel_->setText(brokenTexts.join(QLatin1Char('\n')));
    brokenLabel_->setVisible(!brokenTexts.isEmpty());
    connectButton_->setEnabled(!isConnecting_);
    scrapeButton_->setEnabled(isConnected_ && !isScraping_);
    scrapeButton_->setText(isScraping_ ? QStringLiteral("Scraping...") : QStringLiteral("Scrape Fields"));
    // The extra one is the patient's name, which is not in fieldMappings_. Two transcript rows and
    // nine fallback rows make 11, so the total reads 12.
    summary_->setText(QStringLiteral("Mapped Fields: %1 / %2").arg(countMappedFields()).arg(fieldMappings_.size() + 1));
    available_->setText(scrapedFields_.isEmpty() ? QString() : QStringLiteral("%1 fields available").arg(scrapedFields_.size()));
}

void CdpConfigurationPage::rebuildMappings()
{
    if (editor_ != nullptr) {
        editor_->rebuild();
    }
}

// The last slot cannot be removed: of three slots, 0 and 1 may go but 2 stays. This also means the
// list never becomes empty here.
void CdpConfigurationPage::removeNameSlot(int slot)
{
    if (slot >= 0 && slot < nameSelectors_.size() - 1) {
        nameSelectors_.removeAt(slot);
    }
    rebuildMappings();
    rebuild();
}

void CdpConfigurationPage::setPatientNameSeparator(const QString& separator)
{
    separator_ = separator;
    rebuildMappings();
    rebuild();
}

// Returns the display name of the category with this key. An unknown key and a category without a
// name both give nullopt, leaving the caller to choose a label.
std::optional<QString> CdpConfigurationPage::categoryName(const QString& key) const
{
    for (const CategoryConfiguration& category : categories_) {
        if (category.key == key && !category.displayName.isEmpty()) {
            return category.displayName;
        }
    }
    return std::nullopt;
}

}  // namespace nuvra
