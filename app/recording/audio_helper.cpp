/*
 * Runs a microphone capture through NativeRecorder and watches its input for silence, gaps, an
 * unrequested end and an unexpected byte rate. Chunks go from the byte listener to handleChunk(),
 * which checks and measures them before forwarding, while a timer covers the time when none
 * arrive. Both share the silence flags, so an audible chunk lifts a warning that the timer raised.
 * startRecording() and stopRecording() each advance streamGeneration_, which tells a late end or
 * an overtaken stop from the current stream. The longer coroutines hold a QPointer and test it
 * before they touch members after a wait.
 */
#include "recording/audio_helper.h"

#include "platform/automation_log.h"
#include "platform/log.h"
#include "platform/owner_only_files.h"
#include "platform/preferences.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QtEndian>

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace nuvra {

using channels::EncodableMap;
using channels::EncodableValue;

namespace {

// The steady clock never goes back, so durations survive a change of the wall clock. The value has
// no calendar meaning.
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Numbers the helpers of this process from 1, so that identity() can tell their log lines apart.
int g_instances = 0;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Takes a fraction of full scale: 0.00123 gives "0.123".
QString percent(double rms)
{
    return QString::number(100.0 * rms, 'f', 3);
}

}  // namespace

namespace {

#if defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__)
// The target attribute lets this one function use AVX2 while the rest is built for the baseline
// processor. The macro tells pcm16Rms() that the function exists in this build.
#define NUVRA_SQUARES_AVX2 1
// Sixteen samples a step on processors with AVX2; the caller checks that there is one.
__attribute__((target("avx2"))) std::uint64_t sumOfSquaresAvx2(const char* data, qsizetype samples,
                                                                qsizetype& done)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    qsizetype i = 0;
    for (; i + 16 <= samples; i += 16) {
        const __m256i sixteen = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2 * i));
        // Squares the samples and adds neighbours, so sixteen samples become eight 32-bit values.
        // Two samples of -32768 give 2^31, which a signed lane would read as negative; unpacking
        // against zero widens it as unsigned and keeps 2147483648.
        const __m256i pairs = _mm256_madd_epi16(sixteen, sixteen);
        sums = _mm256_add_epi64(sums, _mm256_unpacklo_epi32(pairs, zero));
        sums = _mm256_add_epi64(sums, _mm256_unpackhi_epi32(pairs, zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    // Tells the caller where to go on. Of 45 samples this loop takes 32, the SSE2 loop the next 8
    // and the plain loop the last 5.
    done = i;
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

}  // namespace

// The squares are summed as integers: exact, whatever the order, so the loop can run in vector
// registers. Pairs of squares are at most 2^31 and fit 32 unsigned bits; the sum has 64.
double pcm16Rms(const QByteArray& bytes)
{
    // Halving drops an odd last byte, so no read passes the end. An empty or one-byte chunk has no
    // samples and returns 0.0 before the division below.
    const qsizetype samples = bytes.size() / 2;
    if (samples == 0) {
        return 0.0;
    }
    const char* data = bytes.constData();
    std::uint64_t sum = 0;
    // The loops share this index and the sum, each going on where the one before stopped. The
    // vector loops load the bytes as they lie, which is right only on a little-endian host;
    // elsewhere the last loop does all the work.
    qsizetype i = 0;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
#if defined(NUVRA_SQUARES_AVX2)
    // The processor is asked once, on the first call that gets here, and the answer is kept.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        sum = sumOfSquaresAvx2(data, samples, i);
    }
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; i + 8 <= samples; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
        const __m128i pairs = _mm_madd_epi16(eight, eight);
        sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(pairs, zero));
        sums = _mm_add_epi64(sums, _mm_unpackhi_epi32(pairs, zero));
    }
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    sum += lanes[0] + lanes[1];
#endif
#endif
    for (; i < samples; ++i) {
        const std::int32_t sample = qFromLittleEndian<qint16>(data + 2 * i);
        // The largest square, 32768 times 32768, is 2^30 and still fits the signed 32-bit product
        // before it is widened.
        sum += std::uint64_t(sample * sample);
    }
    // Dividing by 32768 brings the result into 0 to 1: samples that are all 16384 give 0.5, and
    // all -32768 give 1.0.
    return std::sqrt(double(sum) / double(samples)) / 32768.0;
}

// Picks the listed rate with the smallest distance. Because of "<=" a tie goes to the higher rate:
// 46050 is 1950 away from both 44100 and 48000 and gives 48000.
int nearestStandardSampleRate(int rate)
{
    static constexpr std::array<int, 4> rates{16000, 44100, 48000, 96000};
    int best = rates[0];
    for (const int candidate : rates) {
        if (std::abs(candidate - rate) <= std::abs(best - rate)) {
            best = candidate;
        }
    }
    return best;
}

// recorder_ reads the member options_, not the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so options_ must stay declared before
// recorder_.
AudioHelper::AudioHelper(ChunkCallback onChunk, std::function<void()> onAudioResumed,
                         AmplitudeCallback onSilenceWarning, AmplitudeCallback onSilentInput,
                         TextCallback onFormatAnomaly, AudioHelperOptions options, QObject* parent)
    : QObject(parent), onChunk_(std::move(onChunk)), onAudioResumed_(std::move(onAudioResumed)),
      onSilenceWarning_(std::move(onSilenceWarning)), onSilentInput_(std::move(onSilentInput)),
      onFormatAnomaly_(std::move(onFormatAnomaly)), options_(std::move(options)),
      recorder_(std::make_unique<NativeRecorder>(options_.messenger)), instance_(++g_instances)
{
    // The timer is only set up here; startRecording() starts it and stopRecording() stops it.
    watchdog_.setInterval(options_.watchdogPeriod);
    connect(&watchdog_, &QTimer::timeout, this, &AudioHelper::checkChunkWatchdog);
}

AudioHelper::~AudioHelper() = default;

QString AudioHelper::identity() const
{
    return QStringLiteral("#%1").arg(instance_);
}

// A clock given in the options replaces the steady one. It must count milliseconds, as the results
// are compared with millisecond limits.
qint64 AudioHelper::now() const
{
    return options_.nowMs ? options_.nowMs() : steadyNowMs();
}

// Writes one timestamped line to the diagnostics file. A failure goes to the general log and is
// not passed on, so the capture never depends on this file.
void AudioHelper::appendLog(const QString& message)
{
    std::optional<QString> path;
    // A diagnosticsFile callback takes precedence even when it returns no path; the line is then
    // dropped, without falling back to the automation log.
    if (options_.diagnosticsFile) {
        path = options_.diagnosticsFile();
    } else if (auto automationLog = automationLogFilePath()) {
        path = *automationLog;
    } else {
        log(QStringLiteral("Failed to write to log: ") + automationLog.error());
        return;
    }
    if (!path) {
        return;
    }
    const QByteArray line =
        (QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral(" - ") + message + QLatin1Char('\n'))
            .toUtf8();
    if (auto appended = appendToOwnerOnlyFile(*path, line); !appended) {
        log(QStringLiteral("Failed to write to log: ") + appended.error());
    }
}

QCoro::Task<std::expected<bool, RecorderFailure>> AudioHelper::hasPermission()
{
    co_return co_await recorder_->hasPermission();
}

QCoro::Task<std::expected<QList<InputDevice>, RecorderFailure>> AudioHelper::listInputDevices()
{
    co_return co_await recorder_->listInputDevices();
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// waits. A failed start is undone with stopRecording() before its error is returned.
QCoro::Task<std::expected<void, RecorderFailure>> AudioHelper::startRecording(std::optional<InputDevice> device,
                                                                              std::optional<QString> deviceLabel)
{
    QPointer<AudioHelper> self(this);
    // Built before the first wait, so it can be returned without touching a helper that has been
    // destroyed meanwhile.
    const RecorderFailure gone{QStringLiteral("The microphone capture was released"), QStringLiteral("disposed"), {}};
    log(QStringLiteral("[AudioHelper] startRecording called - instance: ") + identity());

    const auto permission = co_await hasPermission();
    if (!self) {
        co_return std::unexpected(gone);
    }
    if (!permission) {
        appendLog(QStringLiteral("[AUDIO] Stream start failed: ") + permission.error().toString());
        co_await stopRecording();
        co_return std::unexpected(permission.error());
    }
    // A refusal is an answer, not a failed call, so it gets its own "permission" error. No stream
    // state has been touched yet, so there is nothing to stop.
    if (!*permission) {
        appendLog(QStringLiteral("[AUDIO] Stream start failed: microphone consent denied by Windows privacy settings"));
        co_return std::unexpected(
            RecorderFailure{QStringLiteral("Microphone permission not granted"), QStringLiteral("permission"), {}});
    }

    // The option callback decides first, then the stored preference. With neither, gain control
    // stays off.
    bool autoGain = false;
    if (options_.autoGain) {
        autoGain = options_.autoGain();
    } else if (Preferences::hasInstance()) {
        autoGain = Preferences::instance().getBool(QStringLiteral("audio_auto_gain")).value_or(false);
    }
    // 16000 samples a second, one channel and two bytes a sample make 32000 bytes a second, the
    // rate verifyAudioFormat() measures against. Changing the rate or the channel count here means
    // changing that expectation too.
    EncodableMap settings{
        {EncodableValue("encoder"), EncodableValue("pcm16bits")},
        {EncodableValue("bitRate"), EncodableValue(128000)},
        {EncodableValue("sampleRate"), EncodableValue(16000)},
        {EncodableValue("numChannels"), EncodableValue(1)},
        {EncodableValue("device"), device ? device->toMap() : EncodableValue()},
        {EncodableValue("autoGain"), EncodableValue(autoGain)},
        {EncodableValue("echoCancel"), EncodableValue(false)},
        {EncodableValue("noiseSuppress"), EncodableValue(false)},
        {EncodableValue("androidConfig"), EncodableValue(EncodableMap{})},
        {EncodableValue("iosConfig"), EncodableValue(EncodableMap{})},
    };
    const QString label = deviceLabel ? *deviceLabel : device ? device->label : QStringLiteral("default");
    appendLog(QStringLiteral("[AUDIO] Starting recording with autoGain: ") + boolText(autoGain) +
              QStringLiteral(", device: ") + label);

    // All counters are cleared before the listener is attached, because chunks may arrive while
    // startStream() is still being awaited and must count for this stream.
    chunkCount_ = 0;
    initialAmplitudeLogged_ = false;
    amplitudeWindowStart_.reset();
    sumSquares_ = 0;
    sampleCount_ = 0;
    amplitudeChunkCount_ = 0;
    formatVerified_ = false;
    verificationStart_.reset();
    verificationBytes_ = 0;

    chunkSizes_.clear();
    format_.formatNegotiationUnavailable = false;
    silenceStart_.reset();
    silenceWarningRaised_ = false;
    noSignalReported_ = false;
    // Gives the watchdog a starting point, so a stream that never delivers a chunk also counts as
    // a gap.
    lastChunkAt_ = now();
    watchdog_.start();
    startRequestedAt_ = now();
    // Must be cleared before listening, otherwise handleChunk() would forward the new stream's
    // chunks without watching them.
    stopping_ = false;
    // Listening before the start: the host sends audio as soon as the stream runs, and whatever it
    // sends before the listen arrives is lost.
    const quint64 generation = ++streamGeneration_;
    bytes_ = recorder_->listenBytes(
        [self](const QByteArray& chunk) {
            if (self) {
                self->handleChunk(chunk);
            }
        },
        [self, generation] {
            // Ignores the end of a stream that a later start or stop has replaced. Chunks are not
            // tied to the generation, since stopRecording() advances it and still wants the last
            // audio.
            if (self && self->streamGeneration_ == generation) {
                self->onStreamEnded();
            }
        });
    const auto started = co_await recorder_->startStream(std::move(settings));
    if (!self) {
        co_return std::unexpected(gone);
    }
    if (!started) {
        appendLog(QStringLiteral("[AUDIO] Stream start failed: ") + started.error().toString());
        co_await stopRecording();
        co_return std::unexpected(started.error());
    }
    // The first-chunk deadline runs from here, so a slow start of the device does not count
    // against it.
    streamOpenedAt_ = now();
    if (options_.negotiatedFormat) {
        if (const auto negotiated = options_.negotiatedFormat()) {
            format_ = *negotiated;
        } else {
            assumeDefaultFormat();
        }
    } else {
        assumeDefaultFormat();
    }
    // Set only after a successful start. Until then onStreamEnded() does nothing, and a failed
    // start is told through the returned error.
    streaming_ = true;
    co_return {};
}

// Fills only the fields that are still empty, so values already in format_ are kept. The flag
// makes verifyAudioFormat() leave out its byte-rate test.
void AudioHelper::assumeDefaultFormat()
{
    format_.formatNegotiationUnavailable = true;
    format_.sampleRate = format_.sampleRate.value_or(16000);
    format_.channels = format_.channels.value_or(1);
    format_.bitsPerSample = format_.bitsPerSample.value_or(16);
    log(QStringLiteral("[AUDIO FORMAT] Skipping getNegotiatedFormat off Windows; assuming 16kHz mono PCM16 "
                       "(heuristic anomalies suppressed)"));
}

void AudioHelper::onStreamEnded()
{
    if (!streaming_ || stopping_) {
        return;
    }
    // Nobody asked for this end: the microphone went away or the host stopped it. A silent
    // "recording" must not go on unnoticed.
    log(QStringLiteral("[AUDIO] Capture ended without a stop request after %1 chunks - treating the microphone as silent")
            .arg(chunkCount_));
    appendLog(QStringLiteral("[AUDIO] Capture ended without a stop request after %1 chunks").arg(chunkCount_));
    // Only one callback hears of the end: the silence warning if there is one, otherwise the
    // silent-input callback.
    if (onSilenceWarning_) {
        onSilenceWarning_(0.0);
    } else if (onSilentInput_) {
        onSilentInput_(0.0);
    }
    // Not awaited. A QCoro task starts at once and runs to its first wait, so the stop flags are
    // already set when this returns.
    stopRecording();
}

// Counting comes first because verifyAudioFormat() relies on the chunk's number. Forwarding comes
// last, after the silence state has been brought up to date.
void AudioHelper::handleChunk(const QByteArray& chunk)
{
    if (stopping_) {
        // The last audio of a stopping capture still goes out; only the watching of the input is over.
        forwardChunk(chunk);
        return;
    }
    ++chunkCount_;
    if (chunkCount_ == 1) {
        appendLog(QStringLiteral("[AUDIO] First chunk received after ") +
                  (startRequestedAt_ ? QString::number(now() - *startRequestedAt_) : QStringLiteral("?")) +
                  QStringLiteral("ms"));
    }
    verifyAudioFormat(chunk);
    const double amplitude = pcm16Rms(chunk);
    lastChunkAt_ = now();
    trackDigitalSilence(amplitude <= kDigitalSilenceFloor, amplitude);
    if (!initialAmplitudeLogged_) {
        logAmplitude(chunk.size(), amplitude);
    }
    forwardChunk(chunk);
}

// A standard exception from the owner's handler is logged and ends here, so one failed chunk does
// not keep later ones from being delivered.
void AudioHelper::forwardChunk(const QByteArray& chunk)
{
    try {
        if (onChunk_) {
            onChunk_(chunk);
        }
    } catch (const std::exception& error) {
        log(QStringLiteral("[AudioHelper] Chunk handler failed: ") + QString::fromUtf8(error.what()));
    }
}

// Gathers the level over the first amplitudeWindow of a stream and logs it once; handleChunk()
// stops calling it after that.
void AudioHelper::logAmplitude(qsizetype length, double amplitude)
{
    if (!amplitudeWindowStart_) {
        amplitudeWindowStart_ = now();
    }
    const qint64 samples = length / 2;
    // Squaring the RMS and weighting it by samples restores the sum of squares, so chunks of
    // different lengths combine correctly. 100 samples at 0.2 and 300 at 0 give 4 / 400 = 0.01, an
    // RMS of 0.1, where averaging the two levels by samples would give 0.05.
    sumSquares_ += amplitude * amplitude * double(samples);
    sampleCount_ += samples;
    amplitudeChunkCount_ += 1;
    const qint64 window = now() - *amplitudeWindowStart_;
    // The window is checked only when a chunk arrives, so the logged span can be longer than the
    // option. Without samples there is nothing to divide by.
    if (window < options_.amplitudeWindow.count() || sampleCount_ == 0) {
        return;
    }
    initialAmplitudeLogged_ = true;
    const double rms = std::sqrt(sumSquares_ / double(sampleCount_));
    const bool silent = rms <= kDigitalSilenceFloor;
    appendLog(QStringLiteral("[AUDIO] Amplitude: %1% (informational) - RMS over %2ms, %3 chunks")
                  .arg(percent(rms))
                  .arg(window)
                  .arg(amplitudeChunkCount_) +
              (silent ? QStringLiteral(", at or below the digital-silence floor") : QString()));
    if (silent) {
        log(QStringLiteral("[AUDIO] Digitally silent input over the first %1ms. Amplitude: %2%")
                .arg(window)
                .arg(percent(rms)));
        if (onSilentInput_) {
            // Noted before the callback, so that the next audible chunk reports through
            // onAudioResumed_ that the signal is back.
            noSignalReported_ = true;
            onSilentInput_(rms);
        }
    }
}

// Called for each watched chunk and, during a gap, by the watchdog. Silence must last for
// sustainedSilence before it is reported, once; a single audible chunk ends it and arms the
// warning again.
void AudioHelper::trackDigitalSilence(bool silent, double amplitude)
{
    if (!silent) {
        if (silenceStart_) {
            log(QStringLiteral("[AUDIO] Audio detected, resetting silence tracker"));
        }
        silenceStart_.reset();
        // Resumption is announced only if a warning or a silent input was reported before;
        // ordinary pauses pass without a callback.
        if (!silenceWarningRaised_ && !noSignalReported_) {
            return;
        }
        silenceWarningRaised_ = false;
        noSignalReported_ = false;
        log(QStringLiteral("[AUDIO] Audio resumed after a silence warning"));
        appendLog(QStringLiteral("[AUDIO] Audio resumed after a silence warning"));
        if (onAudioResumed_) {
            onAudioResumed_();
        }
        return;
    }
    // The first silent observation only marks the start; the duration is judged from the next one
    // on.
    if (!silenceStart_) {
        silenceStart_ = now();
        log(QStringLiteral("[AUDIO] Digital silence started, tracking duration..."));
        return;
    }
    if (silenceWarningRaised_) {
        return;
    }
    const qint64 lasted = now() - *silenceStart_;
    if (lasted >= options_.sustainedSilence.count()) {
        silenceWarningRaised_ = true;
        // Whole seconds, rounded down: 5999 ms is logged as 5s.
        const qint64 seconds = lasted / 1000;
        log(QStringLiteral("[AUDIO] Sustained digital silence for %1s - triggering warning").arg(seconds));
        appendLog(QStringLiteral("[AUDIO] Sustained silence warning triggered after %1s").arg(seconds));
        if (onSilenceWarning_) {
            onSilenceWarning_(amplitude);
        }
    }
}

// Covers what handleChunk() cannot see, namely that no chunks come. After resetSilence() the last
// chunk time is empty and a tick does nothing.
void AudioHelper::checkChunkWatchdog()
{
    if (!lastChunkAt_) {
        return;
    }
    const qint64 current = now();
    // Applies only before the first chunk of an opened stream. noSignalReported_ keeps later ticks
    // from reporting it again.
    if (chunkCount_ == 0 && streamOpenedAt_ && onSilentInput_ && !noSignalReported_ &&
        current - *streamOpenedAt_ >= options_.firstChunkDeadline.count()) {
        noSignalReported_ = true;
        log(QStringLiteral("[AUDIO] No audio chunk within 1500ms of stream open - treating the capture device as silent"));
        appendLog(QStringLiteral("[AUDIO] No chunk within 1500ms of stream open"));
        onSilentInput_(0.0);
    }
    if (current - *lastChunkAt_ >= options_.chunkGap.count()) {
        // Silence is dated back to the last chunk, not to the tick that noticed the gap, so the
        // time already passed counts towards the warning.
        if (!silenceStart_) {
            silenceStart_ = lastChunkAt_;
        }
        trackDigitalSilence(true, 0.0);
    }
}

// Judges the format once per stream, on the sixth chunk, from the sizes and timing of chunks two
// to six. Unevenly sized chunks are an anomaly in every branch; the byte rate counts only with a
// negotiated format and a long enough window.
void AudioHelper::verifyAudioFormat(const QByteArray& chunk)
{
    // The first chunk is left out, so the delay before it does not distort the measured rate.
    if (formatVerified_ || chunkCount_ == 1) {
        return;
    }
    if (!verificationStart_) {
        verificationStart_ = now();
    }
    verificationBytes_ += chunk.size();
    chunkSizes_.append(chunk.size());
    if (chunkCount_ < 6) {
        return;
    }
    formatVerified_ = true;
    QStringList anomalies;
    for (const qsizetype size : chunkSizes_) {
        if (size % 2 != 0) {
            anomalies.append(QStringLiteral("Chunk size %1 not aligned to 2-byte PCM16 block").arg(size));
            // One odd-sized chunk is enough; further ones would only repeat the message.
            break;
        }
    }
    const qint64 elapsed = now() - *verificationStart_;
    const qsizetype chunks = chunkSizes_.size();

    // With an assumed format there is nothing to hold the rate against, so only the alignment is
    // judged and the format is kept.
    if (format_.formatNegotiationUnavailable) {
        const int rate = format_.sampleRate.value_or(16000);
        const int channels = format_.channels.value_or(1);
        format_.sampleRate = rate;
        format_.channels = channels;
        if (anomalies.isEmpty()) {
            appendLog(QStringLiteral("[AUDIO FORMAT] Verification skipped byte-rate heuristic (no negotiated format): "
                                     "%1 chunks, %2 bytes, elapsed %3ms — keeping %4Hz %5ch")
                          .arg(chunks)
                          .arg(verificationBytes_)
                          .arg(elapsed)
                          .arg(rate)
                          .arg(channels));
            log(QStringLiteral("[AUDIO FORMAT] Byte-rate heuristic suppressed; keeping %1Hz %2ch").arg(rate).arg(channels));
            return;
        }
        reportAnomalies(QStringLiteral("[AUDIO FORMAT] Alignment anomaly: "), anomalies);
        return;
    }

    if (elapsed >= options_.shortestRateWindow.count()) {
        // Five chunks are counted over the four gaps between their arrivals, so the rate reads
        // high. Chunks of 3200 bytes every 100 ms give 16000 bytes in 400 ms, or 40000 B/s: 1.25
        // times the expected 32000 and still within the limit of 1.7.
        const double observed = double(verificationBytes_) / (double(elapsed) / 1000.0);
        const QString observedText = QString::number(observed, 'f', 0);
        const QString context = QStringLiteral("source=byte_rate, chunks=%1, observed=%2 B/s, elapsed=%3ms")
                                    .arg(chunks)
                                    .arg(observedText)
                                    .arg(elapsed);
        const double ratio = observed / double(kExpectedBytesPerSecond);
        const QString lead = QStringLiteral("Data rate %1 B/s is %2x expected 32000 B/s - ")
                                 .arg(observedText, QString::number(ratio, 'f', 1));
        // About twice the expected rate is read as two channels at 16000 Hz. The upper bound
        // belongs to this case: exactly 2.5 is stereo.
        if (ratio > 1.7 && ratio <= 2.5) {
            format_.sampleRate = 16000;
            format_.channels = 2;
            anomalies.append(lead + QStringLiteral("possible stereo forcing (") + context + QLatin1Char(')'));
        } else if (ratio > 2.5) {
            // Above 5 two channels are assumed, and the rest of the ratio is put down to the
            // sample rate. 3.0 gives one channel at 48000 Hz; 5.5 gives two at 5.5 / 2 * 16000 =
            // 44000, which becomes 44100.
            const int channels = ratio > 5 ? 2 : 1;
            const int rate = nearestStandardSampleRate(int(std::lround(ratio / channels * 16000.0)));
            format_.sampleRate = rate;
            format_.channels = channels;
            anomalies.append(lead + QStringLiteral("possible sample rate mismatch (%1Hz %2ch) (").arg(rate).arg(channels) +
                             context + QLatin1Char(')'));
        } else {
            // A ratio up to 1.7, however low, is no anomaly; only empty fields are filled in.
            format_.sampleRate = format_.sampleRate.value_or(16000);
            format_.channels = format_.channels.value_or(1);
        }
        if (anomalies.isEmpty()) {
            appendLog(QStringLiteral("[AUDIO FORMAT] Verification passed: %1 chunks (post chunk-1), %2 bytes, rate ~%3 "
                                     "B/s, elapsed %4ms")
                          .arg(chunks)
                          .arg(verificationBytes_)
                          .arg(observedText)
                          .arg(elapsed));
            log(QStringLiteral("[AUDIO FORMAT] Verification passed: rate ~%1 B/s").arg(observedText));
            return;
        }
        reportAnomalies(QStringLiteral("[AUDIO FORMAT] Anomaly detected: "), anomalies);
        return;
    }

    // The window was too short to judge a rate, so format_ stays untouched and a field without a
    // value is logged as "?". Odd chunk sizes are still reported below.
    const QString rate = format_.sampleRate ? QString::number(*format_.sampleRate) : QStringLiteral("?");
    const QString channels = format_.channels ? QString::number(*format_.channels) : QStringLiteral("?");
    appendLog(QStringLiteral("[AUDIO FORMAT] Inconclusive byte-rate window: %1ms < %2ms across %3 chunks (%4 bytes). "
                             "Preserving negotiated %5Hz %6ch.")
                  .arg(elapsed)
                  .arg(options_.shortestRateWindow.count())
                  .arg(chunks)
                  .arg(verificationBytes_)
                  .arg(rate, channels));
    log(QStringLiteral("[AUDIO FORMAT] Inconclusive (%1ms < min %2ms). Preserving negotiated format.")
            .arg(elapsed)
            .arg(options_.shortestRateWindow.count()));
    if (!anomalies.isEmpty()) {
        reportAnomalies(QStringLiteral("[AUDIO FORMAT] Alignment anomaly: "), anomalies);
    }
}

// The title goes only to the logs; the callback gets the bare findings joined with "; ".
void AudioHelper::reportAnomalies(const QString& title, const QStringList& anomalies)
{
    const QString text = anomalies.join(QStringLiteral("; "));
    appendLog(title + text);
    log(title + text);
    if (onFormatAnomaly_) {
        onFormatAnomaly_(text);
    }
}

// Clearing the times as well as the flags keeps a stopped stream from raising a warning or a
// resumption later.
void AudioHelper::resetSilence()
{
    silenceStart_.reset();
    lastChunkAt_.reset();
    startRequestedAt_.reset();
    streamOpenedAt_.reset();
    silenceWarningRaised_ = false;
    noSignalReported_ = false;
}

// The flags, the generation and the timer are settled before the first wait, so a caller that does
// not await the task still leaves the helper in the stopping state. Errors of the host are logged,
// as the task returns no result.
QCoro::Task<void> AudioHelper::stopRecording()
{
    QPointer<AudioHelper> self(this);
    log(QStringLiteral("[AudioHelper] stopRecording called - instance: ") + identity());
    stopping_ = true;
    const quint64 generation = ++streamGeneration_;
    watchdog_.stop();
    resetSilence();
    streaming_ = false;
    // The host hands on what its tap has gathered as it stops: chunks are taken until the stop is answered,
    // unless a start or another stop has taken the stream over meanwhile.
    const auto endChunks = qScopeGuard([self, generation] {
        if (self && self->streamGeneration_ == generation) {
            self->bytes_.cancel();
        }
    });
    // A recorder that was not created or is already disposed is not asked, and the stop ends
    // without a wait.
    if (recorder_->isCreated() && !recorder_->isDisposed()) {
        const auto recording = co_await recorder_->isRecording();
        if (!self) {
            co_return;
        }
        if (!recording) {
            log(QStringLiteral("[AudioHelper] isRecording failed: ") + recording.error().toString());
        } else if (*recording) {
            const auto stopped = co_await recorder_->stop();
            if (!self) {
                co_return;
            }
            if (!stopped) {
                log(QStringLiteral("[AudioHelper] stop failed: ") + stopped.error().toString());
            }
        }
    }
    stopping_ = false;
}

// Stops before releasing, so the last chunks can still be forwarded while the recorder exists. If
// the helper is destroyed during the stop, recorder_ must not be touched any more.
QCoro::Task<void> AudioHelper::dispose()
{
    QPointer<AudioHelper> self(this);
    log(QStringLiteral("[AudioHelper] dispose called - instance: ") + identity());
    co_await stopRecording();
    if (!self) {
        co_return;
    }
    const auto released = co_await recorder_->dispose();
    if (self && !released) {
        log(QStringLiteral("[AudioHelper] dispose failed: ") + released.error().toString());
    }
}

}  // namespace nuvra
