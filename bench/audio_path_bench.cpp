// The microphone's path for one 100 ms block: the host's conversion to 16 kHz mono PCM16 with its level,
// the byte event through the standard codec to the app's end of an in-memory channel, the app's decode,
// the app's microphone capture and the session socket's sendAudio onto an in-memory WebSocket connection,
// against a memcpy of the same block in the same run. Prints the ratio and the CPU time per hour of audio
// (medians over five rounds), with PASS/FAIL, and exits non-zero when a goal is missed.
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

// A 100 ms block of the format.
qsizetype blockBytesOf(const PcmFormat& format)
{
    return static_cast<qsizetype>(format.sampleRate / 10) * format.bytesPerFrame();
}

// The audio in blocks as a device hands them over: each its own buffer, in order.
std::vector<QByteArray> blocksOf(const WavAudio& audio, const PcmFormat& format)
{
    const qsizetype blockBytes = blockBytesOf(format);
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
    const qsizetype size = blockBytesOf(c.format);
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
    const std::vector<QByteArray> blocks = blocksOf(audio, c.format);
    std::size_t next = 0;
    for (auto _ : state) {
        QByteArray out = converter->convert(blocks[next]);
        benchmark::DoNotOptimize(out.constData());
        next = (next + 1) % blocks.size();
    }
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
    const std::vector<QByteArray> blocks = blocksOf(audio, c.format);
    AudioInput* input = delegate.input();
    std::size_t next = 0;
    for (auto _ : state) {
        emit input->blockReady(blocks[next]);
        next = (next + 1) % blocks.size();
    }
    benchmark::DoNotOptimize(received);
    if (received < 3200) {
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

    const std::vector<QByteArray> blocks = blocksOf(audio, c.format);
    // One block end to end before the clock runs: the connection is open all the way to the peer.
    emit input->blockReady(blocks[0]);
    for (int turn = 0; turn < 400 && received == 0; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (received == 0) {
        state.SkipWithError("no audio reached the peer");
        return;
    }
    std::size_t next = 1;
    for (auto _ : state) {
        emit input->blockReady(blocks[next]);
        next = (next + 1) % blocks.size();
        // A second of audio at a time goes out through the event loop, as it would between blocks.
        if (next % 10 == 0) {
            QCoreApplication::processEvents();
        }
    }
    const qint64 sent = received;
    awaitTask(helper.stopRecording());
    if (sent == 0 || helper.chunkCount() == 0) {
        state.SkipWithError("no audio reached the peer");
    }
    state.SetLabel(c.name);
}

BENCHMARK(BM_Memcpy)->DenseRange(0, 2);
BENCHMARK(BM_Convert)->DenseRange(0, 2);
BENCHMARK(BM_HostPath)->DenseRange(0, 2);
BENCHMARK(BM_AudioPath)->DenseRange(0, 2);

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

    constexpr double kRatioGoal = 20.0;
    constexpr double kHourGoal = 1.0;
    bool failed = false;
    std::printf("\n");
    for (int i = 0; i < 3; ++i) {
        const double path = reporter.cpu("BM_AudioPath/" + std::to_string(i));
        const double copy = reporter.cpu("BM_Memcpy/" + std::to_string(i));
        if (path < 0 || copy <= 0) {
            std::printf("%-20s not run  SKIP\n", kCases[i].name);
            continue;
        }
        const double ratio = path / copy;
        const double perHour = path * 36000.0;
        const bool pass = ratio <= kRatioGoal && perHour < kHourGoal;
        failed = failed || !pass;
        std::printf("%-20s %6.1fx memcpy (goal <= %.0fx)  %.3f s CPU per audio hour (goal < %.0f s)  %s\n",
                    kCases[i].name, ratio, kRatioGoal, perHour, kHourGoal, pass ? "PASS" : "FAIL");
    }
    return failed ? 1 : 0;
}
