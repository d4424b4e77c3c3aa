#pragma once

#include "platform/ui_automation/target_info.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace nuvra {

using WindowHandle = int64_t;

// Status codes of every status-returning operation.
namespace AutomationStatus {
inline constexpr int success = 0;
inline constexpr int targetNotFound = -1;
inline constexpr int invalidParameter = -2;
inline constexpr int systemError = -3;
inline constexpr int cancelledByUser = -4;
inline constexpr int clipboardHeld = -5;
inline constexpr int clipboardEmpty = -6;
inline constexpr int clipboardChanged = -7;
}  // namespace AutomationStatus

struct FoundWindow {
    WindowHandle handle = 0;
    QString title;
    QString processName;
    bool operator==(const FoundWindow&) const = default;
};

// The element under a screen point with the path that finds it again, for recording targets.
struct ElementAtPoint {
    int32_t controlType = 0;
    QString className;
    QString automationId;
    QString name;
    std::vector<TreePathLevel> treePath;
    WindowHandle window = 0;
};

// The desktop UI-automation backend for Windows practice systems: find and focus a window, resolve a
// recorded target and act on it. Every operation returns its failure value rather than throwing.
class UiAutomation {
public:
    virtual ~UiAutomation();

    static UiAutomation& instance();
    // Installs the process-wide backend (start-up, the dev option, tests); null restores the default.
    static void setInstance(std::shared_ptr<UiAutomation> backend);

    virtual QCoro::Task<bool> initialize() = 0;
    virtual std::optional<QString> lastError() const = 0;

    // Title or process name contains the text; a text beginning with "@" names the window class.
    virtual QCoro::Task<std::optional<FoundWindow>> findWindow(QString searchText) = 0;
    virtual QCoro::Task<bool> isWindowValid(WindowHandle window) = 0;
    virtual QCoro::Task<bool> bringWindowToForeground(WindowHandle window) = 0;
    virtual void setTargetWindow(WindowHandle window) = 0;
    // Every top-level window, and one window's title (none when it is gone); a backend that cannot
    // see windows answers none.
    virtual QCoro::Task<std::vector<FoundWindow>> listWindows();
    virtual QCoro::Task<std::optional<QString>> windowTitle(WindowHandle window);
    // Every window the search text finds, as findWindow matches one; none on a backend that cannot
    // see windows.
    virtual QCoro::Task<std::vector<FoundWindow>> findWindows(QString searchText);

    virtual QCoro::Task<int> clickTarget(TargetInfo target, WindowHandle window) = 0;
    virtual QCoro::Task<int> pasteToTargetSimple(TargetInfo target, WindowHandle window, QString text) = 0;
    virtual QCoro::Task<int> pasteToTargetWithVerify(TargetInfo target, WindowHandle window, QString text,
                                                     int timeoutMs) = 0;
    virtual QCoro::Task<int> pasteShiftInsert(TargetInfo target, WindowHandle window, QString text) = 0;
    virtual QCoro::Task<int> pasteToTargetDirect(TargetInfo target, WindowHandle window, QString text, int mode) = 0;
    virtual QCoro::Task<int> verifyFocusedContains(WindowHandle window, QString expectedText) = 0;
    virtual QCoro::Task<int> sendKey(WindowHandle window, int virtualKey) = 0;
    // One of the seventeen shortcuts, by its negative code (-1 Ctrl+A ... -17 Alt+E).
    virtual QCoro::Task<int> sendShortcut(WindowHandle window, int shortcutCode) = 0;
    virtual QCoro::Task<int> sendKeySequence(WindowHandle window, QString sequence, int delayMs) = 0;
    virtual QCoro::Task<int> delay(int milliseconds) = 0;
    virtual QCoro::Task<int> waitForFieldEmpty(TargetInfo target, WindowHandle window, int timeoutMs) = 0;
    virtual QCoro::Task<int> waitForFieldChange(TargetInfo target, WindowHandle window, QString previousText,
                                                int timeoutMs) = 0;
    virtual QCoro::Task<int> waitForTargetContainsText(TargetInfo target, WindowHandle window, QString text,
                                                       int timeoutMs) = 0;
    virtual QCoro::Task<int> setClipboardText(QString text) = 0;
    virtual QCoro::Task<int> pasteToFocused(WindowHandle window, QString text) = 0;
    virtual QCoro::Task<int> pasteToFocusedShiftInsert(WindowHandle window, QString text) = 0;
    virtual QCoro::Task<int> targetContainsText(TargetInfo target, WindowHandle window, QString text) = 0;
    virtual QCoro::Task<std::optional<QString>> getTargetText(TargetInfo target, WindowHandle window) = 0;

    virtual QCoro::Task<void> clearCoordinateCache() = 0;
    virtual QCoro::Task<void> clearElementCache() = 0;
    virtual QCoro::Task<int> warmTarget(TargetInfo target, WindowHandle window) = 0;

    // The backend's own trace log; silent while the backend is unavailable.
    virtual void log(const QString& line) = 0;

    virtual QCoro::Task<std::optional<ElementAtPoint>> elementAtPoint(int x, int y) = 0;
};

// What every platform without the Windows backend has: every operation fails with the system-error
// status, waits still wait, the trace log is silent.
class UnavailableUiAutomation : public UiAutomation {
public:
    static constexpr const char* kMessage = "Native UI Automation is only available on Windows";

    QCoro::Task<bool> initialize() override;
    // Without the native library there is nothing to load: remember why and say so once in the log.
    bool skipUnsupportedPlatform();
    std::optional<QString> lastError() const override { return lastError_; }
    QCoro::Task<std::optional<FoundWindow>> findWindow(QString searchText) override;
    QCoro::Task<bool> isWindowValid(WindowHandle window) override;
    QCoro::Task<bool> bringWindowToForeground(WindowHandle window) override;
    void setTargetWindow(WindowHandle) override {}
    QCoro::Task<int> clickTarget(TargetInfo target, WindowHandle window) override;
    QCoro::Task<int> pasteToTargetSimple(TargetInfo target, WindowHandle window, QString text) override;
    QCoro::Task<int> pasteToTargetWithVerify(TargetInfo target, WindowHandle window, QString text,
                                             int timeoutMs) override;
    QCoro::Task<int> pasteShiftInsert(TargetInfo target, WindowHandle window, QString text) override;
    QCoro::Task<int> pasteToTargetDirect(TargetInfo target, WindowHandle window, QString text, int mode) override;
    QCoro::Task<int> verifyFocusedContains(WindowHandle window, QString expectedText) override;
    QCoro::Task<int> sendKey(WindowHandle window, int virtualKey) override;
    QCoro::Task<int> sendShortcut(WindowHandle window, int shortcutCode) override;
    QCoro::Task<int> sendKeySequence(WindowHandle window, QString sequence, int delayMs) override;
    QCoro::Task<int> delay(int milliseconds) override;
    QCoro::Task<int> waitForFieldEmpty(TargetInfo target, WindowHandle window, int timeoutMs) override;
    QCoro::Task<int> waitForFieldChange(TargetInfo target, WindowHandle window, QString previousText,
                                        int timeoutMs) override;
    QCoro::Task<int> waitForTargetContainsText(TargetInfo target, WindowHandle window, QString text,
                                               int timeoutMs) override;
    QCoro::Task<int> setClipboardText(QString text) override;
    QCoro::Task<int> pasteToFocused(WindowHandle window, QString text) override;
    QCoro::Task<int> pasteToFocusedShiftInsert(WindowHandle window, QString text) override;
    QCoro::Task<int> targetContainsText(TargetInfo target, WindowHandle window, QString text) override;
    QCoro::Task<std::optional<QString>> getTargetText(TargetInfo target, WindowHandle window) override;
    QCoro::Task<void> clearCoordinateCache() override;
    QCoro::Task<void> clearElementCache() override;
    QCoro::Task<int> warmTarget(TargetInfo target, WindowHandle window) override;
    void log(const QString&) override {}
    QCoro::Task<std::optional<ElementAtPoint>> elementAtPoint(int x, int y) override;

private:
    std::optional<QString> lastError_;
};

}  // namespace nuvra
