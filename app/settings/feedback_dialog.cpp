#include "settings/feedback_dialog.h"

#include "platform/app_config.h"
#include "platform/auth_session.h"
#include "platform/error_reporter.h"
#include "platform/http_client.h"
#include "platform/json_writer.h"
#include "platform/log.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvra {
namespace {

void notify(QObject* context, ToastKind kind, const QString& text)
{
    showAppSnackBar(context, AppNotice{.kind = kind, .title = text, .message = QString()});
}

}  // namespace

FeedbackDialog::FeedbackDialog(std::optional<PatientFormData> record, std::optional<QString> patientId, QWidget* parent,
                               HttpClient* http)
    : QDialog(parent), record_(std::move(record)), patientId_(std::move(patientId)), http_(http)
{
    setObjectName(QStringLiteral("feedback-dialog"));
    setModal(true);
    setMaximumWidth(500);
    const AppTranslator tr = AppTranslator::of(parent != nullptr ? static_cast<QObject*>(parent) : this);
    setWindowTitle(tr.translate("feedback.title"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr.translate("feedback.title"), this);
    title->setFont(theme::font(17, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kPrimary.name()));
    layout->addWidget(title);
    message_ = new QPlainTextEdit(this);
    message_->setObjectName(QStringLiteral("feedback-message"));
    message_->setPlaceholderText(tr.translate("feedback.messagePlaceholder"));
    message_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #CCCCCC; border-radius: 8px; }"
                                           "QPlainTextEdit:focus { border-color: %1; }")
                                .arg(theme::kPrimary.name()));
    message_->setFixedHeight(QFontMetrics(message_->font()).lineSpacing() * 5 + 16);
    layout->addWidget(message_);
    include_ = new QCheckBox(tr.translate("feedback.includeOutput"), this);
    include_->setObjectName(QStringLiteral("feedback-include"));
    include_->setChecked(true);
    layout->addWidget(include_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr.translate("common.cancel"), this);
    cancel_->setStyleSheet(theme::textButtonStyle(theme::kSecondaryText));
    submit_ = new QPushButton(tr.translate("feedback.submit"), this);
    submit_->setObjectName(QStringLiteral("feedback-submit"));
    submit_->setStyleSheet(theme::filledButtonStyle());
    buttons->addWidget(cancel_);
    buttons->addWidget(submit_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this, [this] { fireAndForget(submit()); });
}

void FeedbackDialog::refresh()
{
    cancel_->setEnabled(!sending_);
    submit_->setEnabled(!sending_);
    submit_->setText(sending_ ? QStringLiteral("…") : AppTranslator::of(this).translate("feedback.submit"));
}

QCoro::Task<void> FeedbackDialog::submit()
{
    if (sending_) {
        co_return;
    }
    QPointer<FeedbackDialog> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    const QString message = message_->toPlainText().trimmed();
    if (message.isEmpty()) {
        notify(this, ToastKind::error, tr.translate("feedback.emptyMessage"));
        co_return;
    }
    sending_ = true;
    refresh();
    const bool include = include_->isChecked();
    json::Object body{{QStringLiteral("message"), message},
                      {QStringLiteral("include_output"), include},
                      {QStringLiteral("output_data"), include && record_ ? json::Value(record_->toDatabaseRow()) : json::Value()},
                      {QStringLiteral("patient_id"), patientId_ ? json::Value(*patientId_) : json::Value()}};
    // The token as the session holds it; a send is no reason to refresh it.
    const std::optional<AuthSession> session = AuthSessionSource::instance().currentSession();
    HttpClient* http = http_ != nullptr ? http_ : HttpClient::instance();
    if (!session || session->accessToken.isEmpty() || http == nullptr) {
        notify(this, ToastKind::error, tr.translate("error.authentication"));
        sending_ = false;
        refresh();
        co_return;
    }
    const auto encoded = json::write(json::Value(std::move(body)));
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(joinBase(QUrl(backendBaseUrl()), QStringLiteral("/give-feedback")));
    request.headers = {{"Authorization", "Bearer " + session->accessToken.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = encoded.value_or(QByteArray());
    request.timeout = timeout_;
    // A redirect is no delivery: the answer counts as it came.
    request.followRedirects = false;
    const HttpResult answer = co_await http->send(std::move(request));
    if (!self) {
        co_return;
    }
    sending_ = false;
    refresh();
    if (answer && answer->isSuccess()) {
        QWidget* context = parentWidget() != nullptr ? parentWidget() : this;
        notify(context, ToastKind::success, tr.translate("feedback.success"));
        accept();
        co_return;
    }
    log(QStringLiteral("Feedback failed: ") + (answer ? QStringLiteral("status %1").arg(answer->status) : answer.error().message));
    notify(this, ToastKind::error, tr.translate("feedback.error"));
}

}  // namespace nuvra
