/*
 * Runs the audio helper against a fake recorder host joined to it by a channel bridge, and checks
 * what reaches its owner: chunks, silence reports, format anomalies and diagnostic lines. The
 * fixture stands in for the owner; its callbacks store what they get in fields that the tests
 * compare. Time is the fixture's clock field, which moves only when a test sets it, while messages
 * over the bridge are waited for. A usual test starts a helper, waits for its listener on the
 * host, pushes chunks at chosen times and stops or disposes of the helper.
 */
#include "recording/audio_helper.h"

#include "fake_recorder_host.h"
#include "platform/channels/channel_bridge.h"
#include "platform/log.h"
#include "support/file_modes.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using namespace nuvra;
using channels::EncodableMap;
using channels::EncodableValue;
using nuvra::test::await;
using nuvra::test::waitUntil;

namespace {

// Samples of one value, little-endian.
QByteArray constantPcm(qint16 value, int samples)
{
    QByteArray bytes(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        // The low byte goes first. Masking also works for negative values, whose sign bits are cut
        // off: -32768 becomes 00 80 and 1 becomes 01 00.
        bytes[2 * i] = char(value & 0xff);
        bytes[2 * i + 1] = char((value >> 8) & 0xff);
    }
    return bytes;
}

// A 440 Hz tone at 16000 samples a second. The amplitude is the peak as a share of full scale, so
// 0.3 peaks near 9830 and its RMS is about 0.21; the first sample is always 0.
QByteArray sinePcm(double amplitude, int samples)
{
    QByteArray bytes(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const auto value = qint16(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0)));
        bytes[2 * i] = char(value & 0xff);
        bytes[2 * i + 1] = char((value >> 8) & 0xff);
    }
    return bytes;
}

class AudioHelperTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The lambdas capture the fixture and not its values, so a test can change clock or autoGain
    // after the helper is made and the helper sees the new value at its next call.
    AudioHelperOptions options()
    {
        AudioHelperOptions o;
        o.messenger = &bridge.appMessenger();
        o.nowMs = [this] { return clock; };
        o.watchdogPeriod = 1h;  // ticks are driven by the test
        o.autoGain = [this] { return autoGain; };
        o.diagnosticsFile = [this] { return std::optional<QString>(dir.filePath(QStringLiteral("diag.log"))); };
        return o;
    }

    std::unique_ptr<AudioHelper> make(AudioHelperOptions o)
    {
        // The callbacks hold a pointer to the fixture, so a helper must not outlive it; the tests
        // keep theirs in local variables. The order is chunk, sound resumed, silence warning,
        // silent input, format anomaly. Both silence callbacks take a double, so swapping them
        // would still compile.
        return std::make_unique<AudioHelper>(
            [this](const QByteArray& chunk) { chunks.append(chunk); }, [this] { ++resumed; },
            [this](double amplitude) { warnings.append(amplitude); },
            [this](double amplitude) { silentInputs.append(amplitude); },
            [this](const QString& text) { anomalies.append(text); }, std::move(o));
    }
    std::unique_ptr<AudioHelper> make() { return make(options()); }

    std::unique_ptr<AudioHelper> started(AudioHelperOptions o)
    {
        auto helper = make(std::move(o));
        const auto result = await(helper->startRecording(std::nullopt));
        EXPECT_TRUE(result.has_value()) << result.error().toString().toStdString();
        // The start result can arrive before the helper listens for bytes. Waiting for the
        // listener here lets a test push its first chunk at once without losing it.
        EXPECT_TRUE(waitUntil([&] { return host.hasByteListener(host.streamingId()); }));
        return helper;
    }
    std::unique_ptr<AudioHelper> started() { return started(options()); }

    // Delivers a chunk at the given clock time and waits until the helper has it.
    void chunkAt(qint64 at, const QByteArray& bytes)
    {
        // The clock is set before the push because the helper may read the time as soon as the
        // chunk arrives. The count is also taken first, so a chunk handed over during the push is
        // not missed.
        clock = at;
        const qsizetype before = chunks.size();
        ASSERT_TRUE(host.push(bytes));
        ASSERT_TRUE(waitUntil([&] { return chunks.size() > before; }));
    }

    QString diagnostics() const
    {
        QFile file(dir.filePath(QStringLiteral("diag.log")));
        // A log that does not exist yet reads as empty text, so a check for a line in it simply
        // fails.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    channels::ChannelBridge bridge;
    // Built from the bridge, so it must be declared after it; members are made in this order and
    // destroyed in reverse.
    test::FakeRecorderHost host{bridge.hostMessenger()};
    QTemporaryDir dir;
    qint64 clock = 0;
    bool autoGain = false;
    QList<QByteArray> chunks;
    int resumed = 0;
    QList<double> warnings;
    QList<double> silentInputs;
    QStringList anomalies;
    LogCapture logs;
};

TEST_F(AudioHelperTest, StartsTheStreamWithTheSettingsAndHandsOnEveryChunk)
{
    autoGain = true;
    auto helper = make();
    const auto result = await(helper->startRecording(InputDevice{QStringLiteral("mic-a"), QStringLiteral("USB Mikrofon")}));
    ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
    // Permission is asked for before the stream is opened, and the order of these calls is part of
    // the check.
    EXPECT_EQ(host.methods(), (QStringList{QStringLiteral("create"), QStringLiteral("hasPermission"),
                                           QStringLiteral("startStream")}));
    const QString id = host.created().value(0);
    const EncodableValue& settings = host.lastCall(QStringLiteral("startStream"))->arguments;
    const EncodableValue expected(EncodableMap{
        {EncodableValue("recorderId"), EncodableValue(id)},
        {EncodableValue("encoder"), EncodableValue("pcm16bits")},
        {EncodableValue("bitRate"), EncodableValue(128000)},
        {EncodableValue("sampleRate"), EncodableValue(16000)},
        {EncodableValue("numChannels"), EncodableValue(1)},
        {EncodableValue("device"), EncodableValue(EncodableMap{{EncodableValue("id"), EncodableValue("mic-a")},
                                                               {EncodableValue("label"), EncodableValue("USB Mikrofon")}})},
        {EncodableValue("autoGain"), EncodableValue(true)},
        {EncodableValue("echoCancel"), EncodableValue(false)},
        {EncodableValue("noiseSuppress"), EncodableValue(false)},
        {EncodableValue("androidConfig"), EncodableValue(EncodableMap{})},
        {EncodableValue("iosConfig"), EncodableValue(EncodableMap{})},
    });
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(helper->format(), (NegotiatedAudioFormat{true, 16000, 1, 16}));

    ASSERT_TRUE(waitUntil([&] { return host.hasByteListener(id); }));
    QList<QByteArray> sent;
    for (int i = 0; i < 8; ++i) {
        // Each chunk is one sample longer than the last, from 160 to 167, so a chunk that is
        // swapped, merged or split shows up in the comparison.
        sent.append(sinePcm(0.3, 160 + i));
        ASSERT_TRUE(host.push(id, sent.last()));
    }
    ASSERT_TRUE(waitUntil([&] { return chunks.size() == 8; }));
    EXPECT_EQ(chunks, sent);
    EXPECT_TRUE(diagnostics().contains(QStringLiteral(" - [AUDIO] Starting recording with autoGain: true, device: USB Mikrofon\n")));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("[AUDIO] First chunk received after 0ms")));

    await(helper->stopRecording());
    EXPECT_FALSE(host.isRecording(id));
    // The first three calls belong to the start. A stop first asks the host whether it is
    // recording and sends the stop only if so, which is why a second stop ends with the question.
    EXPECT_EQ(host.methods().mid(3), (QStringList{QStringLiteral("isRecording"), QStringLiteral("stop")}));
    EXPECT_TRUE(warnings.isEmpty()) << "a stop asked for is no capture failure";

    // A stopped helper asks and sends no stop; it can start again on the same id.
    await(helper->stopRecording());
    EXPECT_EQ(host.methods().last(), QStringLiteral("isRecording"));
    ASSERT_TRUE(await(helper->startRecording(std::nullopt)).has_value());
    // Without a chosen device the argument is null, not a map with empty fields.
    EXPECT_TRUE(host.lastCall(QStringLiteral("startStream"))->arguments.value(u"device").isNull());
    await(helper->dispose());
    EXPECT_EQ(host.methods().last(), QStringLiteral("dispose"));
    EXPECT_TRUE(host.created().isEmpty());
}

TEST_F(AudioHelperTest, TheAudioTheHostHandsOnAsItStopsStillGoesOut)
{
    auto helper = started();
    const QString id = host.streamingId();
    chunkAt(0, sinePcm(0.3, 320));
    const QByteArray tail = sinePcm(0.3, 100);
    // The host hands on this tail while it carries out the stop. The helper therefore has to keep
    // its listener until the stop is done; dropping it when the stop is asked for would lose these
    // 100 samples.
    host.tailOnStop = tail;
    await(helper->stopRecording());
    ASSERT_TRUE(waitUntil([&] { return chunks.size() == 2; })) << "the tap's last block was dropped";
    EXPECT_EQ(chunks.last(), tail);
    EXPECT_TRUE(waitUntil([&] { return !host.hasByteListener(id); })) << "the chunks end with the stop";
    EXPECT_FALSE(host.push(id, sinePcm(0.3, 160)));
    EXPECT_TRUE(warnings.isEmpty() && silentInputs.isEmpty()) << "a stop asked for is no capture failure";
}

TEST_F(AudioHelperTest, TheDiagnosticLogAndItsFoldersAreOwnerOnly)
{
    // An open umask shows a log that is created without a mode of its own.
    test::UmaskGuard umask(0);
    const QString path = dir.filePath(QStringLiteral("data/Quorvel Labs/Quorvel/automation_execution.log"));
    AudioHelperOptions o = options();
    o.diagnosticsFile = [path] { return std::optional<QString>(path); };
    auto helper = started(std::move(o));
    // The helper is disposed of before the modes are read, so the file is looked at in its final
    // state.
    await(helper->dispose());
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(test::fileMode(path), mode_t(0600));
    for (const char* folder : {"data", "data/Quorvel Labs", "data/Quorvel Labs/Quorvel"}) {
        EXPECT_EQ(test::fileMode(dir.filePath(QString::fromLatin1(folder))), mode_t(0700)) << folder;
    }
}

TEST_F(AudioHelperTest, StartFailuresReachTheOwnerAndLeaveNothingRunning)
{
    {
        host.permission = false;
        auto helper = make();
        const auto result = await(helper->startRecording(std::nullopt));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, QStringLiteral("Microphone permission not granted"));
        EXPECT_FALSE(host.methods().contains(QStringLiteral("startStream")));
        EXPECT_TRUE(diagnostics().contains(
            QStringLiteral("[AUDIO] Stream start failed: microphone consent denied by Windows privacy settings")));
    }
    host.permission = true;
    host.calls.clear();
    // One queued failure makes the next startStream fail. Its message and details must reach the
    // owner as separate fields, while the diagnostic line joins them with a colon.
    host.startFailures.append({QStringLiteral("Failed to start recording"), QStringLiteral("Device has no usable format (0 Hz).")});
    auto helper = make();
    const auto result = await(helper->startRecording(std::nullopt));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, QStringLiteral("Failed to start recording"));
    EXPECT_EQ(result.error().details, QStringLiteral("Device has no usable format (0 Hz)."));
    EXPECT_EQ(result.error().code, QStringLiteral("record"));
    EXPECT_TRUE(diagnostics().contains(
        QStringLiteral("[AUDIO] Stream start failed: Failed to start recording: Device has no usable format (0 Hz).")));
    EXPECT_FALSE(helper->isStreaming());
    // The helper stopped itself: the watchdog is off, a tick does nothing.
    clock = 60000;
    helper->checkChunkWatchdog();
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_TRUE(silentInputs.isEmpty());

    // Without a host at all the start fails with a reason instead of hanging.
    AudioHelperOptions o = options();
    o.messenger = nullptr;
    auto orphan = make(o);
    const auto none = await(orphan->startRecording(std::nullopt));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().code, QStringLiteral("unavailable"));
}

TEST_F(AudioHelperTest, AMicrophoneThatDeliversNothingIsReportedSilentThenWarned)
{
    auto helper = started();
    // Only the clock and the ticks move; no chunk is pushed. The ticks at 1250 and 34750 are the
    // last ones before each limit, which pins the reports to 1500 and 35000 ms. The run goes on to
    // 40000 to show that neither is repeated.
    for (qint64 t = 0; t <= 40000; t += 250) {
        clock = t;
        helper->checkChunkWatchdog();
        if (t == 1250) {
            EXPECT_TRUE(silentInputs.isEmpty());
        }
        if (t == 1500) {
            EXPECT_EQ(silentInputs, QList<double>{0.0});
        }
        if (t == 34750) {
            EXPECT_TRUE(warnings.isEmpty());
        }
    }
    EXPECT_EQ(silentInputs, QList<double>{0.0});
    EXPECT_EQ(warnings, QList<double>{0.0});
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("[AUDIO] No chunk within 1500ms of stream open")));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("[AUDIO] Sustained silence warning triggered after 35s")));
}

TEST_F(AudioHelperTest, DigitalSilenceIsTrackedAndTheFirstSoundEndsIt)
{
    auto helper = started();
    // 100 ms chunks of exact zeros.
    for (qint64 t = 0; t <= 1200; t += 100) {
        chunkAt(t, constantPcm(0, 1600));
    }
    EXPECT_EQ(silentInputs, QList<double>{0.0});
    EXPECT_TRUE(diagnostics().contains(
        QStringLiteral("[AUDIO] Amplitude: 0.000% (informational) - RMS over 1200ms, 13 chunks, at or below the "
                       "digital-silence floor")));
    for (qint64 t = 1300; t < 35000; t += 100) {
        chunkAt(t, constantPcm(0, 1600));
    }
    EXPECT_TRUE(warnings.isEmpty());
    // This is 35000 ms after the silence began at time 0. The chunk at 34900 must not yet warn,
    // and the one at 35100 must not warn again.
    chunkAt(35000, constantPcm(0, 1600));
    EXPECT_EQ(warnings, QList<double>{0.0});
    chunkAt(35100, constantPcm(0, 1600));
    EXPECT_EQ(warnings.size(), 1) << "once per run of silence";
    EXPECT_EQ(resumed, 0);
    // The tone has an RMS near 0.07, far above the floor. The resumed callback belongs to a
    // warning already given and fires once, so the second loud chunk adds nothing.
    chunkAt(35200, sinePcm(0.1, 1600));
    EXPECT_EQ(resumed, 1);
    chunkAt(35300, sinePcm(0.1, 1600));
    EXPECT_EQ(resumed, 1);
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("[AUDIO] Audio resumed after a silence warning")));
}

TEST_F(AudioHelperTest, LevelsAtTheFloorCountAsSilence)
{
    struct Case {
        QByteArray bytes;
        double rms;
    };
    // Levels are RMS values divided by 32768, so 16384 gives 0.5. Data with no whole sample gives
    // 0 and does not divide by a count of zero. Two squares of -32768 add up to 2^31, one more
    // than a signed 32-bit sum can hold.
    const std::vector<Case> cases = {
        {QByteArray(), 0.0},
        {QByteArray(1, '\x7f'), 0.0},
        {constantPcm(16384, 1) + QByteArray(1, '\x7f'), 0.5},  // the odd byte is ignored
        {constantPcm(-32768, 4), 1.0},
        {constantPcm(-32768, 1603), 1.0},  // full-scale pairs are the largest partial sums
        {constantPcm(1, 100), 1.0 / 32768.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(pcm16Rms(c.bytes), c.rms) << c.bytes.size();
    }
    // Any mix of samples, against the plain sum of squares; 1611 = 100 * 16 + 8 + 3 reaches every loop.
    QByteArray mixed;
    double squares = 0;
    quint32 seed = 12345;
    for (int i = 0; i < 1611; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Every seventh sample is an extreme, in turn -32768 and 32767; the others come from a
        // generator with a fixed seed, so each run tests the same data. Its unsigned arithmetic
        // wraps by definition.
        const auto sample = static_cast<qint16>(i % 7 == 0 ? (i % 2 ? 32767 : -32768) : qint16(seed >> 16));
        mixed.append(static_cast<char>(sample & 0xff)).append(static_cast<char>((sample >> 8) & 0xff));
        // The total stays below 1611 * 2^30, about 1.7e12. A double holds whole numbers of that
        // size exactly, so this plain sum has no rounding error to blame for a difference.
        squares += double(sample) * double(sample);
    }
    EXPECT_DOUBLE_EQ(pcm16Rms(mixed), std::sqrt(squares / 1611.0) / 32768.0);
    // One sample of 1 in 32768 is above the floor (3.05e-5), silence of zeros below it.
    EXPECT_GT(pcm16Rms(constantPcm(1, 10)), AudioHelper::kDigitalSilenceFloor);
    auto helper = started();
    chunkAt(0, constantPcm(0, 160));
    chunkAt(100, constantPcm(0, 160));
    // Samples of 1 are the quietest constant signal above zero, and they are enough to end the run
    // of silence begun by the two chunks before.
    chunkAt(200, constantPcm(1, 160));
    EXPECT_TRUE(logs.contains(QStringLiteral("[AUDIO] Audio detected, resetting silence tracker")));
}

TEST_F(AudioHelperTest, FormatCheckWithoutNegotiationOnlyReportsMisalignedChunks)
{
    {
        auto helper = started();
        // The first chunk only opens the measurement. Chunks 2 to 6, at 10 to 50 ms, give the
        // logged 5 chunks of 320 bytes, 1600 bytes in all, over 40 ms.
        for (int i = 0; i < 6; ++i) {
            chunkAt(i * 10, constantPcm(100, 160));
        }
        EXPECT_TRUE(anomalies.isEmpty());
        EXPECT_TRUE(diagnostics().contains(QStringLiteral(
            "[AUDIO FORMAT] Verification skipped byte-rate heuristic (no negotiated format): 5 chunks, 1600 bytes, "
            "elapsed 40ms — keeping 16000Hz 1ch")));
        await(helper->stopRecording());
    }
    auto helper = started();
    // Three sizes are odd and so cannot hold whole 2-byte samples, but only the first of them, 5,
    // is reported. All chunks are still handed on, as chunkAt() waits for each one.
    const QList<int> sizes{320, 320, 5, 320, 7, 320, 3};
    for (int i = 0; i < sizes.size(); ++i) {
        chunkAt(1000 + i * 10, QByteArray(sizes[i], '\0'));
    }
    EXPECT_EQ(anomalies, QStringList{QStringLiteral("Chunk size 5 not aligned to 2-byte PCM16 block")});
    EXPECT_EQ(helper->format(), (NegotiatedAudioFormat{true, 16000, 1, 16}));
}

TEST_F(AudioHelperTest, ByteRateHeuristicWithANegotiatedFormat)
{
    struct Case {
        double ratio;
        int rate;
        int channels;
        const char* anomaly;  // the start of the anomaly text, or nothing
    };
    // The expected 32000 B/s is 16000 Hz * 1 channel * 2 bytes. Twice that is read as a second
    // channel, three times as 48000 Hz mono and six times as 48000 Hz stereo. The last two texts
    // stop at the open bracket because only the start is compared.
    const std::vector<Case> cases = {
        {1.0, 16000, 1, nullptr},
        {2.0, 16000, 2, "Data rate 64000 B/s is 2.0x expected 32000 B/s - possible stereo forcing (source=byte_rate, "
                        "chunks=5, observed=64000 B/s, elapsed=500ms)"},
        {3.0, 48000, 1, "Data rate 96000 B/s is 3.0x expected 32000 B/s - possible sample rate mismatch (48000Hz 1ch) ("},
        {6.0, 48000, 2, "Data rate 192000 B/s is 6.0x expected 32000 B/s - possible sample rate mismatch (48000Hz 2ch) ("},
    };
    for (const Case& c : cases) {
        anomalies.clear();
        AudioHelperOptions o = options();
        // A negotiated format turns the byte-rate check on; without one it is skipped, as the test
        // above shows.
        o.negotiatedFormat = [] { return std::optional<NegotiatedAudioFormat>(NegotiatedAudioFormat{false, 16000, 1, 16}); };
        auto helper = started(o);
        // Chunks 2 to 6 over 500 ms at ratio × 32000 B/s.
        const int size = int(std::lround(c.ratio * 32000.0 * 0.1));
        chunkAt(clock, QByteArray(size, '\0'));
        const qint64 base = clock;
        for (int i = 0; i < 5; ++i) {
            // The first of these chunks comes at base + 1 and the others at base + 201, 301, 401
            // and 501, so the five span 500 ms. At ratio 2 each has 6400 bytes: 32000 bytes in
            // half a second are the 64000 B/s in the text.
            chunkAt(base + (i == 0 ? 0 : (i + 1) * 100) + 1, QByteArray(size, '\0'));
        }
        EXPECT_EQ(helper->format().sampleRate, c.rate) << c.ratio;
        EXPECT_EQ(helper->format().channels, c.channels) << c.ratio;
        if (c.anomaly) {
            ASSERT_EQ(anomalies.size(), 1) << c.ratio;
            EXPECT_TRUE(anomalies.first().startsWith(QString::fromUtf8(c.anomaly))) << anomalies.first().toStdString();
        } else {
            EXPECT_TRUE(anomalies.isEmpty()) << c.ratio;
        }
        // All rounds share one host and one clock, so this helper's stream is ended before the
        // next helper starts at a later time.
        await(helper->dispose());
        clock += 10000;
    }
    // Both 46050 and 30050 lie exactly halfway, between 44100 and 48000 and between 16000 and
    // 44100, and a tie goes to the higher rate. A rate of 0 gives 16000.
    EXPECT_EQ(nearestStandardSampleRate(46050), 48000);
    EXPECT_EQ(nearestStandardSampleRate(30050), 44100);
    EXPECT_EQ(nearestStandardSampleRate(0), 16000);
}

TEST_F(AudioHelperTest, ACaptureThatEndsByItselfRaisesTheSilenceWarningAtOnce)
{
    auto helper = started();
    chunkAt(0, sinePcm(0.2, 1600));
    chunkAt(100, sinePcm(0.2, 1600));
    // The host ends the stream although nobody asked for a stop. The clock still stands at 100 ms,
    // so the warning can't come from the 35 s limit; it reports 0.0 although the last chunks were
    // loud.
    host.endStream(host.streamingId());
    ASSERT_TRUE(waitUntil([&] { return !warnings.isEmpty(); }));
    EXPECT_EQ(warnings, QList<double>{0.0});
    EXPECT_TRUE(logs.contains(QStringLiteral("[AUDIO] Capture ended without a stop request after 2 chunks")));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("[AUDIO] Capture ended without a stop request after 2 chunks")));
    // Waited for separately, because the warning may reach the owner before the helper has
    // finished shutting the stream down.
    ASSERT_TRUE(waitUntil([&] { return !helper->isStreaming(); }));
}

}  // namespace
