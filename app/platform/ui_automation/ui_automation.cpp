#include "platform/ui_automation/ui_automation.h"

#include "platform/log.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace nuvra {
namespace {

std::shared_ptr<UiAutomation>& backendSlot()
{
    static std::shared_ptr<UiAutomation> slot;
    return slot;
}

}  // namespace

UiAutomation::~UiAutomation() = default;

QCoro::Task<std::vector<FoundWindow>> UiAutomation::listWindows()
{
    co_return std::vector<FoundWindow>{};
}

QCoro::Task<std::optional<QString>> UiAutomation::windowTitle(WindowHandle)
{
    co_return std::nullopt;
}

QCoro::Task<std::vector<FoundWindow>> UiAutomation::findWindows(QString)
{
    co_return std::vector<FoundWindow>{};
}

UiAutomation& UiAutomation::instance()
{
    if (!backendSlot()) backendSlot() = std::make_shared<UnavailableUiAutomation>();
    return *backendSlot();
}

void UiAutomation::setInstance(std::shared_ptr<UiAutomation> backend)
{
    backendSlot() = std::move(backend);
}

bool UnavailableUiAutomation::skipUnsupportedPlatform()
{
    lastError_ = QString::fromLatin1(kMessage);
    nuvra::log(QStringLiteral("AutomationService: Skipping initialization (unsupported platform)"));
    return false;
}

QCoro::Task<bool> UnavailableUiAutomation::initialize()
{
    co_return skipUnsupportedPlatform();
}

QCoro::Task<std::optional<FoundWindow>> UnavailableUiAutomation::findWindow(QString)
{
    co_return std::nullopt;
}

QCoro::Task<bool> UnavailableUiAutomation::isWindowValid(WindowHandle)
{
    co_return false;
}

QCoro::Task<bool> UnavailableUiAutomation::bringWindowToForeground(WindowHandle)
{
    co_return false;
}

QCoro::Task<int> UnavailableUiAutomation::clickTarget(TargetInfo, WindowHandle)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::pasteToTargetSimple(TargetInfo, WindowHandle, QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::pasteToTargetWithVerify(TargetInfo, WindowHandle, QString, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::pasteShiftInsert(TargetInfo, WindowHandle, QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::pasteToTargetDirect(TargetInfo, WindowHandle, QString, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::verifyFocusedContains(WindowHandle, QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::sendKey(WindowHandle, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::sendShortcut(WindowHandle, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::sendKeySequence(WindowHandle, QString, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::delay(int milliseconds)
{
    // A wait needs no backend: a sequence of delays runs on every platform.
    if (milliseconds > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(std::chrono::milliseconds(milliseconds));
        co_await timer;
    }
    co_return AutomationStatus::success;
}

QCoro::Task<int> UnavailableUiAutomation::waitForFieldEmpty(TargetInfo, WindowHandle, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::waitForFieldChange(TargetInfo, WindowHandle, QString, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::waitForTargetContainsText(TargetInfo, WindowHandle, QString, int)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::setClipboardText(QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::pasteToFocused(WindowHandle, QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::pasteToFocusedShiftInsert(WindowHandle, QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<int> UnavailableUiAutomation::targetContainsText(TargetInfo, WindowHandle, QString)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<std::optional<QString>> UnavailableUiAutomation::getTargetText(TargetInfo, WindowHandle)
{
    co_return std::nullopt;
}

QCoro::Task<void> UnavailableUiAutomation::clearCoordinateCache()
{
    co_return;
}

QCoro::Task<void> UnavailableUiAutomation::clearElementCache()
{
    co_return;
}

QCoro::Task<int> UnavailableUiAutomation::warmTarget(TargetInfo, WindowHandle)
{
    co_return AutomationStatus::systemError;
}

QCoro::Task<std::optional<ElementAtPoint>> UnavailableUiAutomation::elementAtPoint(int, int)
{
    co_return std::nullopt;
}

}  // namespace nuvra
