#include "export/report_email_dialog.h"

#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

void stylePasswordLabel(QLabel* label)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(18);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

namespace {

QLabel* fieldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(theme::font(11, QFont::DemiBold));
    return label;
}

}  // namespace

ReportEmailDialog::ReportEmailDialog(const QString& initialEmail, const QStringList& doctorNames,
                                     const std::optional<ReportEmailMeta>& previous, QWidget* parent)
    : QDialog(parent), prefill_(prefillReportEmailFields(initialEmail, doctorNames))
{
    setObjectName(QStringLiteral("reportEmailDialog"));
    const AppTranslator tr = AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this);
    setWindowTitle(tr.translate("report.emailDialogTitle"));
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* title = new QLabel(tr.translate("report.emailDialogTitle"), this);
    title->setObjectName(QStringLiteral("reportEmailTitle"));
    title->setFont(theme::font(15, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);

    if (previous) {
        previousBox_ = new QFrame(this);
        previousBox_->setObjectName(QStringLiteral("reportAlreadySent"));
        previousBox_->setStyleSheet(QStringLiteral("#reportAlreadySent { background: %1; border-radius: 8px; }")
                                        .arg(theme::kGreen.lighter(190).name()));
        auto* box = new QVBoxLayout(previousBox_);
        box->setContentsMargins(12, 10, 12, 10);
        auto* head = new QHBoxLayout;
        auto* check = new QLabel(previousBox_);
        check->setPixmap(theme::icon(QStringLiteral("checkCircle"), theme::kGreen).pixmap(18, 18));
        head->addWidget(check, 0, Qt::AlignTop);
        auto* sent = new QLabel(tr.translate("report.alreadySentTitle"), previousBox_);
        sent->setWordWrap(true);
        head->addWidget(sent, 1);
        box->addLayout(head);
        if (!previous->email.isEmpty()) {
            previousAddress_ = new QLabel(tr.translateWith("report.alreadySentTo", {{"email", previous->email}}), previousBox_);
            previousAddress_->setTextFormat(Qt::PlainText);
            box->addWidget(previousAddress_);
        }
        if (previous->sentAt) {
            const QString date = previous->sentAt->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
            previousDate_ = new QLabel(tr.translateWith("report.alreadySentOn", {{"date", date}}), previousBox_);
            box->addWidget(previousDate_);
        }
        box->addWidget(new QLabel(tr.translate("report.passwordLabel"), previousBox_));
        previousPassword_ = new QLabel(previous->password, previousBox_);
        previousPassword_->setObjectName(QStringLiteral("reportPreviousPassword"));
        stylePasswordLabel(previousPassword_);
        box->addWidget(previousPassword_);
        layout->addWidget(previousBox_);
    }

    layout->addWidget(fieldLabel(tr.translate("report.emailLabel"), this));
    email_ = new QLineEdit(prefill_.address, this);
    email_->setObjectName(QStringLiteral("reportEmailField"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    email_->addAction(theme::icon(QStringLiteral("email")), QLineEdit::LeadingPosition);
    email_->setStyleSheet(theme::inputStyle());
    layout->addWidget(email_);
    emailError_ = new QLabel(tr.translate("report.invalidEmail"), this);
    emailError_->setObjectName(QStringLiteral("reportEmailError"));
    emailError_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    emailError_->setWordWrap(true);
    layout->addWidget(emailError_);

    layout->addWidget(fieldLabel(tr.translate("report.doctorNameLabel"), this));
    auto* nameRow = new QHBoxLayout;
    doctorName_ = new QLineEdit(prefill_.doctorName, this);
    doctorName_->setObjectName(QStringLiteral("reportDoctorNameField"));
    doctorName_->setPlaceholderText(tr.translate("report.doctorNameHint"));
    doctorName_->addAction(theme::icon(QStringLiteral("document")), QLineEdit::LeadingPosition);
    doctorName_->setStyleSheet(theme::inputStyle());
    nameRow->addWidget(doctorName_, 1);
    if (!doctorNames.isEmpty()) {
        historyButton_ = new QToolButton(this);
        historyButton_->setObjectName(QStringLiteral("reportDoctorNameHistory"));
        historyButton_->setIcon(theme::icon(QStringLiteral("down")));
        historyButton_->setPopupMode(QToolButton::InstantPopup);
        historyMenu_ = new QMenu(historyButton_);
        for (const QString& name : doctorNames) {
            QAction* action = historyMenu_->addAction(name);
            connect(action, &QAction::triggered, this, [this, name] { doctorName_->setText(name); });
        }
        historyButton_->setMenu(historyMenu_);
        nameRow->addWidget(historyButton_);
    }
    layout->addLayout(nameRow);

    consentRow_ = new QWidget(this);
    consentRow_->setObjectName(QStringLiteral("reportConsentRow"));
    consentRow_->setCursor(Qt::PointingHandCursor);
    auto* consentLayout = new QHBoxLayout(consentRow_);
    consentLayout->setContentsMargins(0, 4, 0, 4);
    consent_ = new QCheckBox(consentRow_);
    consent_->setObjectName(QStringLiteral("reportConsentBox"));
    consentLayout->addWidget(consent_, 0, Qt::AlignTop);
    auto* consentText = new QLabel(tr.translate("report.consentCheckbox"), consentRow_);
    consentText->setWordWrap(true);
    consentLayout->addWidget(consentText, 1);
    // A press anywhere on the row toggles, the box's own included (it toggles itself).
    consentRow_->installEventFilter(this);
    consentText->installEventFilter(this);
    layout->addWidget(consentRow_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr.translate("common.cancel"), this);
    cancel_->setObjectName(QStringLiteral("reportCancelButton"));
    cancel_->setStyleSheet(theme::textButtonStyle());
    send_ = new QPushButton(theme::icon(QStringLiteral("forward"), Qt::white),
                            previous ? tr.translate("report.sendAgainButton") : tr.translate("report.sendButton"), this);
    send_->setObjectName(QStringLiteral("reportSendButton"));
    send_->setStyleSheet(theme::filledButtonStyle());
    send_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(send_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(send_, &QPushButton::clicked, this, &ReportEmailDialog::submit);
    connect(email_, &QLineEdit::textChanged, this, &ReportEmailDialog::refresh);
    connect(consent_, &QCheckBox::toggled, this, &ReportEmailDialog::refresh);
    refresh();
    email_->setFocus();
}

bool ReportEmailDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        consent_->toggle();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ReportEmailDialog::refresh()
{
    const QString text = email_->text().trimmed();
    const bool valid = isValidReportEmail(text);
    emailError_->setVisible(!text.isEmpty() && !valid);
    send_->setEnabled(valid && consent_->isChecked());
}

void ReportEmailDialog::submit()
{
    if (!send_->isEnabled())
        return;
    request_ = ReportEmailRequest{email_->text().trimmed(), doctorName_->text().trimmed()};
    accept();
}

QCoro::Task<std::optional<ReportEmailRequest>> showReportEmailDialog(QWidget* context, QString initialEmail,
                                                                      QStringList doctorNames,
                                                                      std::optional<ReportEmailMeta> previous)
{
    if (context == nullptr)
        co_return std::nullopt;
    QPointer<ReportEmailDialog> dialog = new ReportEmailDialog(initialEmail, doctorNames, previous, context->window());
    QPointer<QWidget> owner(context);
    auto showing = showDialog(dialog.data());
    const int result = co_await std::move(showing);
    std::optional<ReportEmailRequest> request;
    if (dialog) {
        if (result == QDialog::Accepted && owner)
            request = dialog->request();
        dialog->deleteLater();
    }
    co_return request;
}

}  // namespace nuvra
