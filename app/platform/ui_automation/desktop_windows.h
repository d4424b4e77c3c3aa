#pragma once

#include "platform/ui_automation/ui_automation.h"

#include <QByteArray>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace nuvra {

// One top-level window as the desktop shows it.
struct DesktopWindow {
    WindowHandle handle = 0;
    QString title;
    // WM_CLASS: instance and class.
    QString instanceName;
    QString className;
    // The owning process's name, only for a window of a process on this host.
    QString processName;
    bool operator==(const DesktopWindow&) const = default;
};

// The top-level windows of the desktop session.
class DesktopWindows {
public:
    static constexpr int kMaxTitleLength = 2048;

    virtual ~DesktopWindows();
    // An error names why no window can be seen (no display, a lost connection).
    virtual std::expected<std::vector<DesktopWindow>, QString> listWindows() = 0;
    // None for a window that is gone.
    virtual std::optional<DesktopWindow> window(WindowHandle handle) = 0;
};

// The windows of an X11 display over XCB: the window manager's client list when it keeps one, else
// the root's mapped children. Windows of Wayland-only programs are not on the X11 display and stay
// unseen.
class X11DesktopWindows : public DesktopWindows {
public:
    // `display` as in DISPLAY; empty: unavailable, with the reason.
    static std::expected<std::unique_ptr<X11DesktopWindows>, QString> connect(const QByteArray& display);
    ~X11DesktopWindows() override;

    std::expected<std::vector<DesktopWindow>, QString> listWindows() override;
    std::optional<DesktopWindow> window(WindowHandle handle) override;
    // One request and its answer at a time: the baseline the batched list is measured against.
    std::expected<std::vector<DesktopWindow>, QString> listWindowsOneByOne();

    struct Connection;

private:
    explicit X11DesktopWindows(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

// Windows held in memory, for tests and the development desktop.
class InMemoryDesktopWindows : public DesktopWindows {
public:
    void add(DesktopWindow window) { windows_.push_back(std::move(window)); }
    void remove(WindowHandle handle);
    void setUnavailable(std::optional<QString> reason) { unavailable_ = std::move(reason); }

    std::expected<std::vector<DesktopWindow>, QString> listWindows() override;
    std::optional<DesktopWindow> window(WindowHandle handle) override;

private:
    std::vector<DesktopWindow> windows_;
    std::optional<QString> unavailable_;
};

// Title or process name contains the text, in any case; "@Name" matches the window class (or
// instance) exactly, in any case. An empty text matches nothing.
bool windowMatchesSearch(const DesktopWindow& window, const QString& searchText);

// The window search of the automation backend over a desktop's windows; every other operation
// stays unavailable on this platform.
class DesktopWindowAutomation : public UnavailableUiAutomation {
public:
    explicit DesktopWindowAutomation(std::shared_ptr<DesktopWindows> windows) : windows_(std::move(windows)) {}

    QCoro::Task<std::optional<FoundWindow>> findWindow(QString searchText) override;
    QCoro::Task<bool> isWindowValid(WindowHandle window) override;
    QCoro::Task<std::vector<FoundWindow>> listWindows() override;
    QCoro::Task<std::optional<QString>> windowTitle(WindowHandle window) override;
    QCoro::Task<std::vector<FoundWindow>> findWindows(QString searchText) override;

private:
    std::shared_ptr<DesktopWindows> windows_;
};

}  // namespace nuvra
