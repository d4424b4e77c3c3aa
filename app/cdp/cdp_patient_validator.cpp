/*
 * Reads the patient's name and email from a browser tab through the shared client, using the
 * address and selectors kept in the preferences. The name path checks the settings, connects to
 * the tab if needed, fetches all selectors in one request and joins the usable parts. The email
 * path may also click to another tab and back around its reading. A missing setting, a failed
 * connection or an unusable value ends in nullopt, with details only in the log. At program start
 * the file also registers hooks that offer the name reading to PatientValidator while the root
 * exists.
 */
#include "cdp/cdp_patient_validator.h"

#include "cdp/cdp_configuration_service.h"
#include "integration/automation_mode.h"
#include "integration/patient_validator.h"
#include "platform/log.h"
#include "platform/pending_work.h"
#include "platform/preferences.h"
#include "platform/startup_hooks.h"

#include <QCryptographicHash>

namespace nuvra {

namespace {

// Public methods resolve their pointer here and hand the resulting store on, so nested calls get
// the same object. The coroutines hold a reference to it across suspensions, so it must outlive
// them.
Preferences& store(Preferences* preferences)
{
    return cdpPreferences(preferences);
}

// Patient data stays out of the log: its length and a short hash tell two readings apart.
QString fingerprint(const QString& value)
{
    // Eight hex digits are 32 bits of the hash: enough to compare log lines, but no proof that two
    // values are equal.
    const QByteArray hash = QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("%1 characters, #%2").arg(value.size()).arg(QString::fromLatin1(hash));
}

// Connects the shared client when it is not connected to a tab of the address.
QCoro::Task<bool> ensureConnected(std::shared_ptr<CdpClient> client, QString address)
{
    // Being connected is not enough, as the shared client may be on another tab. The arguments are
    // taken by value because a reference could dangle while the coroutine is suspended; the shared
    // pointer also keeps the client alive.
    if (client->isConnected() && cdpAddressMatches(address, client->tabAddress().value_or(QString()))) {
        co_return true;
    }
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Connecting to browser tab: ") + address);
    const bool connected = co_await client->connectToTab(address);
    co_return connected;
}

// The practice-system detection asks the browser first, once the root exists and until it goes.
const bool browserStepInstalled = [] {
    // The lambda runs during static initialisation, and the constant exists only to trigger it.
    // The reader itself is set later, when the root is shown, and replaced by an empty one on
    // disposal.
    StartupHooks::addRootShownHook(QStringLiteral("browser patient reader"), [](channels::BinaryMessenger*) {
        PatientValidator::setBrowserPatientNameReader([] { return CdpPatientValidator::readInBrowserMode(); });
    });
    StartupHooks::addRootDisposeHook(QStringLiteral("browser patient reader"),
                                     [] { PatientValidator::setBrowserPatientNameReader({}); });
    return true;
}();

}  // namespace

// Decides what counts as a reading: blank text, a text starting with "ERROR:" and the pending
// marker do not. Trimming serves only the blank test, so " Ann " is accepted and callers keep its
// blanks.
bool isCdpReadValue(const QString& value)
{
    return !value.trimmed().isEmpty() && !value.startsWith(QLatin1String("ERROR:")) &&
           value != QLatin1String("[[X_EDITABLE_PENDING]]");
}

// Looks at the name selectors alone; the address is checked by the methods that connect.
bool CdpPatientValidator::isConfigured(Preferences* preferences)
{
    return !storedPatientNameSelectors(store(preferences)).isEmpty();
}

// Does more than load settings: once selectors and an address are present it runs the whole
// extraction and returns the name. An address stored as empty text passes the first check and is
// stopped in extractPatientName().
QCoro::Task<std::optional<QString>> CdpPatientValidator::loadCdpSettings(Preferences* preferences)
{
    Preferences& prefs = store(preferences);
    const QStringList selectors = storedPatientNameSelectors(prefs);
    const std::optional<QString> address = prefs.getString(QLatin1String(cdp_keys::emrUrl));
    if (selectors.isEmpty() || !address) {
        log(QStringLiteral("[PATIENT_VALIDATOR] CDP not configured in the preferences store, skipping"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] CDP configured with %1 selectors for URL: ").arg(selectors.size()) + *address);
    if (!isConfigured(&prefs)) {
        log(QStringLiteral("[PATIENT_VALIDATOR] CDP not properly configured"));
        co_return std::nullopt;
    }
    const std::optional<QString> name = co_await extractPatientName(&prefs);
    if (name && !name->isEmpty()) {
        log(QStringLiteral("[PATIENT_VALIDATOR] CDP extraction successful: ") + fingerprint(*name));
        co_return name;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] CDP extraction returned null or empty"));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CdpPatientValidator::readInBrowserMode(Preferences* preferences)
{
    Preferences& prefs = store(preferences);
    // In any other automation mode this returns before the browser is touched. A missing setting
    // is parsed as an empty mode name.
    if (automationModeFromName(prefs.getString(QStringLiteral("automation_mode")).value_or(QString())) != AutomationMode::cdp)
        co_return std::nullopt;
    co_return co_await extractPatientName(&prefs);
}

// Checks run from cheap to costly, so a missing client or address ends the call before a
// connection is tried. Name selectors are read after connecting and thus reflect the store at that
// moment.
QCoro::Task<std::optional<QString>> CdpPatientValidator::extractPatientName(Preferences* preferences)
{
    Preferences& prefs = store(preferences);
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Starting patient name extraction"));
    const std::shared_ptr<CdpClient> client = sharedCdpClient();
    if (!client) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Services not initialized"));
        co_return std::nullopt;
    }
    const QString address = prefs.getString(QLatin1String(cdp_keys::emrUrl)).value_or(QString());
    if (address.isEmpty()) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] No EMR URL configured"));
        co_return std::nullopt;
    }
    const bool connected = co_await ensureConnected(client, address);
    if (!connected) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Failed to connect to browser tab"));
        co_return std::nullopt;
    }
    const QStringList selectors = storedPatientNameSelectors(prefs);
    const QString separator = prefs.getString(QLatin1String(cdp_keys::patientNameSeparator)).value_or(QStringLiteral(" "));
    if (selectors.isEmpty()) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] No patient name selectors configured"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Using selectors: ") + selectors.join(QStringLiteral(", ")));
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Using separator: \"") + separator + QLatin1Char('"'));
    const std::optional<QString> name = co_await readNameFields(client, selectors, separator);
    if (name && !name->isEmpty()) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Extracted patient name: ") + fingerprint(*name));
        co_return name;
    }
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] No patient name found"));
    co_return std::nullopt;
}

// Reads all parts in one request and keeps those that pass isCdpReadValue(). With "Lee", "ERROR:
// none" and "Ann" and the separator ", " the result is "Lee, Ann"; the failed part leaves no gap.
QCoro::Task<std::optional<QString>> CdpPatientValidator::readNameFields(std::shared_ptr<CdpClient> client, QStringList selectors,
                                                                        QString separator)
{
    if (selectors.isEmpty() || !client) {
        co_return std::nullopt;
    }
    json::Object configuration;
    for (int i = 0; i < selectors.size(); ++i) {
        // Numbered keys tie each value to its selector's position, so the name keeps the
        // configured order and a selector listed twice is read twice.
        configuration.set(QStringLiteral("field%1").arg(i), selectors[i]);
    }
    std::expected<CdpFieldValues, QString> values = co_await client->getFields(configuration);
    // Only a failure of the whole request ends here; a single field without a usable value is
    // dropped below.
    if (!values) {
        log(QStringLiteral("[CDP] Failed to extract patient name from multiple fields: ") + values.error());
        co_return std::nullopt;
    }
    QStringList parts;
    for (int i = 0; i < selectors.size(); ++i) {
        const QString part = values->value(QStringLiteral("field%1").arg(i)).value_or(QString());
        if (isCdpReadValue(part)) {
            parts.append(part);
        }
    }
    if (parts.isEmpty()) {
        co_return std::nullopt;
    }
    co_return parts.join(separator);
}

QCoro::Task<std::optional<QString>> CdpPatientValidator::extractPatientEmail(Preferences* preferences)
{
    Preferences& prefs = store(preferences);
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Starting patient email extraction"));
    const std::shared_ptr<CdpClient> client = sharedCdpClient();
    if (!client) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Services not initialized"));
        co_return std::nullopt;
    }
    const auto stored = loadCdpPresetConfiguration(prefs);
    // Two cases share this exit: loading failed, or it succeeded and found no preset. Only the
    // first has an error text, so stored decides the message.
    if (!stored || !*stored) {
        log(stored ? QStringLiteral("[CDP_PATIENT_VALIDATOR] No preset configuration found")
                   : QStringLiteral("[CDP_PATIENT_VALIDATOR] Error extracting email: ") + stored.error());
        co_return std::nullopt;
    }
    const BrowserEmrConfig config = **stored;
    if (!config.emailSelector || config.emailSelector->trimmed().isEmpty()) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] No email selector configured"));
        co_return std::nullopt;
    }
    const QString address = prefs.getString(QLatin1String(cdp_keys::emrUrl)).value_or(QString());
    if (address.isEmpty()) {
        co_return std::nullopt;
    }
    const bool connected = co_await ensureConnected(client, address);
    if (!connected) {
        co_return std::nullopt;
    }
    // The click is optional, for pages that show the email on a tab of its own. An error and a
    // plain false both count as failure, and the email is then not read.
    if (config.emailTabClickSelector) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Navigating to email tab: ") + *config.emailTabClickSelector);
        std::expected<bool, QString> clicked = co_await client->clickElement(*config.emailTabClickSelector);
        if (!clicked || !*clicked) {
            log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Failed to click email tab"));
            co_return std::nullopt;
        }
        // Gives the page time to show the new tab before the field is read.
        co_await PendingWork::sleep(client.get(), client->options().tabSwitchDelay);
    }
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Reading email from: ") + *config.emailSelector);
    json::Object selectors;
    selectors.set(QStringLiteral("email"), *config.emailSelector);
    std::expected<CdpFieldValues, QString> values = co_await client->getFields(selectors);
    if (!values) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Error extracting email: ") + values.error());
        co_return std::nullopt;
    }
    if (config.returnTabClickSelector) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Navigating back: ") + *config.returnTabClickSelector);
        // The email has been fetched by now, so a failed click back is ignored and does not
        // discard it. The click also comes before the value is judged, so an unusable email does
        // not prevent it.
        const std::expected<bool, QString> back = co_await client->clickElement(*config.returnTabClickSelector);
        Q_UNUSED(back);
        co_await PendingWork::sleep(client.get(), client->options().tabSwitchDelay);
    }
    const QString email = values->value(QStringLiteral("email")).value_or(QString());
    if (isCdpReadValue(email)) {
        log(QStringLiteral("[CDP_PATIENT_VALIDATOR] Extracted email: ") + fingerprint(email));
        co_return email;
    }
    log(QStringLiteral("[CDP_PATIENT_VALIDATOR] No email found"));
    co_return std::nullopt;
}

}  // namespace nuvra
