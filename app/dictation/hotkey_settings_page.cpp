#include "dictation/hotkey_settings_page.h"

#include "dictation/hotkey_capture_dialog.h"
#include "dictation/hotkey_preferences.h"
#include "dictation/hotkey_service.h"
#include "dictation/keyboard_service.h"
#include "dictation/speech_to_cursor_service.h"
#include "dictation/trigger_mode_choice.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

const bool registered = [] {
    RouteTable::registerRoute(QStringLiteral("/settings/hotkeys"),
                              [](const QVariant&) -> QWidget* { return new HotkeySettingsPage(); });
    return true;
}();

constexpr int kMaxWidth = 800;

struct Row {
    QLabel* title;
    QLabel* subtitle;
};

Row addRow(QWidget* column, QVBoxLayout* layout, const QString& name, QWidget* control)
{
    auto* card = new QFrame(column);
    card->setObjectName(name);
    card->setStyleSheet(theme::cardStyle());
    auto* row = new QHBoxLayout(card);
    auto* texts = new QVBoxLayout();
    auto* title = new QLabel(card);
    title->setFont(theme::font(12, QFont::DemiBold));
    auto* subtitle = new QLabel(card);
    subtitle->setObjectName(name + QStringLiteral("Subtitle"));
    subtitle->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    control->setParent(card);
    row->addWidget(control);
    layout->addWidget(card);
    return {title, subtitle};
}

}  // namespace

HotkeySettingsPage::HotkeySettingsPage(HotkeySettingsPageOptions options, QWidget* parent)
    : AppPage(parent), options_(options)
{
    setObjectName(QStringLiteral("HotkeySettingsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    titleBar_ = buildPageTitleBar(QString(), kMaxWidth);
    layout->addWidget(titleBar_);
    const ScrollingColumn scrolling = buildScrollingColumn(kMaxWidth, 16);
    auto* column = new QVBoxLayout(scrolling.column);
    column->setSpacing(12);
    layout->addWidget(buildGradientPageBackground(scrolling.scrollArea), 1);

    transferButton_ = new QPushButton();
    transferButton_->setObjectName(QStringLiteral("transferChange"));
    transferButton_->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    const Row transfer = addRow(scrolling.column, column, QStringLiteral("transferRow"), transferButton_);
    transferTitle_ = transfer.title;
    transferLabel_ = transfer.subtitle;

    dictationButton_ = new QPushButton();
    dictationButton_->setObjectName(QStringLiteral("dictationChange"));
    dictationButton_->setStyleSheet(theme::textButtonStyle(theme::kPrimary));
    const Row dictation = addRow(scrolling.column, column, QStringLiteral("dictationRow"), dictationButton_);
    dictationTitle_ = dictation.title;
    dictationLabel_ = dictation.subtitle;

    modeChoice_ = new TriggerModeChoice;
    const Row mode = addRow(scrolling.column, column, QStringLiteral("triggerModeRow"), modeChoice_);
    modeTitle_ = mode.title;
    modeSubtitle_ = mode.subtitle;
    column->addStretch();

    connect(transferButton_, &QPushButton::clicked, this, &HotkeySettingsPage::changeTransferHotkey);
    connect(dictationButton_, &QPushButton::clicked, this, &HotkeySettingsPage::changeDictationHotkey);
    connect(modeChoice_, &TriggerModeChoice::picked, this,
            [this](SpeechToCursorTriggerMode mode) { changeTriggerMode(mode); });
    retranslate();
}

Preferences* HotkeySettingsPage::preferences() const
{
    if (options_.preferences != nullptr)
        return options_.preferences;
    return Preferences::hasInstance() ? &Preferences::instance() : nullptr;
}

SpeechToCursorService* HotkeySettingsPage::speechToCursor() const
{
    return options_.speechToCursor != nullptr ? options_.speechToCursor : SpeechToCursorService::instance();
}

void HotkeySettingsPage::startPage()
{
    if (Preferences* store = preferences()) {
        transferHotkey_ = HotkeyPreferences::loadCustomHotkey(*store);
        dictationHotkey_ = HotkeyPreferences::loadStcHotkey(*store);
        triggerMode_ = HotkeyPreferences::loadStcTriggerMode(*store);
    } else {
        // The loads never fail: without a store they give the built-in keys.
        transferHotkey_ = HotkeyDefinition::defaultCustom();
        dictationHotkey_ = HotkeyDefinition::defaultDictation();
    }
    refresh();
}

void HotkeySettingsPage::retranslate()
{
    if (auto* bar = qobject_cast<PageTitleBar*>(titleBar_))
        bar->setTitle(text("settings.hotkeys.title"));
    transferTitle_->setText(text("hotkey.transfer.title"));
    dictationTitle_->setText(text("hotkey.dictation.title"));
    modeTitle_->setText(text("settings.speechToCursor.triggerMode"));
    modeSubtitle_->setText(text("settings.speechToCursor.triggerMode.subtitle"));
    modeChoice_->retranslate(AppTranslator::of(this));
    refresh();
}

void HotkeySettingsPage::refresh()
{
    transferLabel_->setText(transferHotkey_ ? formatHotkeyLabel(*transferHotkey_, AppTranslator::of(this))
                                            : text("common.loading"));
    dictationLabel_->setText(dictationHotkey_ ? formatHotkeyLabel(*dictationHotkey_, AppTranslator::of(this))
                                              : text("common.loading"));
    transferButton_->setText(capturingTransfer_ ? text("common.waiting") : text("common.change"));
    transferButton_->setEnabled(!capturingTransfer_ && !capturingDictation_);
    dictationButton_->setText(capturingDictation_ ? text("common.waiting") : text("common.change"));
    dictationButton_->setEnabled(!capturingDictation_ && !capturingTransfer_);
    modeChoice_->showMode(triggerMode_);
}

HotkeyCaptureDialog* HotkeySettingsPage::openDialog()
{
    auto* dialog = new HotkeyCaptureDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog_ = dialog;
    return dialog;
}

void HotkeySettingsPage::changeTransferHotkey()
{
    if (capturingTransfer_ || capturingDictation_)
        return;
    capturingTransfer_ = true;
    refresh();
    HotkeyCaptureDialog* dialog = openDialog();
    connect(dialog, &QDialog::finished, this, [this, dialog](int) { finishTransfer(dialog->result()); });
    dialog->open();
}

void HotkeySettingsPage::finishTransfer(std::optional<HotkeyDefinition> chosen)
{
    capturingTransfer_ = false;
    if (chosen) {
        std::expected<void, QString> changed;
        if (HotkeyService* service = HotkeyService::instance())
            changed = service->updateHotkey(*chosen);
        else if (Preferences* store = preferences())
            HotkeyPreferences::saveCustomHotkey(*store, *chosen);
        const AppTranslator tr = AppTranslator::of(this);
        if (changed) {
            transferHotkey_ = chosen;
            showSnackBar(this,
                         tr.translateWith("settings.hotkeys.transferChanged",
                                          {{"key", formatHotkeyLabel(*chosen, tr)}}),
                         SnackBarColour::neutral, std::chrono::seconds(2));
        } else {
            log(QStringLiteral("HotkeySettingsPage: transfer hotkey refused: ") + changed.error());
            showSnackBar(this,
                         tr.translateWith("settings.hotkeys.changeError",
                                          {{"error", tr.translate("hotkey.toast.error.registrationFailed")}}),
                         SnackBarColour::red, std::chrono::seconds(3));
        }
    }
    refresh();
}

void HotkeySettingsPage::changeDictationHotkey()
{
    if (capturingTransfer_ || capturingDictation_)
        return;
    capturingDictation_ = true;
    // The running grab would take the keys before the dialog sees them.
    if (SpeechToCursorService* service = speechToCursor())
        service->suspendHotkey();
    else
        KeyboardService::instance().stopMonitoring();
    refresh();
    HotkeyCaptureDialog* dialog = openDialog();
    connect(dialog, &QDialog::finished, this, [this, dialog](int) { finishDictation(dialog->result()); });
    dialog->open();
}

void HotkeySettingsPage::finishDictation(std::optional<HotkeyDefinition> chosen)
{
    capturingDictation_ = false;
    SpeechToCursorService* service = speechToCursor();
    if (!chosen) {
        if (service != nullptr && dictationHotkey_)
            [[maybe_unused]] const auto restored = service->updateHotkey(*dictationHotkey_);
        refresh();
        return;
    }
    std::expected<void, QString> changed;
    if (service != nullptr) {
        changed = service->updateHotkey(*chosen);
    } else if (Preferences* store = preferences()) {
        HotkeyPreferences::saveStcHotkey(*store, *chosen);
    }
    const AppTranslator tr = AppTranslator::of(this);
    if (changed) {
        dictationHotkey_ = chosen;
        showSnackBar(
            this,
            tr.translateWith("settings.hotkeys.dictationChanged", {{"key", formatHotkeyLabel(*chosen, tr)}}),
            SnackBarColour::neutral, std::chrono::seconds(2));
    } else {
        // The service has put the current key back; say why the new one was refused.
        // The facility's own words are English and technical; the user gets the translated reason.
        log(QStringLiteral("HotkeySettingsPage: dictation hotkey refused: ") + changed.error());
        showSnackBar(this,
                     tr.translateWith("settings.hotkeys.changeError",
                                      {{"error", tr.translate("hotkey.toast.error.registrationFailed")}}),
                     SnackBarColour::red, std::chrono::seconds(3));
    }
    refresh();
}

void HotkeySettingsPage::changeTriggerMode(std::optional<SpeechToCursorTriggerMode> mode)
{
    if (!mode || *mode == triggerMode_)
        return;
    triggerMode_ = *mode;
    if (SpeechToCursorService* service = speechToCursor())
        service->setTriggerMode(*mode);
    else if (Preferences* store = preferences())
        HotkeyPreferences::saveStcTriggerMode(*store, *mode);
    refresh();
}

}  // namespace nuvra
