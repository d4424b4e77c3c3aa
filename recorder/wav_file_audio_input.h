#pragma once

#include "recorder/audio_input.h"

#include <QTimer>

#include <expected>

namespace nuvra {

struct WavAudio {
    PcmFormat format;
    QByteArray data;
};

// Reads PCM (8, 16, 24 and 32 bit), 32-bit float and extensible WAV; unknown chunks are skipped. 24-bit
// samples come out as 32-bit ones.
std::expected<WavAudio, QString> readWav(const QByteArray& file);

// A microphone that plays a WAV file, then silence. A timer paces it at the file's rate, or, with a zero
// interval, a test steps it. Tests can also script the faults of a real device.
class WavFileAudioInput : public AudioInput {
    Q_OBJECT

public:
    struct Options {
        int intervalMs = 20;
    };

    explicit WavFileAudioInput(const QString& path, Options options, QObject* parent = nullptr);
    WavFileAudioInput(WavAudio audio, QString label, Options options, QObject* parent = nullptr);

    QList<Device> listInputs() const override;
    Permission permission() const override { return permission_; }
    void requestPermission(std::function<void(bool granted)> done) override;
    DeviceChoice selectDevice(const QString& id, QString* error) override;
    PcmFormat inputFormat() const override;
    QString formatProblem() const override;
    std::expected<void, QString> start() override;
    void pause() override;
    std::expected<void, QString> resume() override;
    void stop() override;
    bool isRunning() const override { return running_ && !paused_; }

    // Delivers the next frames at once (also while the timer runs).
    void step(qint64 frames);
    qint64 deliveredFrames() const { return position_; }
    const QString& loadError() const { return loadError_; }

    // Scripted faults.
    void setPermission(Permission permission) { permission_ = permission; }
    // What the user answers when asked while the permission is not determined.
    void setPermissionAnswer(bool granted) { permissionAnswer_ = granted; }
    int permissionRequests() const { return permissionRequests_; }
    void failNextStarts(int count) { failingStarts_ = count; }
    void setReportsNoUsableFormat(bool none) { noUsableFormat_ = none; }
    // The device disappears: the capture stops and the change is signalled; it reports no format until
    // reappear().
    void vanish();
    void reappear();
    // The device changes its configuration, optionally to other audio in another format: the capture
    // stops and the change is signalled.
    void changeConfiguration(std::optional<WavAudio> audio = std::nullopt);

    static constexpr auto kDeviceId = "wav-file";

private:
    void tick();

    Options options_;
    WavAudio audio_;
    QString label_;
    QString loadError_;
    QTimer timer_;
    qint64 position_ = 0;
    bool running_ = false;
    bool paused_ = false;
    Permission permission_ = Permission::authorized;
    bool permissionAnswer_ = true;
    int permissionRequests_ = 0;
    bool noUsableFormat_ = false;
    bool vanished_ = false;
    int failingStarts_ = 0;
};

}  // namespace nuvra
