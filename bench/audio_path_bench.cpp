// The microphone's path for one block of 10, 20 or 100 ms, as devices deliver them: the host's conversion
// to 16 kHz mono PCM16, its tap gathering blocks to 2048 input frames with their level, the byte event
// through the standard codec to the app's end of an in-memory channel, the app's decode, the app's microphone capture and the session socket's sendAudio onto
// an in-memory WebSocket connection. Yardsticks in the same run: FFmpeg's resampler (swr_convert) doing the
// same conversion step, and a memcpy of the block. Goals: our conversion step at most the resampler's time,
// the whole path under 0.2 s CPU per hour of audio, and the peer receiving every byte the conversion gave.
// Medians over five rounds; prints PASS/FAIL and exits non-zero when a goal is missed.
#include "platform/channels/event_channel.h"
#include "platform/in_memory_websocket_connector.h"
#include "record/session_protocol.h"
#include "recorder/audiotap_macos_plugin.h"
#include "recorder/recorder_stream_delegate.h"
#include "recorder/wav_file_audio_input.h"
#include "recording/audio_helper.h"
#include "recording/resilient_session_socket.h"

#include "bench_goals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QtEndian>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace nuvra;

namespace {

struct Case {
    const char* name;
    PcmFormat format;
};

const Case kCases[] = {
    {"48k_stereo_float", {48000, 2, PcmSampleFormat::Float}},
    {"44k1_stereo_int16", {44100, 2, PcmSampleFormat::Int16}},
    {"16k_mono_int16", {16000, 1, PcmSampleFormat::Int16}},
};

// Ten seconds of a spoken-level tone in the device's format.
WavAudio audioFor(const PcmFormat& format)
{
    const qint64 frames = static_cast<qint64>(format.sampleRate) * 10;
    WavAudio audio{format, QByteArray(frames * format.bytesPerFrame(), Qt::Uninitialized)};
    char* p = audio.data.data();
    for (qint64 i = 0; i < frames; ++i) {
        const double v = 0.3 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / format.sampleRate);
        for (int c = 0; c < format.channels; ++c) {
            if (format.sampleFormat == PcmSampleFormat::Float) {
                qToLittleEndian<float>(static_cast<float>(v), p);
            } else {
                qToLittleEndian<qint16>(static_cast<qint16>(std::lround(v * 32767.0)), p);
            }
            p += format.bytesPerSample();
        }
    }
    return audio;
}

const int kBlockMs[] = {10, 20, 100};

// A block of the format; 44.1 kHz gives whole frames at each of the durations.
qsizetype blockBytesOf(const PcmFormat& format, int blockMs)
{
    return static_cast<qsizetype>(format.sampleRate * blockMs / 1000) * format.bytesPerFrame();
}

// The audio in blocks as a device hands them over: each its own buffer, in order.
std::vector<QByteArray> blocksOf(const WavAudio& audio, const PcmFormat& format, int blockMs)
{
    const qsizetype blockBytes = blockBytesOf(format, blockMs);
    std::vector<QByteArray> blocks;
    for (qsizetype at = 0; at + blockBytes <= audio.data.size(); at += blockBytes) {
        blocks.push_back(audio.data.mid(at, blockBytes));
    }
    return blocks;
}

// Two ends that hand each message over at once, so that the time measured is the work of the path.
class DirectMessenger : public channels::BinaryMessenger {
public:
    DirectMessenger* peer = nullptr;

    void send(const QString& channel, const QByteArray& message, channels::BinaryReply onReply) override
    {
        const auto it = peer->handlers_.find(channel);
        if (it == peer->handlers_.end()) {
            if (onReply) {
                onReply({});
            }
            return;
        }
        it->second(message, onReply ? onReply : [](const QByteArray&) {});
    }
    void setMessageHandler(const QString& channel, channels::BinaryMessageHandler handler) override
    {
        if (handler) {
            handlers_[channel] = std::move(handler);
        } else {
            handlers_.erase(channel);
        }
    }

private:
    std::map<QString, channels::BinaryMessageHandler> handlers_;
};

void BM_Memcpy(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const qsizetype size = blockBytesOf(c.format, int(state.range(1)));
    const QByteArray block = audioFor(c.format).data.left(size);
    std::vector<char> target(static_cast<std::size_t>(size));
    for (auto _ : state) {
        std::memcpy(target.data(), block.constData(), static_cast<std::size_t>(size));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(c.name);
}

// The conversion alone, to see its share of the host's part.
void BM_Convert(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const WavAudio audio = audioFor(c.format);
    auto converter = PcmStreamConverter::create(c.format, 16000, 1);
    if (!converter) {
        state.SkipWithError("no converter");
        return;
    }
    const std::vector<QByteArray> blocks = blocksOf(audio, c.format, int(state.range(1)));
    std::size_t next = 0;
    for (auto _ : state) {
        QByteArray out = converter->convert(blocks[next]);
        benchmark::DoNotOptimize(out.constData());
        next = (next + 1) % blocks.size();
    }
    state.SetLabel(c.name);
}

// FFmpeg's resampler doing the same step: the device's block in, 16 kHz mono PCM16 out, its state kept
// from block to block, the output in a buffer of its own per block as ours.
void BM_Swresample(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const WavAudio audio = audioFor(c.format);
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, c.format.channels);
    av_channel_layout_default(&outLayout, 1);
    const AVSampleFormat inFormat = c.format.sampleFormat == PcmSampleFormat::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    SwrContext* swr = nullptr;
    if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, 16000, &inLayout, inFormat, c.format.sampleRate, 0,
                            nullptr) < 0
        || swr_init(swr) < 0) {
        swr_free(&swr);
        state.SkipWithError("no resampler");
        return;
    }
    const std::vector<QByteArray> blocks = blocksOf(audio, c.format, int(state.range(1)));
    const int inFrames = int(blocks.front().size() / c.format.bytesPerFrame());
    std::size_t next = 0;
    for (auto _ : state) {
        QByteArray out(qsizetype(swr_get_out_samples(swr, inFrames)) * 2, Qt::Uninitialized);
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const auto* source = reinterpret_cast<const std::uint8_t*>(blocks[next].constData());
        const int produced = swr_convert(swr, &target, int(out.size() / 2), &source, inFrames);
        out.truncate(qsizetype(std::max(produced, 0)) * 2);
        benchmark::DoNotOptimize(out.constData());
        next = (next + 1) % blocks.size();
    }
    swr_free(&swr);
    state.SetLabel(c.name);
}

void BM_HostPath(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    DirectMessenger host;
    DirectMessenger app;
    host.peer = &app;
    app.peer = &host;
    auto handler = std::make_shared<RecordStreamHandler>();
    RecorderStreamHandler::attach(handler, channels::EventChannel(&host, QStringLiteral("bytes")));
    qsizetype received = 0;
    channels::EventSubscription subscription = channels::EventChannel(&app, QStringLiteral("bytes"))
                                                   .listen({}, [&](const channels::EncodableValue& event) {
                                                       received += event.asBytes().size();
                                                   });
    const WavAudio audio = audioFor(c.format);
    RecorderStreamDelegate delegate(
        [&audio] { return std::make_unique<WavFileAudioInput>(audio, QStringLiteral("bench"), WavFileAudioInput::Options{.intervalMs = 0}); },
        [] {}, [] {});
    RecordConfig config;
    config.encoder = QStringLiteral("pcm16bits");
    config.sampleRate = 16000;
    config.numChannels = 1;
    if (!delegate.start(config, handler)) {
        state.SkipWithError("the stream did not start");
        return;
    }
    const std::vector<QByteArray> blocks = blocksOf(audio, c.format, int(state.range(1)));
    AudioInput* input = delegate.input();
    std::size_t next = 0;
    for (auto _ : state) {
        emit input->blockReady(blocks[next]);
        next = (next + 1) % blocks.size();
    }
    // The stop hands on what the tap still holds.
    delegate.stop({});
    benchmark::DoNotOptimize(received);
    if (received == 0) {
        state.SkipWithError("no bytes reached the app");
    }
    state.SetLabel(c.name);
}

// Runs a task to its end on a nested event loop.
template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    [](QCoro::Task<T> running, std::optional<T>* out, QEventLoop* done) -> QCoro::Task<void> {
        out->emplace(co_await running);
        done->quit();
    }(std::move(task), &result, &loop);
    if (!result) {
        loop.exec();
    }
    return std::move(*result);
}

void awaitTask(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    [](QCoro::Task<void> running, bool* finished, QEventLoop* quit) -> QCoro::Task<void> {
        co_await running;
        *finished = true;
        quit->quit();
    }(std::move(task), &done, &loop);
    if (!done) {
        loop.exec();
    }
}

QCoro::Task<std::optional<QString>> benchToken()
{
    co_return QStringLiteral("bench-token");
}

void BM_AudioPath(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    DirectMessenger host;
    DirectMessenger app;
    host.peer = &app;
    app.peer = &host;
    const WavAudio audio = audioFor(c.format);
    QPointer<WavFileAudioInput> input;
    auto plugin = AudiotapMacOsPlugin::registerWith(&host, [&audio, &input]() -> std::unique_ptr<AudioInput> {
        auto made = std::make_unique<WavFileAudioInput>(audio, QStringLiteral("bench"),
                                                        WavFileAudioInput::Options{.intervalMs = 0});
        input = made.get();
        return made;
    });

    // The peer takes each frame as it is sent and only counts its bytes.
    qint64 received = 0;
    InMemoryWebSocketConnector connector([&received](const WebSocketConnectRequest&) {
        return std::expected<InMemoryWebSocketConnection::FrameSink, WebSocketFailure>(
            [&received](const InMemoryWebSocketConnection::Frame& frame) {
                if (const auto* bytes = std::get_if<QByteArray>(&frame)) {
                    received += bytes->size();
                }
            });
    });
    ResilientSessionSocketOptions socketOptions;
    socketOptions.connector = &connector;
    ResilientSessionSocket socket(
        session_protocol::sessionUrl(QStringLiteral("ws://127.0.0.1:8000"), QStringLiteral("bench-patient")),
        [] { return benchToken(); }, [](const ResilientSessionSocket::Frame&) {}, [](ConnectionState) {},
        [](const QString&) {}, socketOptions);
    if (!awaitTask(socket.connect())) {
        state.SkipWithError("the session socket did not connect");
        return;
    }
    AudioHelperOptions options;
    options.messenger = &app;
    options.autoGain = [] { return false; };
    options.diagnosticsFile = [] { return std::optional<QString>(); };
    AudioHelper helper([&socket](const QByteArray& chunk) { socket.sendAudio(chunk); }, [] {}, {}, {}, {}, options);
    if (!awaitTask(helper.startRecording(std::nullopt)) || input.isNull()) {
        state.SkipWithError("the microphone capture did not start");
        return;
    }

    const int blockMs = int(state.range(1));
    const std::vector<QByteArray> blocks = blocksOf(audio, c.format, blockMs);
    // What the peer must receive: the conversion of every block pushed, in the same order.
    auto reference = PcmStreamConverter::create(c.format, 16000, 1);
    if (!reference) {
        state.SkipWithError("no converter");
        return;
    }
    std::vector<std::size_t> pushed;
    pushed.reserve(1 << 16);
    std::size_t next = 0;
    // One tap block end to end before the clock runs: the connection is open all the way to the peer.
    for (int turn = 0; turn < 400 && received == 0; ++turn) {
        emit input->blockReady(blocks[next]);
        pushed.push_back(next);
        next = (next + 1) % blocks.size();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (received == 0) {
        state.SkipWithError("no audio reached the peer");
        return;
    }
    const std::size_t blocksPerSecond = std::size_t(1000 / blockMs);
    qint64 expected = 0;
    for (auto _ : state) {
        emit input->blockReady(blocks[next]);
        pushed.push_back(next);
        next = (next + 1) % blocks.size();
        // A second of audio at a time goes out through the event loop, as it would between blocks.
        if (pushed.size() % blocksPerSecond == 0) {
            QCoreApplication::processEvents();
        }
    }
    for (const std::size_t index : pushed) {
        expected += reference->convert(blocks[index]).size();
    }
    // The stop hands on what the tap still holds; the peer must then have every byte.
    awaitTask(helper.stopRecording());
    for (int turn = 0; turn < 400 && received < expected; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const qint64 sent = received;
    if (sent == 0 || helper.chunkCount() == 0) {
        state.SkipWithError("no audio reached the peer");
    } else if (sent != expected) {
        state.SkipWithError(("the peer received " + std::to_string(sent) + " bytes of " + std::to_string(expected)).c_str());
    }
    state.counters["lost_bytes"] = double(expected - sent);
    state.SetLabel(c.name);
}

void casesAndBlocks(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < 3; ++i) {
        for (const int ms : kBlockMs) {
            b->Args({i, ms});
        }
    }
}

BENCHMARK(BM_Memcpy)->Apply(casesAndBlocks);
BENCHMARK(BM_Convert)->Apply(casesAndBlocks);
BENCHMARK(BM_Swresample)->Apply(casesAndBlocks);
BENCHMARK(BM_HostPath)->Apply(casesAndBlocks);
BENCHMARK(BM_AudioPath)->Apply(casesAndBlocks);

// Keeps the CPU time per iteration of each run, by its full name with arguments; the median over
// the rounds.
class CpuTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                cpu_[run.benchmark_name()].push_back(run.cpu_accumulated_time / double(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double cpu(const std::string& name) const
    {
        const auto it = cpu_.find(name);
        if (it == cpu_.end() || it->second.empty()) {
            return -1;
        }
        std::vector<double> times = it->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> cpu_;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The whole set runs five times in turn, so that the path and its memcpy meet the same load of the
    // machine; each ratio takes the medians over the rounds.
    constexpr int kRounds = 5;
    CpuTimeReporter reporter;
    if (!nuvra::bench::runBenchmarks(argc, argv, reporter, kRounds)) {
        return 1;
    }

    constexpr double kResamplerGoal = 1.0;
    constexpr double kHourGoal = 0.2;
    bool failed = false;
    std::printf("\n");
    for (int i = 0; i < 3; ++i) {
        for (const int ms : kBlockMs) {
            char args[32];
            std::snprintf(args, sizeof args, "/%d/%d", i, ms);
            const double path = reporter.cpu(std::string("BM_AudioPath") + args);
            const double convert = reporter.cpu(std::string("BM_Convert") + args);
            const double swr = reporter.cpu(std::string("BM_Swresample") + args);
            const double copy = reporter.cpu(std::string("BM_Memcpy") + args);
            if (path < 0 || convert < 0 || swr <= 0 || copy <= 0) {
                std::printf("%-18s %3d ms  not run (or bytes lost)  FAIL\n", kCases[i].name, ms);
                failed = true;
                continue;
            }
            const double blocksPerHour = 3600.0 * 1000.0 / ms;
            const double perHour = path * blocksPerHour;
            const double toSwr = convert / swr;
            const bool pass = toSwr <= kResamplerGoal && perHour < kHourGoal;
            failed = failed || !pass;
            std::printf("%-18s %3d ms  conversion %5.2fx swr_convert (goal <= %.1fx)  path %.3f s CPU per audio hour "
                        "(goal < %.1f s)  path %6.1fx memcpy  bytes in = out  %s\n",
                        kCases[i].name, ms, toSwr, kResamplerGoal, perHour, kHourGoal, path / copy, pass ? "PASS" : "FAIL");
        }
    }
    return failed ? 1 : 0;
}
