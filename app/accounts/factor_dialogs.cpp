#include "accounts/factor_dialogs.h"

#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

QPushButton* factorRow(const MfaFactorChoice& factor, const AppTranslator& translator, bool current)
{
    const bool named = factor.name && !factor.name->isEmpty();
    auto* row = new QPushButton(theme::icon(QStringLiteral("phone")),
                                named ? *factor.name : translator.translate("mfa.unnamedFactor"));
    row->setObjectName(QStringLiteral("FactorRow"));
    row->setProperty("factorId", factor.id);
    QFont font = row->font();
    font.setBold(current);
    row->setFont(font);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px; border-radius: 8px;"
                                      " border: 1px solid %1; background: white; }")
                           .arg(current ? theme::kPrimary.name() : QStringLiteral("#E0E0E0")));
    return row;
}

}  // namespace

FactorChoiceDialog::FactorChoiceDialog(QList<MfaFactorChoice> factors, QWidget* parent)
    : QDialog(parent), factors_(std::move(factors))
{
    setObjectName(QStringLiteral("FactorChoiceDialog"));
    const AppTranslator translator = AppTranslator::of(this);
    setWindowTitle(translator.translate("mfa.selectDevice"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(translator.translate("mfa.selectDevice"));
    title->setFont(theme::font(18, QFont::DemiBold));
    auto* description = new QLabel(translator.translate("mfa.selectDeviceDesc"));
    description->setWordWrap(true);
    description->setStyleSheet(QStringLiteral("color: grey; font-size: 14px;"));
    layout->addWidget(title);
    layout->addWidget(description);
    layout->addSpacing(16);
    for (const MfaFactorChoice& factor : factors_) {
        QPushButton* row = factorRow(factor, translator, false);
        connect(row, &QPushButton::clicked, this, [this, factor] {
            chosen_ = factor;
            accept();
        });
        rows_ << row;
        layout->addWidget(row);
    }
    cancel_ = new QPushButton(translator.translate("common.cancel"));
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
}

DeviceSwitchDialog::DeviceSwitchDialog(QList<MfaFactorChoice> factors, QString currentId, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DeviceSwitchDialog"));
    const AppTranslator translator = AppTranslator::of(this);
    setWindowTitle(translator.translate("mfa.selectDevice"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(translator.translate("mfa.selectDevice"));
    title->setFont(theme::font(18, QFont::DemiBold));
    layout->addWidget(title);
    for (const MfaFactorChoice& factor : factors) {
        const bool current = factor.id == currentId;
        QPushButton* row = factorRow(factor, translator, current);
        if (current) {
            row->setText(row->text() + QStringLiteral("  \u2713"));
            row->setProperty("current", true);
        }
        connect(row, &QPushButton::clicked, this, [this, factor] {
            chosen_ = factor;
            accept();
        });
        rows_ << row;
        layout->addWidget(row);
    }
}

}  // namespace nuvra
