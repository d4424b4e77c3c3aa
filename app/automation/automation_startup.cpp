#include "automation/automation_startup.h"

#include "automation/automation_service.h"
#include "platform/log.h"
#include "platform/ui_automation/desktop_windows.h"
#include "platform/ui_automation/in_memory_desktop.h"

namespace nuvra {

QCoro::Task<int> startAutomationBackend(QStringList arguments)
{
    const qsizetype option = arguments.indexOf(QStringLiteral("--automation-desktop"));
    if (option >= 0) {
        if (option + 1 >= arguments.size()) {
            log(QStringLiteral("AutomationService: --automation-desktop needs the path of a desktop description"));
        } else {
            const QString path = arguments.at(option + 1);
            auto desktop = InMemoryDesktop::fromFile(path);
            if (desktop) {
                AutomationService::setBackend(*desktop);
                log(QStringLiteral("AutomationService: Using the in-memory desktop from ") + path);
            } else {
                log(QStringLiteral("AutomationService: In-memory desktop not loaded: ") + desktop.error());
            }
        }
    }
    if (option < 0) {
        // The windows of the X11 display: the PVS window is found and its title read there.
        auto x11 = X11DesktopWindows::connect(qgetenv("DISPLAY"));
        if (x11) {
            AutomationService::setBackend(std::make_shared<DesktopWindowAutomation>(
                std::shared_ptr<DesktopWindows>(std::move(*x11))));
        } else {
            log(QStringLiteral("AutomationService: Window list unavailable: ") + x11.error());
        }
    }
    co_return co_await AutomationService::initializeAutomation();
}

}  // namespace nuvra
