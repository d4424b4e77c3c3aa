#include "integration/config_dialogs.h"

#include "integration/config_restore.h"
#include "integration/device_identity.h"
#include "integration/dialog_scrim.h"
#include "platform/log.h"
#include "platform/error_reporter.h"
#include "platform/pending_work.h"
#include "platform/startup_hooks.h"
#include "platform/supabase/supabase_client.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nuvra {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent, int pointSize = 13, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(theme::font(pointSize, weight));
    return label;
}

void styleDialog(QDialog* dialog, const char* name)
{
    dialog->setObjectName(QLatin1String(name));
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: white; border-radius: %2px; }")
                              .arg(QLatin1String(name))
                              .arg(theme::kCardRadius));
    dialog->setMinimumWidth(460);
}

}  // namespace

ConfigProposalDialog::ConfigProposalDialog(ConfigProposal proposal, QString deviceId, QWidget* parent)
    : QDialog(parent), proposal_(std::move(proposal)), deviceId_(std::move(deviceId))
{
    const AppTranslator translator = AppTranslator::of(parent);
    styleDialog(this, "configProposalDialog");
    setWindowTitle(translator.translate("configProposal.title"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(translator.translate("configProposal.title"), this, 16, QFont::Bold));
    layout->addWidget(plainLabel(proposal_.note, this));
    QString dateLine = proposal_.createdAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
    if (proposal_.summary)
        dateLine += QStringLiteral("  ·  ") + *proposal_.summary;
    auto* date = plainLabel(dateLine, this, 12);
    date->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    layout->addWidget(date);
    layout->addWidget(plainLabel(translator.translate("configProposal.replacesLocal"), this));
    if (const std::optional<QString> title = automationModeTitleKey(translator, proposal_.automationMode))
        layout->addWidget(plainLabel(translator.translateWith("configProposal.switchesMode", {{u"mode", *title}}), this));
    error_ = plainLabel(QString(), this);
    error_->setObjectName(QStringLiteral("proposalError"));
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    decline_ = new QPushButton(translator.translate("configProposal.decline"), this);
    decline_->setObjectName(QStringLiteral("proposalDecline"));
    decline_->setStyleSheet(theme::textButtonStyle());
    accept_ = new QPushButton(translator.translate("configProposal.accept"), this);
    accept_->setObjectName(QStringLiteral("proposalAccept"));
    accept_->setStyleSheet(theme::filledButtonStyle());
    buttons->addWidget(decline_);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);
    connect(accept_, &QPushButton::clicked, this, [this] { acceptProposal(); });
    connect(decline_, &QPushButton::clicked, this, [this] { declineProposal(); });
}

void ConfigProposalDialog::setBusy(bool busy)
{
    busy_ = busy;
    accept_->setEnabled(!busy);
    decline_->setEnabled(!busy);
    accept_->setText(busy ? QStringLiteral("…") : AppTranslator::of(this).translate("configProposal.accept"));
}

QCoro::Task<void> ConfigProposalDialog::acceptProposal()
{
    if (busy_)
        co_return;
    QPointer<ConfigProposalDialog> self(this);
    setBusy(true);
    error_->hide();
    const ConfigProposal proposal = proposal_;
    const QString deviceId = deviceId_;
    const auto applied = co_await applyConfigDocument(proposal.configJson, proposal.configType, proposal.automationMode);
    if (!applied) {
        log(QStringLiteral("[CONFIG_PROPOSAL] Apply failed: ") + applied.error().message);
        if (!self)
            co_return;
        setBusy(false);
        error_->setText(AppTranslator::of(this).translate("configProposal.applyFailed"));
        error_->show();
        co_return;
    }
    co_await SupabaseConfigStore::resolveProposal(deviceId, proposal.id, QStringLiteral("applied"));
    if (!self)
        co_return;
    accepted_ = true;
    accept();
}

QCoro::Task<void> ConfigProposalDialog::declineProposal()
{
    if (busy_)
        co_return;
    QPointer<ConfigProposalDialog> self(this);
    setBusy(true);
    const ConfigProposal proposal = proposal_;
    co_await SupabaseConfigStore::resolveProposal(deviceId_, proposal.id, QStringLiteral("dismissed"));
    if (!self)
        co_return;
    reject();
}

QCoro::Task<bool> showConfigProposalDialog(QWidget* context, QString deviceId, ConfigProposal proposal)
{
    auto* dialog = new ConfigProposalDialog(std::move(proposal), std::move(deviceId), context ? context->window() : nullptr);
    bool accepted = false;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, &accepted] { accepted = dialog->accepted(); });
    co_await showOverWindow(context, dialog);
    co_return accepted;
}

ConfigBackupsDialog::ConfigBackupsDialog(QString configType, QWidget* parent)
    : QDialog(parent), configType_(std::move(configType))
{
    const AppTranslator translator = AppTranslator::of(parent);
    styleDialog(this, "configBackupsDialog");
    setWindowTitle(translator.translate("configBackups.title"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(plainLabel(translator.translate("configBackups.title"), this, 16, QFont::Bold));
    pages_ = new QStackedWidget(this);
    auto* progress = new QProgressBar(pages_);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    pages_->addWidget(progress);
    list_ = new QListWidget(pages_);
    list_->setObjectName(QStringLiteral("backupRows"));
    list_->setMinimumHeight(260);
    pages_->addWidget(list_);
    message_ = plainLabel(QString(), pages_);
    message_->setObjectName(QStringLiteral("backupsMessage"));
    pages_->addWidget(message_);
    layout->addWidget(pages_);
    auto* cancel = new QPushButton(translator.translate("common.cancel"), this);
    cancel->setObjectName(QStringLiteral("backupsCancel"));
    cancel->setStyleSheet(theme::textButtonStyle());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel, 0, Qt::AlignRight);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (row >= 0 && row < int(backups_.size())) {
            chosen_ = backups_[std::size_t(row)].id;
            accept();
        }
    });
    loadBackups();
}

QCoro::Task<void> ConfigBackupsDialog::loadBackups()
{
    QPointer<ConfigBackupsDialog> self(this);
    const QString type = configType_;
    const QString thisDevice = DeviceIdentity::instance().deviceId();
    SupabaseClient* client = SupabaseClient::instance();
    std::vector<ConfigBackupSummary> backups;
    bool failed = client == nullptr || !client->auth().currentUser();
    if (!failed) {
        auto listed = co_await SupabaseConfigStore::tryListBackups(type);
        failed = !listed.has_value();
        if (listed)
            backups = std::move(*listed);
    }
    if (!self)
        co_return;
    const AppTranslator translator = AppTranslator::of(this);
    backups_ = std::move(backups);
    if (failed) {
        state_ = QStringLiteral("failed");
        message_->setText(translator.translate("configBackups.loadFailed"));
        pages_->setCurrentWidget(message_);
    } else if (backups_.empty()) {
        state_ = QStringLiteral("empty");
        message_->setText(translator.translate("configBackups.empty"));
        pages_->setCurrentWidget(message_);
    } else {
        state_ = QStringLiteral("list");
        for (const ConfigBackupSummary& backup : backups_) {
            const bool mine = backup.deviceId == thisDevice;
            QString text = backup.deviceName.value_or(QString());
            if (text.isEmpty())
                text = translator.translate("configBackups.unknownDevice");
            if (mine)
                text += QStringLiteral("  —  ") + translator.translate("configBackups.thisDevice");
            QString subtitle = backup.createdAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
            if (backup.summary)
                subtitle += QStringLiteral("  ·  ") + *backup.summary;
            auto* item = new QListWidgetItem(text + QLatin1Char('\n') + subtitle, list_);
            item->setForeground(mine ? theme::kPrimary : theme::kText);
            item->setData(Qt::UserRole, backup.id);
        }
        pages_->setCurrentWidget(list_);
    }
    adjustSize();
    emit loaded();
}

QCoro::Task<std::optional<QString>> restoreFromCloud(QWidget* context, QString configType)
{
    auto* dialog = new ConfigBackupsDialog(std::move(configType), context ? context->window() : nullptr);
    std::optional<QString> chosen;
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, &chosen] { chosen = dialog->chosenId(); });
    co_await showOverWindow(context, dialog);
    co_return chosen;
}

QCoro::Task<void> checkConfigProposalsAtStart(QWidget* homePage, std::chrono::milliseconds delay)
{
    // Without a page: the page on top of the root navigator when the wait ends, if it is "/home".
    QPointer<Navigator> navigator = appNavigator();
    QObject* owner = homePage ? static_cast<QObject*>(homePage) : static_cast<QObject*>(navigator.data());
    QPointer<QWidget> home(homePage);
    if (!owner || !SupabaseClient::instance())
        co_return;
    const bool waited = co_await PendingWork::sleep(owner, delay);
    if (!waited)
        co_return;
    if (!homePage) {
        const auto route = navigator ? navigator->currentRoute() : std::nullopt;
        if (!route || route->name != routes::kHome)
            co_return;
        home = navigator->currentPage();
    }
    if (!home)
        co_return;
    SupabaseClient* client = SupabaseClient::instance();
    if (!client || !client->auth().currentUser())
        co_return;
    const QString deviceId = DeviceIdentity::instance().deviceId();
    const std::vector<ConfigProposal> proposals = co_await SupabaseConfigStore::listProposals(deviceId);
    // The home page must still be the page on top: a proposal over another page would be out of place.
    const auto homeOnTop = [&home, &navigator] {
        return home && home->isVisible() && (!navigator || navigator->currentPage() == home.data());
    };
    for (const ConfigProposal& proposal : proposals) {
        // A click under way lands where it was aimed, not on a proposal that appears beneath it.
        if (const bool released = co_await waitForPointerRelease(home.data()); !released || !homeOnTop())
            co_return;
        co_await showConfigProposalDialog(home, deviceId, proposal);
    }
}

namespace {
[[maybe_unused]] const bool proposalsRegistered = [] {
    StartupHooks::addHomeOpenedHook(QStringLiteral("configProposals"),
                                    [] { fireAndForget(checkConfigProposalsAtStart(nullptr)); });
    return true;
}();
}  // namespace

}  // namespace nuvra
