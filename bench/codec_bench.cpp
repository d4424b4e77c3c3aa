// Standard message codec speed: a 100 kB byte list against a plain memcpy of the same bytes, and a
// 1,000-entry map against Qt's CBOR doing the same round trip. Prints the ratios with PASS/FAIL after
// the table and exits non-zero when a goal is missed.
#include "platform/channels/standard_message_codec.h"

#include <QCborMap>
#include <QCborValue>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace nuvra::channels;

namespace {

constexpr qsizetype kBlobSize = 100 * 1000;
constexpr int kMapEntries = 1000;

QByteArray blob()
{
    QByteArray bytes(kBlobSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < kBlobSize; ++i) {
        bytes[i] = char(i * 31 + 7);
    }
    return bytes;
}

QString key(int i)
{
    return QStringLiteral("key%1").arg(i, 4, 10, QLatin1Char('0'));
}

QString text(int i)
{
    return QStringLiteral("value-%1").arg(i);
}

void BM_Memcpy100k(benchmark::State& state)
{
    const QByteArray bytes = blob();
    const std::vector<char> source(bytes.begin(), bytes.end());
    std::vector<char> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlobSize);
}
BENCHMARK(BM_Memcpy100k);

void BM_EncodeBytes100k(benchmark::State& state)
{
    const EncodableValue value(blob());
    for (auto _ : state) {
        QByteArray message = StandardMessageCodec::encode(value);
        benchmark::DoNotOptimize(message.constData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlobSize);
}
BENCHMARK(BM_EncodeBytes100k);

void BM_DecodeBytes100k(benchmark::State& state)
{
    const QByteArray message = StandardMessageCodec::encode(EncodableValue(blob()));
    for (auto _ : state) {
        auto value = StandardMessageCodec::decode(message);
        benchmark::DoNotOptimize(value->asBytes().constData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlobSize);
}
BENCHMARK(BM_DecodeBytes100k);

void BM_MapRoundTrip1000(benchmark::State& state)
{
    EncodableMap map;
    map.reserve(kMapEntries);
    for (int i = 0; i < kMapEntries; ++i) {
        map.emplace_back(key(i), i % 2 ? EncodableValue(text(i)) : EncodableValue(i * 7));
    }
    const EncodableValue value(std::move(map));
    for (auto _ : state) {
        const QByteArray message = StandardMessageCodec::encode(value);
        auto decoded = StandardMessageCodec::decode(message);
        benchmark::DoNotOptimize(decoded->asMap().data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MapRoundTrip1000);

void BM_CborMapRoundTrip1000(benchmark::State& state)
{
    QCborMap map;
    for (int i = 0; i < kMapEntries; ++i) {
        map.insert(key(i), i % 2 ? QCborValue(text(i)) : QCborValue(i * 7));
    }
    const QCborValue value(map);
    for (auto _ : state) {
        const QByteArray message = value.toCbor();
        QCborMap decoded = QCborValue::fromCbor(message).toMap();
        benchmark::DoNotOptimize(decoded.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CborMapRoundTrip1000);

// Keeps the real time per iteration of every run the console shows.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                seconds_[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                               double(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over repetitions; negative when the benchmark did not run.
    double secondsPerIteration(const std::string& name) const
    {
        const auto it = seconds_.find(name);
        if (it == seconds_.end() || it->second.empty()) {
            return -1;
        }
        std::vector<double> times = it->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> seconds_;
};

struct Goal {
    const char* what;
    const char* measured;
    const char* baseline;
    double limit;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Goal goals[] = {
        {"encode 100 kB uint8 list / memcpy", "BM_EncodeBytes100k", "BM_Memcpy100k", 2.0},
        {"decode 100 kB uint8 list / memcpy", "BM_DecodeBytes100k", "BM_Memcpy100k", 2.0},
        {"1,000-entry map round trip / QCborMap", "BM_MapRoundTrip1000", "BM_CborMapRoundTrip1000", 1.5},
    };
    bool failed = false;
    std::printf("\n");
    for (const Goal& goal : goals) {
        const double measured = reporter.secondsPerIteration(goal.measured);
        const double baseline = reporter.secondsPerIteration(goal.baseline);
        if (measured < 0 || baseline <= 0) {
            std::printf("%-40s  not run                 SKIP\n", goal.what);
            continue;
        }
        const double ratio = measured / baseline;
        const bool pass = ratio <= goal.limit;
        failed = failed || !pass;
        std::printf("%-40s  %5.2fx (goal <= %.1fx)  %s\n", goal.what, ratio, goal.limit,
                    pass ? "PASS" : "FAIL");
    }
    return failed ? 1 : 0;
}
