#include "cdp/cdp_test_page.h"

#include "cdp/cdp_configuration_page.h"
#include "cdp/cdp_configuration_service.h"
#include "cdp/cdp_patient_validator.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "ui/app_translator.h"
#include "ui/dialog_support.h"
#include "ui/navigator.h"
#include "ui/page_frame.h"
#include "ui/route_table.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvra {

namespace {

const bool registered = [] {
    RouteTable::registerRoute(QLatin1String(kCdpTestRoute), [](const QVariant&) -> QWidget* {
        CdpTestPageOptions options;
        options.client = defaultCdpClientOptions();
        return new CdpTestPage(options);
    });
    return true;
}();

const QStringList kSubmitButtonCandidates = {QStringLiteral(R"(button[type="submit"])"), QStringLiteral(R"(input[type="submit"])"),
                                             QStringLiteral(R"(button:contains("Save"))"),
                                             QStringLiteral(R"(button:contains("Submit"))")};

QCoro::Task<bool> confirmWithDialog(QWidget* page, QString address, std::optional<QString> patient)
{
    const AppTranslator translator = AppTranslator::of(page);
    auto* box = new QMessageBox(page);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(translator.translate("cdp.testConfirm.title"));
    box->setTextFormat(Qt::PlainText);
    QString text = translator.translateWith("cdp.testConfirm.body", {{"address", address}});
    if (patient) {
        text += QStringLiteral("\n\n") + translator.translateWith("cdp.testConfirm.patient", {{"name", *patient}});
    }
    box->setText(text);
    QPushButton* write = box->addButton(translator.translate("cdp.testConfirm.write"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(translator.translate("common.cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<QMessageBox> alive(box);
    co_await showDialog(box);
    const bool accepted = alive && box->clickedButton() == write;
    if (alive) {
        box->deleteLater();
    }
    co_return accepted;
}

}  // namespace

const QList<std::pair<QString, QString>>& cdpSampleFieldValues()
{
    static const QList<std::pair<QString, QString>> values = {
        {"patientName", "Max Mustermann"},
        {"history", "Patient reports headaches for the past 3 days, no previous history of migraines."},
        {"findings", "Blood pressure 120/80, temperature 37°C, no neurological deficits."},
        {"procedures", "Complete physical examination, neurological assessment."},
        {"recommendation", "Rest, adequate hydration, follow-up in 1 week if symptoms persist."},
        {"diagnosis", "Tension-type headache (G44.2)"},
        {"rezept", "Ibuprofen 400mg, 1-1-1 for 3 days"},
        {"icd", "G44.2"},
        {"ebmleistung", "01210"},
        {"privatleistung", "1"},
        {"therapy", "Stress reduction techniques, regular sleep schedule."},
        {"ultrasound", "Not indicated"},
        {"opIndikation", "None"},
        {"roentgen", "Not indicated"},
        {"allergies", "No known allergies"},
        {"vorderabschnitt", "Clear"},
        {"augenhintergrund", "Normal"},
        {"reason", "Douleurs lombaires chroniques depuis 3 mois"},
        {"reason_description",
         "Le patient se plaint de douleurs lombaires irradiant vers la jambe droite, aggravees en position assise prolongee."},
        {"medical_examination",
         "Test de mobilite lombaire: flexion limitee. Palpation: tension paravertebrale L4-L5. Test de Lasegue negatif."},
        {"treatments", "Technique structurelle L4-L5, liberation myofasciale du psoas, equilibration du bassin."},
        {"conclusion", "Amelioration de la mobilite lombaire. Controle dans 3 semaines recommande."},
        {"current_treatment", "Kinesitherapie 2x/semaine, Ibuprofene 400mg si besoin."},
        {"important_info", "Allergie au latex. Porteur de lentilles de contact."},
        {"hobbies", "Course a pied 3x/semaine, yoga."},
        {"surgical_history", "Appendicectomie 2015, arthroscopie genou droit 2019."},
        {"medical_history", "Lombalgie chronique depuis 2020, migraines occasionnelles."},
        {"family_history", "Pere: hernie discale. Mere: arthrose."},
        {"trauma_history", "Entorse cheville gauche 2018, choc voiture 2021 (whiplash)."},
    };
    return values;
}

QString cdpTestSummary(const CdpTestSendReport& report)
{
    QStringList lines = {QStringLiteral("Field Operation Summary:"), QStringLiteral("Verified: %1 fields").arg(report.verified)};
    if (report.unverified > 0) {
        lines.append(QStringLiteral("Unverified: %1 fields (sent but couldn't confirm)").arg(report.unverified));
    }
    if (report.failed > 0) {
        lines.append(QStringLiteral("Failed: %1 fields").arg(report.failed));
    }
    lines.append(QStringLiteral("Skipped: %1 unconfigured fields").arg(report.skipped));
    lines.append(QStringLiteral("Patient name fields excluded for safety"));
    lines.append(QString());
    lines.append(QStringLiteral("Detailed Results:"));
    lines.append(report.details);
    lines.append(QString());
    lines.append(QStringLiteral("Data Preview:"));
    for (const auto& [name, value] : report.preview) {
        lines.append(QStringLiteral("  ") + name + QStringLiteral(": ") + value.left(50) +
                     (value.size() > 50 ? QStringLiteral("...") : QString()));
    }
    return lines.join(QLatin1Char('\n'));
}

CdpTestPage::CdpTestPage(Options options, QWidget* parent) : AppPage(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("cdpTestPage"));
    client_ = CdpClient::create(options_.client);
    const AppTranslator translator = AppTranslator::of(this);
    auto* settings = titleBarIconButton(QStringLiteral("more"), QStringLiteral("Configuration"), this);
    QObject::connect(settings, &QToolButton::clicked, this, [this] {
        if (Navigator* nav = navigator()) {
            nav->pushNamed(QLatin1String(kCdpConfigurationRoute));
        }
    });
    const ScrollingPage frame = buildScrollingPage(this, {settings}, 800, 24);
    frame.titleBar->setTitle(translator.translate("automation.browser.testBrowserSending"));
    auto* column = new QVBoxLayout(frame.column);
    column->setSpacing(12);

    connectionCard_ = new QFrame(frame.column);
    auto* connection = new QVBoxLayout(connectionCard_);
    status_ = new QLabel(connectionCard_);
    status_->setObjectName(QStringLiteral("cdpTestStatus"));
    addressLine_ = new QLabel(connectionCard_);
    addressLine_->setTextFormat(Qt::PlainText);
    connectButton_ = new QPushButton(connectionCard_);
    connectButton_->setObjectName(QStringLiteral("cdpTestConnect"));
    QObject::connect(connectButton_, &QPushButton::clicked, this, [this] { connect(); });
    auto* statusRow = new QHBoxLayout();
    statusIcon_ = new QLabel(connectionCard_);
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(status_, 1);
    connection->addLayout(statusRow);
    connection->addWidget(addressLine_);
    connection->addWidget(connectButton_);
    column->addWidget(connectionCard_);

    auto* actions = new QFrame(frame.column);
    actions->setStyleSheet(theme::cardStyle());
    auto* actionLayout = new QVBoxLayout(actions);
    auto* actionHeading = new QLabel(translator.translate("automation.browser.testActions"), actions);
    actionHeading->setFont(theme::font(14, QFont::DemiBold));
    actionLayout->addWidget(actionHeading);
    const auto addButton = [&](const QString& label, const char* name, auto operation) {
        auto* button = new QPushButton(label, actions);
        button->setObjectName(QLatin1String(name));
        QObject::connect(button, &QPushButton::clicked, this, [this, operation] { (this->*operation)(); });
        actionLayout->addWidget(button);
        testButtons_.append(button);
        return button;
    };
    addButton(translator.translate("automation.browser.testReadPatientName"), "cdpTestReadName", &CdpTestPage::testReadPatientName);
    addButton(translator.translate("automation.browser.testSendAllFields"), "cdpTestSend", &CdpTestPage::testSendAllFields);
    addButton(translator.translate("automation.browser.testClickButton"), "cdpTestSubmit", &CdpTestPage::testClickSubmit);
    emailButton_ = addButton(QStringLiteral("Test Read Email"), "cdpTestEmail", &CdpTestPage::testReadEmail);
    column->addWidget(actions);

    auto* resultsCard = new QFrame(frame.column);
    resultsCard->setStyleSheet(theme::cardStyle());
    auto* resultsLayout = new QVBoxLayout(resultsCard);
    resultsHeading_ = new QLabel(translator.translate("automation.browser.testResults"), resultsCard);
    resultsHeading_->setFont(theme::font(14, QFont::DemiBold));
    resultsIcon_ = new QLabel(resultsCard);
    progress_ = new QProgressBar(resultsCard);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    results_ = new QPlainTextEdit(resultsCard);
    results_->setObjectName(QStringLiteral("cdpTestResults"));
    results_->setReadOnly(true);
    results_->setMinimumHeight(240);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(14);
    results_->setFont(mono);
    auto* headingRow = new QHBoxLayout();
    headingRow->addWidget(resultsIcon_);
    headingRow->addWidget(resultsHeading_, 1);
    resultsLayout->addLayout(headingRow);
    resultsLayout->addWidget(progress_);
    resultsLayout->addWidget(results_);
    column->addWidget(resultsCard);

    auto* info = new QLabel(translator.translate("automation.browser.edgeDebugCommandMac"), frame.column);
    info->setWordWrap(true);
    info->setTextFormat(Qt::PlainText);
    info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(info);
    column->addStretch();
    // The patient reader goes through this page's connection while the page is open.
    setSharedCdpClient(client_);
    rebuild();
}

CdpTestPage::~CdpTestPage()
{
    client_->disconnect();
}

Preferences& CdpTestPage::preferences() const
{
    return cdpPreferences(options_.preferences);
}

void CdpTestPage::startPage()
{
    if (!loadStarted_) {
        loadCdpSettings();
    }
}

bool CdpTestPage::offersEmailTest() const
{
    return preset_ && preset_->emailSelector && !preset_->emailSelector->isEmpty();
}

QCoro::Task<void> CdpTestPage::loadCdpSettings()
{
    QPointer<CdpTestPage> self(this);
    loadStarted_ = true;
    Preferences& prefs = preferences();
    address_ = prefs.getString(QLatin1String(cdp_keys::emrUrl));
    const auto preset = loadCdpPresetConfiguration(prefs);
    if (preset) {
        preset_ = *preset;
    } else {
        broken_.append(QLatin1String(cdp_keys::presetConfiguration));
    }
    if (const auto scraped = prefs.getString(QLatin1String(cdp_keys::scrapedFields))) {
        auto fields = parseCdpScrapedFields(*scraped);
        if (fields) {
            log(QStringLiteral("[TEST BROWSER] Loaded %1 scraped fields").arg(fields->size()));
        } else {
            log(QStringLiteral("[TEST BROWSER] Error loading scraped fields: ") + fields.error());
        }
    }
    const std::optional<QString> mappingText = prefs.getString(QLatin1String(cdp_keys::fieldMappings));
    if (!mappingText) {
        log(QStringLiteral("[TEST BROWSER] No field mappings found in the preferences store"));
    } else if (auto mappings = parseCdpFieldMappings(*mappingText); mappings) {
        mappings_ = *mappings;
        log(QStringLiteral("[TEST BROWSER] Loaded field mappings:"));
        int mapped = 0;
        for (const auto& [key, selector] : mappings_) {
            if (selector && !selector->isEmpty()) {
                ++mapped;
                const bool stable = selector->startsWith(QLatin1String("[ng-model=")) ||
                                    selector->startsWith(QLatin1String("[editable-text=")) || selector->startsWith(QLatin1Char('#'));
                log(QStringLiteral("  ") + key + QStringLiteral(" -> ") + *selector + (stable ? QStringLiteral(" (stable)") : QString()));
            }
        }
        const QStringList names = storedPatientNameSelectors(prefs);
        if (!names.isEmpty()) {
            log(QStringLiteral("[TEST BROWSER] Patient name selectors: ") + names.join(QStringLiteral(", ")));
            log(QStringLiteral("[TEST BROWSER] Patient name separator: \"") +
                prefs.getString(QLatin1String(cdp_keys::patientNameSeparator)).value_or(QStringLiteral(" ")) + QLatin1Char('"'));
        }
        log(QStringLiteral("[TEST BROWSER] Total mapped fields: %1 (+ patient name if configured)").arg(mapped));
    } else {
        broken_.append(QLatin1String(cdp_keys::fieldMappings));
    }
    if (!broken_.isEmpty()) {
        const AppTranslator translator = AppTranslator::of(this);
        QStringList texts;
        for (const QString& key : broken_) {
            texts.append(translator.translateWith("cdp.brokenSetting", {{"key", key}}));
        }
        error_ = texts.join(QLatin1Char('\n'));
    }
    rebuild();
    if (address_ && !connected_) {
        const bool waited = co_await PendingWork::sleep(this, options_.connectDelay);
        if (!waited || !self) {
            co_return;
        }
        co_await connect();
    }
}

void CdpTestPage::beginTest()
{
    busy_ = true;
    result_.reset();
    error_.reset();
    rebuild();
}

void CdpTestPage::endTest()
{
    busy_ = false;
    rebuild();
}

bool CdpTestPage::guard()
{
    if (!connected_) {
        error_ = AppTranslator::of(this).translate("automation.browser.pleaseConnectFirst");
        rebuild();
        return false;
    }
    return true;
}

QCoro::Task<void> CdpTestPage::connect()
{
    QPointer<CdpTestPage> self(this);
    const AppTranslator translator = AppTranslator::of(this);
    if (!address_ || address_->isEmpty()) {
        error_ = translator.translate("automation.browser.noUrlConfigured");
        rebuild();
        co_return;
    }
    beginTest();
    std::shared_ptr<CdpClient> client = client_;
    const bool connected = co_await client->connectToTab(*address_);
    if (!self) {
        co_return;
    }
    if (connected) {
        connected_ = true;
        result_ = translator.translate("automation.browser.connectedToEMR");
    } else {
        error_ = translator.translate("automation.browser.failedToNavigate");
    }
    endTest();
}

QCoro::Task<void> CdpTestPage::testReadPatientName()
{
    QPointer<CdpTestPage> self(this);
    if (!guard()) {
        co_return;
    }
    const AppTranslator translator = AppTranslator::of(this);
    if (!CdpPatientValidator::isConfigured(&preferences())) {
        error_ = translator.translate("automation.browser.patientFieldNotConfigured");
        rebuild();
        co_return;
    }
    beginTest();
    const std::optional<QString> name = co_await CdpPatientValidator::extractPatientName(&preferences());
    if (!self) {
        co_return;
    }
    if (name && !name->isEmpty()) {
        result_ = *name;
    } else {
        error_ = translator.translate("automation.browser.couldNotReadPatient");
    }
    endTest();
}

QCoro::Task<void> CdpTestPage::testReadEmail()
{
    QPointer<CdpTestPage> self(this);
    if (!guard()) {
        co_return;
    }
    beginTest();
    const std::optional<QString> email = co_await CdpPatientValidator::extractPatientEmail(&preferences());
    if (!self) {
        co_return;
    }
    if (email && !email->isEmpty()) {
        result_ = QStringLiteral("Patient email: ") + *email;
    } else {
        error_ = QStringLiteral("Could not read patient email. Check preset email selector configuration.");
    }
    endTest();
}

QCoro::Task<bool> CdpTestPage::confirmWrite()
{
    QPointer<CdpTestPage> self(this);
    std::optional<QString> patient;
    if (CdpPatientValidator::isConfigured(&preferences())) {
        patient = co_await CdpPatientValidator::extractPatientName(&preferences());
        if (!self) {
            co_return false;
        }
    }
    const QString address = client_->tabAddress().value_or(address_.value_or(QString()));
    bool accepted = false;
    if (options_.confirm) {
        accepted = co_await options_.confirm(this, address, patient);
    } else {
        accepted = co_await confirmWithDialog(this, address, patient);
    }
    co_return accepted && self;
}

QCoro::Task<void> CdpTestPage::testSendAllFields()
{
    QPointer<CdpTestPage> self(this);
    if (!guard()) {
        co_return;
    }
    const AppTranslator translator = AppTranslator::of(this);
    beginTest();
    // Sample data goes into the form that is open now: the doctor says whose it is.
    const bool confirmed = co_await confirmWrite();
    if (!self) {
        co_return;
    }
    if (!confirmed) {
        endTest();
        co_return;
    }
    std::shared_ptr<CdpClient> client = client_;
    const CDPWriteMode mode = preset_ ? preset_->writeMode : CDPWriteMode::append;
    if (preset_ && !preset_->preSendActions.isEmpty()) {
        log(QStringLiteral("[TEST BROWSER] Executing %1 pre-send actions...").arg(preset_->preSendActions.size()));
        const bool ran = co_await CdpBrowserSender::runPreSendAction(client, preset_->preSendActions);
        if (!self) {
            co_return;
        }
        if (!ran) {
            log(QStringLiteral("[TEST BROWSER] Pre-send actions failed"));
        }
    }
    log(QStringLiteral("[TEST BROWSER] Processing field mappings for sending:"));
    log(QStringLiteral("[TEST BROWSER] Total mappings: %1").arg(mappings_.size()));
    log(QStringLiteral("[TEST BROWSER] Skipping patient name fields for safety - not sending test data to patient name fields"));
    CdpTestSendReport report;
    QList<std::pair<QString, QString>> targets;  // selector, value
    for (const auto& [key, selector] : mappings_) {
        if (key == QLatin1String("patientName")) {
            continue;
        }
        if (!selector || selector->isEmpty()) {
            ++report.skipped;
            continue;
        }
        std::optional<QString> sample;
        for (const auto& [name, value] : cdpSampleFieldValues()) {
            if (name == key) {
                sample = value;
            }
        }
        const QString value = sample.value_or(key);
        bool replaced = false;
        for (auto& target : targets) {
            if (target.first == *selector) {
                target.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            targets.append({*selector, value});
        }
        if (sample) {
            log(QStringLiteral("[TEST BROWSER] Will send ") + key + QStringLiteral(" -> ") + *selector + QStringLiteral(": ") +
                value.left(30) + QStringLiteral("..."));
        } else {
            log(QStringLiteral("[TEST BROWSER] Will send custom field ") + key + QStringLiteral(" -> ") + *selector +
                QStringLiteral(" with test value: ") + value);
        }
    }
    if (targets.isEmpty()) {
        error_ = translator.translate("automation.browser.noFieldsConfigured");
        endTest();
        co_return;
    }
    CdpTargets fields;
    for (const auto& [key, selector] : mappings_) {
        for (const auto& target : targets) {
            if (key != QLatin1String("patientName") && selector == target.first) {
                fields.append({key, CdpFieldTarget{target.first, target.second}});
            }
        }
    }
    QSet<QString> tabKeys;
    if (preset_ && preset_->additionalTabSteps) {
        for (const CdpTabStep& step : *preset_->additionalTabSteps) {
            tabKeys.unite(QSet<QString>(step.fieldKeys.cbegin(), step.fieldKeys.cend()));
        }
    }
    CdpTargets tabFields;
    for (const auto& entry : fields) {
        if (tabKeys.contains(entry.first)) {
            tabFields.append(entry);
        }
    }
    std::expected<CdpResults, QString> written = co_await CdpBrowserSender::setFieldsWithVerification(client, fields, mode, 2);
    if (!self) {
        co_return;
    }
    if (!written) {
        error_ = translator.translate("automation.browser.errorSendingFields") + QStringLiteral(": ") + written.error();
        endTest();
        co_return;
    }
    QList<std::pair<QString, CdpFieldResult>> ordered;
    for (const auto& entry : fields) {
        if (written->contains(entry.first)) {
            ordered.append({entry.first, written->value(entry.first)});
        }
    }
    if (!tabFields.isEmpty() && preset_ && preset_->fillDuplicateFields && preset_->additionalTabSteps) {
        log(QStringLiteral("[TEST BROWSER] Filling additional tabs..."));
        const CdpResults tabs = co_await CdpBrowserSender::fillTab(client, tabFields, *preset_->additionalTabSteps, mode);
        if (!self) {
            co_return;
        }
        for (auto it = tabs.cbegin(); it != tabs.cend(); ++it) {
            bool merged = false;
            for (auto& entry : ordered) {
                if (entry.first == it.key()) {
                    entry.second = *it;
                    merged = true;
                }
            }
            if (!merged) {
                ordered.append({it.key(), *it});
            }
        }
    }
    for (const auto& [key, result] : ordered) {
        if (result.success && result.verified) {
            ++report.verified;
            report.details.append(QStringLiteral("[OK] ") + key + QStringLiteral(": Sent and verified"));
        } else if (result.success) {
            ++report.unverified;
            report.details.append(QStringLiteral("[WARN] ") + key + QStringLiteral(": Sent but not verified (may need manual check)"));
        } else {
            ++report.failed;
            report.details.append(QStringLiteral("[FAIL] ") + key + QStringLiteral(": Failed (") +
                                  (result.setStatus.isEmpty() ? QStringLiteral("ERROR") : result.setStatus) + QLatin1Char(')'));
        }
    }
    for (const auto& [selector, value] : targets) {
        QString name = selector;
        for (const auto& [key, mapped] : mappings_) {
            if (key != QLatin1String("patientName") && mapped == selector) {
                name = key;
                break;
            }
        }
        report.preview.append({name, value});
    }
    result_ = cdpTestSummary(report);
    endTest();
}

QCoro::Task<void> CdpTestPage::testClickSubmit()
{
    QPointer<CdpTestPage> self(this);
    if (!guard()) {
        co_return;
    }
    const AppTranslator translator = AppTranslator::of(this);
    beginTest();
    const bool confirmed = co_await confirmWrite();
    if (!self) {
        co_return;
    }
    if (confirmed) {
        std::shared_ptr<CdpClient> client = client_;
        std::optional<QString> clicked;
        for (const QString& candidate : kSubmitButtonCandidates) {
            const std::expected<bool, QString> outcome = co_await client->clickElement(candidate);
            if (!self) {
                co_return;
            }
            if (outcome && *outcome) {
                clicked = candidate;
                break;
            }
        }
        if (clicked) {
            result_ = translator.translate("automation.browser.successfullyClicked") + QStringLiteral(": ") + *clicked;
        } else {
            error_ = translator.translate("automation.browser.noSubmitButtonFound");
        }
    }
    endTest();
}

void CdpTestPage::rebuild()
{
    const AppTranslator translator = AppTranslator::of(this);
    status_->setText(connected_ ? translator.translate("automation.browser.connectedToBrowser")
                                : translator.translate("automation.browser.notConnected"));
    statusIcon_->setPixmap(connected_ ? theme::icon(QStringLiteral("check"), theme::kGreen).pixmap(18, 18)
                                      : theme::icon(QStringLiteral("error"), theme::kGrey).pixmap(18, 18));
    connectionCard_->setStyleSheet(connected_ ? QStringLiteral("QFrame { background: #E8F5E9; border-radius: 16px; }")
                                              : theme::cardStyle());
    addressLine_->setVisible(address_.has_value());
    addressLine_->setText(translator.translate("automation.browser.emrUrl") + QStringLiteral(": ") + address_.value_or(QString()));
    connectButton_->setText(connected_ ? translator.translate("automation.browser.reconnect")
                                       : translator.translate("automation.browser.connectToBrowser"));
    connectButton_->setEnabled(!busy_);
    for (QPushButton* button : testButtons_) {
        button->setEnabled(connected_ && !busy_);
    }
    emailButton_->setVisible(offersEmailTest());
    progress_->setVisible(busy_);
    results_->setVisible(!busy_);
    resultsIcon_->setPixmap(error_ ? theme::icon(QStringLiteral("error"), theme::kError).pixmap(18, 18)
                                   : theme::icon(QStringLiteral("help"), theme::kPrimary).pixmap(18, 18));
    if (error_) {
        results_->setStyleSheet(QStringLiteral("color: %1").arg(theme::kError.name()));
        results_->setPlainText(*error_);
    } else {
        results_->setStyleSheet(QString());
        results_->setPlainText(result_.value_or(translator.translate("automation.browser.noTestResultsYet")));
    }
}

}  // namespace nuvra
