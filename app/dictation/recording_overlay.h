#pragma once

#include "dictation/recording_overlay_state.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace nuvra::channels {
class BinaryMessenger;
}

namespace nuvra {

// The app's side of the floating dictation indicator: holds the state, tells the host on
// "nuvra/speech_to_cursor" without waiting, and hides the end states again after a while.
class RecordingOverlay : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds endStateHide{1500};
        std::chrono::milliseconds noSignalHide{4000};
    };

    // Without a messenger every call is logged as failed and the state is still kept.
    explicit RecordingOverlay(channels::BinaryMessenger* messenger, QObject* parent = nullptr);
    RecordingOverlay(channels::BinaryMessenger* messenger, Options options, QObject* parent = nullptr);

    RecordingOverlayState state() const { return state_; }
    QString message() const { return message_; }
    bool autoHidePending() const { return autoHide_.isActive(); }

    void cancelAutoHide();
    void showConnecting();
    void showRecording();
    void showRecordingSilent();
    void showProcessing();
    void showError();
    void showNoSignal(const QString& detail);
    void showSnippetInserted();
    // "no_audio" is the backend's word for silence; anything else (or nothing) is an error.
    void showServerError(const QJsonObject& message, const QString& detail);
    void hide();
    void dispose();

signals:
    void stateChanged(RecordingOverlayState state);

private:
    void setState(RecordingOverlayState state);
    void show();
    void invoke(const QString& method, const QString& failurePrefix, bool withState);

    channels::BinaryMessenger* messenger_;
    Options options_;
    RecordingOverlayState state_ = RecordingOverlayState::hidden;
    QString message_;
    QTimer autoHide_;
};

}  // namespace nuvra
