#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "native/accessibility.h"
#include "recorder/audio_input.h"
#include "shell/startup.h"

namespace nuvra {
class AudiotapMacOsPlugin;
namespace channels {
class ChannelBridge;
class MethodChannel;
}  // namespace channels
}  // namespace nuvra

namespace nuvra::host {

// The program's one window: loads the app into itself and serves the host's channels.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The microphone that the recorder records from; the system's unless set before awakeFromNib.
    void setAudioInputFactory(AudioInputFactory factory) { audioInputFactory_ = std::move(factory); }
    // What the tomedo booking drives; this platform's own (none) unless set before awakeFromNib.
    void setTomedoAccessibility(std::shared_ptr<Accessibility> accessibility, std::shared_ptr<WaitClock> clock)
    {
        tomedoAccessibility_ = std::move(accessibility);
        tomedoClock_ = std::move(clock);
    }

    // The set-up sequence; the app's start-up begins on the next event-loop turn.
    void awakeFromNib(const QStringList& launchLinks, std::unique_ptr<StartupOptions> options = {});

    QStringList channelOrder() const { return channelOrder_; }
    channels::ChannelBridge& bridge() { return *bridge_; }
    Startup* startup() const { return startup_.get(); }
    int exitCode() const { return exitCode_; }

    // Raises the window; returns false when it cannot be shown.
    bool bringToFront(bool maximize);

    // Ends the app root once, at once (the end of the process).
    void disposeApp();
    // The normal shut-down (unsaved documentation first), then the end of the event loop with code 0.
    void endThroughShutdown();
    // For tests: what ends the event loop, given the exit code.
    void setExitForTesting(std::function<void(int)> exit) { exit_ = std::move(exit); }
    bool isAppDisposed() const { return disposed_; }

signals:
    void startupFinished(bool ok);
    // The app root has been disposed; after a held close, the window closes right after this.
    void appDisposed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void startApp(std::unique_ptr<StartupOptions> options);
    void showStartupFailure(const QString& message);

    std::unique_ptr<channels::ChannelBridge> bridge_;
    AudioInputFactory audioInputFactory_;
    std::shared_ptr<Accessibility> tomedoAccessibility_;
    std::shared_ptr<WaitClock> tomedoClock_;
    // After the bridge, so that it goes first.
    std::unique_ptr<AudiotapMacOsPlugin> recorderPlugin_;
    std::unique_ptr<Startup> startup_;
    std::vector<std::unique_ptr<channels::MethodChannel>> channels_;
    QStringList channelOrder_;
    QWidget* rootContainer_ = nullptr;
    QStringList launchLinks_;
    std::function<void(int)> exit_;
    int exitCode_ = 0;
    bool disposed_ = false;
    // A close waits for the app's shutdown (unsaved documentation first) and is then repeated.
    bool closeHeld_ = false;
    bool shuttingDown_ = false;
    // The close comes from the end of the process, not from the doctor: nobody is asked.
    bool endingProcess_ = false;
};

}  // namespace nuvra::host
