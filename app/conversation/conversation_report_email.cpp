// The conversation page's report e-mail: the slide that asks for it, the dialog and the send, and the
// keeping of the delivery password.

#include "cdp/cdp_patient_validator.h"
#include "export/report_email_dialog.h"
#include "export/report_email_service.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "record/field_protection.h"
#include "record/icd_provenance_notifier.h"
#include "record/patient_form_notifier.h"
#include "recording/voice_mode_notifier.h"
#include "ui/app_translator.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "conversation/conversation_page.h"
#include "conversation/send_slide_track.h"

#include <QJsonDocument>
#include <QPointer>
#include <QPushButton>

using namespace std::chrono_literals;

namespace nuvra {

namespace {

// The old releases' record of the patient, kept in the clear in the row's custom fields.
std::optional<ReportEmailMeta> legacyMetaOf(const PatientFormData& form)
{
    const auto field = form.customFields.constFind(QLatin1String(kLegacyReportEmailMetaField));
    if (field == form.customFields.constEnd())
        return std::nullopt;
    std::expected<std::optional<ReportEmailMeta>, QString> parsed;
    if (field->isObject())
        parsed = ReportEmailMeta::fromJson(field->toObject());
    else
        parsed = ReportEmailMeta::parse(field->toString());
    if (!parsed) {
        log(QStringLiteral("[ReportEmail] Failed to parse report_email_meta: ") + parsed.error());
        return std::nullopt;
    }
    return *parsed;
}

bool hasLegacyField(const PatientFormNotifier* form, const QString& patientId)
{
    return form && form->patientId() == patientId &&
           form->state().customFields.contains(QLatin1String(kLegacyReportEmailMetaField));
}

// The password in the clear goes from the row once the secure store holds it.
void dropLegacyField(PatientFormNotifier* form, const QString& patientId)
{
    if (!hasLegacyField(form, patientId))
        return;
    PatientFormData next = form->state();
    QJsonObject custom = next.customFields;
    custom.remove(QLatin1String(kLegacyReportEmailMetaField));
    next.customFields = custom;
    form->replaceState(std::move(next));
    form->scheduleSave();
    log(QStringLiteral("[ReportEmail] Moved the stored report e-mail record into the secure store"));
}

}  // namespace

QWidget* ConversationPage::buildSendArea()
{
    slideTrack_ = new SendSlideTrack(sendButton_, this);
    connect(slideTrack_, &SendSlideTrack::slideCompleted, this, &ConversationPage::onReportSlideCompleted);
    updateSendAreaLook();
    return slideTrack_;
}

void ConversationPage::updateSendAreaLook()
{
    if (!slideTrack_)
        return;
    const PatientFormNotifier* form = holder();
    bool hasContent = false;
    if (form && form->patientId() == patientId_) {
        for (const QString& key : PatientFormData::sectionKeys()) {
            const QString text = form->state().sectionByKey(key).trimmed();
            if (!text.isEmpty() && text != QLatin1String("[]") && text != QLatin1String("{}")) {
                hasContent = true;
                break;
            }
        }
    }
    if (hasContent != slideTrack_->isActive())
        slideTrack_->setActive(hasContent);
}

void ConversationPage::onReportSlideCompleted()
{
    if (!patientId_.isEmpty() || loading_) {
        openReportEmailDialog();
        return;
    }
    if (!disposed_)
        showSendMessage(ExportMessageKind::warning, AppTranslator::of(this).translate("send.cannotSendPatientNotReady"), 4s);
}

QCoro::Task<void> ConversationPage::openReportEmailDialog()
{
    QPointer<ConversationPage> self(this);
    // The window outlives the page: a password that could not be stored is shown there.
    QPointer<QWidget> window(this->window());
    const ReportEmailOptions options = options_.reportEmail;
    SecureStore& store = options.store != nullptr ? *options.store : SecureStore::instance();
    const QString patientId = patientId_;

    // 1. The address from the browser practice system, when one is configured.
    std::optional<QString> browserEmail;
    if (options.browserEmail) {
        auto asking = options.browserEmail();
        browserEmail = co_await std::move(asking);
    } else if (Preferences* prefs = preferences(); prefs && prefs->contains(QStringLiteral("cdp_preset_configuration"))) {
        auto extracting = CdpPatientValidator::extractPatientEmail(prefs);
        browserEmail = co_await std::move(extracting);
    }
    if (!self)
        co_return;

    // 2. The last report e-mail: the secure store, else the row's field of earlier releases, which
    // then moves into the store.
    auto reading = readReportEmailMeta(store, patientId);
    std::optional<ReportEmailMeta> previous = co_await std::move(reading);
    if (!self)
        co_return;
    if (!previous) {
        PatientFormNotifier* form = holder();
        if (form && form->patientId() == patientId) {
            previous = legacyMetaOf(form->state());
            if (previous) {
                auto moving = storeReportEmailMeta(store, patientId, *previous);
                const auto moved = co_await std::move(moving);
                if (!self)
                    co_return;
                if (moved)
                    dropLegacyField(holder(), patientId);
                else
                    log(QStringLiteral("[ReportEmail] Could not move report_email_meta into the secure store: ") +
                        moved.error());
            }
        }
    }

    // 3. The doctor names used before.
    DoctorNameHistory history(options.history);
    auto loading = history.load();
    const QStringList names = co_await std::move(loading);
    if (!self || disposed_)
        co_return;

    // 4. The dialog.
    QString initialEmail;
    if (previous && !previous->email.isEmpty())
        initialEmail = previous->email;
    else if (browserEmail)
        initialEmail = browserEmail->trimmed();
    auto asked = showReportEmailDialog(this, initialEmail, names, previous);
    const std::optional<ReportEmailRequest> request = co_await std::move(asked);
    if (!self || disposed_ || !request)
        co_return;

    // 5. The send.
    const AppTranslator tr = AppTranslator::of(this);
    showSnackBar(this, tr.translate("report.sending"), SnackBarColour::neutral, 2s);
    ReportEmailService service(options.service);
    auto sending = service.send(patientId, request->email, request->doctorName, effectiveLanguageCode(tr.language()));
    const auto sent = co_await std::move(sending);
    if (!sent) {
        if (self && !self->disposed_) {
            hideCurrentSnackBar(this);
            Toast toast;
            toast.kind = ToastKind::error;
            toast.title = tr.translate("report.errorSending");
            toast.description = sent.error().message;
            toast.duration = 4s;
            toast.entrance = ToastEntrance::fromTop;
            showToast(this, toast);
        }
        co_return;
    }
    // Kept at once, whether the page is still there or not: the backend gives the password only once.
    ReportEmailMeta meta{sent->password, request->email, QDateTime::currentDateTimeUtc()};
    auto storing = storeReportEmailMeta(store, patientId, meta);
    const auto stored = co_await std::move(storing);
    if (!stored)
        log(QStringLiteral("[ReportEmail] Failed to store report_email_meta: ") + stored.error());
    else if (self)
        dropLegacyField(self->holder(), patientId);

    if (self && !self->disposed_) {
        hideCurrentSnackBar(this);
        SnackBar bar;
        bar.title = tr.translate("report.passwordLabel");
        bar.message = sent->password;
        bar.code = true;
        bar.selectable = true;
        bar.iconRole = QStringLiteral("lock");
        bar.background = theme::kPrimary;
        // Not kept anywhere else: it stays until the doctor has taken it.
        bar.duration = stored ? options.passwordDuration : std::chrono::milliseconds(std::chrono::hours(1));
        bar.action = SnackBarAction{tr.translate("common.ok"), {}};
        showTitledNotice(this, std::move(bar));
        if (!stored) {
            Toast toast;
            toast.kind = ToastKind::error;
            toast.title = tr.translate("report.errorSending");
            toast.description = tr.translate("report.passwordNotStored");
            toast.duration = 8s;
            toast.entrance = ToastEntrance::fromTop;
            showToast(this, toast);
        }
    } else if (!stored && window) {
        // The page went and nothing keeps the password: the window shows it.
        Toast toast;
        toast.kind = ToastKind::error;
        toast.title = tr.translate("report.passwordNotStored");
        toast.description = tr.translate("report.passwordLabel") + QLatin1Char(' ') + sent->password;
        toast.duration = std::chrono::minutes(10);
        toast.entrance = ToastEntrance::fromTop;
        showToast(window.data(), toast);
    }

    // The name last: a slow history write keeps neither the password nor the page waiting.
    auto adding = history.add(request->doctorName);
    co_await std::move(adding);
    if (self)
        emit self->reportEmailFinished();
}

}  // namespace nuvra
