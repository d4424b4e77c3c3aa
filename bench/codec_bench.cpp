// Standard message codec speed: a 100 kB byte list against a plain memcpy of the same bytes, and a
// 1,000-entry map against Qt's CBOR doing the same round trip. Prints the ratios with PASS/FAIL after
// the table and exits non-zero when a goal is missed.
#include "bench_goals.h"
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

}  // namespace

int main(int argc, char** argv)
{
    return nuvra::bench::runWithGoals(
        argc, argv,
        {
            {"encode 100 kB uint8 list / memcpy", "BM_EncodeBytes100k", "BM_Memcpy100k", 2.0},
            {"decode 100 kB uint8 list / memcpy", "BM_DecodeBytes100k", "BM_Memcpy100k", 2.0},
            {"1,000-entry map round trip / QCborMap", "BM_MapRoundTrip1000", "BM_CborMapRoundTrip1000", 1.5},
        });
}
