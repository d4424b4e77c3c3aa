#include "settings/expiration_minutes_dialog.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "settings/post_send_expiration.h"
#include "ui/app_translator.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace nuvra {
namespace {

constexpr int kDefaultMinutes = 720;
constexpr int kLongestMinutes = 30240;
const QString kKey = QStringLiteral("post_send_expiration_minutes");

int clamped(qint64 minutes)
{
    if (minutes < 1) {
        return kDefaultMinutes;
    }
    return int(std::min<qint64>(minutes, kLongestMinutes));
}

QString oneDecimal(int minutes, int unit)
{
    if (minutes % unit == 0) {
        return QString::number(minutes / unit);
    }
    return QString::number(double(minutes) / unit, 'f', 1);
}

}  // namespace

int expirationMinutesFromText(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) {
        return kDefaultMinutes;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) {
        return kLongestMinutes;  // more digits than a number holds: far beyond the longest period
    }
    return clamped(value);
}

std::expected<void, QString> savePostSendExpirationMinutes(Preferences& preferences, int minutes)
{
    const int value = clamped(minutes);
    const Preferences::Result written = preferences.setInt(kKey, value);
    if (!written) {
        log(QStringLiteral("HotkeyPreferences: Error saving expiration minutes: ") + written.error().toString());
        return std::unexpected(written.error().toString());
    }
    log(QStringLiteral("HotkeyPreferences: Saved expiration minutes: ") + QString::number(minutes));
    return {};
}

QString ExpirationMinutesDialog::hintText(int minutes)
{
    const QString tail = QStringLiteral(" - Patient wird kurz nach Ablauf automatisch gelöscht)");
    if (minutes < 60) {
        return QStringLiteral("(") + QString::number(minutes) + QStringLiteral(" Minuten") + tail;
    }
    if (minutes < 1440) {
        return QStringLiteral("(") + oneDecimal(minutes, 60) + QStringLiteral(" Stunden") + tail;
    }
    return QStringLiteral("(") + oneDecimal(minutes, 1440) + QStringLiteral(" Tage") +
           (minutes >= kLongestMinutes ? QStringLiteral(", Höchstwert") : QString()) + tail;
}

ExpirationMinutesDialog::ExpirationMinutesDialog(QWidget* parent) : QDialog(parent)
{
    const AppTranslator tr = AppTranslator::of(parent);
    setObjectName(QStringLiteral("ExpirationMinutesDialog"));
    setWindowTitle(tr.translate("settings.expiration.dialogTitle"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setText(tr.translate("settings.expiration.dialogTitle"));
    title->setFont(theme::font(16, QFont::Bold));
    layout->addWidget(title);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("expiration-minutes"));
    field_->setFixedWidth(140);
    field_->setPlaceholderText(QStringLiteral("720"));
    field_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field_));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(field_);
    hint_ = new QLabel(this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    QColor muted = palette().color(QPalette::WindowText);
    muted.setAlphaF(0.7);
    hint_->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(muted.name(QColor::HexArgb)));
    layout->addWidget(hint_);
    error_ = new QLabel(this);
    error_->setTextFormat(Qt::PlainText);
    error_->setStyleSheet(QStringLiteral("color: #c62828;"));
    error_->hide();
    layout->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr.translate("common.cancel"), this);
    save_ = new QPushButton(tr.translate("common.save"), this);
    save_->setObjectName(QStringLiteral("expiration-save"));
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &ExpirationMinutesDialog::save);
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        minutes_ = expirationMinutesFromText(text);
        hint_->setText(hintText(minutes_));
    });
    load();
}

void ExpirationMinutesDialog::load()
{
    // The store is read in place: nothing to wait for, so no loading state is shown.
    if (Preferences::hasInstance()) {
        minutes_ = loadPostSendExpirationMinutes(Preferences::instance());
    } else {
        log(QStringLiteral("Error loading expiration minutes: no preferences store"));
        minutes_ = kDefaultMinutes;
    }
    field_->setText(QString::number(minutes_));
    hint_->setText(hintText(minutes_));
}

void ExpirationMinutesDialog::save()
{
    const int minutes = expirationMinutesFromText(field_->text());
    const std::expected<void, QString> saved =
        Preferences::hasInstance() ? savePostSendExpirationMinutes(Preferences::instance(), minutes)
                                   : std::unexpected(QStringLiteral("no preferences store"));
    if (!saved) {
        // The period in force stays; the doctor learns the new one was not kept.
        error_->setText(AppTranslator::of(this).translate("error.save"));
        error_->show();
        return;
    }
    accept();
}

}  // namespace nuvra
