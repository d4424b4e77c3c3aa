#include "recorder/pcm_stream_converter.h"

#include "platform/vector_clones.h"

#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace nuvra {
namespace {

// Zero crossings of the sinc on each side, counted at the lower of the two rates, and the Kaiser window's
// shape: at 16 kHz flat to 5 kHz, -0.6 dB at 6 kHz, and more than 50 dB of stop band from 9 kHz on.
constexpr int kZeroCrossings = 8;
constexpr double kKaiserBeta = 5.0;
constexpr double kCutoffOfLowerRate = 0.44;
constexpr double kMaxFilterTable = 4.0 * 1024 * 1024;

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-12) {
            break;
        }
    }
    return sum;
}

template <PcmSampleFormat F>
float decodeSample(const char* p)
{
    if constexpr (F == PcmSampleFormat::UInt8) {
        return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
    } else if constexpr (F == PcmSampleFormat::Int16) {
        return static_cast<float>(qFromLittleEndian<qint16>(p)) / 32768.0f;
    } else if constexpr (F == PcmSampleFormat::Int32) {
        return static_cast<float>(static_cast<double>(qFromLittleEndian<qint32>(p)) / 2147483648.0);
    } else {
        float value = qFromLittleEndian<float>(p);
        // NaN is silence; written without branches so that whole blocks decode in vector registers.
        value = value == value ? value : 0.0f;
        return std::min(std::max(value, -1.0f), 1.0f);
    }
}

using Lanes8 = float __attribute__((vector_size(32)));
using Shorts8 = short __attribute__((vector_size(16)));
using Ints8 = int __attribute__((vector_size(32)));

// Rounds half to even, as nearbyint does in the default mode, without a library call: adding and taking
// away 1.5 * 2^23 leaves the rounded value for any |x| below 2^22.
inline qint16 encodeSample(float value)
{
    constexpr float kRound = 12582912.0f;
    float scaled = value * 32768.0f;
    scaled = scaled < -32768.0f ? -32768.0f : scaled;
    scaled = scaled > 32767.0f ? 32767.0f : scaled;
    return static_cast<qint16>((scaled + kRound) - kRound);
}

// Eight samples at once, with the same steps as encodeSample.
inline Shorts8 encodeSamples8(const Lanes8& values)
{
    constexpr float kRound = 12582912.0f;
    const Lanes8 low = {-32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f};
    const Lanes8 high = {32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f};
    Lanes8 scaled = values * 32768.0f;
    scaled = scaled < low ? low : scaled;
    scaled = scaled > high ? high : scaled;
    const Ints8 rounded = __builtin_convertvector((scaled + kRound) - kRound, Ints8);
    return __builtin_convertvector(rounded, Shorts8);
}

// Eight consecutive samples with the steps of decodeSample, in vector registers (little-endian hosts).
template <PcmSampleFormat F>
inline void decodeSamples8(const char* p, Lanes8& out)
{
    static_assert(F == PcmSampleFormat::Float);
    const Lanes8 low = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
    const Lanes8 high = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    Lanes8 value;
    std::memcpy(&value, p, sizeof value);
    value = value == value ? value : Lanes8{};
    value = value < low ? low : value;
    out = high < value ? high : value;
}

constexpr bool kLittleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

template <PcmSampleFormat F>
constexpr int kSampleBytes = F == PcmSampleFormat::UInt8 ? 1 : F == PcmSampleFormat::Int16 ? 2 : 4;

// Decodes whole frames into the lanes as 16-bit samples: one averaged lane for a down-mix, else one lane
// per channel. Every sample and every average is rounded once, half to even, and clipped. Mono and
// stereo have their frame size fixed at compile time, so that those loops run in vector registers;
// other channel counts take the general loop.
template <PcmSampleFormat F, int FixedChannels>
NUVRA_VECTOR_CLONES void decodeFrames(const char* data, std::int64_t frames, int runtimeChannels,
                                      qint16* const* lanes, int laneCount)
{
    constexpr int sampleBytes = kSampleBytes<F>;
    constexpr bool int16 = F == PcmSampleFormat::Int16;
    const int channels = FixedChannels > 0 ? FixedChannels : runtimeChannels;
    const int frameBytes = sampleBytes * channels;
    if (FixedChannels == 2 && laneCount == 1) {
        qint16* out = lanes[0];
        if constexpr (int16) {
            pcm_filter::mixStereo(pcm_filter::bestKernel(), data, frames, out);
            return;
        }
        if constexpr (kLittleEndian && F == PcmSampleFormat::Float) {
            pcm_filter::mixStereoFloat(pcm_filter::bestKernel(), data, frames, out);
            return;
        }
        for (std::int64_t f = 0; f < frames; ++f) {
            const char* frame = data + f * (2 * sampleBytes);
            out[f] = encodeSample((decodeSample<F>(frame) + decodeSample<F>(frame + sampleBytes)) / 2.0f);
        }
        return;
    }
    if (FixedChannels == 1) {
        qint16* out = lanes[0];
        if constexpr (kLittleEndian && int16) {
            std::memcpy(out, data, static_cast<std::size_t>(frames) * 2);
            return;
        }
        std::int64_t f = 0;
        if constexpr (kLittleEndian && F == PcmSampleFormat::Float) {
            for (; f + 8 <= frames; f += 8) {
                Lanes8 samples;
                decodeSamples8<F>(data + f * sampleBytes, samples);
                const Shorts8 narrow = encodeSamples8(samples);
                std::memcpy(out + f, &narrow, sizeof narrow);
            }
        }
        for (; f < frames; ++f) {
            out[f] = encodeSample(decodeSample<F>(data + f * sampleBytes));
        }
        return;
    }
    if (laneCount == 1 && channels > 1) {
        const float scale = static_cast<float>(channels);
        qint16* out = lanes[0];
        for (std::int64_t f = 0; f < frames; ++f) {
            const char* frame = data + f * frameBytes;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += decodeSample<F>(frame + c * sampleBytes);
            }
            out[f] = encodeSample(sum / scale);
        }
        return;
    }
    for (int c = 0; c < laneCount; ++c) {
        qint16* out = lanes[c];
        const char* p = data + c * sampleBytes;
        for (std::int64_t f = 0; f < frames; ++f) {
            out[f] = encodeSample(decodeSample<F>(p + f * frameBytes));
        }
    }
}

template <PcmSampleFormat F>
void decodeAnyFrames(const char* data, std::int64_t frames, int channels, qint16* const* lanes, int laneCount)
{
    if (channels == 1) {
        decodeFrames<F, 1>(data, frames, channels, lanes, laneCount);
    } else if (channels == 2) {
        decodeFrames<F, 2>(data, frames, channels, lanes, laneCount);
    } else {
        decodeFrames<F, 0>(data, frames, channels, lanes, laneCount);
    }
}

}  // namespace

int PcmFormat::bytesPerSample() const
{
    switch (sampleFormat) {
    case PcmSampleFormat::UInt8:
        return 1;
    case PcmSampleFormat::Int16:
        return 2;
    case PcmSampleFormat::Int32:
    case PcmSampleFormat::Float:
        return 4;
    }
    return 0;
}

// A polyphase low-pass: output frame k sits at input position k * down / up; its phase picks one row of taps.
struct PcmStreamConverter::Filter {
    std::int64_t up = 1;
    std::int64_t down = 1;
    int taps = 1;
    // Row per phase in Q15, stored oldest input first so that a row and the history run the same way.
    std::vector<std::int16_t> rows;
    std::vector<std::int16_t> timeOrder;  // the rows in the order output frames take them

    pcm_filter::Rows view() const
    {
        return {up, down, taps, rows.data(), timeOrder.empty() ? nullptr : timeOrder.data()};
    }

    // Null when the taps cannot be held in 16 bits or their sums could overflow 32 bits.
    static std::shared_ptr<const Filter> design(int inRate, int outRate)
    {
        auto filter = std::make_shared<Filter>();
        const std::int64_t divisor = std::gcd(inRate, outRate);
        filter->up = outRate / divisor;
        filter->down = inRate / divisor;
        if (filter->up == filter->down) {
            // Equal rates need no taps: every frame passes as it is.
            return filter;
        }
        const double stretch = std::max(1.0, static_cast<double>(filter->down) / static_cast<double>(filter->up));
        filter->taps = static_cast<int>(std::ceil(2.0 * kZeroCrossings * stretch));
        const std::int64_t up = filter->up;
        const std::int64_t length = up * filter->taps;
        // Rows are padded at their oldest end to whole blocks of the dot product.
        const int padded = (filter->taps + pcm_filter::kRowBlock - 1) / pcm_filter::kRowBlock * pcm_filter::kRowBlock;
        const double cutoff = kCutoffOfLowerRate * std::min(inRate, outRate) / (static_cast<double>(up) * inRate);
        const double centre = static_cast<double>(length - 1) / 2.0;
        const double windowNorm = besselI0(kKaiserBeta);
        filter->rows.assign(static_cast<std::size_t>(up * padded), 0);
        std::vector<double> row(static_cast<std::size_t>(filter->taps));
        for (std::int64_t phase = 0; phase < up; ++phase) {
            double sum = 0.0;
            for (int j = 0; j < filter->taps; ++j) {
                const double n = static_cast<double>(phase + j * up);
                const double t = n - centre;
                const double x = 2.0 * cutoff * t;
                const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                const double ratio = t / (centre + 0.5);
                const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / windowNorm;
                row[static_cast<std::size_t>(j)] = sinc * window;
                sum += row[static_cast<std::size_t>(j)];
            }
            // Each phase passes DC at exactly unity, so a steady level stays the level whatever the phase:
            // each tap is the rounded running sum less the taps before it, so the rounding errors do not
            // add up and the row sums to exactly 32768.
            std::int16_t* target = filter->rows.data() + phase * padded;
            double running = 0.0;
            std::int64_t quantised = 0;
            std::int64_t magnitude = 0;
            for (int j = 0; j < filter->taps; ++j) {
                running += row[static_cast<std::size_t>(j)] / sum * 32768.0;
                const std::int64_t tap = std::llround(running) - quantised;
                if (tap < -32767 || tap > 32767) {
                    return nullptr;
                }
                quantised += tap;
                magnitude += std::abs(tap);
                target[padded - 1 - j] = static_cast<std::int16_t>(tap);
            }
            // The largest sum a row can make of 16-bit samples, plus the rounding, stays within 32 bits.
            if (magnitude * 32768 + (1 << 14) > std::numeric_limits<std::int32_t>::max()) {
                return nullptr;
            }
        }
        filter->taps = padded;
        if (filter->up >= pcm_filter::kRun) {
            filter->timeOrder = pcm_filter::rowsInTimeOrder(filter->view());
        }
        return filter;
    }
};

std::expected<PcmStreamConverter, QString> PcmStreamConverter::create(const PcmFormat& input, int outputRate,
                                                                      int outputChannels)
{
    if (input.sampleRate <= 0 || input.channels <= 0) {
        return std::unexpected(QStringLiteral("input has no usable format (%1 Hz, %2 ch)")
                                   .arg(input.sampleRate)
                                   .arg(input.channels));
    }
    if (outputRate <= 0 || outputChannels <= 0) {
        return std::unexpected(
            QStringLiteral("output format is not supported: %1 Hz, %2 channels").arg(outputRate).arg(outputChannels));
    }
    // Rates without a usable common divisor would need a table of millions of filter phases.
    const std::int64_t divisor = std::gcd(input.sampleRate, outputRate);
    const std::int64_t up = outputRate / divisor;
    const double stretch = std::max(1.0, static_cast<double>(input.sampleRate / divisor) / static_cast<double>(up));
    if (up > 1 && static_cast<double>(up) * std::ceil(2.0 * kZeroCrossings * stretch) > kMaxFilterTable) {
        return std::unexpected(QStringLiteral("no filter for %1 Hz to %2 Hz").arg(input.sampleRate).arg(outputRate));
    }
    PcmStreamConverter converter;
    converter.input_ = input;
    converter.outputRate_ = outputRate;
    converter.outputChannels_ = outputChannels;
    converter.passThrough_ = input == PcmFormat{outputRate, outputChannels, PcmSampleFormat::Int16};
    converter.lanes_ = outputChannels == input.channels ? input.channels : 1;
    converter.filter_ = Filter::design(input.sampleRate, outputRate);
    if (!converter.filter_) {
        return std::unexpected(QStringLiteral("no filter for %1 Hz to %2 Hz").arg(input.sampleRate).arg(outputRate));
    }
    const int past = converter.filter_->taps - 1;
    converter.history_.assign(static_cast<std::size_t>(converter.lanes_),
                              std::vector<std::int16_t>(static_cast<std::size_t>(past), 0));
    converter.historyLength_ = past;
    converter.historyStart_ = -past;
    return converter;
}

QByteArray PcmStreamConverter::convert(const QByteArray& bytes)
{
    // What already is the asked format goes on as it is, without a copy.
    if (passThrough_ && pendingBytes_.isEmpty() && bytes.size() % input_.bytesPerFrame() == 0) {
        const std::int64_t frames = bytes.size() / input_.bytesPerFrame();
        inputFrames_ += frames;
        outputFrames_ += frames;
        return bytes;
    }
    return convert(QByteArrayView(bytes));
}

QByteArray PcmStreamConverter::convert(QByteArrayView bytes)
{
    QByteArray out;
    take(bytes, out);
    produceInto(out);
    return out;
}

void PcmStreamConverter::produceInto(QByteArray& out)
{
    if (!passThrough_) {
        produce(out);
    }
}

void PcmStreamConverter::take(QByteArrayView bytes, QByteArray& out)
{
    const int frameBytes = input_.bytesPerFrame();
    const char* data = bytes.data();
    qsizetype size = bytes.size();
    if (!pendingBytes_.isEmpty()) {
        const qsizetype needed = std::min<qsizetype>(frameBytes - pendingBytes_.size(), size);
        pendingBytes_.append(data, needed);
        data += needed;
        size -= needed;
        if (pendingBytes_.size() < frameBytes) {
            return;
        }
        if (passThrough_) {
            out.append(pendingBytes_);
            inputFrames_ += 1;
            outputFrames_ += 1;
        } else {
            appendFrames(pendingBytes_.constData(), 1);
        }
        pendingBytes_.clear();
    }
    const std::int64_t frames = size / frameBytes;
    if (passThrough_) {
        out.append(data, static_cast<qsizetype>(frames * frameBytes));
        inputFrames_ += frames;
        outputFrames_ += frames;
    } else {
        appendFrames(data, frames);
    }
    pendingBytes_.append(data + frames * frameBytes, size - static_cast<qsizetype>(frames * frameBytes));
}

void PcmStreamConverter::appendFrames(const char* data, std::int64_t frames)
{
    if (frames <= 0) {
        return;
    }
    // The lanes' storage only grows, so that a steady stream of blocks allocates nothing.
    const std::size_t needed = static_cast<std::size_t>(historyLength_ + frames);
    laneStarts_.resize(history_.size());
    for (std::size_t c = 0; c < history_.size(); ++c) {
        if (history_[c].size() < needed) {
            history_[c].resize(needed + needed / 2);
        }
        laneStarts_[c] = history_[c].data() + historyLength_;
    }
    historyLength_ += frames;
    qint16* const* lanes = laneStarts_.data();
    const int channels = input_.channels;
    switch (input_.sampleFormat) {
    case PcmSampleFormat::UInt8:
        decodeAnyFrames<PcmSampleFormat::UInt8>(data, frames, channels, lanes, lanes_);
        break;
    case PcmSampleFormat::Int16:
        decodeAnyFrames<PcmSampleFormat::Int16>(data, frames, channels, lanes, lanes_);
        break;
    case PcmSampleFormat::Int32:
        decodeAnyFrames<PcmSampleFormat::Int32>(data, frames, channels, lanes, lanes_);
        break;
    case PcmSampleFormat::Float:
        decodeAnyFrames<PcmSampleFormat::Float>(data, frames, channels, lanes, lanes_);
        break;
    }
    inputFrames_ += frames;
}

void PcmStreamConverter::filterLane(const std::int16_t* x, std::int16_t* out, std::int64_t count)
{
    static const pcm_filter::Kernel kernel = pcm_filter::bestKernel();
    pcm_filter::filterLane(kernel, filter_->view(), x, outputFrames_, historyStart_, out, count, scratch_);
}

void PcmStreamConverter::produce(QByteArray& out)
{
    const Filter& filter = *filter_;
    const int taps = filter.taps;
    // Output frame k exists once the input holds frame k * down / up.
    const std::int64_t available = (inputFrames_ * filter.up + filter.down - 1) / filter.down;
    const std::int64_t count = available - outputFrames_;
    if (count > 0) {
        const qsizetype offset = out.size();
        out.resize(offset + static_cast<qsizetype>(count * outputChannels_ * 2));
        char* target = out.data() + offset;
        if (lanes_ == 1 && outputChannels_ == 1 && QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
            // The usual case: one lane written straight into the output, which keeps 2-byte alignment.
            filterLane(history_[0].data(), reinterpret_cast<qint16*>(target), count);
        } else if (lanes_ == 1) {
            // One filtered lane, copied to every asked channel.
            std::vector<qint16> mono(static_cast<std::size_t>(count));
            filterLane(history_[0].data(), mono.data(), count);
            for (std::int64_t k = 0; k < count; ++k) {
                for (int c = 0; c < outputChannels_; ++c) {
                    qToLittleEndian<qint16>(mono[static_cast<std::size_t>(k)], target);
                    target += 2;
                }
            }
        } else {
            std::vector<qint16> lane(static_cast<std::size_t>(count));
            for (int c = 0; c < lanes_; ++c) {
                filterLane(history_[static_cast<std::size_t>(c)].data(), lane.data(), count);
                char* at = target + 2 * c;
                for (std::int64_t k = 0; k < count; ++k) {
                    qToLittleEndian<qint16>(lane[static_cast<std::size_t>(k)], at);
                    at += 2 * outputChannels_;
                }
            }
        }
        outputFrames_ = available;
    }
    // Keep only what the next output frame reaches back to.
    const std::int64_t nextNewest = (outputFrames_ * filter.down) / filter.up;
    const std::int64_t keepFrom = std::min(nextNewest - (taps - 1), inputFrames_);
    const std::int64_t drop = keepFrom - historyStart_;
    if (drop > 0) {
        const std::int64_t kept = historyLength_ - drop;
        for (auto& lane : history_) {
            std::memmove(lane.data(), lane.data() + drop, static_cast<std::size_t>(kept) * sizeof(std::int16_t));
        }
        historyLength_ = kept;
        historyStart_ = keepFrom;
    }
}

}  // namespace nuvra
