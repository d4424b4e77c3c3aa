#include "pvs_api/duria_connection_section.h"

#include "integration/automation_mode.h"
#include "integration/automation_mode_preferences.h"
#include "platform/preferences.h"
#include "pvs_api/duria_test_send_section.h"
#include "pvs_api/url_scheme_registration.h"
#include "pvs_api/duria_topic_mapping_panel.h"
#include "ui/form_fields.h"
#include "ui/theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

QString preferenceOr(const char* key, const QString& fallback)
{
    if (!Preferences::hasInstance())
        return fallback;
    const std::optional<QString> stored = Preferences::instance().getString(QLatin1String(key));
    return stored && !stored->trimmed().isEmpty() ? stored->trimmed() : fallback;
}

QLabel* helperLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kSecondaryText.name()));
    return label;
}

QLabel* sectionTitle(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(theme::font(11, QFont::DemiBold));
    return label;
}

constexpr DuriaTextEncoding kEncodings[] = {DuriaTextEncoding::utf8AsLatin1, DuriaTextEncoding::asciiEscaped,
                                            DuriaTextEncoding::latin1, DuriaTextEncoding::windows1252};

const std::vector<std::pair<QString, QString>>& defaultMapping()
{
    static const std::vector<std::pair<QString, QString>> mapping = {
        {QStringLiteral("history"), QStringLiteral("A")},          {QStringLiteral("findings"), QStringLiteral("B")},
        {QStringLiteral("therapy"), QStringLiteral("T")},          {QStringLiteral("recommendation"), QStringLiteral("PRO")},
        {QStringLiteral("allergies"), QStringLiteral("ALL")},      {QStringLiteral("roentgen"), QStringLiteral("ROE")},
        {QStringLiteral("ultrasound"), QStringLiteral("SONO")},    {QStringLiteral("vorderabschnitt"), QStringLiteral("VA")},
        {QStringLiteral("augenhintergrund"), QStringLiteral("FD")}};
    return mapping;
}

}  // namespace

DuriaSystemSettings DuriaSystemSettings::current()
{
    return DuriaSystemSettings{
        preferenceOr("duria_production_client_guid", QStringLiteral("3B1D7C42-5A90-4F6E-8C13-D27A64E0B5F8")),
        preferenceOr("duria_test_client_guid", QStringLiteral("C4A08F13-62EB-4B57-9D24-7E15A3C86F02")),
        preferenceOr("duria_test_system_base_url", QStringLiteral("http://duria-test.invalid:52773/api/duria")),
    };
}

std::optional<TextKey> DuriaConnectionSection::hostError(const QString& rawHost)
{
    const QString host = rawHost.trimmed();
    if (host.isEmpty())
        return std::nullopt;  // the save button says what is missing
    for (const QChar c : host) {
        if (c == u'/' || c == u'@' || c == u'?' || c == u'#' || c.isSpace() || c.unicode() < 0x20)
            return TextKey("api.config.duriaHostInvalid");
    }
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']') || QHostAddress(host.mid(1, host.size() - 2)).protocol() != QAbstractSocket::IPv6Protocol)
            return TextKey("api.config.duriaHostInvalid");
        return std::nullopt;
    }
    // An IPv6 address without brackets would run into the port.
    if (host.contains(u':') || host.contains(u'[') || host.contains(u']'))
        return TextKey("api.config.duriaHostInvalid");
    return std::nullopt;
}

std::optional<TextKey> DuriaConnectionSection::portError(const QString& rawPort)
{
    const QString port = rawPort.trimmed();
    if (port.isEmpty())
        return std::nullopt;  // the default port
    bool ok = false;
    const int value = port.toInt(&ok);
    if (!ok || value < 1 || value > 65535 || port.contains(u'+') || port.contains(u'-'))
        return TextKey("api.config.duriaPortInvalid");
    return std::nullopt;
}

DuriaConnectionSection::DuriaConnectionSection(DuriaConnectionSectionOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), system_(DuriaSystemSettings::current())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(this);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(80);
    spinner_ = spinner;
    outer->addWidget(spinner_, 0, Qt::AlignLeft);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);

    title_ = sectionTitle(content_);
    hint_ = helperLabel(content_);
    layout->addWidget(title_);
    layout->addWidget(hint_);

    auto* diagnostics = new QFrame(content_);
    diagnostics->setObjectName(QStringLiteral("duriaDiagnostics"));
    diagnostics->setStyleSheet(QStringLiteral("QFrame#duriaDiagnostics { border: 1px solid %1; border-radius: 6px; }")
                                   .arg(theme::kGrey.name()));
    auto* diagLayout = new QVBoxLayout(diagnostics);
    diagLine_ = new QLabel(diagnostics);
    diagLayout->addWidget(diagLine_);
    auto* errorRow = new QHBoxLayout;
    diagError_ = new QLabel(diagnostics);
    diagError_->setWordWrap(true);
    diagError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    diagError_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    copyError_ = new QToolButton(diagnostics);
    copyError_->setIcon(theme::icon(QStringLiteral("copy")));
    connect(copyError_, &QToolButton::clicked, this, [this] {
        if (diagnosticsError_)
            QApplication::clipboard()->setText(*diagnosticsError_);
    });
    errorRow->addWidget(diagError_, 1);
    errorRow->addWidget(copyError_);
    diagLayout->addLayout(errorRow);
    layout->addWidget(diagnostics);

    connectionTitle_ = sectionTitle(content_);
    systemLabel_ = new QLabel(content_);
    layout->addWidget(connectionTitle_);
    layout->addWidget(systemLabel_);
    auto* systemRow = new QHBoxLayout;
    productionButton_ = new QPushButton(content_);
    testButton_ = new QPushButton(content_);
    auto* group = new QButtonGroup(content_);
    for (QPushButton* button : {productionButton_, testButton_}) {
        button->setCheckable(true);
        group->addButton(button);
        systemRow->addWidget(button, 1);
    }
    connect(productionButton_, &QPushButton::clicked, this, [this] { selectSystem(false); });
    connect(testButton_, &QPushButton::clicked, this, [this] { selectSystem(true); });
    layout->addLayout(systemRow);

    auto* addressRow = new QHBoxLayout;
    auto* hostColumn = new QVBoxLayout;
    hostLabel_ = new QLabel(content_);
    host_ = new QLineEdit(content_);
    hostColumn->addWidget(hostLabel_);
    hostColumn->addWidget(host_);
    auto* portColumn = new QVBoxLayout;
    portLabel_ = new QLabel(content_);
    port_ = new QLineEdit(content_);
    port_->setPlaceholderText(QLatin1String(kDuriaDefaultPort));
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), port_));
    port_->setInputMethodHints(Qt::ImhDigitsOnly);
    portColumn->addWidget(portLabel_);
    portColumn->addWidget(port_);
    addressRow->addLayout(hostColumn, 3);
    addressRow->addLayout(portColumn, 1);
    layout->addLayout(addressRow);
    fieldError_ = new QLabel(content_);
    fieldError_->setWordWrap(true);
    fieldError_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kError.name()));
    layout->addWidget(fieldError_);
    serverHelper_ = helperLabel(content_);
    layout->addWidget(serverHelper_);
    connect(host_, &QLineEdit::textEdited, this, [this] { rebuildBaseUrl(); });
    connect(port_, &QLineEdit::textEdited, this, [this] { rebuildBaseUrl(); });

    encodingLabel_ = new QLabel(content_);
    encoding_ = new QComboBox(content_);
    for (const DuriaTextEncoding encoding : kEncodings)
        encoding_->addItem(duriaTextEncodingLabel(encoding), enumStoredName(encoding));
    encodingHelper_ = helperLabel(content_);
    layout->addWidget(encodingLabel_);
    layout->addWidget(encoding_);
    layout->addWidget(encodingHelper_);

    credentialsTitle_ = sectionTitle(content_);
    userNameLabel_ = new QLabel(content_);
    userName_ = new QLineEdit(content_);
    passwordLabel_ = new QLabel(content_);
    password_ = new QLineEdit(content_);
    password_->setEchoMode(QLineEdit::Password);
    secretsHint_ = helperLabel(content_);
    for (QWidget* w : std::initializer_list<QWidget*>{credentialsTitle_, userNameLabel_, userName_, passwordLabel_, password_, secretsHint_})
        layout->addWidget(w);

    practitionerLabel_ = new QLabel(content_);
    practitioner_ = new QComboBox(content_);
    practitionerHelper_ = helperLabel(content_);
    layout->addWidget(practitionerLabel_);
    layout->addWidget(practitioner_);
    layout->addWidget(practitionerHelper_);
    connect(practitioner_, &QComboBox::activated, this, [this](int index) {
        const QString id = practitioner_->itemData(index).toString();
        selectedPractitionerId_ = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    });

    save_ = new BusyButton(QString(), content_);
    layout->addWidget(save_);
    connect(save_, &BusyButton::clicked, this, [this] { saveAndConnect(); });

    DuriaTopicMappingOptions mappingOptions;
    mappingOptions.afterSave = options_.afterSave;
    mappingOptions.changed = [this] {
        ++testSendVersion_;
        recreateTestSend();
    };
    mappingOptions.categories = options_.categories;
    mapping_ = new DuriaTopicMappingPanel(mappingVersion_, mappingOptions, content_);
    layout->addWidget(mapping_);
    registrationLine_ = new QLabel(content_);
    layout->addWidget(registrationLine_);
    testSendHolder_ = new QVBoxLayout;
    layout->addLayout(testSendHolder_);
    recreateTestSend();

    retranslate();
    rebuild();
    loadState();
}

void DuriaConnectionSection::recreateTestSend()
{
    // A new mapping or connection starts the test send afresh, reading the stored state again.
    if (testSend_)
        testSend_->deleteLater();
    DuriaTestSendOptions sendOptions;
    sendOptions.sender.timeout = options_.requestTimeout;
    testSend_ = new DuriaTestSendSection(sendOptions, content_);
    testSendHolder_->addWidget(testSend_);
}

void DuriaConnectionSection::retranslate()
{
    const AppTranslator tr = AppTranslator::of(this);
    title_->setText(tr.translate("api.config.duriaConfigTitle"));
    hint_->setText(tr.translate("api.config.duriaConfigHint"));
    connectionTitle_->setText(tr.translate("api.config.duriaConnectionSection"));
    systemLabel_->setText(tr.translate("api.config.duriaSystemLabel"));
    productionButton_->setText(tr.translate("api.config.duriaSystemProd"));
    testButton_->setText(tr.translate("api.config.duriaSystemTest"));
    hostLabel_->setText(tr.translate("api.config.duriaHostLabel"));
    host_->setPlaceholderText(tr.translate("api.config.duriaHostHint"));
    portLabel_->setText(tr.translate("api.config.duriaPortLabel"));
    serverHelper_->setText(tr.translate("api.config.duriaServerHelper"));
    encodingLabel_->setText(tr.translate("api.config.duriaTextEncodingLabel"));
    encodingHelper_->setText(tr.translate("api.config.duriaTextEncodingHelper"));
    credentialsTitle_->setText(tr.translate("api.config.duriaCredentialsSection"));
    userNameLabel_->setText(tr.translate("api.config.duriaUsernameLabel"));
    passwordLabel_->setText(tr.translate("api.config.duriaPasswordLabel"));
    secretsHint_->setText(tr.translate("api.config.duriaSecretsHint"));
    practitionerLabel_->setText(tr.translate("api.config.duriaPractitionerLabel"));
    practitionerHelper_->setText(tr.translate("api.config.duriaPractitionerHelper"));
    copyError_->setToolTip(tr.translate("common.copy"));
    save_->setText(tr.translate("api.config.duriaSaveConnect"));
}

void DuriaConnectionSection::rebuild()
{
    const AppTranslator tr = AppTranslator::of(this);
    spinner_->setVisible(loading_);
    content_->setVisible(!loading_);
    diagLine_->setText((signedIn_ ? QStringLiteral("✓ ") : QStringLiteral("✕ ")) +
                       tr.translate(signedIn_ ? TextKey("api.config.duriaDiagLoggedIn") : TextKey("api.config.duriaDiagLoggedOut")));
    diagLine_->setStyleSheet(QStringLiteral("color: %1;").arg((signedIn_ ? theme::kGreen : theme::kSecondaryText).name()));
    diagError_->setText(diagnosticsError_.value_or(QString()));
    diagError_->setVisible(diagnosticsError_.has_value());
    copyError_->setVisible(diagnosticsError_.has_value());
    productionButton_->setChecked(!useTestSystem_);
    testButton_->setChecked(useTestSystem_);

    practitioner_->clear();
    practitioner_->addItem(tr.translate("api.config.duriaMappingNone"), QString());
    bool listed = false;
    for (const DuriaPractitioner& practitioner : practitioners_) {
        practitioner_->addItem(practitioner.id + QStringLiteral(" - ") + practitioner.displayName, practitioner.id);
        listed = listed || (selectedPractitionerId_ && practitioner.id == *selectedPractitionerId_);
    }
    if (selectedPractitionerId_ && !listed)
        practitioner_->addItem(*selectedPractitionerId_, *selectedPractitionerId_);
    practitioner_->setCurrentIndex(selectedPractitionerId_ ? practitioner_->findData(*selectedPractitionerId_) : 0);
    practitionerHelper_->setVisible(practitioners_.empty());

    registrationLine_->setText(QStringLiteral("🔗 ") + tr.translate("fhir.config.registrationStatus") + QStringLiteral(": ") +
                               tr.translate(registration_ && registration_->registered ? TextKey("fhir.config.registrationRegistered")
                                                                                       : TextKey("fhir.config.registrationMissing")));
    save_->setBusy(saving_ || loadingTopics_ || loadingPractitioners_);
    save_->setEnabledWhenIdle(!saving_);
}

void DuriaConnectionSection::message(const QString& text, SnackBarColour colour, std::chrono::milliseconds duration)
{
    showSnackBar(this, text, colour, duration);
}

QString DuriaConnectionSection::recordDiagnosticsError(const QString& error)
{
    diagnosticsError_ = error;
    rebuild();
    return error;
}

DuriaClient DuriaConnectionSection::pageClient() const
{
    DuriaClientOptions options;
    options.baseUrl = baseUrlText_.trimmed();
    options.applicationId = useTestSystem_ ? system_.testClientGuid : system_.productionClientGuid;
    options.praxis = QStringLiteral("PRAX1");
    options.allowInsecureTransport = allowInsecureTransport_;
    options.textEncoding = duriaTextEncodingFromName(encoding_->currentData().toString());
    options.requestTimeout = options_.requestTimeout;
    return DuriaClient(options);
}

QCoro::Task<void> DuriaConnectionSection::loadState()
{
    QPointer<DuriaConnectionSection> self(this);
    const std::optional<ApiIntegrationConfiguration> configuration = ApiIntegrationConfiguration::load();
    const std::optional<QString> userName = co_await DuriaCredentialStore::readUsername();
    const std::optional<QString> token = co_await DuriaCredentialStore::readAccessToken();
    const UrlSchemeRegistrationStatus registration = co_await UrlSchemeRegistration::status();
    if (!self)
        co_return;
    registration_ = registration;
    const std::optional<DuriaConnectionSettings> stored = configuration ? configuration->duria : std::nullopt;
    const QString storedUrl = stored ? stored->baseUrl.trimmed() : QString();
    baseUrlText_ = storedUrl.isEmpty() ? QLatin1String(kDuriaDefaultProductionUrl) : storedUrl;
    fillHostAndPort(baseUrlText_);
    useTestSystem_ = stored && stored->applicationId.trimmed().toUpper() == system_.testClientGuid.toUpper();
    if (!useTestSystem_ && !storedUrl.isEmpty())
        rememberedProductionUrl_ = storedUrl;
    allowInsecureTransport_ = stored && stored->allowInsecureTransport;
    const DuriaTextEncoding encoding = stored ? stored->encoding() : DuriaTextEncoding::utf8AsLatin1;
    encoding_->setCurrentIndex(encoding_->findData(enumStoredName(encoding)));
    selectedPractitionerId_ = stored && !stored->practicionerId.isEmpty() ? std::optional<QString>(stored->practicionerId) : std::nullopt;
    userName_->setText(userName.value_or(QString()));
    signedIn_ = token.has_value();
    loading_ = false;
    rebuild();
}

void DuriaConnectionSection::fillHostAndPort(const QString& text)
{
    const QUrl url(text.trimmed());
    if (url.isValid() && !url.host().isEmpty()) {
        host_->setText(url.host().contains(u':') ? u'[' + url.host() + u']' : url.host());
        port_->setText(url.port() > 0 ? QString::number(url.port()) : QLatin1String(kDuriaDefaultPort));
    } else {
        host_->clear();
        port_->setText(QLatin1String(kDuriaDefaultPort));
    }
}

void DuriaConnectionSection::rebuildBaseUrl()
{
    const QString host = host_->text().trimmed();
    const QString port = port_->text().trimmed();
    const AppTranslator tr = AppTranslator::of(this);
    const std::optional<TextKey> error = hostError(host) ? hostError(host) : portError(port);
    fieldError_->setText(error ? tr.translate(*error) : QString());
    fieldError_->setVisible(error.has_value());
    if (host.isEmpty() || error) {
        baseUrlText_.clear();
        return;
    }
    baseUrlText_ = QStringLiteral("http://") + host + u':' + (port.isEmpty() ? QLatin1String(kDuriaDefaultPort) : port) +
                   QStringLiteral("/api/duria");
}

void DuriaConnectionSection::selectSystem(bool test)
{
    useTestSystem_ = test;
    if (test) {
        if (!baseUrlText_.trimmed().isEmpty() && baseUrlText_.trimmed() != system_.testSystemBaseUrl)
            rememberedProductionUrl_ = baseUrlText_.trimmed();
        fillHostAndPort(system_.testSystemBaseUrl);
        allowInsecureTransport_ = true;
    } else {
        fillHostAndPort(rememberedProductionUrl_.value_or(QLatin1String(kDuriaDefaultProductionUrl)));
        allowInsecureTransport_ = false;
    }
    rebuildBaseUrl();
    rebuild();
}

QCoro::Task<void> DuriaConnectionSection::saveAndConnect()
{
    if (saving_)
        co_return;
    QPointer<DuriaConnectionSection> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    // A field the user got wrong says so and stores nothing.
    if (const std::optional<TextKey> error = hostError(host_->text()) ? hostError(host_->text()) : portError(port_->text())) {
        message(tr.translate(*error), SnackBarColour::orange, std::chrono::seconds(3));
        co_return;
    }
    if (baseUrlText_.trimmed().isEmpty()) {
        message(tr.translate("api.config.duriaActivateNeedsConfig"), SnackBarColour::orange, std::chrono::seconds(3));
        co_return;
    }
    saving_ = true;
    diagnosticsError_.reset();
    rebuild();

    const auto fail = [this, tr](const QString& error) {
        message(tr.translate("common.error") + QStringLiteral(": ") + recordDiagnosticsError(error), SnackBarColour::red,
                std::chrono::seconds(4));
    };

    ApiIntegrationConfiguration configuration =
        ApiIntegrationConfiguration::load().value_or(ApiIntegrationConfiguration::defaults());
    DuriaConnectionSettings settings = configuration.duria.value_or(DuriaConnectionSettings{});
    settings.baseUrl = baseUrlText_.trimmed();
    settings.applicationId = useTestSystem_ ? system_.testClientGuid : system_.productionClientGuid;
    settings.praxis = QStringLiteral("PRAX1");
    settings.allowInsecureTransport = allowInsecureTransport_;
    settings.textEncoding = encoding_->currentData().toString();
    settings.practicionerId = selectedPractitionerId_.value_or(QString());
    configuration.duria = settings;
    configuration.activeProvider = ApiProvider::duria;
    if (const auto saved = ApiIntegrationConfiguration::save(configuration); !saved) {
        fail(saved.error());
        saving_ = false;
        rebuild();
        co_return;
    }
    if (options_.afterSave)
        options_.afterSave();
    ++testSendVersion_;
    recreateTestSend();

    const QString typedUser = userName_->text().trimmed();
    const QString typedPassword = password_->text();
    bool stored = true;
    if (!typedUser.isEmpty())
        stored = co_await DuriaCredentialStore::saveUsername(typedUser);
    if (stored && !typedPassword.isEmpty())
        stored = co_await DuriaCredentialStore::savePassword(typedPassword);
    if (!self)
        co_return;
    if (!stored) {
        fail(QStringLiteral("the secure key store did not keep the Duria credentials"));
        saving_ = false;
        rebuild();
        co_return;
    }
    AutomationModePreferences::save(enumStoredName(AutomationMode::api));
    if (options_.reloadWatcher)
        co_await options_.reloadWatcher();
    if (!self)
        co_return;

    const UrlSchemeRegistrationStatus registration = co_await UrlSchemeRegistration::status();
    if (!self)
        co_return;
    registration_ = registration;
    if (registration.failure != UrlSchemeRegistrationStatus::Failure::none)
        recordDiagnosticsError(UrlSchemeRegistration::failureText(registration, AppTranslator::of(this)));

    // Typed values first; the stored pair only counts whole.
    const std::optional<DuriaCredentials> storedPair = co_await DuriaCredentialStore::readCredentials();
    if (!self)
        co_return;
    const QString user = !typedUser.isEmpty() ? typedUser : (storedPair ? storedPair->username : QString());
    const QString password = !typedPassword.isEmpty() ? typedPassword : (storedPair ? storedPair->password : QString());
    bool loggedIn = false;
    if (!user.isEmpty() && !password.isEmpty()) {
        const auto login = co_await pageClient().login(user, password);
        if (!self)
            co_return;
        if (login) {
            loggedIn = true;
            password_->clear();
        } else {
            recordDiagnosticsError(login.error().message);
        }
    }
    if (loggedIn)
        signedIn_ = true;
    rebuild();
    if (options_.changed)
        options_.changed();
    if (!self)
        co_return;
    if (loggedIn)
        message(tr.translate("api.config.duriaActivated"), SnackBarColour::neutral, std::chrono::seconds(2));
    else
        message(tr.translate("api.config.duriaSaved"), SnackBarColour::orange, std::chrono::seconds(2));
    if (loggedIn) {
        co_await loadTopics();
        if (!self)
            co_return;
        co_await loadPractitioners();
        if (!self)
            co_return;
    }
    saving_ = false;
    rebuild();
}

QCoro::Task<void> DuriaConnectionSection::loadTopics()
{
    QPointer<DuriaConnectionSection> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    loadingTopics_ = true;
    rebuild();
    const auto topics = co_await pageClient().fetchPossibleTopics();
    if (!self)
        co_return;
    if (!topics) {
        message(tr.translate("api.config.duriaConnectionFailed") + QStringLiteral(": ") + recordDiagnosticsError(topics.error().message),
                SnackBarColour::red, std::chrono::seconds(6));
        loadingTopics_ = false;
        rebuild();
        co_return;
    }
    ApiIntegrationConfiguration configuration =
        ApiIntegrationConfiguration::load().value_or(ApiIntegrationConfiguration::defaults());
    DuriaConnectionSettings settings = configuration.duria.value_or(DuriaConnectionSettings{});
    OrderedTextMap available;
    for (const DuriaTopic& topic : *topics) {
        auto it = std::find_if(available.begin(), available.end(), [&](const auto& e) { return e.first == topic.id; });
        if (it != available.end())
            it->second = topic.name;
        else
            available.emplace_back(topic.id, topic.name);
    }
    if (settings.categoryTopicMap.empty()) {
        for (const auto& [section, topic] : defaultMapping()) {
            if (std::any_of(available.begin(), available.end(), [&](const auto& e) { return e.first == topic; }))
                settings.categoryTopicMap.emplace_back(section, topic);
        }
    }
    settings.availableTopics = available;
    settings.baseUrl = baseUrlText_.trimmed();
    settings.applicationId = useTestSystem_ ? system_.testClientGuid : system_.productionClientGuid;
    settings.allowInsecureTransport = allowInsecureTransport_;
    settings.textEncoding = encoding_->currentData().toString();
    configuration.duria = settings;
    if (const auto saved = ApiIntegrationConfiguration::save(configuration); !saved) {
        message(tr.translate("api.config.duriaConnectionFailed") + QStringLiteral(": ") + recordDiagnosticsError(saved.error()),
                SnackBarColour::red, std::chrono::seconds(6));
        loadingTopics_ = false;
        rebuild();
        co_return;
    }
    if (options_.afterSave)
        options_.afterSave();
    if (options_.changed)
        options_.changed();
    if (!self)
        co_return;
    ++mappingVersion_;
    mapping_->setVersion(mappingVersion_);
    recreateTestSend();
    message(tr.translateWith("api.config.duriaTopicsLoaded", {{"count", QString::number(topics->size())}}),
            SnackBarColour::neutral, std::chrono::seconds(2));
    loadingTopics_ = false;
    rebuild();
}

QCoro::Task<void> DuriaConnectionSection::loadPractitioners()
{
    QPointer<DuriaConnectionSection> self(this);
    const AppTranslator tr = AppTranslator::of(this);
    loadingPractitioners_ = true;
    rebuild();
    const auto list = co_await pageClient().fetchPractitioners();
    if (!self)
        co_return;
    if (!list) {
        message(tr.translate("api.config.duriaConnectionFailed") + QStringLiteral(": ") + recordDiagnosticsError(list.error().message),
                SnackBarColour::red, std::chrono::seconds(6));
        loadingPractitioners_ = false;
        rebuild();
        co_return;
    }
    ApiIntegrationConfiguration configuration =
        ApiIntegrationConfiguration::load().value_or(ApiIntegrationConfiguration::defaults());
    DuriaConnectionSettings settings = configuration.duria.value_or(DuriaConnectionSettings{});
    settings.availablePractitioners.clear();
    for (const DuriaPractitioner& practitioner : *list)
        settings.availablePractitioners.emplace_back(practitioner.id, practitioner.displayName);
    configuration.duria = settings;
    if (const auto saved = ApiIntegrationConfiguration::save(configuration); !saved) {
        message(tr.translate("api.config.duriaConnectionFailed") + QStringLiteral(": ") + recordDiagnosticsError(saved.error()),
                SnackBarColour::red, std::chrono::seconds(6));
        loadingPractitioners_ = false;
        rebuild();
        co_return;
    }
    if (options_.afterSave)
        options_.afterSave();
    practitioners_ = *list;
    diagnosticsError_.reset();
    if (selectedPractitionerId_ &&
        std::none_of(practitioners_.begin(), practitioners_.end(), [&](const auto& p) { return p.id == *selectedPractitionerId_; }))
        selectedPractitionerId_.reset();
    message(tr.translateWith("api.config.duriaPractitionersLoaded", {{"count", QString::number(list->size())}}),
            SnackBarColour::neutral, std::chrono::seconds(2));
    loadingPractitioners_ = false;
    rebuild();
}

}  // namespace nuvra
