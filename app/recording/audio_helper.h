#pragma once

#include "recording/native_recorder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace nuvra {

namespace channels {
class BinaryMessenger;
}

// The format the owners announce in their "audio_config" messages.
struct NegotiatedAudioFormat {
    bool formatNegotiationUnavailable = false;
    std::optional<int> sampleRate;
    std::optional<int> channels;
    std::optional<int> bitsPerSample;

    bool operator==(const NegotiatedAudioFormat&) const = default;
};

// RMS of signed 16-bit little-endian samples as a fraction of full scale; a trailing odd byte is ignored.
double pcm16Rms(const QByteArray& bytes);
// 16000, 44100, 48000 or 96000, whichever is nearest; a tie goes to the higher one.
int nearestStandardSampleRate(int rate);

struct AudioHelperOptions {
    // The application's messenger when null.
    channels::BinaryMessenger* messenger = nullptr;
    // Milliseconds on a steady clock; the process's monotonic clock when empty.
    std::function<qint64()> nowMs{};
    std::chrono::milliseconds watchdogPeriod{250};
    std::chrono::milliseconds firstChunkDeadline{1500};
    std::chrono::milliseconds chunkGap{5000};
    std::chrono::milliseconds sustainedSilence{35000};
    std::chrono::milliseconds amplitudeWindow{1200};
    std::chrono::milliseconds shortestRateWindow{250};
    // The preference audio_auto_gain when empty.
    std::function<bool()> autoGain{};
    // The diagnostics file; the automation log when empty.
    std::function<std::optional<QString>()> diagnosticsFile{};
    // A platform that can ask the recorder for its negotiated format sets this; elsewhere the default
    // format is assumed and the byte-rate heuristic stays off.
    std::function<std::optional<NegotiatedAudioFormat>()> negotiatedFormat{};
};

// The microphone as a stream of 16 kHz mono PCM16 chunks, through the host's recorder channel, with
// watches on the stream: no chunk, digital silence, sustained silence, audio back, a wrong format, and
// a capture that ends on its own.
class AudioHelper : public QObject {
    Q_OBJECT
public:
    using ChunkCallback = std::function<void(const QByteArray& chunk)>;
    using AmplitudeCallback = std::function<void(double amplitude)>;
    using TextCallback = std::function<void(const QString& text)>;

    static constexpr double kDigitalSilenceFloor = 2e-5;
    static constexpr int kExpectedBytesPerSecond = 32000;

    AudioHelper(ChunkCallback onChunk, std::function<void()> onAudioResumed, AmplitudeCallback onSilenceWarning = {},
                AmplitudeCallback onSilentInput = {}, TextCallback onFormatAnomaly = {}, AudioHelperOptions options = {},
                QObject* parent = nullptr);
    ~AudioHelper() override;

    QCoro::Task<std::expected<bool, RecorderFailure>> hasPermission();
    QCoro::Task<std::expected<QList<InputDevice>, RecorderFailure>> listInputDevices();
    // Completes once the stream is being listened to.
    QCoro::Task<std::expected<void, RecorderFailure>> startRecording(std::optional<InputDevice> device,
                                                                     std::optional<QString> deviceLabel = {});
    QCoro::Task<void> stopRecording();
    QCoro::Task<void> dispose();
    void appendLog(const QString& message);

    const NegotiatedAudioFormat& format() const { return format_; }
    bool isStreaming() const { return streaming_; }
    int chunkCount() const { return chunkCount_; }
    QString identity() const;
    NativeRecorder& recorder() { return *recorder_; }

    // One watchdog tick; the timer calls it every period.
    void checkChunkWatchdog();

private:
    qint64 now() const;
    void handleChunk(const QByteArray& chunk);
    void forwardChunk(const QByteArray& chunk);
    void onStreamEnded();
    void verifyAudioFormat(const QByteArray& chunk);
    void trackDigitalSilence(bool silent, double amplitude);
    void logAmplitude(qsizetype length, double amplitude);
    void assumeDefaultFormat();
    void reportAnomalies(const QString& title, const QStringList& anomalies);
    void resetSilence();

    ChunkCallback onChunk_;
    std::function<void()> onAudioResumed_;
    AmplitudeCallback onSilenceWarning_;
    AmplitudeCallback onSilentInput_;
    TextCallback onFormatAnomaly_;
    AudioHelperOptions options_;
    std::unique_ptr<NativeRecorder> recorder_;
    channels::EventSubscription bytes_;
    QTimer watchdog_;
    int instance_ = 0;
    bool streaming_ = false;
    bool stopping_ = false;
    quint64 streamGeneration_ = 0;

    NegotiatedAudioFormat format_;
    int chunkCount_ = 0;
    std::optional<qint64> startRequestedAt_;
    std::optional<qint64> streamOpenedAt_;
    std::optional<qint64> lastChunkAt_;
    std::optional<qint64> silenceStart_;
    bool silenceWarningRaised_ = false;
    bool noSignalReported_ = false;
    bool initialAmplitudeLogged_ = false;
    std::optional<qint64> amplitudeWindowStart_;
    double sumSquares_ = 0;
    qint64 sampleCount_ = 0;
    int amplitudeChunkCount_ = 0;
    bool formatVerified_ = false;
    std::optional<qint64> verificationStart_;
    qint64 verificationBytes_ = 0;
    QList<qsizetype> chunkSizes_;
};

}  // namespace nuvra
