// The X11 window list against a private Xvfb, windows made through XCB as a PVS's toolkit would.

#include "automation/automation_service.h"
#include "integration/automation_config_loader.h"
#include "integration/patient_validator.h"
#include "platform/config_paths.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/ui_automation/desktop_windows.h"
#include "support/test_support.h"
#include "x11/private_xvfb.h"

#include <QDir>
#include <QFile>
#include "support/child_process.h"
#include <QTemporaryDir>
#include <QSysInfo>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace nuvra;
using nuvra::test::await;

namespace {

// A client that makes windows and sets their properties, like a program on the display.
class Client {
public:
    // xcb_connect does not return null on failure; the error stays in the connection, which is why
    // the fixture asks ok() afterwards. Windows are made on the first screen, whose root also
    // carries the client list.
    explicit Client(const QByteArray& display)
    {
        int screenNumber = 0;
        xcb_ = xcb_connect(display.constData(), &screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb_));
        screen_ = screens.data;
    }
    // Disconnecting also destroys the windows this client made, so tests need not clean them up.
    ~Client() { xcb_disconnect(xcb_); }
    bool ok() const { return !xcb_connection_has_error(xcb_); }

    // The 0 lets the server create the atom if it does not exist yet. The reply is allocated with
    // malloc and belongs to the caller.
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(xcb_, xcb_intern_atom(xcb_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t out = reply->atom;
        std::free(reply);
        return out;
    }
    // With map set to false the window exists on the server but is not visible, which is how a
    // test gets one that the listing must leave out.
    xcb_window_t window(bool map = true)
    {
        const xcb_window_t id = xcb_generate_id(xcb_);
        xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, id, screen_->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        if (map)
            xcb_map_window(xcb_, id);
        sync();
        return id;
    }
    // Writes the bytes unchanged in 8-bit format. The length comes from the array, so zero bytes
    // inside the value survive, as WM_CLASS needs.
    void set(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const QByteArray& bytes)
    {
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(bytes.size()),
                            bytes.constData());
        sync();
    }
    void setUtf8Title(xcb_window_t window, const QString& title)
    {
        set(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title.toUtf8());
    }
    // A process id means something only on the machine it comes from, so the host name is set with
    // it. The final set() also waits until the server has handled both properties.
    void setPid(xcb_window_t window, uint32_t pid, const QByteArray& host)
    {
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        set(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, host);
    }
    // Plays the part of a window manager, which publishes its list as a property of the root
    // window. The ids are written as given, even those of destroyed windows.
    void setClientList(const std::vector<xcb_window_t>& windows)
    {
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                            32, uint32_t(windows.size()), windows.data());
        sync();
    }
    // Takes the list away again, so the listing has to fall back to the children of the root.
    void removeClientList()
    {
        xcb_delete_property(xcb_, screen_->root, atom("_NET_CLIENT_LIST"));
        sync();
    }
    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(xcb_, window);
        sync();
    }
    // XCB buffers requests. Asking for a reply sends them off, and it comes back after the server
    // has handled what was sent before. Without this the listing, which uses a connection of its
    // own, could still see the old state.
    void sync() { std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr)); }

private:
    xcb_connection_t* xcb_ = nullptr;
    // Points into the setup data owned by the connection, so it is valid until the disconnect.
    xcb_screen_t* screen_ = nullptr;
};

class DesktopWindowsX11Test : public ::testing::Test {
protected:
    // The steps build on each other, and a failed ASSERT ends the setup before a later one uses
    // what is missing.
    void SetUp() override
    {
        ASSERT_FALSE(xvfb.display().isEmpty()) << xvfb.error().toStdString();
        client = std::make_unique<Client>(xvfb.display());
        ASSERT_TRUE(client->ok());
        auto connected = X11DesktopWindows::connect(xvfb.display());
        ASSERT_TRUE(connected) << connected.error().toStdString();
        windows = std::shared_ptr<X11DesktopWindows>(std::move(*connected));
    }

    // The pointer leads into the given list and is valid as long as that list is. Null means that
    // the window was not listed.
    const DesktopWindow* find(const std::vector<DesktopWindow>& list, xcb_window_t handle)
    {
        for (const DesktopWindow& window : list) {
            if (window.handle == WindowHandle(handle))
                return &window;
        }
        return nullptr;
    }

    // Declared first and so destroyed last: both connections are closed before their server goes
    // away.
    test::PrivateXvfb xvfb;
    std::unique_ptr<Client> client;
    std::shared_ptr<X11DesktopWindows> windows;
};

TEST_F(DesktopWindowsX11Test, TitlesClassesAndProcesses)
{
    const xcb_window_t utf8 = client->window();
    client->setUtf8Title(utf8, QStringLiteral("Medistar – Müller-Lüdenscheidt, Hans-Peter ’s Akte"));
    // The window now has two titles. The check below expects the one in _NET_WM_NAME, so the older
    // property must not win.
    client->set(utf8, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "Medistar - old");
    // The size is given because a plain C string would end at the first zero byte: 8 + 1 + 8 + 1 =
    // 18. The instance name comes first, the class name second.
    client->set(utf8, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, QByteArray("medistar\0Medistar\0", 18));
    const xcb_window_t latin1 = client->window();
    // A property of type STRING is Latin-1, so "ö" and "ß" are single bytes here. Read as UTF-8
    // they would be invalid.
    client->set(latin1, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, QStringLiteral("Praxis Jörg Weiß").toLatin1());
    const xcb_window_t untitled = client->window();
    const xcb_window_t invalid = client->window();
    // The byte c3 opens a two-byte character, but 28 is a plain "(" and cannot continue it. A
    // title that is not valid UTF-8 is passed over in favour of WM_NAME.
    client->set(invalid, client->atom("_NET_WM_NAME"), client->atom("UTF8_STRING"), "bad \xc3\x28 title");
    client->set(invalid, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, "fallback title");
    const xcb_window_t huge = client->window();
    // In UTF-8 each "ü" takes two bytes, so this title is 131072 bytes long. The listing is
    // expected to cut it to 2048 characters without splitting one.
    client->setUtf8Title(huge, QString(65536, QChar(0x00FC)));
    const xcb_window_t hidden = client->window(false);
    client->setUtf8Title(hidden, QStringLiteral("Medistar hidden"));

    test::ChildProcess child;
    // Without arguments cat waits for input, so the process lives until the test closes its write
    // channel.
    child.start(QStringLiteral("cat"), QStringList{});
    ASSERT_TRUE(child.waitForStarted());
    const xcb_window_t owned = client->window();
    client->setPid(owned, uint32_t(child.processId()), QSysInfo::machineHostName().toLocal8Bit());
    const xcb_window_t remote = client->window();
    // The same process id, but from another host. Looked up locally it would wrongly give "cat",
    // so the name has to stay empty.
    client->setPid(remote, uint32_t(child.processId()), "another-host");

    auto list = windows->listWindows();
    ASSERT_TRUE(list) << list.error().toStdString();
    // No window manager here: the root's mapped children.
    EXPECT_EQ(list->size(), 7u);
    // Eight windows were made and seven are listed; the unmapped one is left out.
    EXPECT_EQ(find(*list, hidden), nullptr);
    ASSERT_TRUE(find(*list, utf8));
    EXPECT_EQ(find(*list, utf8)->title, QStringLiteral("Medistar – Müller-Lüdenscheidt, Hans-Peter ’s Akte"));
    EXPECT_EQ(find(*list, utf8)->className, QStringLiteral("Medistar"));
    EXPECT_EQ(find(*list, utf8)->instanceName, QStringLiteral("medistar"));
    EXPECT_EQ(find(*list, latin1)->title, QStringLiteral("Praxis Jörg Weiß"));
    EXPECT_EQ(find(*list, untitled)->title, QString());
    EXPECT_EQ(find(*list, invalid)->title, QStringLiteral("fallback title"));
    EXPECT_EQ(find(*list, huge)->title, QString(2048, QChar(0x00FC)));
    EXPECT_EQ(find(*list, owned)->processName, QStringLiteral("cat"));
    EXPECT_EQ(find(*list, remote)->processName, QString());

    DesktopWindowAutomation automation(windows);
    // Part of a title is enough, and case is ignored for umlauts too: "ü" in the search matches
    // "Ü" and the other way round.
    const auto byTitle = await(automation.findWindow(QStringLiteral("müller-LÜDENSCHEIDT")));
    ASSERT_TRUE(byTitle);
    EXPECT_EQ(byTitle->handle, WindowHandle(utf8));
    // A leading "@" searches the class name instead of the title. Case is ignored, but the name
    // has to be complete, as "@Medi" below finds nothing.
    const auto byClass = await(automation.findWindow(QStringLiteral("@MEDISTAR")));
    ASSERT_TRUE(byClass);
    EXPECT_EQ(byClass->handle, WindowHandle(utf8));
    EXPECT_FALSE(await(automation.findWindow(QStringLiteral("@Medi"))));
    // No title here contains "cat", so this match can come only from the name of the owning
    // process.
    const auto byProcess = await(automation.findWindow(QStringLiteral("CAT")));
    ASSERT_TRUE(byProcess);
    EXPECT_EQ(byProcess->handle, WindowHandle(owned));
    EXPECT_FALSE(await(automation.findWindow(QStringLiteral("hidden"))));
    // An empty text is contained in any title, so without a rule of its own this search would
    // return some arbitrary window.
    EXPECT_FALSE(await(automation.findWindow(QString())));
    // The end of its input makes cat exit; without it the wait below would run into its timeout.
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished());
}

TEST_F(DesktopWindowsX11Test, ClientListTwinsChangesAndVanishedWindows)
{
    const xcb_window_t first = client->window();
    const xcb_window_t twin = client->window();
    const xcb_window_t other = client->window();
    for (xcb_window_t window : {first, twin})
        client->setUtf8Title(window, QStringLiteral("Medistar - Muster, Erika 1.2.1960"));
    client->setUtf8Title(other, QStringLiteral("Editor"));
    // Made and destroyed at once, to get an id that was valid but no longer names a window.
    const xcb_window_t gone = client->window();
    client->destroy(gone);
    // A window manager's list, naming one window that no longer exists and leaving one out.
    client->setClientList({twin, gone, first});
    auto list = windows->listWindows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The order is that of the published list, twin before first, although first was created
    // earlier. The destroyed window is skipped and does not fail the whole listing.
    EXPECT_EQ(list->at(0).handle, WindowHandle(twin));
    EXPECT_EQ(list->at(1).handle, WindowHandle(first));

    DesktopWindowAutomation automation(windows);
    const auto found = await(automation.findWindow(QStringLiteral("muster")));
    ASSERT_TRUE(found);
    // Both twins match "muster"; the one that comes first in the list is taken.
    EXPECT_EQ(found->handle, WindowHandle(twin));

    client->setUtf8Title(twin, QStringLiteral("Medistar - Beispiel, Max"));
    // The title is read from the server again and not taken from the earlier listing, so a change
    // of patient is noticed under the same handle.
    EXPECT_EQ(await(automation.windowTitle(twin)), QStringLiteral("Medistar - Beispiel, Max"));
    EXPECT_TRUE(await(automation.isWindowValid(twin)));
    client->destroy(twin);
    EXPECT_FALSE(await(automation.isWindowValid(twin)));
    EXPECT_FALSE(await(automation.windowTitle(twin)));
    EXPECT_FALSE(windows->window(gone));
    // Zero is X11's value for no window and must give no result, just like the destroyed id above.
    EXPECT_FALSE(windows->window(0));

    client->removeClientList();
    list = windows->listWindows();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);  // first and other
}

TEST_F(DesktopWindowsX11Test, ThePatientIsReadFromThePvsWindowTitle)
{
    QTemporaryDir home;
    ConfigPathOptions pathOptions;
    // Reports HOME alone. Other variables read as empty, so the settings of the machine running
    // the test have no influence on the paths.
    pathOptions.environment = [&home](const char* name) {
        return QByteArray(name) == "HOME" ? home.path().toUtf8() : QByteArray();
    };
    ConfigPaths paths(pathOptions);
    AutomationConfigLoaderOptions loaderOptions;
    loaderOptions.paths = &paths;
    // The loader is given a pointer to the local paths object, so it has to be removed before this
    // test returns.
    AutomationConfigLoader::setInstance(std::make_unique<AutomationConfigLoader>(loaderOptions));
    auto preferences = std::make_shared<InMemoryPreferences>();
    Preferences::setInstance(preferences);
    const QString config = home.path() + "/.config/Quorvel Labs/Quorvel/automation_config.json";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(config).absolutePath()));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The search text "Medistar" is what leads to the right window; the editor's title does not
    // contain it.
    file.write(R"({"version":"2.0","emrWindow":{"searchCriteria":"Medistar","status":"valid"},"targets":{}})");
    file.close();
    // A window remembered from an earlier test would carry a handle from another display.
    PatientValidator::clearWindowCache();
    AutomationService::setBackend(std::make_shared<DesktopWindowAutomation>(windows));

    // Created before the PVS window, so code that simply took the first window would fail the
    // handle check.
    const xcb_window_t editor = client->window();
    client->setUtf8Title(editor, QStringLiteral("Editor"));
    const xcb_window_t pvs = client->window();
    client->setUtf8Title(pvs, QStringLiteral("Medistar - Müller-Lüdenscheidt, Hans-Peter 3.4.1975"));
    LogCapture logs;
    const EMRInfo info = await(PatientValidator::extractEMRInfo());
    // From "Medistar - Müller-Lüdenscheidt, Hans-Peter 3.4.1975" the program name is dropped, and
    // surname, first name and birth date are joined with " | ". The hyphens inside the names must
    // not be taken for the separator after "Medistar".
    EXPECT_EQ(info.patientName, QStringLiteral("Müller-Lüdenscheidt | Hans-Peter | 3.4.1975"));
    EXPECT_EQ(info.windowHandle, WindowHandle(pvs));
    EXPECT_TRUE(logs.contains("[PATIENT_VALIDATOR] Final extraction method used: window_title_regex"));
    for (const QString& line : logs.lines()) {
        // The log may say which method found the patient but not who it is. The parts are searched
        // one by one, so a line with just the first name fails too.
        for (const char* secret : {"Müller", "Lüdenscheidt", "Hans-Peter", "3.4.1975"})
            EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << line.toStdString();
    }

    // These instances are process-wide, while the paths and the temporary home end with this test
    // and the display with its fixture.
    PatientValidator::clearWindowCache();
    AutomationService::setBackend(nullptr);
    AutomationConfigLoader::setInstance(nullptr);
    Preferences::setInstance(nullptr);
}

// Stands outside the fixture because it needs no X server.
TEST(DesktopWindowsX11UnavailableTest, NoDisplayIsUnavailableWithAReason)
{
    auto none = X11DesktopWindows::connect(QByteArray());
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().contains(QStringLiteral("DISPLAY is not set")));
    EXPECT_TRUE(none.error().contains(QStringLiteral("Wayland")));
    // No server is expected to listen on this display number, so the connection itself fails,
    // unlike above, where no display is named.
    auto closed = X11DesktopWindows::connect(":987654");
    ASSERT_FALSE(closed);

    auto memory = std::make_shared<InMemoryDesktopWindows>();
    memory->setUnavailable(QStringLiteral("no display"));
    DesktopWindowAutomation automation(memory);
    // When no window list is available, the automation answers with nothing found and an empty
    // list, so callers need no separate error path.
    EXPECT_FALSE(await(automation.findWindow(QStringLiteral("x"))));
    EXPECT_TRUE(await(automation.listWindows()).empty());
}

}  // namespace
