#include "integration/pvs_template_picker_dialog.h"

#include "integration/config_restore.h"
#include "platform/log.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/question_dialog.h"
#include "ui/theme.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {

QCoro::Task<std::expected<void, QString>> applyPvsPreset(PvsPreset preset)
{
    const std::optional<json::Object> document = co_await PvsPresetStore::loadPreset(preset.id);
    if (!document)
        co_return std::unexpected(QStringLiteral("Template payload not found"));
    const auto applied = co_await applyConfigDocument(*document, preset.configType, preset.automationMode);
    if (!applied)
        co_return std::unexpected(applied.error().message);
    co_return std::expected<void, QString>{};
}

QStringList PvsTemplatePickerDialog::confirmationLines(const QObject* context, const PvsPreset& preset)
{
    const AppTranslator tr = AppTranslator::of(context);
    QStringList lines{tr.translateWith("pvsTemplate.confirmBody", {{QStringLiteral("name"), preset.displayName}})};
    if (const auto mode = automationModeTitleKey(tr, preset.automationMode))
        lines << tr.translateWith("configProposal.switchesMode", {{QStringLiteral("mode"), *mode}});
    if (preset.configType == QLatin1String("native"))
        lines << tr.translate("pvsTemplate.nativeCaveat");
    return lines;
}

PvsTemplatePickerDialog::PvsTemplatePickerDialog(PvsTemplatePickerOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options))
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("PvsTemplatePickerDialog"));
    setWindowTitle(tr.translate("pvsTemplate.pickerTitle"));
    setFixedWidth(440 + 32);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr.translate("pvsTemplate.pickerTitle"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme::font(16, QFont::DemiBold));
    layout->addWidget(title);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setFixedHeight(4);
    layout->addWidget(progress_);
    empty_ = new QLabel(tr.translate("pvsTemplate.empty"), this);
    layout->addWidget(empty_);
    intro_ = new QLabel(tr.translate("pvsTemplate.pickerIntro"), this);
    intro_->setWordWrap(true);
    layout->addWidget(intro_);
    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("error"));
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    layout->addWidget(error_);
    list_ = new QListWidget(this);
    list_->setMaximumHeight(400);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = list_->row(item);
        if (presets_ && row >= 0 && row < presets_->size() && !applying_)
            applyTemplate(presets_->at(row));
    });
    layout->addWidget(list_);
    cancel_ = new QPushButton(tr.translate("common.cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    rebuild();
}

bool PvsTemplatePickerDialog::showsProgress() const
{
    return !progress_->isHidden();
}

bool PvsTemplatePickerDialog::showsEmpty() const
{
    return !empty_->isHidden();
}

QCoro::Task<void> PvsTemplatePickerDialog::start()
{
    QPointer<PvsTemplatePickerDialog> self(this);
    QList<PvsPreset> loaded;
    if (options_.loadPresets) {
        loaded = co_await options_.loadPresets();
    } else {
        const std::vector<PvsPreset> listed = co_await PvsPresetStore::listPresets();
        loaded = QList<PvsPreset>(listed.cbegin(), listed.cend());
    }
    if (!self)
        co_return;
    presets_ = loaded;
    rebuild();
}

void PvsTemplatePickerDialog::rebuild()
{
    const bool busy = !presets_ || applying_;
    progress_->setVisible(busy);
    const bool empty = !busy && presets_->isEmpty();
    empty_->setVisible(empty);
    intro_->setVisible(!busy && !empty);
    error_->setVisible(!busy && !empty && errorText_.has_value());
    error_->setText(errorText_.value_or(QString()));
    list_->setVisible(!busy && !empty);
    cancel_->setEnabled(!applying_);
    list_->clear();
    for (const PvsPreset& preset : presets_.value_or(QList<PvsPreset>{})) {
        QString text = preset.displayName;
        if (preset.description && !preset.description->isEmpty())
            text += QLatin1Char('\n') + *preset.description;
        list_->addItem(new QListWidgetItem(theme::icon(QStringLiteral("shield")), text));
    }
}

QCoro::Task<void> PvsTemplatePickerDialog::applyTemplate(PvsPreset preset)
{
    if (applying_)
        co_return;
    QPointer<PvsTemplatePickerDialog> self(this);
    bool yes = false;
    if (options_.confirm) {
        yes = co_await options_.confirm(this, preset);
    } else {
        const AppTranslator tr = AppTranslator::of(parentWidget());
        const QString objectName = QStringLiteral("PvsTemplateConfirmDialog");
        const QString title = tr.translate("pvsTemplate.confirmTitle");
        const QString text = confirmationLines(this, preset).join(QStringLiteral("\n\n"));
        const QString cancel = tr.translate("common.cancel");
        const QString accept = tr.translate("configProposal.accept");
        yes = co_await askQuestion(this, objectName, title, text, cancel, accept, false);
    }
    if (!self || !yes || !isVisible())
        co_return;
    applying_ = true;
    errorText_.reset();
    rebuild();
    std::expected<void, QString> result;
    if (options_.apply)
        result = co_await options_.apply(preset);
    else
        result = co_await applyPvsPreset(preset);
    if (!self)
        co_return;
    if (!result) {
        log(QStringLiteral("[PVS_TEMPLATE] Apply failed: ") + result.error());
        applying_ = false;
        errorText_ = AppTranslator::of(parentWidget()).translate("pvsTemplate.applyFailed");
        rebuild();
        co_return;
    }
    applied_ = preset;
    accept();
}

QCoro::Task<std::optional<PvsPreset>> showPvsTemplatePicker(QWidget* context, PvsTemplatePickerOptions options)
{
    auto* dialog = new PvsTemplatePickerDialog(std::move(options), context);
    QPointer<PvsTemplatePickerDialog> watched(dialog);
    dialog->start();
    co_await showDialog(dialog);
    std::optional<PvsPreset> applied;
    if (watched) {
        applied = watched->applied();
        watched->deleteLater();
    }
    co_return applied;
}

}  // namespace nuvra
