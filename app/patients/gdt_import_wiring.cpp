#include "export/gdt_file_watcher_service.h"
#include "integration/automation_mode_preferences.h"
#include "platform/log.h"
#include "platform/startup_hooks.h"
#include "patients/patient_import_service.h"

#include <QTimer>

namespace nuvra {
namespace {

QCoro::Task<GdtImportResult> importThroughWorkspace(QString identity, QString insuranceType)
{
    PatientImportService* service = PatientImportService::instance();
    if (service == nullptr) {
        co_return GdtImportResult{false, QStringLiteral("no patient import service")};
    }
    const PatientImportResult result = co_await service->importPatient(identity, std::nullopt, insuranceType);
    co_return GdtImportResult{result.success, result.message.value_or(QString())};
}

// The watcher opens patients through the patient import; it starts after the first frame in
// every mode, so that a later switch to the file exchange only needs its reload.
const bool registered = [] {
    GDTFileWatcherService::setDefaultImporter(
        [](QString identity, QString insuranceType) { return importThroughWorkspace(std::move(identity), std::move(insuranceType)); });
    StartupHooks::addRootShownHook(QStringLiteral("GDT import watcher"), [](channels::BinaryMessenger*) {
        QTimer::singleShot(0, &GDTFileWatcherService::instance(), [] {
            log(QStringLiteral("Main: Initializing GDT file watcher service (post-frame) for mode: ") +
                AutomationModePreferences::load());
            GDTFileWatcherService::instance().initialize();
        });
    });
    StartupHooks::addRootDisposeHook(QStringLiteral("GDT import watcher"),
                                     [] { GDTFileWatcherService::instance().dispose(); });
    return true;
}();

}  // namespace
}  // namespace nuvra
