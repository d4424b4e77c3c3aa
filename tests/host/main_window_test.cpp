#include "app_delegate.h"
#include "deep_link_forwarder.h"
#include "main_window.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/channel_bridge.h"
#include "platform/channels/method_channel.h"
#include "platform/log.h"
#include "shell/nuvra_deep_link_service.h"
#include "shell/nuvra_app.h"
#include "shell/startup.h"
#include "support/test_support.h"

#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace nuvra;
using namespace nuvra::host;

namespace {

struct HostFixture : ::testing::Test {
    test::IsolatedHome home;
    void SetUp() override
    {
        DeepLinkForwarder::resetForTesting();
        NuvraDeepLinkService::resetForTesting();
    }
    void TearDown() override
    {
        DeepLinkForwarder::resetForTesting();
        NuvraDeepLinkService::resetForTesting();
    }

    static std::unique_ptr<StartupOptions> quickOptions()
    {
        auto options = std::make_unique<StartupOptions>();
        options->resolveBackendHost = []() -> QCoro::Task<void> { co_return; };
        return options;
    }
};

using MainWindowUiTest = HostFixture;

TEST_F(MainWindowUiTest, OpensCentredAtFixedSizeWithChannelsInOrder)
{
    MainWindow window;
    window.resize(400, 300);
    window.awakeFromNib({}, quickOptions());
    window.show();
    EXPECT_EQ(window.windowTitle(), "Nuvra AI");
    EXPECT_EQ(window.size(), QSize(1280, 720));
    const QRect available = window.screen()->availableGeometry();
    EXPECT_LE((window.geometry().center() - available.center()).manhattanLength(), 2);
    EXPECT_EQ(window.channelOrder(), (QStringList{"nuvra/deep_link", "nuvra/window", "nuvra/speech_to_cursor",
                                                  "nuvra/tomedo_command_bar"}));
    bool finished = false;
    QObject::connect(&window, &MainWindow::startupFinished, [&](bool ok) {
        finished = true;
        EXPECT_TRUE(ok);
    });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_FALSE(window.grab().isNull());
}

channels::MethodResult callWindow(channels::BinaryMessenger& app, const QString& method,
                                  const channels::EncodableValue& arguments)
{
    channels::MethodChannel channel(&app, QStringLiteral("nuvra/window"));
    std::optional<channels::MethodResult> result;
    channel.invokeMethod(method, arguments, [&](const channels::MethodResult& r) { result = r; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(channels::MethodResult::notImplemented());
}

TEST_F(MainWindowUiTest, WindowChannelRaisesAndMaximises)
{
    auto window = std::make_unique<MainWindow>();
    window->awakeFromNib({}, quickOptions());
    window->show();
    channels::BinaryMessenger& app = window->bridge().appMessenger();

    auto plain = callWindow(app, "bringToFront", channels::EncodableValue());
    ASSERT_TRUE(plain.isSuccess());
    EXPECT_EQ(plain.value(), channels::EncodableValue(true));
    EXPECT_FALSE(window->isMaximized());

    channels::EncodableMap args;
    args.emplace_back(channels::EncodableValue(QStringLiteral("maximize")), channels::EncodableValue(true));
    auto zoomed = callWindow(app, "bringToFront", channels::EncodableValue(args));
    ASSERT_TRUE(zoomed.isSuccess());
    ASSERT_TRUE(test::waitUntil([&] { return window->isMaximized(); }));

    channels::EncodableMap noZoom;
    noZoom.emplace_back(channels::EncodableValue(QStringLiteral("maximize")), channels::EncodableValue(false));
    callWindow(app, "bringToFront", channels::EncodableValue(noZoom));
    EXPECT_TRUE(window->isMaximized()) << "maximize false never un-zooms";

    EXPECT_TRUE(callWindow(app, "minimize", channels::EncodableValue()).isNotImplemented());
    EXPECT_TRUE(callWindow(app, "BringToFront", channels::EncodableValue()).isNotImplemented());
}

TEST_F(MainWindowUiTest, UnbuiltHostChannelsAnswerNotImplemented)
{
    MainWindow window;
    window.awakeFromNib({}, quickOptions());
    for (const QString name : {"nuvra/speech_to_cursor", "nuvra/tomedo_command_bar", "nuvra/unknown"}) {
        channels::MethodChannel channel(&window.bridge().appMessenger(), name);
        std::optional<channels::MethodResult> result;
        channel.invokeMethod("pasteAtCursor", channels::EncodableValue(),
                             [&](const channels::MethodResult& r) { result = r; });
        ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); })) << name.toStdString();
        EXPECT_TRUE(result->isNotImplemented()) << name.toStdString();
    }
}

TEST(AppDelegateTest, LaunchArgumentsAreTrimmedBeforeTheSchemeCheck)
{
    EXPECT_EQ(AppDelegate::deepLinksIn({" nuvra://third ", "\tNUVRA://Fourth\n", "--audio-input=default", "x nuvra://no",
                                        "  ", "https://example.org"}),
              (QStringList{"nuvra://third", "NUVRA://Fourth"}));
}

TEST_F(MainWindowUiTest, LinksBeforeTheWindowReachTheAppInOrder)
{
    AppDelegate::applicationOpenUrls({"NUVRA://First", "mailto:x@example.org", "nuvra://second"});
    EXPECT_EQ(DeepLinkForwarder::shared().pending(), (QStringList{"NUVRA://First", "nuvra://second"}));

    MainWindow window;
    window.awakeFromNib({"nuvra://launch"}, quickOptions());
    EXPECT_TRUE(DeepLinkForwarder::shared().pending().isEmpty());
    AppDelegate::applicationOpenUrls({"nuvra://later"});
    // Held by the bridge until the app's handler exists; then delivered in arrival order, the
    // launch argument first because the app queues it while it installs the handler.
    ASSERT_TRUE(test::waitUntil([] { return NuvraDeepLinkService::instance().pendingDeepLinks().size() == 4; }));
    EXPECT_EQ(NuvraDeepLinkService::instance().pendingDeepLinks(),
              (QStringList{"nuvra://launch", "NUVRA://First", "nuvra://second", "nuvra://later"}));
}

TEST_F(MainWindowUiTest, ClosingDisposesTheRootOnce)
{
    MainWindow window;
    window.awakeFromNib({}, quickOptions());
    window.show();
    bool finished = false;
    QObject::connect(&window, &MainWindow::startupFinished, [&](bool) { finished = true; });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    ASSERT_NE(window.startup()->root(), nullptr);
    window.close();
    EXPECT_EQ(window.startup()->root(), nullptr);
    window.disposeApp();
}

TEST_F(MainWindowUiTest, BrokenAssetShowsTheReasonAndExitsNonZero)
{
    auto options = quickOptions();
    options->envAssetPath = home.path() + "/none.env";
    MainWindow window;
    window.awakeFromNib({}, std::move(options));
    bool finished = false;
    QObject::connect(&window, &MainWindow::startupFinished, [&](bool ok) {
        finished = true;
        EXPECT_FALSE(ok);
    });
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    auto* label = window.findChild<QLabel*>("StartupFailure");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith("Startup aborted: bundled .env asset could not be read ("));
    EXPECT_EQ(window.exitCode(), 1);
}

}  // namespace
