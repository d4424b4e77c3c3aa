#include "platform/ui_automation/desktop_windows.h"

#include <QFile>
#include <QStringDecoder>
#include <QSysInfo>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace nuvra {

namespace {

// A title of kMaxTitleLength characters takes at most four UTF-8 bytes each; longer ones are cut.
constexpr uint32_t kTitleLongs = DesktopWindows::kMaxTitleLength;
constexpr uint32_t kSmallLongs = 256;

QString capTitle(QString title)
{
    if (title.size() > DesktopWindows::kMaxTitleLength) {
        qsizetype cut = DesktopWindows::kMaxTitleLength;
        if (title.at(cut - 1).isHighSurrogate())
            --cut;
        title.truncate(cut);
    }
    return title;
}

// UTF-8 that may end inside a character when the property was longer than asked for.
std::optional<QString> decodeUtf8(QByteArray bytes, bool truncated)
{
    if (truncated) {
        // Drop a character whose bytes were cut off: at most three continuation bytes and their lead.
        qsizetype end = bytes.size();
        qsizetype back = 0;
        while (back < 3 && end - back - 1 >= 0 && (uchar(bytes.at(end - back - 1)) & 0xC0) == 0x80)
            ++back;
        if (end - back - 1 >= 0 && uchar(bytes.at(end - back - 1)) >= 0xC0)
            bytes.truncate(end - back - 1);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString processNameOf(uint32_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

}  // namespace

DesktopWindows::~DesktopWindows() = default;

struct X11DesktopWindows::Connection {
    xcb_connection_t* xcb = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t clientList = 0;
    xcb_atom_t netWmName = 0;
    xcb_atom_t utf8String = 0;
    xcb_atom_t netWmPid = 0;
    QByteArray hostName;

    ~Connection()
    {
        if (xcb)
            xcb_disconnect(xcb);
    }

    struct Cookies {
        xcb_get_property_cookie_t netName, name, windowClass, pid, machine;
    };

    Cookies request(xcb_window_t window) const
    {
        return Cookies{
            xcb_get_property(xcb, 0, window, netWmName, utf8String, 0, kTitleLongs),
            xcb_get_property(xcb, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleLongs),
            xcb_get_property(xcb, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kSmallLongs),
            xcb_get_property(xcb, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(xcb, 0, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, kSmallLongs),
        };
    }

    struct Property {
        QByteArray bytes;
        bool present = false;
        bool truncated = false;
        bool windowGone = false;
    };

    Property take(xcb_get_property_cookie_t cookie) const
    {
        Property property;
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, &error);
        if (error) {
            property.windowGone = error->error_code == XCB_WINDOW;
            std::free(error);
        }
        if (!reply)
            return property;
        if (reply->type != XCB_NONE) {
            const int length = xcb_get_property_value_length(reply);
            property.bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
            property.present = true;
            property.truncated = reply->bytes_after > 0;
        }
        std::free(reply);
        return property;
    }

    // None when the window has gone since it was listed.
    std::optional<DesktopWindow> collect(xcb_window_t window, const Cookies& cookies) const
    {
        const Property netName = take(cookies.netName);
        const Property name = take(cookies.name);
        const Property windowClass = take(cookies.windowClass);
        const Property pid = take(cookies.pid);
        const Property machine = take(cookies.machine);
        if (netName.windowGone || name.windowGone || windowClass.windowGone || pid.windowGone || machine.windowGone)
            return std::nullopt;
        DesktopWindow out;
        out.handle = window;
        std::optional<QString> title;
        if (netName.present)
            title = decodeUtf8(netName.bytes, netName.truncated);
        // WM_NAME as STRING is ISO-8859-1; a title that is neither stays empty.
        if (!title && name.present)
            title = QString::fromLatin1(name.bytes);
        if (title)
            out.title = capTitle(title->section(QChar(0), 0, 0));
        if (windowClass.present) {
            const QList<QByteArray> parts = windowClass.bytes.split('\0');
            out.instanceName = parts.size() > 0 ? QString::fromLatin1(parts.at(0)) : QString();
            out.className = parts.size() > 1 ? QString::fromLatin1(parts.at(1)) : QString();
        }
        // A process id means something only on the host that runs the client.
        const QByteArray clientHost = machine.bytes.split('\0').value(0);
        if (pid.present && pid.bytes.size() == 4 && machine.present && clientHost == hostName) {
            uint32_t value = 0;
            std::memcpy(&value, pid.bytes.constData(), sizeof value);
            if (value > 0)
                out.processName = processNameOf(value);
        }
        return out;
    }

    xcb_atom_t intern(const char* name) const
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    std::expected<std::vector<xcb_window_t>, QString> topLevelWindows() const
    {
        if (xcb_connection_has_error(xcb))
            return std::unexpected(QStringLiteral("the connection to the X11 display was lost"));
        std::vector<xcb_window_t> windows;
        xcb_get_property_reply_t* list = xcb_get_property_reply(
            xcb, xcb_get_property(xcb, 0, root, clientList, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr);
        if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
            windows.assign(ids, ids + xcb_get_property_value_length(list) / 4);
            std::free(list);
            return windows;
        }
        std::free(list);
        // No window manager keeps a list: the root's children that are shown.
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, root), nullptr);
        if (!tree)
            return std::unexpected(QStringLiteral("the X11 display did not answer"));
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(count);
        for (int i = 0; i < count; ++i)
            cookies.push_back(xcb_get_window_attributes(xcb, children[i]));
        for (int i = 0; i < count; ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(xcb, cookies[i], nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
                windows.push_back(children[i]);
            std::free(attributes);
        }
        std::free(tree);
        return windows;
    }
};

X11DesktopWindows::X11DesktopWindows(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11DesktopWindows::~X11DesktopWindows() = default;

std::expected<std::unique_ptr<X11DesktopWindows>, QString> X11DesktopWindows::connect(const QByteArray& display)
{
    if (display.isEmpty()) {
        return std::unexpected(QStringLiteral(
            "no X11 display (DISPLAY is not set); windows of Wayland-only programs cannot be seen"));
    }
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->xcb = xcb_connect(display.constData(), &screenNumber);
    if (xcb_connection_has_error(connection->xcb))
        return std::unexpected(QStringLiteral("the X11 display %1 cannot be opened").arg(QString::fromLocal8Bit(display)));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return std::unexpected(QStringLiteral("the X11 display has no screen %1").arg(screenNumber));
    connection->root = screens.data->root;
    connection->clientList = connection->intern("_NET_CLIENT_LIST");
    connection->netWmName = connection->intern("_NET_WM_NAME");
    connection->utf8String = connection->intern("UTF8_STRING");
    connection->netWmPid = connection->intern("_NET_WM_PID");
    connection->hostName = QSysInfo::machineHostName().toLocal8Bit();
    return std::unique_ptr<X11DesktopWindows>(new X11DesktopWindows(std::move(connection)));
}

std::expected<std::vector<DesktopWindow>, QString> X11DesktopWindows::listWindows()
{
    auto handles = connection_->topLevelWindows();
    if (!handles)
        return std::unexpected(handles.error());
    // Every request first, then every answer: one round trip for the whole list.
    std::vector<Connection::Cookies> cookies;
    cookies.reserve(handles->size());
    for (xcb_window_t handle : *handles)
        cookies.push_back(connection_->request(handle));
    std::vector<DesktopWindow> windows;
    windows.reserve(handles->size());
    for (std::size_t i = 0; i < handles->size(); ++i) {
        if (auto window = connection_->collect((*handles)[i], cookies[i]))
            windows.push_back(std::move(*window));
    }
    return windows;
}

std::expected<std::vector<DesktopWindow>, QString> X11DesktopWindows::listWindowsOneByOne()
{
    auto handles = connection_->topLevelWindows();
    if (!handles)
        return std::unexpected(handles.error());
    std::vector<DesktopWindow> windows;
    for (xcb_window_t handle : *handles) {
        Connection::Cookies cookies{};
        DesktopWindow out;
        out.handle = handle;
        // Each property waits for its answer before the next is asked for.
        cookies.netName = xcb_get_property(connection_->xcb, 0, handle, connection_->netWmName,
                                           connection_->utf8String, 0, kTitleLongs);
        const auto netName = connection_->take(cookies.netName);
        cookies.name = xcb_get_property(connection_->xcb, 0, handle, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                        kTitleLongs);
        const auto name = connection_->take(cookies.name);
        cookies.windowClass =
            xcb_get_property(connection_->xcb, 0, handle, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kSmallLongs);
        const auto windowClass = connection_->take(cookies.windowClass);
        cookies.pid = xcb_get_property(connection_->xcb, 0, handle, connection_->netWmPid, XCB_ATOM_CARDINAL, 0, 1);
        const auto pid = connection_->take(cookies.pid);
        cookies.machine = xcb_get_property(connection_->xcb, 0, handle, XCB_ATOM_WM_CLIENT_MACHINE,
                                           XCB_GET_PROPERTY_TYPE_ANY, 0, kSmallLongs);
        const auto machine = connection_->take(cookies.machine);
        if (netName.windowGone || name.windowGone || windowClass.windowGone || pid.windowGone || machine.windowGone)
            continue;
        out.title = netName.present ? decodeUtf8(netName.bytes, netName.truncated).value_or(QString()) : QString();
        if (out.title.isEmpty() && name.present)
            out.title = QString::fromLatin1(name.bytes);
        windows.push_back(std::move(out));
    }
    return windows;
}

std::optional<DesktopWindow> X11DesktopWindows::window(WindowHandle handle)
{
    if (handle <= 0 || handle > WindowHandle(UINT32_MAX) || xcb_connection_has_error(connection_->xcb))
        return std::nullopt;
    const auto window = static_cast<xcb_window_t>(handle);
    return connection_->collect(window, connection_->request(window));
}

void InMemoryDesktopWindows::remove(WindowHandle handle)
{
    std::erase_if(windows_, [&](const DesktopWindow& w) { return w.handle == handle; });
}

std::expected<std::vector<DesktopWindow>, QString> InMemoryDesktopWindows::listWindows()
{
    if (unavailable_)
        return std::unexpected(*unavailable_);
    return windows_;
}

std::optional<DesktopWindow> InMemoryDesktopWindows::window(WindowHandle handle)
{
    for (const DesktopWindow& window : windows_) {
        if (window.handle == handle)
            return window;
    }
    return std::nullopt;
}

bool windowMatchesSearch(const DesktopWindow& window, const QString& searchText)
{
    if (searchText.isEmpty())
        return false;
    if (searchText.startsWith(QLatin1Char('@'))) {
        const QString wanted = searchText.mid(1);
        return !wanted.isEmpty()
               && (window.className.compare(wanted, Qt::CaseInsensitive) == 0
                   || window.instanceName.compare(wanted, Qt::CaseInsensitive) == 0);
    }
    return window.title.contains(searchText, Qt::CaseInsensitive)
           || window.processName.contains(searchText, Qt::CaseInsensitive);
}

QCoro::Task<std::optional<FoundWindow>> DesktopWindowAutomation::findWindow(QString searchText)
{
    auto windows = windows_->listWindows();
    if (!windows)
        co_return std::nullopt;
    for (const DesktopWindow& window : *windows) {
        if (windowMatchesSearch(window, searchText))
            co_return FoundWindow{window.handle, window.title, window.processName};
    }
    co_return std::nullopt;
}

QCoro::Task<std::vector<FoundWindow>> DesktopWindowAutomation::findWindows(QString searchText)
{
    std::vector<FoundWindow> out;
    auto windows = windows_->listWindows();
    if (!windows)
        co_return out;
    for (const DesktopWindow& window : *windows) {
        if (windowMatchesSearch(window, searchText))
            out.push_back(FoundWindow{window.handle, window.title, window.processName});
    }
    co_return out;
}

QCoro::Task<bool> DesktopWindowAutomation::isWindowValid(WindowHandle window)
{
    co_return windows_->window(window).has_value();
}

QCoro::Task<std::vector<FoundWindow>> DesktopWindowAutomation::listWindows()
{
    std::vector<FoundWindow> out;
    auto windows = windows_->listWindows();
    if (!windows)
        co_return out;
    for (const DesktopWindow& window : *windows)
        out.push_back(FoundWindow{window.handle, window.title, window.processName});
    co_return out;
}

QCoro::Task<std::optional<QString>> DesktopWindowAutomation::windowTitle(WindowHandle window)
{
    const std::optional<DesktopWindow> found = windows_->window(window);
    if (!found)
        co_return std::nullopt;
    co_return found->title;
}

}  // namespace nuvra
