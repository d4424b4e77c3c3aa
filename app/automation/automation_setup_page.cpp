#include "automation/automation_setup_page.h"

#include "automation/automation_page_parts.h"
#include "automation/automation_service.h"
#include "automation/patient_name_target_dialog.h"
#include "automation/sequence_builder_page.h"
#include "automation/sequence_saving.h"
#include "automation/target_inspector_panel.h"
#include "integration/automation_config_loader.h"
#include "integration/config_dialogs.h"
#include "integration/config_restore.h"
#include "integration/supabase_config_store.h"
#include "integration/native_automation_config.h"
#include "integration/patient_validator.h"
#include "integration/pvs_preset_store.h"
#include "integration/user_pvs.h"
#include "integration/window_title_patterns.h"
#include "dictation/hotkey_definition.h"
#include "dictation/hotkey_service.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/supabase/supabase_client.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QCursor>
#include <QProgressDialog>
#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kAutomationSetupRoute),
                              [](const QVariant&) -> QWidget* { return new AutomationSetupPage(); });
    return true;
}();

constexpr int kMaxWidth = 800;

using automation_parts::plain;

QFrame* card(const QString& title, QWidget* parent, QVBoxLayout** body)
{
    auto* frame = new QFrame(parent);
    frame->setStyleSheet(theme::cardStyle());
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 16, 20, 16);
    if (!title.isEmpty())
        layout->addWidget(plain(title, frame, 15, QFont::Bold));
    *body = layout;
    return frame;
}

QString stringOr(const QJsonObject& object, const char* key, const QString& fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() && !value.toString().isEmpty() ? value.toString() : fallback;
}

using automation_parts::keepHome;

struct Kind {
    QColor colour;
    QString badge;
};

Kind kindOf(const QString& type)
{
    if (type == u"window_title")
        return {QColor(0x9C, 0x27, 0xB0), QStringLiteral("Window Title")};
    if (type == u"patient_name")
        return {theme::kGreen, QStringLiteral("Patient Data")};
    if (type == u"insurance_type")
        return {theme::kOrange, QStringLiteral("Insurance Data")};
    return {theme::kPrimary, QStringLiteral("UI Element")};
}

}  // namespace

QJsonObject emrWindowRecord(const QString& searchText, qint64 handle, const QString& title, const QString& process,
                            const QDateTime& now)
{
    return QJsonObject{
        {"id", "emr_window"},
        {"friendlyName", "EMR Application"},
        {"searchCriteria", searchText},
        {"windowTitle", title},
        {"processName", process},
        {"hwnd", handle},
        {"nativeTarget", QJsonObject{{"automationId", ""}, {"hwnd", handle}, {"x", 0}, {"y", 0}, {"identificationMethod", 0}}},
        {"recordedAt", now.toString(Qt::ISODateWithMs)},
        {"status", "valid"},
    };
}

EmrWindowSearchDialog::EmrWindowSearchDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("emrWindowSearchDialog"));
    setWindowTitle(QStringLiteral("Find EMR Window"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plain(QStringLiteral("Find EMR Window"), this, 15, QFont::Bold));
    layout->addWidget(plain(QStringLiteral("Enter part of the window title/process name or @ClassName:"), this));
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("e.g. \"Epic\", \"isynet\", \"@TPatientenHaupt\""));
    layout->addWidget(field_);
    auto* help = plain(QStringLiteral("Examples:\n• \"Epic\" - finds windows with \"Epic\" in title\n• \"isynet\" - finds "
                                      "isynet EMR windows\n• \"@TPatientenHaupt\" - finds windows by class name\n"
                                      "• \"@Shell_TrayWnd\" - finds Windows taskbar"),
                       this, 11);
    help->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(help);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    search_ = new QPushButton(QStringLiteral("Search"), this);
    search_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(search_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(search_, &QPushButton::clicked, this, [this] {
        if (!searchText().isEmpty())
            accept();
    });
    field_->setFocus();
}

QString EmrWindowSearchDialog::searchText() const
{
    return field_->text().trimmed();
}

AutomationSetupPage::AutomationSetupPage(AutomationSetupPageOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("automationSetupPage"));
    if (!options_.pointer)
        options_.pointer = [] { return QCursor::pos(); };
    build();
    showState();
    // After the navigator has shown the page, so that messages reach it.
    QTimer::singleShot(0, this, [this] {
        initializeAutomationService();
        loadWindowTitlePatternSet();
    });
}

QString AutomationSetupPage::targetName(const QString& id, const QJsonObject& target)
{
    return stringOr(target, "friendlyName", id);
}

void AutomationSetupPage::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildPageTitleBar(QStringLiteral("Automatisierung & Integration"), kMaxWidth));

    states_ = new QStackedWidget(this);
    outer->addWidget(buildGradientPageBackground(states_), 1);

    auto* loading = new QWidget(states_);
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch(1);
    auto* busy = new QProgressBar(loading);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    loadingLayout->addWidget(busy, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(plain(QStringLiteral("Loading configuration..."), loading), 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    states_->addWidget(loading);

    auto* failure = new QWidget(states_);
    auto* failureLayout = new QVBoxLayout(failure);
    failureLayout->addStretch(1);
    auto* icon = new QLabel(failure);
    icon->setPixmap(theme::icon(QStringLiteral("error"), theme::kError).pixmap(56, 56));
    failureLayout->addWidget(icon, 0, Qt::AlignHCenter);
    failureLayout->addWidget(plain(QStringLiteral("Error"), failure, 18, QFont::Bold), 0, Qt::AlignHCenter);
    errorText_ = plain(QString(), failure);
    errorText_->setObjectName(QStringLiteral("setupError"));
    errorText_->setAlignment(Qt::AlignCenter);
    // The full column up to its limit: aligned, a wrapped label keeps only its hint's width and the
    // height for it, and a long message is cut.
    failureLayout->addWidget(centerWithMaxWidth(errorText_, 600, 0));
    retry_ = new QPushButton(QStringLiteral("Retry"), failure);
    retry_->setStyleSheet(theme::filledButtonStyle());
    connect(retry_, &QPushButton::clicked, this, [this] { initializeAutomationService(); });
    failureLayout->addWidget(retry_, 0, Qt::AlignHCenter);
    failureLayout->addStretch(2);
    states_->addWidget(failure);

    const ScrollingColumn scroll = buildScrollingColumn(kMaxWidth, 24);
    auto* column = new QVBoxLayout(scroll.column);
    column->setSpacing(16);
    QVBoxLayout* body = nullptr;
    column->addWidget(card(QString(), scroll.column, &body));
    body->addWidget(plain(QStringLiteral("Automatisierung Setup"), scroll.column, 18, QFont::Bold));
    body->addWidget(plain(QStringLiteral("Konfigurieren Sie Ihre Automatisierungs-Targets durch Aufzeichnung von "
                                         "PVS-Fenster, Extraktions-Targets, Eingabefelder und Aktions-Buttons."),
                          scroll.column));

    column->addWidget(card(QStringLiteral("EMR Window"), scroll.column, &body));
    windowInfo_ = new QWidget(scroll.column);
    windowInfoLayout_ = new QVBoxLayout(windowInfo_);
    windowInfoLayout_->setContentsMargins(0, 0, 0, 0);
    body->addWidget(windowInfo_);
    selectWindow_ = new QPushButton(QStringLiteral("Select EMR Window"), scroll.column);
    selectWindow_->setObjectName(QStringLiteral("selectEmrWindow"));
    selectWindow_->setStyleSheet(theme::filledButtonStyle());
    connect(selectWindow_, &QPushButton::clicked, this, [this] { selectEmrWindow(); });
    body->addWidget(selectWindow_, 0, Qt::AlignLeft);

    column->addWidget(card(QStringLiteral("Recorded Targets"), scroll.column, &body));
    auto* offer = new QFrame(scroll.column);
    offer->setObjectName(QStringLiteral("presetOffer"));
    offer->setStyleSheet(QStringLiteral("#presetOffer { background: #E3F2FD; border: 1px solid %1; border-radius: 8px; }")
                             .arg(theme::kPrimary.name()));
    auto* offerLayout = new QVBoxLayout(offer);
    offerLayout->addWidget(plain(QStringLiteral("Für Ihr Praxisverwaltungssystem liegt eine fertige "
                                                "Automatisierungs-Konfiguration bereit."),
                                 offer, 12));
    presetButton_ = new QPushButton(theme::icon(QStringLiteral("check")), QStringLiteral("Medistar-Einstellungen übernehmen"),
                                    offer);
    presetButton_->setObjectName(QStringLiteral("applyPreset"));
    presetButton_->setStyleSheet(theme::filledButtonStyle());
    connect(presetButton_, &QPushButton::clicked, this, [this] { applyPvsPreset(); });
    offerLayout->addWidget(presetButton_, 0, Qt::AlignLeft);
    offer->setVisible(false);
    presetOffer_ = offer;
    body->addWidget(offer);
    targetList_ = new QWidget(scroll.column);
    targetLayout_ = new QVBoxLayout(targetList_);
    targetLayout_->setContentsMargins(0, 0, 0, 0);
    body->addWidget(targetList_);
    auto* recordRow = new QHBoxLayout;
    for (const auto& [kind, label] : std::vector<std::pair<QString, QString>>{
             {"patient_name", "Record Patient Name Target"},
             {"insurance_type", "Record Insurance Type Target"},
             {"generic", "Record New Target"}}) {
        auto* button = new QPushButton(label, scroll.column);
        button->setObjectName(QStringLiteral("record_") + kind);
        button->setProperty("kind", kind);
        button->setProperty("label", label);
        button->setStyleSheet(theme::textButtonStyle());
        connect(button, &QPushButton::clicked, this, [this, kind] { recordTarget(kind); });
        recordRow->addWidget(button);
        recordButtons_.push_back(button);
    }
    recordRow->addStretch(1);
    body->addLayout(recordRow);
    buildPatientNameCard(column, scroll.column);

    column->addWidget(card(QStringLiteral("Cloud Sync"), scroll.column, &body));
    cloudText_ = plain(QString(), scroll.column, 12);
    cloudText_->setObjectName(QStringLiteral("cloudText"));
    body->addWidget(cloudText_);
    restore_ = new QPushButton(theme::icon(QStringLiteral("update")), QStringLiteral("Restore from Cloud"), scroll.column);
    restore_->setObjectName(QStringLiteral("restoreFromCloud"));
    restore_->setStyleSheet(theme::textButtonStyle());
    connect(restore_, &QPushButton::clicked, this, [this] { restoreNativeConfigFromCloud(); });
    body->addWidget(restore_, 0, Qt::AlignLeft);
    column->addStretch(1);
    states_->addWidget(scroll.scrollArea);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 8);
    back_ = new QPushButton(theme::icon(QStringLiteral("back")), QStringLiteral("Zurück zu Einstellungen"), bottom);
    back_->setStyleSheet(theme::textButtonStyle());
    connect(back_, &QPushButton::clicked, this, [this] {
        auto* nav = qobject_cast<Navigator*>(parentWidget());
        if (Navigator* root = nav ? nav : appNavigator())
            root->pushNamedAndRemoveUntil(routes::kSettings, keepHome);
    });
    bottomLayout->addWidget(back_);
    bottomLayout->addStretch(1);
    next_ = new QPushButton(theme::icon(QStringLiteral("forward")), QStringLiteral("Weiter: Sequence Builder"), bottom);
    next_->setStyleSheet(theme::textButtonStyle());
    connect(next_, &QPushButton::clicked, this, [this] {
        auto* nav = qobject_cast<Navigator*>(parentWidget());
        if (Navigator* root = nav ? nav : appNavigator())
            root->pushNamed(QLatin1String(kSequenceBuilderRoute));
    });
    bottomLayout->addWidget(next_);
    outer->addWidget(bottom);
}

void AutomationSetupPage::showState()
{
    // Recording takes the transfer hotkey's press: without the hotkey service there is none.
    const bool hotkey = HotkeyService::instance() != nullptr;
    QString label = QStringLiteral("F3");
    if (hotkey && HotkeyService::instance()->hotkey())
        label = formatHotkeyLabel(*HotkeyService::instance()->hotkey(), AppTranslator::of(this));
    for (QPushButton* button : recordButtons_) {
        button->setVisible(hotkey);
        button->setEnabled(!recording_);
        const bool current = recording_ && button->property("kind").toString() == recordingKind_;
        button->setText(current ? QStringLiteral("Press %1 over target...").arg(label) : button->property("label").toString());
    }
    states_->setCurrentIndex(loading_ ? 0 : error_ ? 1 : 2);
    errorText_->setText(error_.value_or(QString()));
    next_->setEnabled(emrWindow_.has_value());
    presetOffer_->setVisible(pendingPreset_.has_value() && targets_.empty() && !loading_ && !error_);
    presetButton_->setEnabled(!applyingPreset_);
    presetButton_->setIcon(applyingPreset_ ? theme::icon(QStringLiteral("hourglass")) : theme::icon(QStringLiteral("check")));
    selectWindow_->setEnabled(!searching_);
    selectWindow_->setText(searching_ ? QStringLiteral("Selecting...") : QStringLiteral("Select EMR Window"));
}

void AutomationSetupPage::rebuildWindowCard()
{
    while (QLayoutItem* item = windowInfoLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (!emrWindow_) {
        windowInfoLayout_->addWidget(plain(QStringLiteral("No EMR window selected"), windowInfo_));
        return;
    }
    auto* box = new QFrame(windowInfo_);
    box->setObjectName(QStringLiteral("emrWindowBox"));
    box->setStyleSheet(QStringLiteral("#emrWindowBox { background: #E8F5E9; border: 1px solid %1; border-radius: 8px; }")
                           .arg(theme::kGreen.name()));
    auto* layout = new QHBoxLayout(box);
    auto* check = new QLabel(box);
    check->setPixmap(theme::icon(QStringLiteral("checkCircle"), theme::kGreen).pixmap(24, 24));
    layout->addWidget(check, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->addWidget(plain(stringOr(*emrWindow_, "friendlyName", QStringLiteral("EMR Window")), box, 13, QFont::Bold));
    text->addWidget(plain(QStringLiteral("Title: ") + stringOr(*emrWindow_, "windowTitle", QStringLiteral("Unknown")), box, 12));
    text->addWidget(plain(QStringLiteral("Process: ") + stringOr(*emrWindow_, "processName", QStringLiteral("Unknown")), box, 12));
    layout->addLayout(text, 1);
    windowInfoLayout_->addWidget(box);
}

QWidget* AutomationSetupPage::buildTargetRow(const QString& id, const QJsonObject& target, QWidget* parent)
{
    const Kind kind = kindOf(target.value(QStringLiteral("type")).toString(QStringLiteral("ui_element")));
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("targetRow"));
    row->setProperty("targetId", id);
    QColor tint = kind.colour;
    tint.setAlpha(24);
    row->setStyleSheet(QStringLiteral("#targetRow { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(tint.name(QColor::HexArgb), kind.colour.name()));
    auto* layout = new QHBoxLayout(row);
    auto* text = new QVBoxLayout;
    auto* first = new QHBoxLayout;
    first->addWidget(plain(targetName(id, target), row, 13, QFont::Bold));
    auto* badge = plain(kind.badge, row, 10, QFont::Bold);
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 6px; padding: 2px 6px; }")
                             .arg(kind.colour.name()));
    first->addWidget(badge);
    const QJsonObject native = target.value(QStringLiteral("nativeTarget")).toObject();
    auto* method = plain(QStringLiteral("Auth: %1").arg(native.value(QStringLiteral("identificationMethod")).toInt(0)),
                         row, 10);
    method->setStyleSheet(QStringLiteral("QLabel { background: #EEEEEE; border-radius: 6px; padding: 2px 6px; }"));
    first->addWidget(method);
    first->addStretch(1);
    text->addLayout(first);
    const QString automationId = native.value(QStringLiteral("automationId")).toString();
    if (!automationId.isEmpty() && automationId != u"N/A") {
        auto* line = plain(QStringLiteral("Automation ID: ") + automationId, row, 11);
        line->setFont(QFont(QStringLiteral("monospace"), 10));
        text->addWidget(line);
    }
    if (native.contains(QStringLiteral("hwnd"))) {
        auto* line = plain(QStringLiteral("HWND: ") + QString::number(native.value(QStringLiteral("hwnd")).toInteger()), row, 11);
        line->setFont(QFont(QStringLiteral("monospace"), 10));
        text->addWidget(line);
    }
    if (const QString recorded = target.value(QStringLiteral("recordedAt")).toString(); !recorded.isEmpty())
        text->addWidget(plain(QStringLiteral("Recorded: ") + recorded, row, 11));
    layout->addLayout(text, 1);
    // Only the actions that are built are offered.
    auto* menuButton = new QToolButton(row);
    menuButton->setObjectName(QStringLiteral("targetMenu"));
    menuButton->setIcon(theme::icon(QStringLiteral("more"), theme::kText));
    menuButton->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton);
    QAction* test = menu->addAction(theme::icon(QStringLiteral("forward"), theme::kText), QStringLiteral("Test"));
    test->setObjectName(QStringLiteral("testTarget"));
    connect(test, &QAction::triggered, this, [this, id] { testTarget(id); });
    // A target without its native record has nothing to edit.
    if (target.value(QStringLiteral("nativeTarget")).isObject()) {
        QAction* edit = menu->addAction(theme::icon(QStringLiteral("edit"), theme::kText), QStringLiteral("Edit"));
        edit->setObjectName(QStringLiteral("editTarget"));
        connect(edit, &QAction::triggered, this, [this, id] { editTarget(id); });
    }
    QAction* remove = menu->addAction(theme::icon(QStringLiteral("delete"), theme::kRed), QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("deleteTarget"));
    connect(remove, &QAction::triggered, this, [this, id] { deleteTarget(id); });
    menuButton->setMenu(menu);
    layout->addWidget(menuButton, 0, Qt::AlignTop);
    return row;
}

QWidget* AutomationSetupPage::targetRow(const QString& id) const
{
    for (QWidget* row : targetList_->findChildren<QWidget*>(QStringLiteral("targetRow")))
        if (row->property("targetId").toString() == id && !row->property("discarded").toBool())
            return row;
    return nullptr;
}

void AutomationSetupPage::rebuildTargets()
{
    while (QLayoutItem* item = targetLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->setProperty("discarded", true);
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (targets_.empty()) {
        targetLayout_->addWidget(plain(QStringLiteral("No targets recorded"), targetList_));
        return;
    }
    for (const auto& [id, target] : targets_)
        targetLayout_->addWidget(buildTargetRow(id, target, targetList_));
}

QCoro::Task<void> AutomationSetupPage::initializeAutomationService()
{
    QPointer<AutomationSetupPage> self(this);
    log(QStringLiteral("SetupScreen: Starting initialization..."));
    loading_ = true;
    error_.reset();
    showState();
    try {
        log(QStringLiteral("SetupScreen: Initializing AutomationService..."));
        const bool ready = co_await AutomationService::initialize();
        if (!self)
            co_return;
        log(QStringLiteral("SetupScreen: AutomationService.initialize() returned: ") + (ready ? "true" : "false"));
        if (!ready) {
            const QString why = AutomationService::lastError().value_or(QStringLiteral("Unknown error"));
            log(QStringLiteral("SetupScreen: AutomationService initialization failed: ") + why);
            error_ = QStringLiteral("Failed to initialize automation service: ") + why;
        } else {
            auto stored = co_await AutomationSetupStore::instance().read();
            if (!self)
                co_return;
            if (!stored) {
                error_ = QStringLiteral("Error loading configuration: ") + stored.error();
            } else {
                emrWindow_.reset();
                targets_.clear();
                if (*stored) {
                    emrWindow_ = (*stored)->emrWindow;
                    for (const auto& [id, target] : (*stored)->targets)
                        targets_.emplace_back(id, target);
                }
            }
        }
    } catch (const std::exception& failure) {
        if (!self)
            co_return;
        error_ = QStringLiteral("Error loading configuration: ") + QString::fromUtf8(failure.what());
    }
    loading_ = false;
    rebuildWindowCard();
    rebuildTargets();
    rebuildPatientNameCard();
    refreshCloudCard();
    showState();
    emit initialized();
    if (!error_)
        loadPatientNameConfig();
    // Asked after the page shows: a slow look-up must not keep it loading.
    if (!error_ && targets_.empty())
        loadPvsPreset();
}

QCoro::Task<void> AutomationSetupPage::loadPatientNameConfig()
{
    QPointer<AutomationSetupPage> self(this);
    // Only the latest load may change the card: a restore reloads while an older read is pending.
    const quint64 load = ++nameLoad_;
    nameLoading_ = true;
    rebuildPatientNameCard();
    auto stored = co_await AutomationSetupStore::instance().read();
    if (!self || load != nameLoad_)
        co_return;
    if (!stored) {
        // The configuration the card showed stays; the page's own load says what is wrong.
        log(QStringLiteral("SetupScreen: Error loading patient name configuration: ") + stored.error());
    } else {
        nameTargetIds_.clear();
        concatenation_ = QStringLiteral(" ");
        if (*stored) {
            if (const auto& config = (*stored)->patientNameConfig) {
                for (const QJsonValue& id : config->value(QStringLiteral("targetIds")).toArray())
                    if (id.isString() && !nameTargetIds_.contains(id.toString()))
                        nameTargetIds_ << id.toString();
                const QJsonValue joiner = config->value(QStringLiteral("concatenationString"));
                if (joiner.isString())
                    concatenation_ = joiner.toString();
            }
        }
        if (nameTargetIds_.isEmpty()) {
            namePreview_.reset();
            previewInsurance_.reset();
        }
    }
    nameLoading_ = false;
    rebuildPatientNameCard();
    emit patientNameConfigLoaded();
}

QCoro::Task<std::optional<QString>> AutomationSetupPage::askWindowSearchText()
{
    auto* dialog = new EmrWindowSearchDialog(this);
    QPointer<EmrWindowSearchDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    std::optional<QString> text;
    if (guard && result == QDialog::Accepted)
        text = guard->searchText();
    if (guard)
        guard->deleteLater();
    co_return text;
}

QCoro::Task<void> AutomationSetupPage::selectEmrWindow()
{
    QPointer<AutomationSetupPage> self(this);
    searching_ = true;
    showState();
    try {
        const std::optional<QString> text = co_await askWindowSearchText();
        if (!self)
            co_return;
        if (text) {
            showSnackBar(this, QStringLiteral("Searching for windows matching \"%1\"...").arg(*text),
                         SnackBarColour::neutral, std::chrono::seconds(1));
            log(QStringLiteral("Searching for windows matching: ") + *text);
            std::optional<FoundWindow> found;
            try {
                found = co_await AutomationService::backend().findWindow(*text);
            } catch (const std::exception& failure) {
                log(QStringLiteral("Error in window search: ") + QString::fromUtf8(failure.what()));
            }
            if (!self)
                co_return;
            if (!found) {
                log(QStringLiteral("No window found matching: ") + *text);
                showSnackBar(this, QStringLiteral("No window found matching \"%1\"").arg(*text), SnackBarColour::orange);
            } else {
                const QJsonObject record = emrWindowRecord(*text, qint64(found->handle), found->title,
                                                           found->processName, QDateTime::currentDateTime());
                // Saved at once: the execution page reads the window from the file.
                SetupChange change = [record](SetupData& data) -> std::expected<void, QString> {
                    data.emrWindow = record;
                    return {};
                };
                QPointer<QObject> owner(this);
                const auto saved = co_await AutomationSetupStore::instance().update(std::move(change), owner);
                if (!self)
                    co_return;
                if (saved) {
                    emrWindow_ = record;
                    rebuildWindowCard();
                    showSnackBar(this, QStringLiteral("EMR window saved"), SnackBarColour::green, std::chrono::seconds(2));
                } else {
                    showSnackBar(this, QStringLiteral("Failed to save configuration: ") + saved.error(), SnackBarColour::red);
                }
            }
        }
    } catch (const std::exception& failure) {
        if (!self)
            co_return;
        showSnackBar(this, QStringLiteral("Error selecting window: ") + QString::fromUtf8(failure.what()),
                     SnackBarColour::red);
    }
    searching_ = false;
    showState();
    emit windowSelectionFinished();
}

QCoro::Task<void> AutomationSetupPage::deleteTarget(QString id)
{
    QPointer<AutomationSetupPage> self(this);
    const auto it = std::ranges::find_if(targets_, [&](const auto& entry) { return entry.first == id; });
    if (it == targets_.end())
        co_return;
    const QString name = targetName(id, it->second);
    // A named value, not a temporary: GCC mishandles the lifetime of a temporary aggregate in a
    // co_await expression.
    automation_parts::Confirmation confirmation{.objectName = QStringLiteral("deleteTargetDialog"),
                                                .title = QStringLiteral("Delete Target"),
                                                .heading = QStringLiteral("Delete Target"),
                                                .text = QStringLiteral("Are you sure you want to delete \"%1\"?").arg(name),
                                                .confirm = QStringLiteral("Delete"),
                                                .confirmStyle = QStringLiteral("color: %1;").arg(theme::kRed.name())};
    const bool confirmed = co_await automation_parts::askToConfirm(this, std::move(confirmation));
    if (!self || !confirmed)
        co_return;
    SetupChange change = [id](SetupData& data) -> std::expected<void, QString> {
        data.targets.erase(id);
        return {};
    };
    QPointer<QObject> owner(this);
    const auto saved = co_await AutomationSetupStore::instance().update(std::move(change), owner);
    if (!self)
        co_return;
    // Removed from the page only once the file no longer holds it.
    if (saved) {
        std::erase_if(targets_, [&](const auto& entry) { return entry.first == id; });
        rebuildTargets();
        showSnackBar(this, QStringLiteral("Deleted ") + name, SnackBarColour::orange, std::chrono::seconds(2));
    } else {
        showSnackBar(this, QStringLiteral("Failed to save configuration: ") + saved.error(), SnackBarColour::red);
    }
    emit targetDeleted();
}

namespace {

// Stores the change; a failure is shown on the page. False also when the page went meanwhile.
QCoro::Task<bool> storeSetupChange(QPointer<AutomationSetupPage> page, SetupChange change)
{
    QPointer<QObject> owner(page.data());
    const auto saved = co_await AutomationSetupStore::instance().update(std::move(change), owner);
    if (!page)
        co_return false;
    if (!saved) {
        showSnackBar(page, QStringLiteral("Failed to save configuration: ") + saved.error(), SnackBarColour::red);
        co_return false;
    }
    co_return true;
}

// The edited values go into the target's "nativeTarget"; its other members stay.
void applyEditedValues(QJsonObject& target, const EditedTargetValues& edited)
{
    QJsonObject native = target.value(QStringLiteral("nativeTarget")).toObject();
    native.insert(QStringLiteral("x"), edited.x);
    native.insert(QStringLiteral("y"), edited.y);
    native.insert(QStringLiteral("hwnd"), edited.hwnd);
    native.insert(QStringLiteral("automationId"), edited.automationId);
    native.insert(QStringLiteral("identificationMethod"), edited.identificationMethod);
    target.insert(QStringLiteral("nativeTarget"), native);
}

// The outcome of finding a target through the automation layer: "✅ ..." or "❌ " and why.
QCoro::Task<QString> locateTarget(QString id, QJsonObject native)
{
    // Read as patient detection reads a stored target, so that a test finds what a run would.
    const auto target = AutomationTargetData::fromJson(id, json::Object::fromQt(QJsonObject{{"nativeTarget", native}}));
    if (!target)
        co_return QStringLiteral("❌ ") + target.error();
    const TargetInfo info = targetInfoFromTarget(*target);
    const WindowHandle window = WindowHandle(target->hwnd);
    const int status = co_await AutomationService::backend().warmTarget(info, window);
    if (status == AutomationStatus::success)
        co_return QStringLiteral("✅ Target found");
    SequenceAction probe;
    probe.type = QStringLiteral("clickTarget");
    probe.targetId = id;
    co_return QStringLiteral("❌ ") + statusMessageFor(status, probe);
}

}  // namespace

QCoro::Task<void> AutomationSetupPage::testTarget(QString id)
{
    QPointer<AutomationSetupPage> self(this);
    const auto it = std::ranges::find_if(targets_, [&](const auto& entry) { return entry.first == id; });
    if (it == targets_.end())
        co_return;
    log(QStringLiteral("[TEST_TARGET] Starting test for target: ") + id);
    if (error_) {
        log(QStringLiteral("[TEST_TARGET] ERROR: Automation service not initialized"));
        showSnackBar(this, QStringLiteral("Automation service not initialized"), SnackBarColour::red);
        co_return;
    }
    QJsonObject native = it->second.value(QStringLiteral("nativeTarget")).toObject();
    const QString outcome = co_await locateTarget(id, std::move(native));
    if (!self)
        co_return;
    // The outcome names no field content: a name field holds the patient's name.
    showSnackBar(this, outcome + QStringLiteral(" (") + targetName(id, it->second) + QLatin1Char(')'),
                 outcome.startsWith(QStringLiteral("✅")) ? SnackBarColour::green : SnackBarColour::red);
}

QCoro::Task<void> AutomationSetupPage::editTarget(QString id)
{
    QPointer<AutomationSetupPage> self(this);
    const auto it = std::ranges::find_if(targets_, [&](const auto& entry) { return entry.first == id; });
    if (it == targets_.end() || !it->second.value(QStringLiteral("nativeTarget")).isObject())
        co_return;
    const QString name = targetName(id, it->second);
    const QString type = it->second.value(QStringLiteral("type")).toString();
    auto* dialog = new TargetEditDialog(name, it->second.value(QStringLiteral("nativeTarget")).toObject(), this);
    // Recording takes the transfer hotkey's press: without the hotkey service there is none.
    dialog->offerRerecord(HotkeyService::instance() != nullptr);
    QPointer<TargetEditDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    std::optional<EditedTargetValues> values;
    bool rerecord = false;
    if (guard) {
        if (answer == QDialog::Accepted)
            values = guard->result();
        rerecord = guard->rerecordRequested();
        guard->deleteLater();
    }
    if (!self)
        co_return;
    if (rerecord) {
        const QString kind = type == u"patient_name" || type == u"insurance_type" ? type : QStringLiteral("generic");
        // The new recording takes this target's place.
        recordTarget(kind, id);
        co_return;
    }
    if (!values)
        co_return;
    log(QStringLiteral("[EDIT_TARGET] Saving updated target configuration:"));
    log(QStringLiteral("  - identificationMethod: %1").arg(values->identificationMethod));
    log(QStringLiteral("  - x: %1, y: %2").arg(values->x).arg(values->y));
    log(QStringLiteral("  - hwnd: %1").arg(values->hwnd));
    log(QStringLiteral("  - automationId: ") + values->automationId);
    const EditedTargetValues edited = *values;
    SetupChange change = [id, edited](SetupData& data) -> std::expected<void, QString> {
        const auto stored = data.targets.find(id);
        if (stored == data.targets.end())
            return std::unexpected(QStringLiteral("the target is no longer stored"));
        applyEditedValues(stored->second, edited);
        return {};
    };
    const bool saved = co_await storeSetupChange(self, std::move(change));
    if (!self || !saved)
        co_return;
    for (auto& [key, target] : targets_)
        if (key == id) {
            applyEditedValues(target, edited);
        }
    rebuildTargets();
    showSnackBar(this, QStringLiteral("Updated target properties for ") + name, SnackBarColour::green, std::chrono::seconds(2));
}

TargetEditDialog::TargetEditDialog(const QString& name, const QJsonObject& nativeTarget, QWidget* parent)
    : QDialog(parent), native_(nativeTarget)
{
    setObjectName(QStringLiteral("targetEditDialog"));
    setWindowTitle(QStringLiteral("Edit ") + name);
    method_ = nativeTarget.value(QStringLiteral("identificationMethod")).toInt(0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plain(QStringLiteral("Edit ") + name, this, 15, QFont::Bold));
    const auto field = [&](const QString& label, const QString& text, const QString& hint) {
        auto* edit = new QLineEdit(text, this);
        edit->setAccessibleName(label);
        edit->setPlaceholderText(hint.isEmpty() ? label : hint);
        return edit;
    };
    const auto number = [&](const char* key) {
        const QJsonValue value = nativeTarget.value(QLatin1String(key));
        return value.isUndefined() ? QStringLiteral("0") : QString::number(value.toInteger());
    };
    layout->addWidget(plain(QStringLiteral("Coordinates:"), this, 12, QFont::DemiBold));
    auto* coordinates = new QHBoxLayout;
    x_ = field(QStringLiteral("X Position"), number("x"), {});
    y_ = field(QStringLiteral("Y Position"), number("y"), {});
    coordinates->addWidget(x_);
    coordinates->addWidget(y_);
    layout->addLayout(coordinates);
    layout->addWidget(plain(QStringLiteral("Window Handle:"), this, 12, QFont::DemiBold));
    hwnd_ = field(QStringLiteral("HWND (Window Handle)"), number("hwnd"), QStringLiteral("e.g., 123456789"));
    layout->addWidget(hwnd_);
    layout->addWidget(plain(QStringLiteral("Automation ID:"), this, 12, QFont::DemiBold));
    automationId_ = field(QStringLiteral("Automation ID"), nativeTarget.value(QStringLiteral("automationId")).toString(),
                          QStringLiteral("UI element identifier"));
    layout->addWidget(automationId_);
    layout->addWidget(plain(QStringLiteral("Identification Method:"), this, 12, QFont::DemiBold));
    for (const auto& [label, method] : std::vector<std::pair<QString, int>>{{"Method 0 (AutomationId)", 0},
                                                                           {"Method 2 (Coordinates)", 2},
                                                                           {"Method 3 (Tree Path)", 3}}) {
        auto* choice = new QRadioButton(label, this);
        choice->setObjectName(QStringLiteral("method_%1").arg(method));
        choice->setAutoExclusive(false);
        choice->setChecked(method == method_);
        connect(choice, &QRadioButton::clicked, this, [this, method] { chooseMethod(method); });
        methods_.push_back(choice);
        layout->addWidget(choice);
    }
    std::optional<QJsonArray> path;
    if (const QJsonValue stored = nativeTarget.value(QStringLiteral("treePath")); stored.isArray())
        path = stored.toArray();
    inspector_ = new TargetInspectorPanel(std::move(path), method_, this);
    layout->addWidget(inspector_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E0E0E0;"));
    layout->addWidget(divider);
    layout->addWidget(plain(QStringLiteral("Target Validation:"), this, 12, QFont::DemiBold));
    auto* validation = new QHBoxLayout;
    validate_ = new QPushButton(theme::icon(QStringLiteral("check")), QStringLiteral("Validate Target"), this);
    connect(validate_, &QPushButton::clicked, this, [this] { validateTarget(); });
    validation->addWidget(validate_);
    rerecordButton_ = new QPushButton(theme::icon(QStringLiteral("update")), QStringLiteral("Re-record"), this);
    rerecordButton_->setObjectName(QStringLiteral("rerecordButton"));
    rerecordButton_->setVisible(false);
    connect(rerecordButton_, &QPushButton::clicked, this, [this] {
        rerecord_ = true;
        result_.reset();
        reject();
    });
    validation->addWidget(rerecordButton_);
    validation->addStretch(1);
    layout->addLayout(validation);
    resultLabel_ = plain(QString(), this, 12, QFont::Bold);
    layout->addWidget(resultLabel_);
    errorLabel_ = plain(QString(), this, 12);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    layout->addWidget(errorLabel_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton(QStringLiteral("Save Changes"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setStyleSheet(theme::filledButtonStyle());
    connect(save_, &QPushButton::clicked, this, &TargetEditDialog::saveChanges);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    refresh();
}

void TargetEditDialog::chooseMethod(int method)
{
    method_ = method;
    inspector_->setMethod(method);
    refresh();
}

void TargetEditDialog::offerRerecord(bool offered)
{
    rerecordButton_->setVisible(offered);
}

std::optional<EditedTargetValues> TargetEditDialog::read(QString* why) const
{
    bool okX = false, okY = false, okHwnd = false;
    const int x = x_->text().trimmed().toInt(&okX);
    const int y = y_->text().trimmed().toInt(&okY);
    const qint64 hwnd = hwnd_->text().trimmed().toLongLong(&okHwnd);
    if (!okX || !okY || !okHwnd) {
        *why = QStringLiteral("Please enter valid numeric values");
        return std::nullopt;
    }
    return EditedTargetValues{x, y, hwnd, automationId_->text(), method_};
}

void TargetEditDialog::saveChanges()
{
    QString why;
    result_ = read(&why);
    if (!result_) {
        error_ = why;
        refresh();
        return;
    }
    error_.reset();
    accept();
}

QCoro::Task<void> TargetEditDialog::validateTarget()
{
    QPointer<TargetEditDialog> self(this);
    validating_ = true;
    validation_.reset();
    detail_.reset();
    refresh();
    QString why;
    const std::optional<EditedTargetValues> values = read(&why);
    if (!values) {
        validation_ = QStringLiteral("❌ Validation failed");
        detail_ = why;
    } else {
        QJsonObject native = native_;
        native.insert(QStringLiteral("x"), values->x);
        native.insert(QStringLiteral("y"), values->y);
        native.insert(QStringLiteral("hwnd"), values->hwnd);
        native.insert(QStringLiteral("automationId"), values->automationId);
        native.insert(QStringLiteral("identificationMethod"), values->identificationMethod);
        const bool ready = co_await AutomationService::initialize();
        if (!self)
            co_return;
        if (!ready) {
            validation_ = QStringLiteral("❌ Validation failed");
            detail_ = QStringLiteral("Automation service not initialized");
        } else {
            const QString outcome = co_await locateTarget(QString(), std::move(native));
            if (!self)
                co_return;
            validation_ = outcome;
        }
    }
    validating_ = false;
    refresh();
}

void TargetEditDialog::refresh()
{
    for (QRadioButton* choice : methods_)
        choice->setChecked(choice->objectName() == QStringLiteral("method_%1").arg(method_));
    validate_->setEnabled(!validating_);
    validate_->setText(validating_ ? QStringLiteral("Validating...") : QStringLiteral("Validate Target"));
    resultLabel_->setText(validation_.value_or(QString()) + (detail_ ? QStringLiteral("\n") + *detail_ : QString()));
    resultLabel_->setVisible(validation_.has_value());
    resultLabel_->setStyleSheet(QStringLiteral("color: %1;")
                                    .arg((validation_ && validation_->contains(QStringLiteral("✅"))) ? theme::kGreen.name()
                                                                                                      : theme::kError.name()));
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
}

QByteArray treePathJson(const std::vector<TreePathLevel>& path)
{
    json::Array levels;
    for (const TreePathLevel& level : path)
        levels.push_back(json::Object{{QStringLiteral("controlType"), level.controlType},
                                      {QStringLiteral("className"), level.className},
                                      {QStringLiteral("index"), level.index}});
    return json::write(json::Value(std::move(levels))).value_or(QByteArray("[]"));
}

AutomationSetupPage::~AutomationSetupPage()
{
    if (recording_ && HotkeyService::instance()) {
        HotkeyService::instance()->clearAlternateHandler();
        log(QStringLiteral("Setup screen: Hotkey handler cleared"));
    }
}

void AutomationSetupPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Also when the page above was closed: a recording left running there ends here.
    resetRecordingState();
}

QPushButton* AutomationSetupPage::recordButton(const QString& kind) const
{
    for (QPushButton* button : recordButtons_)
        if (button->property("kind").toString() == kind)
            return button;
    return nullptr;
}

QString AutomationSetupPage::nextTargetId(const QString& kind, const std::vector<std::pair<QString, QJsonObject>>& targets)
{
    const auto taken = [&](const QString& id) {
        return std::ranges::any_of(targets, [&](const auto& entry) { return entry.first == id; });
    };
    if (kind == u"insurance_type")
        return QStringLiteral("insurance_type");
    if (kind == u"patient_name") {
        if (!taken(QStringLiteral("patient_name")))
            return QStringLiteral("patient_name");
        for (int n = 2;; ++n)
            if (!taken(QStringLiteral("patient_name_%1").arg(n)))
                return QStringLiteral("patient_name_%1").arg(n);
    }
    for (int n = 1;; ++n)
        if (!taken(QStringLiteral("target_%1").arg(n)))
            return QStringLiteral("target_%1").arg(n);
}

void AutomationSetupPage::recordTarget(const QString& kind, const QString& replacing)
{
    if (error_ || loading_) {
        showSnackBar(this, QStringLiteral("Automation service not initialized"), SnackBarColour::red);
        return;
    }
    HotkeyService* hotkeys = HotkeyService::instance();
    if (!hotkeys)
        return;
    recording_ = true;
    recordingKind_ = kind;
    replacing_ = replacing;
    QPointer<AutomationSetupPage> self(this);
    // While installed, a transfer-hotkey press goes here alone.
    hotkeys->setAlternateHandler([self] {
        if (self)
            self->captureTarget();
    });
    showState();
}

void AutomationSetupPage::resetRecordingState()
{
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        recording_ = false;
        recordingKind_.clear();
        replacing_.clear();
        if (HotkeyService::instance()) {
            HotkeyService::instance()->clearAlternateHandler();
            log(QStringLiteral("Setup screen: Hotkey handler cleared"));
        }
        showState();
    });
}

QCoro::Task<void> AutomationSetupPage::captureTarget()
{
    QPointer<AutomationSetupPage> self(this);
    if (!recording_)
        co_return;
    const QPoint point = options_.pointer();
    const std::optional<ElementAtPoint> element = co_await AutomationService::backend().elementAtPoint(point.x(), point.y());
    if (!self)
        co_return;
    if (!element) {
        showSnackBar(this, QStringLiteral("No element found under the pointer. Move it over the field and press again."),
                     SnackBarColour::orange);
        co_return;
    }
    const QString kind = recordingKind_;
    std::vector<std::pair<QString, QJsonObject>> others = targets_;
    if (!replacing_.isEmpty())
        std::erase_if(others, [&](const auto& entry) { return entry.first == replacing_; });
    const QString id = !replacing_.isEmpty() ? replacing_ : nextTargetId(kind, others);
    std::vector<TreePathLevel> path = element->treePath;
    if (path.size() > std::size_t(TargetInfo::kMaxDepth))
        path.resize(std::size_t(TargetInfo::kMaxDepth));
    const bool hasId = !element->automationId.isEmpty();
    const int method = hasId ? 0 : !path.empty() ? 3 : 2;
    QJsonObject native{{"automationId", element->automationId},
                       {"hwnd", qint64(element->window)},
                       {"x", point.x()},
                       {"y", point.y()},
                       {"identificationMethod", method}};
    if (!path.empty())
        native.insert(QStringLiteral("treePath"), QJsonDocument::fromJson(treePathJson(path)).array());
    // Never the element's name or value: a name field shows the patient's name.
    QString friendly;
    if (kind == u"insurance_type") {
        friendly = QStringLiteral("Insurance Type");
    } else if (kind == u"patient_name") {
        const QString suffix = id.section(QLatin1Char('_'), 2);
        friendly = QStringLiteral("Patient Name %1").arg(suffix.isEmpty() ? QStringLiteral("1") : suffix);
    } else {
        friendly = hasId ? element->automationId : QStringLiteral("Target %1").arg(id.section(QLatin1Char('_'), 1));
    }
    // A re-recorded target keeps the name it is known by.
    for (const auto& [key, old] : targets_)
        if (!replacing_.isEmpty() && key == replacing_)
            friendly = stringOr(old, "friendlyName", friendly);
    const QJsonObject target{{"id", id},
                             {"friendlyName", friendly},
                             {"type", kind},
                             {"status", "valid"},
                             {"recordedAt", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
                             {"nativeTarget", native}};
    recording_ = false;
    recordingKind_.clear();
    replacing_.clear();
    if (HotkeyService::instance()) {
        HotkeyService::instance()->clearAlternateHandler();
        log(QStringLiteral("Setup screen: Hotkey handler cleared"));
    }
    showState();
    SetupChange change = [id, target](SetupData& data) -> std::expected<void, QString> {
        data.targets[id] = target;
        return {};
    };
    const bool saved = co_await storeSetupChange(self, std::move(change));
    if (!self || !saved)
        co_return;
    bool replaced = false;
    for (auto& [key, value] : targets_)
        if (key == id) {
            value = target;
            replaced = true;
        }
    if (!replaced)
        targets_.emplace_back(id, target);
    rebuildTargets();
    showSnackBar(this, QStringLiteral("Recorded ") + friendly, SnackBarColour::green, std::chrono::seconds(2));
    emit targetRecorded();
}

namespace {

struct PatternSet {
    const char* name;
    const char* label;
};
constexpr PatternSet kPatternSets[] = {{"A", "Standard"}, {"B", "Simple"}, {"C", "CGM MEDISTAR"}};

}  // namespace

QString windowTitlePatternSetDescription(const QString& set)
{
    if (set == u"A")
        return QStringLiteral("Standard Format (Complex regex for standard EMR)");
    if (set == u"B")
        return QStringLiteral("Simple Comma Format (Finds \"Lastname, Firstname\")");
    return QStringLiteral("Universal (reads date of birth where the EMR shows one)");
}

QCoro::Task<std::expected<void, QString>> savePatientNameConfig(QString concatenation, QStringList targetIds,
                                                                QPointer<QObject> owner)
{
    log(QStringLiteral("[PATIENT_VALIDATOR] Saving patient name config:"));
    log(QStringLiteral("[PATIENT_VALIDATOR]   Target IDs: [") + targetIds.join(QStringLiteral(", ")) + QLatin1Char(']'));
    log(QStringLiteral("[PATIENT_VALIDATOR]   Concatenation: \"") + concatenation + QLatin1Char('"'));
    QJsonArray ids;
    for (const QString& id : targetIds)
        ids.append(id);
    const QJsonObject config{{"targetIds", ids},
                             {"concatenationString", concatenation},
                             {"lastModified", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}};
    SetupChange change = [config](SetupData& data) -> std::expected<void, QString> {
        data.patientNameConfig = config;
        data.unreadablePatientNameConfig.reset();
        // The set in force is the preference; the file keeps none from here.
        data.windowTitlePatternSet.reset();
        return {};
    };
    const auto saved = co_await AutomationSetupStore::instance().update(std::move(change), owner);
    if (!saved) {
        log(QStringLiteral("[PATIENT_VALIDATOR] Error saving patient name config: ") + saved.error());
        co_return std::unexpected(saved.error());
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Patient name config saved successfully"));
    if (AutomationConfigLoader::hasInstance())
        AutomationConfigLoader::instance().clearCache();
    co_return std::expected<void, QString>{};
}

void AutomationSetupPage::buildPatientNameCard(QVBoxLayout* column, QWidget* parent)
{
    QVBoxLayout* body = nullptr;
    QFrame* frame = card(QStringLiteral("Patient Name Configuration"), parent, &body);
    frame->setObjectName(QStringLiteral("patientNameCard"));
    nameCard_ = frame;
    auto* intro = plain(QStringLiteral("Configure which targets to read for patient name extraction. This is used for "
                                       "patient validation in the automation system."),
                        frame, 12);
    intro->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    body->addWidget(intro);

    nameLoadingView_ = new QWidget(frame);
    nameLoadingView_->setObjectName(QStringLiteral("patientNameLoading"));
    auto* loadingLayout = new QHBoxLayout(nameLoadingView_);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    auto* busy = new QProgressBar(nameLoadingView_);
    busy->setRange(0, 0);
    busy->setMaximumSize(48, 6);
    busy->setTextVisible(false);
    loadingLayout->addWidget(busy);
    loadingLayout->addWidget(plain(QStringLiteral("Loading patient name configuration..."), nameLoadingView_, 12), 1);
    body->addWidget(nameLoadingView_);

    nameStatus_ = new QWidget(frame);
    nameStatusLayout_ = new QVBoxLayout(nameStatus_);
    nameStatusLayout_->setContentsMargins(0, 0, 0, 0);
    body->addWidget(nameStatus_);

    nameControls_ = new QWidget(frame);
    auto* controls = new QVBoxLayout(nameControls_);
    controls->setContentsMargins(0, 0, 0, 0);
    body->addWidget(nameControls_);

    auto* patterns = new QFrame(nameControls_);
    patterns->setObjectName(QStringLiteral("patternBox"));
    patterns->setStyleSheet(QStringLiteral("#patternBox { background: #E3F2FD; border-radius: 8px; }"));
    auto* patternLayout = new QVBoxLayout(patterns);
    patternLayout->addWidget(plain(QStringLiteral("Window Title Pattern Format"), patterns, 13, QFont::Bold));
    patternDescription_ = plain(QString(), patterns, 12);
    patternDescription_->setObjectName(QStringLiteral("patternDescription"));
    patternLayout->addWidget(patternDescription_);
    auto* choices = new QHBoxLayout;
    auto* group = new QButtonGroup(patterns);
    group->setExclusive(true);
    for (const PatternSet& set : kPatternSets) {
        auto* choice = new QRadioButton(QString::fromLatin1(set.label), patterns);
        const QString name = QString::fromLatin1(set.name);
        choice->setObjectName(QStringLiteral("patternSet_") + name);
        choice->setProperty("patternSet", name);
        group->addButton(choice);
        connect(choice, &QRadioButton::clicked, this, [this, name] { selectWindowTitlePatternSet(name); });
        choices->addWidget(choice);
        patternChoices_.push_back(choice);
    }
    choices->addStretch(1);
    patternLayout->addLayout(choices);
    auto* testRow = new QHBoxLayout;
    testTitle_ = new QLineEdit(patterns);
    testTitle_->setObjectName(QStringLiteral("testWindowTitle"));
    testTitle_->setAccessibleName(QStringLiteral("Test Window Title"));
    testTitle_->setPlaceholderText(QStringLiteral("Enter a window title to test pattern"));
    testTitle_->setToolTip(QStringLiteral("Test Window Title"));
    testRow->addWidget(testTitle_, 1);
    testPattern_ = new QPushButton(theme::icon(QStringLiteral("forward")), QStringLiteral("Test Pattern"), patterns);
    testPattern_->setObjectName(QStringLiteral("testPattern"));
    testPattern_->setStyleSheet(theme::textButtonStyle());
    connect(testPattern_, &QPushButton::clicked, this, &AutomationSetupPage::testWindowTitlePattern);
    testRow->addWidget(testPattern_);
    patternLayout->addLayout(testRow);
    controls->addWidget(patterns);

    auto* buttons = new QHBoxLayout;
    configureName_ = new QPushButton(theme::icon(QStringLiteral("settings")), QString(), nameControls_);
    configureName_->setObjectName(QStringLiteral("configurePatientName"));
    configureName_->setStyleSheet(theme::filledButtonStyle());
    connect(configureName_, &QPushButton::clicked, this, [this] { configurePatientNameTargets(); });
    buttons->addWidget(configureName_);
    refreshPreview_ =
        new QPushButton(theme::icon(QStringLiteral("update")), QStringLiteral("Refresh Preview"), nameControls_);
    refreshPreview_->setObjectName(QStringLiteral("refreshPreview"));
    refreshPreview_->setStyleSheet(theme::textButtonStyle());
    connect(refreshPreview_, &QPushButton::clicked, this, [this] { updatePatientNamePreview(); });
    buttons->addWidget(refreshPreview_);
    buttons->addStretch(1);
    controls->addLayout(buttons);
    column->addWidget(frame);
    rebuildPatientNameCard();
}

QRadioButton* AutomationSetupPage::patternSetChoice(const QString& set) const
{
    for (QRadioButton* choice : patternChoices_)
        if (choice->property("patternSet").toString() == set)
            return choice;
    return nullptr;
}

void AutomationSetupPage::rebuildPatientNameCard()
{
    while (QLayoutItem* item = nameStatusLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    nameLoadingView_->setVisible(nameLoading_);
    nameStatus_->setVisible(!nameLoading_);
    nameControls_->setVisible(!nameLoading_);
    const bool configured = !nameTargetIds_.isEmpty();
    auto* box = new QFrame(nameStatus_);
    box->setObjectName(configured ? QStringLiteral("nameConfigured") : QStringLiteral("nameMissing"));
    const QColor colour = configured ? theme::kGreen : theme::kOrange;
    QColor tint = colour;
    tint.setAlpha(28);
    box->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }")
                           .arg(box->objectName(), tint.name(QColor::HexArgb), colour.name()));
    auto* layout = new QHBoxLayout(box);
    auto* icon = new QLabel(box);
    icon->setPixmap(theme::icon(configured ? QStringLiteral("checkCircle") : QStringLiteral("error"), colour).pixmap(24, 24));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    if (configured) {
        text->addWidget(plain(QStringLiteral("Patient Name Targets Configured"), box, 13, QFont::Bold));
        auto* ids = plain(QStringLiteral("Selected targets: ") + nameTargetIds_.join(QStringLiteral(", ")), box, 12);
        ids->setObjectName(QStringLiteral("selectedTargetsLine"));
        text->addWidget(ids);
        auto* joiner = plain(QStringLiteral("Concatenation: \"") + concatenation_ + QLatin1Char('"'), box, 12);
        joiner->setObjectName(QStringLiteral("concatenationLine"));
        text->addWidget(joiner);
        if (namePreview_) {
            auto* inner = new QFrame(box);
            inner->setObjectName(QStringLiteral("namePreviewBox"));
            inner->setStyleSheet(QStringLiteral("#namePreviewBox { background: #F5F5F5; border-radius: 6px; }"));
            auto* innerLayout = new QVBoxLayout(inner);
            auto* heading = plain(QStringLiteral("Current Preview:"), inner, 10, QFont::Bold);
            heading->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
            innerLayout->addWidget(heading);
            // Shown, never logged: it is the open patient's name.
            auto* preview = plain(*namePreview_, inner, 12);
            preview->setObjectName(QStringLiteral("namePreview"));
            preview->setFont(QFont(QStringLiteral("monospace"), 11));
            innerLayout->addWidget(preview);
            if (previewInsurance_) {
                auto* row = new QHBoxLayout;
                row->addWidget(plain(QStringLiteral("Insurance Type: "), inner, 11));
                auto* badge = plain(*previewInsurance_, inner, 10, QFont::Bold);
                badge->setObjectName(QStringLiteral("insuranceBadge"));
                const QColor badgeColour = *previewInsurance_ == u"Privat" ? theme::kPrimary : theme::kGreen;
                badge->setProperty("badgeColour", badgeColour.name());
                badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 6px; "
                                                    "padding: 2px 6px; }")
                                         .arg(badgeColour.name()));
                row->addWidget(badge);
                row->addStretch(1);
                innerLayout->addLayout(row);
            }
            text->addWidget(inner);
        }
    } else {
        text->addWidget(plain(QStringLiteral("No patient name targets configured. Patient validation will not work "
                                             "until you configure at least one target."),
                              box, 12));
    }
    layout->addLayout(text, 1);
    nameStatusLayout_->addWidget(box);

    patternDescription_->setText(windowTitlePatternSetDescription(patternSet_));
    for (QRadioButton* choice : patternChoices_)
        choice->setChecked(choice->property("patternSet").toString() == patternSet_);
    configureName_->setText(configured ? QStringLiteral("Edit Patient Name Configuration")
                                       : QStringLiteral("Configure Patient Name Targets"));
    refreshPreview_->setVisible(configured);
}

void AutomationSetupPage::loadWindowTitlePatternSet()
{
    try {
        if (Preferences::hasInstance())
            patternSet_ = AutomationConfigLoader::migrateWindowTitlePatternSet(Preferences::instance());
    } catch (const std::exception& failure) {
        log(QStringLiteral("Error loading pattern set: ") + QString::fromUtf8(failure.what()));
        patternSet_ = QStringLiteral("C");
    }
    rebuildPatientNameCard();
}

void AutomationSetupPage::selectWindowTitlePatternSet(const QString& set)
{
    const QString before = patternSet_;
    patternSet_ = set;
    rebuildPatientNameCard();
    // Detection reads the preference: a set that was not stored is not in force, so the page goes back.
    if (!Preferences::hasInstance() || !saveWindowTitlePatternSet(Preferences::instance(), set)) {
        patternSet_ = before;
        rebuildPatientNameCard();
        showSnackBar(this, QStringLiteral("Failed to save the window title pattern set"), SnackBarColour::red);
    }
}

void AutomationSetupPage::testWindowTitlePattern()
{
    const auto [birthDateRemoved, name] = matchPatientInWindowTitle(testTitle_->text(), patternSet_);
    Q_UNUSED(birthDateRemoved);
    if (name && !name->isEmpty())
        showSnackBar(this, QStringLiteral("Extracted: ") + *name, SnackBarColour::neutral, std::chrono::seconds(2));
    else
        showSnackBar(this, QStringLiteral("No match found"), SnackBarColour::neutral, std::chrono::seconds(2));
}

QCoro::Task<void> AutomationSetupPage::configurePatientNameTargets()
{
    QPointer<AutomationSetupPage> self(this);
    std::vector<std::pair<QString, QString>> candidates;
    for (const auto& [id, target] : targets_)
        if (target.value(QStringLiteral("status")).toString() == u"valid")
            candidates.emplace_back(id, targetName(id, target));
    if (candidates.empty()) {
        showSnackBar(this, QStringLiteral("No valid targets available. Please record some targets first."),
                     SnackBarColour::orange);
        emit patientNameConfigFinished();
        co_return;
    }
    auto* dialog = new PatientNameTargetDialog(std::move(candidates), nameTargetIds_, concatenation_, this);
    QPointer<PatientNameTargetDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    std::optional<PatientNameTargetSelection> chosen;
    if (guard && answer == QDialog::Accepted)
        chosen = guard->result();
    if (guard)
        guard->deleteLater();
    if (!self)
        co_return;
    if (!chosen) {
        emit patientNameConfigFinished();
        co_return;
    }
    QPointer<QObject> owner(this);
    const auto saved = co_await savePatientNameConfig(chosen->concatenation, chosen->targets, owner);
    if (!self)
        co_return;
    if (!saved) {
        // The page keeps the configuration the file still holds.
        showSnackBar(this, QStringLiteral("Failed to save patient name configuration: ") + saved.error(),
                     SnackBarColour::red);
        emit patientNameConfigFinished();
        co_return;
    }
    nameTargetIds_ = chosen->targets;
    concatenation_ = chosen->concatenation;
    rebuildPatientNameCard();
    co_await updatePatientNamePreview();
    if (!self)
        co_return;
    showSnackBar(this, QStringLiteral("Patient name configuration saved successfully"), SnackBarColour::green);
    emit patientNameConfigFinished();
}

QCoro::Task<void> AutomationSetupPage::updatePatientNamePreview()
{
    QPointer<AutomationSetupPage> self(this);
    if (nameTargetIds_.isEmpty()) {
        namePreview_.reset();
        previewInsurance_.reset();
        rebuildPatientNameCard();
        co_return;
    }
    std::optional<QString> preview;
    std::optional<QString> insurance;
    try {
        const EMRInfo info = co_await PatientValidator::extractEMRInfo(true);
        if (info.isValid) {
            preview = info.patientName;
            if (!info.insuranceType.isEmpty())
                insurance = info.insuranceType;
        } else {
            preview = QStringLiteral("Error: ") + info.errorMessage.value_or(QStringLiteral("Unknown error"));
        }
    } catch (const std::exception& failure) {
        log(QStringLiteral("Error updating patient name preview: ") + QString::fromUtf8(failure.what()));
        preview = QStringLiteral("Error extracting EMR info: ") + QString::fromUtf8(failure.what());
    }
    if (!self)
        co_return;
    namePreview_ = preview;
    previewInsurance_ = insurance;
    rebuildPatientNameCard();
}

SupabaseClient* AutomationSetupPage::client() const
{
    return options_.client ? options_.client : SupabaseClient::instance();
}

void AutomationSetupPage::refreshCloudCard()
{
    SupabaseClient* hosted = client();
    const bool signedIn = hosted && hosted->auth().currentUser().has_value();
    cloudText_->setText(signedIn ? QStringLiteral("Your configuration is backed up to the cloud automatically. Restore "
                                                  "a backup from any of your devices here.")
                                 : QStringLiteral("Sign in to sync your configuration to the cloud."));
    cloudText_->setStyleSheet(signedIn ? QString() : QStringLiteral("QLabel { background: #FFF3E0; border: 1px solid %1; "
                                                                    "border-radius: 8px; padding: 8px; }")
                                                         .arg(theme::kOrange.name()));
    restore_->setVisible(signedIn);
}

namespace {

QCoro::Task<bool> confirmNativeRestore(QWidget* parent)
{
    return automation_parts::askToConfirm(
        parent, {.objectName = QStringLiteral("restoreConfirm"),
                 .title = QStringLiteral("Restore from Cloud?"),
                 .heading = QStringLiteral("Restore from Cloud?"),
                 .text = QStringLiteral("This will replace your local configuration with the selected cloud backup."),
                 .confirm = QStringLiteral("Restore")});
}

}  // namespace

QCoro::Task<void> AutomationSetupPage::restoreNativeConfigFromCloud()
{
    QPointer<AutomationSetupPage> self(this);
    // Named before the awaits: GCC 12 mishandles temporaries inside a co_await expression.
    const QString configType = QStringLiteral("native");
    std::optional<QString> chosen;
    if (options_.chooseBackup)
        chosen = co_await options_.chooseBackup(this, configType);
    else
        chosen = co_await restoreFromCloud(this, configType);
    if (!self || !chosen) {
        if (self)
            emit restoreFinished();
        co_return;
    }
    bool confirmed = false;
    if (options_.confirmRestore)
        confirmed = co_await options_.confirmRestore(this);
    else
        confirmed = co_await confirmNativeRestore(this);
    if (!self)
        co_return;
    if (!confirmed) {
        emit restoreFinished();
        co_return;
    }
    auto* progress = new QProgressDialog(this);
    progress->setObjectName(QStringLiteral("restoreProgress"));
    progress->setRange(0, 0);
    progress->setCancelButton(nullptr);
    progress->setWindowModality(Qt::WindowModal);
    progress->show();
    QPointer<QProgressDialog> progressGuard(progress);
    const QString backupId = *chosen;
    SupabaseClient* hosted = client();
    // In the writers' queue: no page's save reads the old file and writes over the restored one.
    AutomationSetupStore::Replacement write = [backupId, hosted, configType]() -> QCoro::Task<std::expected<void, QString>> {
        std::optional<json::Object> document = co_await SupabaseConfigStore::loadBackup(backupId, hosted);
        if (!document)
            co_return std::unexpected(QStringLiteral("Failed to load cloud config"));
        json::Object restoredDocument = std::move(*document);
        auto applied = co_await applyConfigDocument(std::move(restoredDocument), configType);
        if (!applied)
            co_return std::unexpected(applied.error().message);
        co_return std::expected<void, QString>{};
    };
    const auto restored = co_await AutomationSetupStore::instance().replace(std::move(write));
    if (progressGuard) {
        progressGuard->close();
        progressGuard->deleteLater();
    }
    if (!self)
        co_return;
    if (!restored) {
        showSnackBar(this, QStringLiteral("Restore failed: ") + restored.error(), SnackBarColour::red);
        emit restoreFinished();
        co_return;
    }
    showSnackBar(this, QStringLiteral("Configuration restored from cloud"), SnackBarColour::green);
    loadWindowTitlePatternSet();
    co_await initializeAutomationService();
    if (self)
        emit restoreFinished();
}

QCoro::Task<void> AutomationSetupPage::loadPvsPreset()
{
    QPointer<AutomationSetupPage> self(this);
    const QString configType = QStringLiteral("native");
    SupabaseClient* hosted = client();
    std::optional<json::Object> preset;
    if (hosted)
        preset = co_await PvsPresetStore::presetForPvs(configType, hosted);
    if (!self)
        co_return;
    pendingPreset_ = std::move(preset);
    showState();
    emit presetLoaded();
}

QCoro::Task<void> AutomationSetupPage::applyPvsPreset()
{
    QPointer<AutomationSetupPage> self(this);
    if (!pendingPreset_ || applyingPreset_)
        co_return;
    applyingPreset_ = true;
    showState();
    const json::Object document = *pendingPreset_;
    std::optional<QString> setAside;
    // In the writers' queue, as a restore: the preset replaces the whole document.
    AutomationSetupStore::Replacement write = [document, &setAside]() -> QCoro::Task<std::expected<void, QString>> {
        if (document.contains(QStringLiteral("fileTransferConfig")) || document.contains(QStringLiteral("apiIntegrationConfig")))
            co_return std::unexpected(QStringLiteral("Preset is not a native automation config"));
        SetupData data;
        try {
            data = SetupData::fromJson(document);
        } catch (const std::exception& failure) {
            co_return std::unexpected(QString::fromUtf8(failure.what()));
        }
        const std::optional<QString> patternSet = data.windowTitlePatternSet;
        auto saved = co_await saveNativeAutomationConfig(std::move(data));
        if (!saved)
            co_return std::unexpected(saved.error());
        setAside = saved->setAsidePath;
        if (patternSet && Preferences::hasInstance() && !saveWindowTitlePatternSet(Preferences::instance(), *patternSet))
            co_return std::unexpected(QStringLiteral("the window title pattern set could not be stored"));
        co_return std::expected<void, QString>{};
    };
    const auto applied = co_await AutomationSetupStore::instance().replace(std::move(write));
    if (!self)
        co_return;
    applyingPreset_ = false;
    if (!applied) {
        showState();
        showSnackBar(this, QStringLiteral("Übernahme fehlgeschlagen: ") + applied.error(), SnackBarColour::red);
        emit presetFinished();
        co_return;
    }
    pendingPreset_.reset();
    showState();
    QString message = QStringLiteral("Medistar-Einstellungen übernommen");
    if (setAside)
        message += QStringLiteral(". Die nicht lesbare Konfiguration wurde unter %1 aufbewahrt.").arg(*setAside);
    showSnackBar(this, message, SnackBarColour::green);
    loadWindowTitlePatternSet();
    co_await initializeAutomationService();
    if (self)
        emit presetFinished();
}

}  // namespace nuvra
