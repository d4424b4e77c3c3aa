/*
 * Builds the T2med settings card and keeps it in step with four sources: the secure store for API
 * key and trusted host, ApiIntegrationConfiguration for ICD mode and Kürzel, T2medContextStore for
 * the latest context, and ExportStatus for the last send. The constructor creates the widgets,
 * loadState() fills them, and rebuild() derives labels and button states. Actions that wait set a
 * busy flag, await, and then test a QPointer before touching a member, because the section may be
 * destroyed meanwhile. A changed setting goes through updateSettings(), which replaces settings_
 * only once the save has succeeded.
 */
#include "pvs_api/fhir_settings_section.h"

#include "accounts/secure_value_store.h"
#include "export/export_status.h"
#include "integration/automation_mode.h"
#include "integration/automation_mode_preferences.h"
#include "platform/log.h"
#include "pvs_api/fhir_client.h"
#include "pvs_api/t2med_context_store.h"
#include "pvs_api/url_scheme_registration.h"
#include "ui/form_fields.h"
#include "ui/snack_bar_messenger.h"
#include "ui/theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(11, QFont::DemiBold));
    return label;
}

QLabel* hintLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    return label;
}

// Reads the store anew on each call, so callers see a context that arrived since the last rebuild.
// Nothing stored and stored JSON that fromJson() rejects both give nullopt; expiry is not tested
// here, contextLine() does that itself.
std::optional<T2medSessionContext> latestContext()
{
    const std::optional<QJsonObject> stored = T2medContextStore::instance().lastStored();
    return stored ? T2medSessionContext::fromJson(*stored) : std::nullopt;
}

}  // namespace

bool FhirSettingsSection::isValidTrustedHost(const QString& text)
{
    const QString host = text.trimmed();
    if (host.isEmpty())
        return true;  // removes the setting
    // Group 1 is the host, either an IPv6 address in brackets or a name that starts and ends with
    // a letter or digit; group 4 is the port without its colon. "praxis.local:443" gives
    // "praxis.local" and "443", while a bare "::1" fails and has to be written "[::1]".
    static const QRegularExpression form(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9]([A-Za-z0-9\\-\\.]*[A-Za-z0-9])?)(:(\\d{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(host);
    if (!match.hasMatch())
        return false;
    // Without a port, group 4 takes no part in the match and its length is 0, so the range test is
    // skipped.
    if (match.capturedLength(4) > 0) {
        const int port = match.captured(4).toInt();
        // The pattern admits up to five digits, so "0" and "65536" get this far and are turned
        // down here.
        if (port < 1 || port > 65535)
            return false;
    }
    return true;
}

// The key is taken by value so that the coroutine frame keeps its own copy while the write is
// pending. An empty key is written as empty text, not removed, and readers count that as absent.
QCoro::Task<bool> FhirSettingsSection::saveApiKey(QString key)
{
    const auto written = co_await SecureValueStore::write(QString::fromLatin1(FhirSecureSettings::kApiKeyKey), key.trimmed());
    co_return written.has_value();
}

QCoro::Task<bool> FhirSettingsSection::saveTrustedHost(QString host)
{
    const QString trimmed = host.trimmed();
    // An emptied field deletes the entry, which is why isValidTrustedHost() accepts empty text.
    // Other text is stored without a check here; saveCredentials() validates it first.
    if (trimmed.isEmpty()) {
        const auto removed = co_await SecureValueStore::remove(QString::fromLatin1(FhirSecureSettings::kTrustedHostKey));
        co_return removed.has_value();
    }
    const auto written = co_await SecureValueStore::write(QString::fromLatin1(FhirSecureSettings::kTrustedHostKey), trimmed);
    co_return written.has_value();
}

FhirSettingsSection::FhirSettingsSection(FhirSettingsSectionOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options))
{
    const AppTranslator tr = AppTranslator::of(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The widgets sit in an inner container so that rebuild() can hide them all while loading,
    // with the section itself staying in its parent's layout.
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);

    layout->addWidget(new QLabel(tr.translate("fhir.config.apiKey"), content_));
    apiKey_ = new QLineEdit(content_);
    apiKey_->setEchoMode(QLineEdit::Password);
    // The key line shows whether something is typed, so it has to follow each edit and not just a
    // save.
    connect(apiKey_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    connect(apiKey_, &QLineEdit::returnPressed, this, [this] { saveCredentials(); });
    layout->addWidget(apiKey_);
    layout->addWidget(new QLabel(tr.translate("fhir.config.trustedHost"), content_));
    trustedHost_ = new QLineEdit(content_);
    trustedHost_->setPlaceholderText(QStringLiteral("t2med-server.praxis.local:443"));
    connect(trustedHost_, &QLineEdit::returnPressed, this, [this] { saveCredentials(); });
    layout->addWidget(trustedHost_);
    hostError_ = new QLabel(content_);
    hostError_->setWordWrap(true);
    hostError_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    hostError_->hide();
    layout->addWidget(hostError_);
    layout->addWidget(hintLabel(tr.translate("fhir.config.trustedHostHint"), content_));
    saveCredentials_ = new BusyButton(tr.translate("common.save"), content_);
    connect(saveCredentials_, &BusyButton::clicked, this, [this] { saveCredentials(); });
    layout->addWidget(saveCredentials_, 0, Qt::AlignLeft);

    layout->addWidget(titleLabel(tr.translate("fhir.config.icdDescriptionMode"), content_));
    layout->addWidget(hintLabel(tr.translate("fhir.config.icdDescriptionModeHint"), content_));
    auto* modes = new QHBoxLayout;
    icdBoth_ = new QPushButton(tr.translate("fhir.config.icdModeBoth"), content_);
    icdDisplay_ = new QPushButton(tr.translate("fhir.config.icdModeDisplayOnly"), content_);
    icdText_ = new QPushButton(tr.translate("fhir.config.icdModeTextOnly"), content_);
    // A QButtonGroup is exclusive by default: checking one mode unchecks the other two, and
    // rebuild() only has to check the right one.
    auto* group = new QButtonGroup(content_);
    for (QPushButton* button : {icdBoth_, icdDisplay_, icdText_}) {
        button->setCheckable(true);
        group->addButton(button);
        modes->addWidget(button, 1);
    }
    // The buttons use clicked, which setChecked() does not emit. With toggled, the setChecked() in
    // rebuild() could start a save of its own.
    connect(icdBoth_, &QPushButton::clicked, this, [this] { chooseIcdMode(IcdDescriptionMode::both); });
    connect(icdDisplay_, &QPushButton::clicked, this, [this] { chooseIcdMode(IcdDescriptionMode::displayOnly); });
    connect(icdText_, &QPushButton::clicked, this, [this] { chooseIcdMode(IcdDescriptionMode::textOnly); });
    layout->addLayout(modes);

    layout->addWidget(titleLabel(tr.translate("fhir.config.billingKuerzel"), content_));
    layout->addWidget(hintLabel(tr.translate("fhir.config.billingKuerzelHint"), content_));
    auto* kuerzel = new QHBoxLayout;
    ebm_ = new QLineEdit(content_);
    ebm_->setPlaceholderText(QStringLiteral("LZ"));
    ebm_->setToolTip(tr.translate("fhir.config.ebmKuerzel"));
    privat_ = new QLineEdit(content_);
    privat_->setPlaceholderText(QStringLiteral("GO"));
    privat_->setToolTip(tr.translate("fhir.config.privatKuerzel"));
    auto* saveKuerzelButton = new QPushButton(tr.translate("common.save"), content_);
    connect(saveKuerzelButton, &QPushButton::clicked, this, [this] { saveKuerzel(); });
    for (QLineEdit* field : {ebm_, privat_})
        connect(field, &QLineEdit::returnPressed, this, [this] { saveKuerzel(); });
    kuerzel->addWidget(new QLabel(tr.translate("fhir.config.ebmKuerzel"), content_));
    kuerzel->addWidget(ebm_, 1);
    kuerzel->addWidget(new QLabel(tr.translate("fhir.config.privatKuerzel"), content_));
    kuerzel->addWidget(privat_, 1);
    kuerzel->addWidget(saveKuerzelButton);
    layout->addLayout(kuerzel);

    apiKeyLine_ = new QLabel(content_);
    contextLine_ = new QLabel(content_);
    auto* sendRow = new QHBoxLayout;
    lastSendLine_ = new QLabel(content_);
    lastSendLine_->setWordWrap(true);
    copySend_ = new QToolButton(content_);
    copySend_->setIcon(theme::icon(QStringLiteral("copy")));
    copySend_->setToolTip(tr.translate("common.copy"));
    // Copies the stored failure text, not the label, so the time in front of it stays out of the
    // clipboard. The result is tested again at the click, since it may have changed after the
    // button was shown.
    connect(copySend_, &QToolButton::clicked, this, [] {
        if (const auto& result = ExportStatus::instance().value(); result && !result->success)
            QApplication::clipboard()->setText(result->message);
    });
    sendRow->addWidget(lastSendLine_, 1);
    sendRow->addWidget(copySend_);
    registrationLine_ = new QLabel(content_);
    layout->addWidget(apiKeyLine_);
    layout->addWidget(registrationLine_);
    layout->addWidget(contextLine_);
    layout->addLayout(sendRow);
    register_ = new QPushButton(tr.translate("fhir.config.registerProtocol"), content_);
    connect(register_, &QPushButton::clicked, this, [this] { registerUrlScheme(); });
    layout->addWidget(register_, 0, Qt::AlignLeft);
    test_ = new QPushButton(tr.translate("fhir.config.testConnection"), content_);
    connect(test_, &QPushButton::clicked, this, [this] { testConnection(); });
    layout->addWidget(test_, 0, Qt::AlignLeft);

    connect(&ExportStatus::instance(), &StateHolderBase::changed, this, &FhirSettingsSection::rebuild);
    // The age and expiry of the context change with the clock alone, and no signal of the context
    // store is connected here, so the timer is what brings both up to date.
    refresh_.setInterval(options_.refreshInterval);
    connect(&refresh_, &QTimer::timeout, this, &FhirSettingsSection::rebuild);
    refresh_.start();
    // rebuild() uses nearly every widget pointer and therefore has to wait until all are created.
    // With loading_ still true it hides the content until loadState() has filled the fields.
    rebuild();
    loadState();
}

QPushButton* FhirSettingsSection::icdModeButton(IcdDescriptionMode mode) const
{
    switch (mode) {
    case IcdDescriptionMode::both:
        return icdBoth_;
    case IcdDescriptionMode::displayOnly:
        return icdDisplay_;
    case IcdDescriptionMode::textOnly:
        return icdText_;
    }
    // Reached only by a value outside the three enumerators; rebuild() calls through the result,
    // so a button is returned in that case too.
    return icdBoth_;
}

void FhirSettingsSection::message(const QString& text)
{
    lastMessage_ = text;
    showSnackBar(this, text, SnackBarColour::neutral, std::chrono::seconds(4));
}

// Joins host and port, age and remaining time, after the two cases without a usable context have
// returned their own text. A context received 5400 seconds ago reads as 90 minutes old with 150
// minutes left, from (14400 - 5400) / 60.
QString FhirSettingsSection::contextLine() const
{
    const AppTranslator tr = AppTranslator::of(this);
    const std::optional<T2medSessionContext> context = latestContext();
    if (!context)
        return tr.translate("fhir.config.waitingForT2med");
    const QDateTime current = now();
    if (context->isExpired(current))
        return tr.translate("fhir.config.contextExpired");
    const QUrl base(context->fhirBaseUrl);
    const qint64 passed = context->receivedAt.secsTo(current);
    const qint64 minutes = passed / 60;
    // Integer division makes anything under 60 seconds 0 minutes, which is worded as "just now"
    // and not as a count.
    const QString age = minutes < 1 ? tr.translate("fhir.config.contextJustNow")
                                    : tr.translateWith("fhir.config.contextAgeMinutes", {{"minutes", QString::number(minutes)}});
    // isExpired() alone decides expiry. The lower bound of 0 merely keeps a negative number off
    // the screen should its limit differ from the four hours counted here.
    const qint64 left = std::max<qint64>(0, (4 * 3600 - passed) / 60);
    // QUrl::port() returns its argument when the URL names no port, so an https base without one
    // is shown with 443 and any other scheme with 80.
    return base.host() + u':' + QString::number(base.port(base.scheme() == QLatin1String("https") ? 443 : 80)) +
           QStringLiteral(" - ") + age + QStringLiteral(" - ") +
           tr.translateWith("fhir.config.contextExpiresIn", {{"minutes", QString::number(left)}});
}

// Shows the last result held by ExportStatus, whichever part of the program set it. The stored
// time is converted to local time, a failure shows its own message, and a success without a
// resource count reads as 0.
QString FhirSettingsSection::lastSendLine() const
{
    const AppTranslator tr = AppTranslator::of(this);
    const std::optional<ExportResult>& result = ExportStatus::instance().value();
    if (!result)
        return tr.translate("fhir.config.diagNoSend");
    const QString time = result->at.toLocalTime().toString(QStringLiteral("HH:mm"));
    if (!result->success)
        return time + QStringLiteral(" - ") + result->message;
    return time + QStringLiteral(" - ") +
           tr.translateWith("export.fhir.success", {{"count", QString::number(result->resourceCount.value_or(0))}});
}

// Brings the display in line with the members and the stores. It may run at any time after
// construction and as often as needed, since it saves nothing and leaves the text fields alone;
// handlers call it after changing a flag.
void FhirSettingsSection::rebuild()
{
    const AppTranslator tr = AppTranslator::of(this);
    content_->setVisible(!loading_);
    // Looks at the field and not at the secure store, so a key that is typed but not yet saved
    // already gets the tick.
    const bool keyTyped = !apiKey_->text().trimmed().isEmpty();
    apiKeyLine_->setText((keyTyped ? QStringLiteral("✓ ") : QStringLiteral("✕ ")) +
                         tr.translate(keyTyped ? TextKey("fhir.config.diagApiKeyPresent") : TextKey("fhir.config.diagApiKeyMissing")));
    // registration_ is empty until loadState() has its answer, and that counts as not registered.
    const bool registered = registration_ && registration_->registered;
    registrationLine_->setText((registered ? QStringLiteral("✓ ") : QStringLiteral("✕ ")) +
                               tr.translate(registered ? TextKey("fhir.config.registrationRegistered")
                                                       : TextKey("fhir.config.registrationMissing")));
    register_->setEnabled(!registering_);
    contextLine_->setText(contextLine());
    lastSendLine_->setText(lastSendLine());
    const auto& result = ExportStatus::instance().value();
    copySend_->setVisible(result && !result->success);
    // settings_ holds the last loaded or saved mode. Checking its button moves the selection back
    // after a click whose save failed.
    icdModeButton(settings_.icdDescriptionMode)->setChecked(true);
    saveCredentials_->setBusy(savingCredentials_);
    saveCredentials_->setEnabledWhenIdle(!savingCredentials_);
    test_->setEnabled(latestContext().has_value() && !testing_);
}

// Fills the card from the stores. The three reads are awaited one after the other and use only
// locals, so a single test of self after the last one is enough; a member access placed between
// them would need its own test.
QCoro::Task<void> FhirSettingsSection::loadState()
{
    QPointer<FhirSettingsSection> self(this);
    const std::optional<QString> key = co_await FhirSecureSettings::readApiKey();
    const std::optional<QString> host = co_await FhirSecureSettings::readTrustedHost();
    const UrlSchemeRegistrationStatus registration = co_await UrlSchemeRegistration::status();
    if (!self)
        co_return;
    // Has to be set before the key field: a non-empty key makes setText() emit textChanged, which
    // runs rebuild() at once.
    registration_ = registration;
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    apiKey_->setText(key.value_or(QString()));
    trustedHost_->setText(host.value_or(QString()));
    // No configuration, or one without a T2med part, leaves the defaults of T2medSettings in
    // force.
    settings_ = configuration && configuration->t2med ? *configuration->t2med : T2medSettings{};
    ebm_->setText(settings_.ebmKuerzel);
    privat_->setText(settings_.privatKuerzel);
    // Cleared only after all fields are filled, so the content does not appear with empty fields
    // that are about to change.
    loading_ = false;
    rebuild();
}

// Checks the host, then writes key and host in turn. An invalid host stops the whole save, so the
// key is not written either.
QCoro::Task<void> FhirSettingsSection::saveCredentials()
{
    // Return in either field also leads here and is not held back by the disabled button, so the
    // flag has to be tested as well.
    if (savingCredentials_)
        co_return;
    QPointer<FhirSettingsSection> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    // Only host or host:port: anything else could never match a link and would hide the mistake.
    if (!isValidTrustedHost(trustedHost_->text())) {
        hostError_->setText(tr.translate("fhir.config.trustedHostInvalid"));
        hostError_->show();
        // Kept in lastMessage_ by hand, because message() would show the neutral colour instead of
        // red.
        lastMessage_ = hostError_->text();
        showSnackBar(this, hostError_->text(), SnackBarColour::red, std::chrono::seconds(4));
        co_return;
    }
    hostError_->hide();
    savingCredentials_ = true;
    rebuild();
    const bool keySaved = co_await saveApiKey(apiKey_->text());
    if (!self)
        co_return;
    // The host is written even if the key was not kept. The success message below needs both, so
    // one failure of the two goes to the log.
    const bool hostSaved = co_await saveTrustedHost(trustedHost_->text());
    if (!self)
        co_return;
    if (keySaved && hostSaved)
        message(tr.translate("fhir.config.apiKeySaved"));
    else
        log(QStringLiteral("FhirConfigSection: the secure key store did not keep the T2med settings"));
    savingCredentials_ = false;
    rebuild();
}

// Loads the whole configuration, lets the caller change a copy of its T2med part and writes
// everything back, so that the other parts survive. Loading afresh, not starting from settings_,
// also keeps T2med values that were stored elsewhere since this card was loaded.
void FhirSettingsSection::updateSettings(const std::function<void(T2medSettings&)>& change)
{
    const AppTranslator tr = AppTranslator::of(this);
    const std::optional<ApiIntegrationConfiguration> stored = ApiIntegrationConfiguration::load();
    // In API mode a configuration is expected to exist. If none can be loaded, the change is
    // refused, since the fallback below would otherwise store a new one with T2med as provider.
    if (!stored && AutomationModePreferences::load() == enumStoredName(AutomationMode::api)) {
        message(tr.translate("export.configMissing"));
        return;
    }
    T2medSettings next = stored && stored->t2med ? *stored->t2med : T2medSettings{};
    change(next);
    ApiIntegrationConfiguration configuration =
        stored ? *stored : ApiIntegrationConfiguration{ApiProvider::t2med, std::nullopt, std::nullopt};
    configuration.t2med = next;
    // settings_ still has the old values at this point, which is what lets rebuild() restore the
    // previous mode button. The Kürzel fields keep what was typed.
    if (const auto saved = ApiIntegrationConfiguration::save(configuration); !saved) {
        log(QStringLiteral("FhirConfigSection: could not save the T2med settings: ") + saved.error());
        // The choice on screen goes back to what the export will use.
        rebuild();
        lastMessage_ = tr.translate("fhir.config.settingSaveFailed");
        showSnackBar(this, lastMessage_, SnackBarColour::red, std::chrono::seconds(4));
        return;
    }
    // Runs only after a successful save, so the callback finds the new configuration already
    // stored.
    if (options_.afterSave)
        options_.afterSave();
    // Must precede rebuild(), which picks the checked mode button from settings_.
    settings_ = next;
    message(tr.translate("fhir.config.settingSaved"));
    rebuild();
}

void FhirSettingsSection::chooseIcdMode(IcdDescriptionMode mode)
{
    updateSettings([mode](T2medSettings& settings) { settings.icdDescriptionMode = mode; });
}

// Both Kürzel go into one change and hence one save, whichever field or button triggered it. Empty
// text is stored as it is.
void FhirSettingsSection::saveKuerzel()
{
    const QString ebm = ebm_->text().trimmed();
    const QString privat = privat_->text().trimmed();
    updateSettings([ebm, privat](T2medSettings& settings) {
        settings.ebmKuerzel = ebm;
        settings.privatKuerzel = privat;
    });
}

// The busy flag disables the button and turns away a second call while the system registration is
// running.
QCoro::Task<void> FhirSettingsSection::registerUrlScheme()
{
    if (registering_)
        co_return;
    QPointer<FhirSettingsSection> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    registering_ = true;
    rebuild();
    const UrlSchemeRegistrationStatus status = co_await UrlSchemeRegistration::registerScheme();
    if (!self)
        co_return;
    // The returned status replaces the one from loadState(), so the line changes without another
    // query.
    registration_ = status;
    if (status.registered)
        message(tr.translate("fhir.config.registrationSuccess"));
    else
        message(status.failure == UrlSchemeRegistrationStatus::Failure::none
                    ? tr.translate("fhir.config.registrationFailed")
                    : UrlSchemeRegistration::failureText(status, tr));
    registering_ = false;
    rebuild();
}

// Runs a patient search as the connection test: an error, an answer without a patient and a found
// patient each get their own message. The context is copied before the first wait, so one that
// arrives meanwhile does not change the running test.
QCoro::Task<void> FhirSettingsSection::testConnection()
{
    const std::optional<T2medSessionContext> context = latestContext();
    if (!context || testing_)
        co_return;
    QPointer<FhirSettingsSection> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    testing_ = true;
    rebuild();
    // The key comes from the secure store and not from the field, so a newly typed key takes part
    // only after it has been saved.
    const std::optional<QString> key = co_await FhirSecureSettings::readApiKey();
    if (!self)
        co_return;
    if (!key) {
        message(tr.translate("fhir.error.apiKeyMissing"));
        testing_ = false;
        rebuild();
        co_return;
    }
    // The temporary client lives until the end of the full expression, which includes the wait, so
    // it needs no member to hold it.
    const auto found = co_await FhirClient(options_.fhir).searchPatientByContext(*key, *context);
    if (!self)
        co_return;
    // The result is nested: the outer level tells whether the request worked, the inner one
    // whether the answer held a patient.
    if (!found)
        message(found.error().message);
    else if (!found->has_value())
        message(tr.translate("fhir.error.contextInvalid"));
    else
        message(tr.translate("fhir.config.connectionOk"));
    testing_ = false;
    rebuild();
}

}  // namespace nuvra
