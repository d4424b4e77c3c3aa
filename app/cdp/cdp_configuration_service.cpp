#include "cdp/cdp_configuration_service.h"

#include "integration/config_backup_trigger.h"
#include "platform/global_provider_container.h"
#include "platform/log.h"
#include "platform/ordered_json.h"
#include "platform/preferences.h"

namespace nuvra {

namespace {

const bool registered = [] {
    GlobalProviderContainer::registerDefaultFactory(QLatin1String(providers::cdpConfiguration),
                                                    [](GlobalProviderContainer&) {
                                                        return std::make_unique<CdpConfigurationService>();
                                                    });
    return true;
}();

QString key(const char* name)
{
    return QLatin1String(name);
}

}  // namespace

CdpConfigurationService* CdpConfigurationService::fromContainer()
{
    GlobalProviderContainer* container = globalProviderContainer();
    if (container == nullptr || container->isDisposed()) {
        return nullptr;
    }
    return container->read<CdpConfigurationService>(QLatin1String(providers::cdpConfiguration));
}

std::expected<CdpFieldMapping, QString> parseCdpFieldMappings(const QString& text)
{
    auto parsed = json::parse(text.toUtf8());
    if (!parsed) {
        return std::unexpected(QStringLiteral("not JSON: ") + parsed.error().toString());
    }
    const json::Object* object = json::asObject(*parsed);
    if (object == nullptr) {
        return std::unexpected(QStringLiteral("not an object"));
    }
    CdpFieldMapping mappings;
    for (const auto& [name, value] : object->fields()) {
        if (value.isNull()) {
            mappings.append({name, std::nullopt});
        } else if (const QString* selector = json::asString(value)) {
            mappings.append({name, *selector});
        } else {
            return std::unexpected(name + QStringLiteral(": not a text"));
        }
    }
    return mappings;
}

QString cdpFieldMappingsText(const CdpFieldMapping& mappings)
{
    json::Object object;
    for (const auto& [name, selector] : mappings) {
        object.set(name, selector ? json::Value(*selector) : json::Value(nullptr));
    }
    return QString::fromUtf8(json::write(json::Value(std::move(object))).value_or(QByteArray("{}")));
}

std::expected<QList<json::Object>, QString> parseCdpScrapedFields(const QString& text)
{
    auto parsed = json::parse(text.toUtf8());
    if (!parsed) {
        return std::unexpected(QStringLiteral("not JSON: ") + parsed.error().toString());
    }
    const json::Array* array = json::asArray(*parsed);
    if (array == nullptr) {
        return std::unexpected(QStringLiteral("not a list"));
    }
    QList<json::Object> fields;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const json::Object* object = json::asObject((*array)[i]);
        if (object == nullptr) {
            return std::unexpected(QLatin1Char('[') + QString::number(i) + QStringLiteral("]: not an object"));
        }
        fields.append(*object);
    }
    return fields;
}

QStringList loadCdpConfiguration(CdpConfigurationService& service, Preferences& preferences)
{
    QStringList broken;
    service.emrUrl = preferences.getString(key(cdp_keys::emrUrl));
    service.fieldMappings.reset();
    if (const auto text = preferences.getString(key(cdp_keys::fieldMappings))) {
        auto mappings = parseCdpFieldMappings(*text);
        if (mappings) {
            service.fieldMappings = *mappings;
        } else {
            log(QStringLiteral("[CDP Service] Stored field mappings do not read: ") + mappings.error());
            broken.append(key(cdp_keys::fieldMappings));
        }
    }
    service.patientNameSelectors = preferences.getStringList(key(cdp_keys::patientNameSelectors));
    service.patientNameSeparator = preferences.getString(key(cdp_keys::patientNameSeparator));
    service.scrapedFields.reset();
    if (const auto text = preferences.getString(key(cdp_keys::scrapedFields))) {
        auto fields = parseCdpScrapedFields(*text);
        if (fields) {
            service.scrapedFields = *fields;
        } else {
            log(QStringLiteral("[CDP Service] Stored scraped fields do not read: ") + fields.error());
            broken.append(key(cdp_keys::scrapedFields));
        }
    }
    int configured = 0;
    for (const auto& mapping : service.fieldMappings.value_or(CdpFieldMapping{})) {
        configured += mapping.second.has_value() ? 1 : 0;
    }
    log(QStringLiteral("[CDP Service] Configuration loaded:"));
    // The address names the practice system, not a patient; its length is enough for the log.
    log(QStringLiteral("  EMR URL: ") + (service.emrUrl ? QStringLiteral("%1 characters").arg(service.emrUrl->size())
                                                         : QStringLiteral("none")));
    log(QStringLiteral("  Field mappings: ") + QString::number(configured) + QStringLiteral(" configured"));
    log(QStringLiteral("  Scraped fields: ") + QString::number(service.scrapedFields ? service.scrapedFields->size() : 0) +
        QStringLiteral(" available"));
    emit service.changed();
    return broken;
}

bool saveCdpSettings(CdpConfigurationService& service, Preferences& preferences, const QString& emrUrl,
                     const CdpFieldMapping& mappings, const QList<std::optional<QString>>& nameSelectors,
                     const QString& separator)
{
    QStringList selectors;
    for (const auto& selector : nameSelectors) {
        if (selector && !selector->trimmed().isEmpty()) {
            selectors.append(*selector);
        }
    }
    const bool written = preferences.setString(key(cdp_keys::emrUrl), emrUrl).has_value() &&
                         preferences.setString(key(cdp_keys::fieldMappings), cdpFieldMappingsText(mappings)).has_value() &&
                         preferences.setStringList(key(cdp_keys::patientNameSelectors), selectors).has_value() &&
                         preferences.setString(key(cdp_keys::patientNameSeparator), separator).has_value();
    if (!written) {
        log(QStringLiteral("[CDP Service] Configuration could not be saved"));
        return false;
    }
    service.emrUrl = emrUrl;
    service.fieldMappings = mappings;
    service.patientNameSelectors = selectors;
    service.patientNameSeparator = separator;
    log(QStringLiteral("[CDP Service] Configuration saved"));
    emit service.changed();
    return true;
}

bool saveCdpPreset(Preferences& preferences, const BrowserEmrConfig& config)
{
    return preferences.setString(key(cdp_keys::preset), enumStoredName(config.preset)).has_value() &&
           preferences.setString(key(cdp_keys::presetConfiguration), config.toStoredText()).has_value();
}

bool saveCdpScrapedFields(CdpConfigurationService& service, Preferences& preferences, const QList<json::Object>& fields)
{
    json::Array array;
    for (const json::Object& field : fields) {
        array.emplace_back(field);
    }
    const QString text = QString::fromUtf8(json::write(json::Value(std::move(array))).value_or(QByteArray("[]")));
    if (!preferences.setString(key(cdp_keys::scrapedFields), text)) {
        log(QStringLiteral("[CDP Service] Scraped fields could not be saved"));
        return false;
    }
    service.scrapedFields = fields;
    log(QStringLiteral("[CDP Service] Scraped fields saved: ") + QString::number(fields.size()) + QStringLiteral(" fields"));
    emit service.changed();
    return true;
}

std::expected<std::optional<BrowserEmrConfig>, QString> loadCdpPresetConfiguration(const Preferences& preferences)
{
    const auto text = preferences.getString(key(cdp_keys::presetConfiguration));
    if (!text) {
        return std::optional<BrowserEmrConfig>{};
    }
    auto config = BrowserEmrConfig::fromStoredText(*text);
    if (!config) {
        return std::unexpected(config.error());
    }
    return std::optional<BrowserEmrConfig>(*config);
}

Preferences& cdpPreferences(Preferences* given)
{
    if (given != nullptr) {
        return *given;
    }
    if (Preferences::hasInstance()) {
        return Preferences::instance();
    }
    static InMemoryPreferences* unavailable = [] {
        auto* store = new InMemoryPreferences();
        store->setFailure(PreferencesError{PreferencesError::Kind::writeFailed, QStringLiteral("no preferences store")});
        return store;
    }();
    return *unavailable;
}

void triggerCdpBackup()
{
    if (!triggerConfigBackup(QStringLiteral("cdp"))) {
        log(QStringLiteral("[CDP Config] No cloud backup scheduler installed; configuration kept locally"));
    }
}

QStringList storedPatientNameSelectors(const Preferences& preferences)
{
    QStringList selectors;
    for (const QString& selector : preferences.getStringList(key(cdp_keys::patientNameSelectors)).value_or(QStringList{})) {
        if (!selector.trimmed().isEmpty()) {
            selectors.append(selector);
        }
    }
    return selectors;
}

}  // namespace nuvra
