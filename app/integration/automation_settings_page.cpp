#include "integration/automation_settings_page.h"

#include "integration/automation_mode_preferences.h"
#include "integration/pvs_template_picker_dialog.h"
#include "integration/user_pvs.h"
#include "platform/preferences.h"
#include "settings/developer_settings_panel.h"
#include "ui/app_translator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace nuvra {

namespace {

const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kAutomationSettingsRoute),
                              [](const QVariant&) -> QWidget* { return new AutomationSettingsPage(); });
    return true;
}();

constexpr int kMaxWidth = 1000;

std::function<QCoro::Task<void>(QWidget* page, QString pvs)>& defaultRegisterOffer()
{
    static std::function<QCoro::Task<void>(QWidget* page, QString pvs)> offer;
    return offer;
}

QLabel* label(const QString& text, QWidget* parent, int size = 13, QFont::Weight weight = QFont::Normal)
{
    auto* out = new QLabel(text, parent);
    out->setTextFormat(Qt::PlainText);
    out->setWordWrap(true);
    out->setFont(theme::font(size, weight));
    return out;
}

QFrame* card(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setStyleSheet(theme::cardStyle());
    return frame;
}

// A card that opens a route when tapped.
class RouteCard : public QFrame {
public:
    RouteCard(const QString& title, const QString& description, QString route, QWidget* parent)
        : QFrame(parent), route_(std::move(route))
    {
        setObjectName(QStringLiteral("modeCard"));
        setProperty("route", route_);
        setStyleSheet(theme::cardStyle());
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label(title, this, 14, QFont::Bold));
        auto* text = label(description, this, 12);
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4 + 2);
        layout->addWidget(text);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QFrame::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && appNavigator())
            appNavigator()->pushNamed(route_);
    }

private:
    QString route_;
};

}  // namespace

const std::vector<AutomationSettingsPage::Tab>& AutomationSettingsPage::tabs()
{
    static const std::vector<Tab> list{
        {QStringLiteral("cdp"), "automation.modeSelection.browser.title", "automation.modeSelection.browser.description",
         {{"automation.browser.configuration", "automation.browser.configurationDescription", QStringLiteral("/cdp/configuration")},
          {"automation.browser.test", "automation.browser.testDescription", QStringLiteral("/cdp/test")}}},
        {QStringLiteral("file_transfer"), "automation.modeSelection.fileTransfer.title",
         "automation.modeSelection.fileTransfer.description",
         {{"automation.modeSelection.fileTransfer.configTitle", "automation.modeSelection.fileTransfer.configDescription",
           QStringLiteral("/file-transfer/configuration")}}},
        {QStringLiteral("api"), "automation.modeSelection.api.title", "automation.modeSelection.api.description",
         {{"automation.modeSelection.api.configTitle", "automation.modeSelection.api.configDescription",
           QStringLiteral("/api-integrations/configuration")}}},
    };
    return list;
}

AutomationSettingsPage::AutomationSettingsPage(QWidget* parent) : AutomationSettingsPage({}, parent) {}

AutomationSettingsPage::AutomationSettingsPage(AutomationSettingsPageOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    build();
    detectPvsFromProfile();
}

void AutomationSettingsPage::persistAutomationModeChoice(const QString& mode)
{
    AutomationModePreferences::save(mode);
}

QCoro::Task<void> AutomationSettingsPage::applyPvsTemplateSelection()
{
    // One picker at a time: the first-run card and the entry both open it.
    if (picking_)
        co_return;
    QPointer<AutomationSettingsPage> self(this);
    picking_ = true;
    std::optional<PvsPreset> applied;
    if (options_.pickTemplate)
        applied = co_await options_.pickTemplate(this);
    else
        applied = co_await showPvsTemplatePicker(this, {});
    if (!self)
        co_return;
    picking_ = false;
    if (!applied)
        co_return;
    showSnackBar(this, AppTranslator::of(this).translate("pvsTemplate.applied"), SnackBarColour::neutral,
                 std::chrono::seconds(4));
    co_await detectPvsFromProfile();
    if (!self || !isVisible())
        co_return;
    if (applied->pvs == QLatin1String("medistar"))
        co_await offerRegister(applied->pvs);
}

QCoro::Task<void> AutomationSettingsPage::offerRegister(QString pvs)
{
    if (options_.offerRegister)
        co_await options_.offerRegister(this, pvs);
    else if (const auto offer = defaultRegisterOffer())
        co_await offer(this, pvs);
}

void setDefaultIcdRegisterOffer(std::function<QCoro::Task<void>(QWidget* page, QString pvs)> offer)
{
    defaultRegisterOffer() = std::move(offer);
}

QString AutomationSettingsPage::selectedMode() const
{
    const int index = tabBar_->currentIndex();
    return index >= 0 && index < int(tabs().size()) ? tabs()[std::size_t(index)].mode : QString();
}

void AutomationSettingsPage::build()
{
    const AppTranslator tr = AppTranslator::of(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    states_ = new QStackedWidget(this);
    outer->addWidget(states_);

    auto* loadingPage = new QWidget(states_);
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    auto* progress = new QProgressBar(loadingPage);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(240);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    states_->addWidget(loadingPage);

    auto* content = new QWidget(states_);
    const ScrollingPage page = buildScrollingPage(content, {}, kMaxWidth, 24);
    page.titleBar->setObjectName(QStringLiteral("automationTitleBar"));
    if (auto* title = page.titleBar->findChild<QLabel*>())
        title->setText(tr.translate("settings.automationTitle"));
    auto* column = page.column->layout() ? static_cast<QVBoxLayout*>(page.column->layout()) : new QVBoxLayout(page.column);

    firstRunCard_ = card(page.column, "firstRunCard");
    auto* firstRun = new QVBoxLayout(firstRunCard_);
    firstRun->addWidget(label(tr.translate("pvsTemplate.firstRunTitle"), firstRunCard_, 15, QFont::Bold));
    firstRun->addWidget(label(tr.translate("pvsTemplate.firstRunBody"), firstRunCard_));
    firstRunPicker_ = new QPushButton(tr.translate("pvsTemplate.pickerTitle"), firstRunCard_);
    firstRunPicker_->setObjectName(QStringLiteral("firstRunPicker"));
    firstRunPicker_->setStyleSheet(theme::filledButtonStyle());
    connect(firstRunPicker_, &QPushButton::clicked, this, [this] { applyPvsTemplateSelection(); });
    firstRun->addWidget(firstRunPicker_, 0, Qt::AlignLeft);
    firstRunCard_->hide();
    column->addWidget(firstRunCard_);

    auto* entry = card(page.column, "pvsTemplateEntry");
    auto* entryRow = new QHBoxLayout(entry);
    auto* entryText = new QVBoxLayout;
    entryText->addWidget(label(tr.translate("pvsTemplate.pickerTitle"), entry, 14, QFont::Bold));
    auto* hint = label(tr.translate("pvsTemplate.settingsHint"), entry, 12);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    entryText->addWidget(hint);
    entryRow->addLayout(entryText, 1);
    pickerEntry_ = new QPushButton(tr.translate("pvsTemplate.pickerTitle"), entry);
    pickerEntry_->setObjectName(QStringLiteral("pvsTemplateEntryButton"));
    pickerEntry_->setStyleSheet(theme::textButtonStyle());
    pickerEntry_->setAccessibleDescription(tr.translate("pvsTemplate.settingsHint"));
    connect(pickerEntry_, &QPushButton::clicked, this, [this] { applyPvsTemplateSelection(); });
    entryRow->addWidget(pickerEntry_, 0, Qt::AlignVCenter);
    column->addWidget(entry);
    column->addWidget(buildGeneralCard());

    tabBar_ = new QTabBar(page.column);
    tabBar_->setObjectName(QStringLiteral("modeTabs"));
    tabBar_->setExpanding(false);
    bodies_ = new QStackedWidget(page.column);
    for (const Tab& tab : tabs()) {
        tabBar_->addTab(tr.translate(tab.titleKey));
        bodies_->addWidget(buildTabBody(tab));
    }
    connect(tabBar_, &QTabBar::currentChanged, bodies_, &QStackedWidget::setCurrentIndex);
    // Only a tap saves, the selected tab's included; the load's selection move saves nothing.
    connect(tabBar_, &QTabBar::tabBarClicked, this, [](int index) {
        if (index >= 0 && index < int(tabs().size()))
            persistAutomationModeChoice(tabs()[std::size_t(index)].mode);
    });
    column->addWidget(tabBar_);
    column->addWidget(bodies_);
    if (QWidget* native = buildNativeCard())
        column->addWidget(native);
    column->addStretch();
    states_->addWidget(content);
    states_->setCurrentIndex(0);
}

QWidget* AutomationSettingsPage::buildTabBody(const Tab& tab)
{
    const AppTranslator tr = AppTranslator::of(this);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 12, 0, 0);
    auto* info = card(body, "modeInfo");
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->addWidget(label(tr.translate(tab.descriptionKey), info));
    layout->addWidget(info);
    for (const Tab::Card& entry : tab.cards) {
        // A page that is not there yet gets no card: it would open the unknown-route page.
        if (!RouteTable::routes().contains(entry.route))
            continue;
        layout->addWidget(new RouteCard(tr.translate(entry.titleKey),
                                        tr.translate(entry.descriptionKey), entry.route,
                                        body));
    }
    layout->addStretch();
    return body;
}

QWidget* AutomationSettingsPage::buildNativeCard()
{
    // The desktop automation has no tab of its own (it is what an unsaved mode means): its pages
    // are reached from here, each once it is built.
    static const std::vector<Tab::Card> cards{
        {"automation.native.setup", "automation.native.setupDescription", QStringLiteral("/automatisierung/setup")},
        {"automation.native.sequenceBuilder", "automation.native.sequenceBuilderDescription",
         QStringLiteral("/automatisierung/sequence-builder")},
        {"automation.native.execution", "automation.native.executionDescription",
         QStringLiteral("/automatisierung/execution")},
    };
    const AppTranslator tr = AppTranslator::of(this);
    auto* box = card(nullptr, "nativeAutomation");
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label(tr.translate("automation.modeSelection.native.title"), box, 15, QFont::Bold));
    layout->addWidget(label(tr.translate("automation.modeSelection.native.description"), box));
    int shown = 0;
    for (const Tab::Card& entry : cards) {
        if (!RouteTable::routes().contains(entry.route))
            continue;
        layout->addWidget(new RouteCard(tr.translate(entry.titleKey), tr.translate(entry.descriptionKey), entry.route, box));
        ++shown;
    }
    if (shown == 0) {
        delete box;
        return nullptr;
    }
    return box;
}

QWidget* AutomationSettingsPage::buildGeneralCard()
{
    const AppTranslator tr = AppTranslator::of(this);
    auto* general = card(nullptr, "generalSettings");
    auto* layout = new QVBoxLayout(general);
    layout->addWidget(label(tr.translate("automation.generalSettings.title"), general, 15, QFont::Bold));
    // Test audio, automatic gain and the cache switch: the same per-device switches as the settings.
    auto* panel = new DeveloperSettingsPanel(general);
    // The switches stand beside their titles; a screen reader and a tooltip need the title on the
    // switch itself.
    const std::pair<const char*, QString> titles[] = {
        {"use_test_audio", tr.translate("audio.testAudio.title")},
        {"audio_auto_gain", tr.translate("audio.autoGain.title")},
        {"automation_clear_cache_before_execution", QStringLiteral("Clear Cache Before Execution")}};
    for (const auto& [key, title] : titles) {
        if (QCheckBox* box = panel->switchFor(QLatin1String(key))) {
            box->setToolTip(title);
            box->setAccessibleName(title);
        }
    }
    layout->addWidget(panel);
    return general;
}

void AutomationSettingsPage::selectMode(const QString& mode)
{
    const QString wanted = mode == QLatin1String("gdt") ? QStringLiteral("file_transfer") : mode;
    int index = 0;
    for (int i = 0; i < int(tabs().size()); ++i) {
        if (tabs()[std::size_t(i)].mode == wanted)
            index = i;
    }
    // A programmatic move: tabBarClicked is not emitted, so nothing is saved.
    tabBar_->setCurrentIndex(index);
}

QCoro::Task<void> AutomationSettingsPage::detectPvsFromProfile()
{
    QPointer<AutomationSettingsPage> self(this);
    QString mode = AutomationModePreferences::load();
    const bool saved = Preferences::hasInstance() && hasSavedAutomationMode(Preferences::instance());
    std::optional<QString> pvs;
    if (!saved) {
        pvs = co_await fetchUserPvs();
        if (!self)
            co_return;
        const std::optional<QString> suggestion = integrationModeForPvs(pvs);
        if (suggestion && integrationKindSendsItself(suggestion))
            mode = *suggestion;
    }
    loading_ = false;
    hasSavedMode_ = saved;
    firstRunCard_->setVisible(!saved);
    selectMode(mode);
    states_->setCurrentIndex(1);
    emit loadFinished();
    if (!saved && !offerScheduled_ && pvs == QLatin1String("medistar")) {
        offerScheduled_ = true;
        // After the page's first frame, so that the offer stands over the shown page.
        QTimer::singleShot(0, this, [this, name = *pvs] { offerRegister(name); });
    }
}

}  // namespace nuvra
