#include "integration/patient_validator.h"

#include "integration/automation_config_loader.h"
#include "platform/log.h"

#include <QStringList>

#include <exception>

namespace nuvra {

namespace {

struct WindowCache {
    std::optional<QString> searchCriteria;
    std::optional<qint64> handle;
};

WindowCache& windowCache()
{
    static WindowCache cache;
    return cache;
}

QString keysOf(const json::Object& object)
{
    QStringList keys;
    for (const auto& field : object.fields())
        keys << field.first;
    return QLatin1Char('[') + keys.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

QCoro::Task<std::optional<json::Object>> PatientValidator::loadPatientNameConfig()
{
    std::optional<json::Object> config = co_await AutomationConfigLoader::instance().loadConfig();
    if (!config) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No automation config found"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Config keys: ") + keysOf(*config));
    if (const json::Value* targets = config->find(QStringLiteral("targets")); targets && !targets->isNull()) {
        const json::Object* map = json::asObject(*targets);
        if (!map) {
            log(QStringLiteral("[PATIENT_VALIDATOR] Error loading patient name config: \"targets\" is not a map"));
            co_return std::nullopt;
        }
        log(QStringLiteral("[PATIENT_VALIDATOR] Available targets: ") + keysOf(*map));
        if (map->contains(QStringLiteral("patient_name")))
            log(QStringLiteral("[PATIENT_VALIDATOR] patient_name target exists in targets section"));
    }
    const json::Value* section = config->find(QStringLiteral("patientNameConfig"));
    const json::Object* object = section ? json::asObject(*section) : nullptr;
    if (!object) {
        log(QStringLiteral("[PATIENT_VALIDATOR] No patientNameConfig section in automation_config.json"));
        log(QStringLiteral(
            R"([PATIENT_VALIDATOR] Expected format: {"patientNameConfig":{"targetIds":["patient_name"],"concatenationString":" "}})"));
        co_return std::nullopt;
    }
    log(QStringLiteral("[PATIENT_VALIDATOR] Found patientNameConfig: ")
        + QString::fromUtf8(json::write(*object).value_or(QByteArray())));
    co_return *object;
}

QCoro::Task<QStringList> PatientValidator::loadPatientNameTargetIds()
{
    const std::optional<json::Object> config = co_await loadPatientNameConfig();
    QStringList ids;
    if (!config)
        co_return ids;
    const json::Value* value = config->find(QStringLiteral("targetIds"));
    const json::Array* list = value ? json::asArray(*value) : nullptr;
    if (!list)
        co_return ids;
    for (const json::Value& item : *list) {
        if (const QString* id = json::asString(item))
            ids << *id;
    }
    co_return ids;
}

QCoro::Task<bool> PatientValidator::hasPatientNameTargets()
{
    const QStringList ids = co_await loadPatientNameTargetIds();
    co_return !ids.isEmpty();
}

QCoro::Task<void> PatientValidator::loadWindowSearchCriteria()
{
    auto window = co_await AutomationConfigLoader::instance().loadEmrWindow();
    if (!window) {
        windowCache().searchCriteria.reset();
        log(QStringLiteral("[PATIENT_VALIDATOR] Error loading window search criteria from automation_config.json: ")
            + window.error());
        co_return;
    }
    if (*window && (*window)->isValid()) {
        windowCache().searchCriteria = (*window)->searchCriteria;
        log(QStringLiteral("[PATIENT_VALIDATOR] Window search criteria loaded from automation_config.json: ")
            + (*window)->searchCriteria);
        co_return;
    }
    windowCache().searchCriteria.reset();
    log(QStringLiteral("[PATIENT_VALIDATOR] No valid EMR window configuration found in automation_config.json. "
                       "Window configuration must be set through Setup screen."));
}

void PatientValidator::clearWindowCache()
{
    windowCache() = WindowCache{};
    log(QStringLiteral("[PATIENT_VALIDATOR] Window cache cleared"));
}

std::optional<QString> PatientValidator::windowSearchCriteria()
{
    return windowCache().searchCriteria;
}

std::optional<qint64> PatientValidator::lastWindowHandle()
{
    return windowCache().handle;
}

void PatientValidator::setLastWindowHandle(std::optional<qint64> handle)
{
    windowCache().handle = handle;
}

QCoro::Task<void> reloadPatientValidatorWindowCache()
{
    PatientValidator::clearWindowCache();
    co_await PatientValidator::loadWindowSearchCriteria();
}

}  // namespace nuvra
