#pragma once

#include "recorder/audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <optional>

class QMediaDevices;

namespace nuvra {

// The system's microphones through Qt Multimedia. A capture reads at the device's preferred format on an
// audio thread of its own, with a buffer that rides out a busy main thread; blocks reach the main thread
// as whole frames. Linux has no permission gate, so the permission is always granted.
class QtAudioInput : public AudioInput {
    Q_OBJECT

public:
    struct Options {
        std::chrono::milliseconds buffer{500};
        // Qt 6.4 does not always signal a removed device; the list is also checked this often.
        std::chrono::milliseconds deviceCheck{250};
    };

    explicit QtAudioInput(Options options, QObject* parent = nullptr);
    explicit QtAudioInput(QObject* parent = nullptr) : QtAudioInput(Options{}, parent) {}
    ~QtAudioInput() override;

    QList<Device> listInputs() const override;
    Permission permission() const override { return Permission::authorized; }
    void requestPermission(std::function<void(bool granted)> done) override;
    DeviceChoice selectDevice(const QString& id, QString* error) override;
    PcmFormat inputFormat() const override;
    QString formatProblem() const override;
    std::expected<void, QString> start() override;
    void pause() override;
    std::expected<void, QString> resume() override;
    void stop() override;
    bool isRunning() const override { return capture_ != nullptr && !paused_; }

    static std::optional<PcmFormat> toPcmFormat(const QAudioFormat& format);

private:
    class Capture;

    QAudioDevice device() const;
    void closeCapture();
    void onDevicesChanged();
    void onBlock(quint64 generation, const QByteArray& bytes);
    void onFailed(quint64 generation, const QString& reason);
    void lose(const QString& reason);

    Options options_;
    QMediaDevices* mediaDevices_ = nullptr;
    std::optional<QByteArray> selectedId_;
    QThread thread_;
    QTimer deviceCheck_;
    Capture* capture_ = nullptr;
    QAudioDevice capturing_;
    QAudioFormat capturingFormat_;
    bool capturingDefault_ = false;
    quint64 generation_ = 0;
    bool paused_ = false;
};

}  // namespace nuvra
