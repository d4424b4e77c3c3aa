#include "audiotap_macos/pcm_stream_converter.h"

#include "platform/vector_clones.h"

#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace nuvra {
namespace {

// Zero crossings of the sinc on each side, counted at the lower of the two rates, and the Kaiser window's
// shape: at 16 kHz flat to 5 kHz, -0.6 dB at 6 kHz, and more than 50 dB of stop band from 9 kHz on.
constexpr int kZeroCrossings = 8;
constexpr double kKaiserBeta = 5.0;
constexpr double kCutoffOfLowerRate = 0.44;
constexpr double kMaxFilterTable = 4.0 * 1024 * 1024;
constexpr int kDotBlock = 8;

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
using Lanes4 = float __attribute__((vector_size(16)));
using Shorts8 = short __attribute__((vector_size(16)));
using Ints8 = int __attribute__((vector_size(32)));

// Eight consecutive samples with the steps of decodeSample, in vector registers (little-endian hosts).
template <PcmSampleFormat F>
inline void decodeSamples8(const char* p, Lanes8& out)
{
    if constexpr (F == PcmSampleFormat::Int16) {
        Shorts8 samples;
        std::memcpy(&samples, p, sizeof samples);
        out = __builtin_convertvector(samples, Lanes8) / 32768.0f;
    } else {
        static_assert(F == PcmSampleFormat::Float);
        const Lanes8 low = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
        const Lanes8 high = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        Lanes8 value;
        std::memcpy(&value, p, sizeof value);
        value = value == value ? value : Lanes8{};
        value = value < low ? low : value;
        out = high < value ? high : value;
    }
}

template <PcmSampleFormat F>
constexpr bool kVectorDecode = (F == PcmSampleFormat::Int16 || F == PcmSampleFormat::Float) &&
                               Q_BYTE_ORDER == Q_LITTLE_ENDIAN;

template <PcmSampleFormat F>
constexpr int kSampleBytes = F == PcmSampleFormat::UInt8 ? 1 : F == PcmSampleFormat::Int16 ? 2 : 4;

// Decodes whole frames into the lanes: one averaged lane for a down-mix, else one lane per channel.
// Mono and stereo have their frame size fixed at compile time, so that those loops run in vector
// registers; other channel counts take the general loop.
template <PcmSampleFormat F, int FixedChannels>
NUVRA_VECTOR_CLONES void decodeFrames(const char* data, std::int64_t frames, int runtimeChannels,
                                      float* const* lanes, int laneCount)
{
    constexpr int sampleBytes = kSampleBytes<F>;
    const int channels = FixedChannels > 0 ? FixedChannels : runtimeChannels;
    const int frameBytes = sampleBytes * channels;
    if (FixedChannels == 2 && laneCount == 1) {
        float* out = lanes[0];
        std::int64_t f = 0;
        if constexpr (kVectorDecode<F> && F == PcmSampleFormat::Int16) {
            // A frame read as one 32-bit word holds left in its low and right in its high half. Their
            // sum over 65536 equals the average of the two scaled samples exactly (both sides are exact
            // in float), so these frames decode as the scalar steps below would.
            for (; f + 8 <= frames; f += 8) {
                Ints8 words;
                std::memcpy(&words, data + f * 4, sizeof words);
                const Ints8 sum = ((words << 16) >> 16) + (words >> 16);
                const Lanes8 mixed = __builtin_convertvector(sum, Lanes8) / 65536.0f;
                std::memcpy(out + f, &mixed, sizeof mixed);
            }
        } else if constexpr (kVectorDecode<F>) {
            for (; f + 8 <= frames; f += 8) {
                Lanes8 a;
                Lanes8 b;
                decodeSamples8<F>(data + f * (2 * sampleBytes), a);
                decodeSamples8<F>(data + f * (2 * sampleBytes) + 8 * sampleBytes, b);
                const Lanes8 left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
                const Lanes8 right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
                const Lanes8 mixed = (left + right) / 2.0f;
                std::memcpy(out + f, &mixed, sizeof mixed);
            }
        }
        for (; f < frames; ++f) {
            const char* frame = data + f * (2 * sampleBytes);
            out[f] = (decodeSample<F>(frame) + decodeSample<F>(frame + sampleBytes)) / 2.0f;
        }
        return;
    }
    if (FixedChannels == 1) {
        float* out = lanes[0];
        std::int64_t f = 0;
        if constexpr (kVectorDecode<F>) {
            for (; f + 8 <= frames; f += 8) {
                Lanes8 samples;
                decodeSamples8<F>(data + f * sampleBytes, samples);
                std::memcpy(out + f, &samples, sizeof samples);
            }
        }
        for (; f < frames; ++f) {
            out[f] = decodeSample<F>(data + f * sampleBytes);
        }
        return;
    }
    if (laneCount == 1 && channels > 1) {
        const float scale = static_cast<float>(channels);
        float* out = lanes[0];
        for (std::int64_t f = 0; f < frames; ++f) {
            const char* frame = data + f * frameBytes;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += decodeSample<F>(frame + c * sampleBytes);
            }
            out[f] = sum / scale;
        }
        return;
    }
    for (int c = 0; c < laneCount; ++c) {
        float* out = lanes[c];
        const char* p = data + c * sampleBytes;
        for (std::int64_t f = 0; f < frames; ++f) {
            out[f] = decodeSample<F>(p + f * frameBytes);
        }
    }
}

template <PcmSampleFormat F>
void decodeAnyFrames(const char* data, std::int64_t frames, int channels, float* const* lanes, int laneCount)
{
    if (channels == 1) {
        decodeFrames<F, 1>(data, frames, channels, lanes, laneCount);
    } else if (channels == 2) {
        decodeFrames<F, 2>(data, frames, channels, lanes, laneCount);
    } else {
        decodeFrames<F, 0>(data, frames, channels, lanes, laneCount);
    }
}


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
inline void encodeSamples8(const Lanes8& values, Shorts8& narrow)
{
    constexpr float kRound = 12582912.0f;
    const Lanes8 low = {-32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f, -32768.0f};
    const Lanes8 high = {32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f, 32767.0f};
    Lanes8 scaled = values * 32768.0f;
    scaled = scaled < low ? low : scaled;
    scaled = scaled > high ? high : scaled;
    const Ints8 rounded = __builtin_convertvector((scaled + kRound) - kRound, Ints8);
    narrow = __builtin_convertvector(rounded, Shorts8);
}

// Eight frames' running sums folded to their eight results in one register: lane o is
// ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7)) of frame o, the order dot() folds one frame in.
inline void foldEight(const Lanes8* sums, Lanes8& folded)
{
    Lanes8 q[4];
    for (int i = 0; i < 4; ++i) {
        // Frame i in the low half, frame i + 4 in the high half: each half is that frame's lo + hi.
        q[i] = __builtin_shufflevector(sums[i], sums[i + 4], 0, 1, 2, 3, 8, 9, 10, 11) +
               __builtin_shufflevector(sums[i], sums[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
    const Lanes8 t0 = __builtin_shufflevector(q[0], q[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Lanes8 t1 = __builtin_shufflevector(q[2], q[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Lanes8 t2 = __builtin_shufflevector(q[0], q[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const Lanes8 t3 = __builtin_shufflevector(q[2], q[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const Lanes8 c0 = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    const Lanes8 c1 = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    const Lanes8 c2 = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const Lanes8 c3 = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    folded = (c0 + c2) + (c1 + c3);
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
    // Row per phase, stored oldest input first so that a row and the history run the same way.
    std::vector<float> rows;

    const float* row(std::int64_t phase) const { return rows.data() + phase * taps; }

    static std::shared_ptr<const Filter> design(int inRate, int outRate)
    {
        auto filter = std::make_shared<Filter>();
        const std::int64_t divisor = std::gcd(inRate, outRate);
        filter->up = outRate / divisor;
        filter->down = inRate / divisor;
        if (filter->up == filter->down) {
            filter->rows = {1.0f};
            return filter;
        }
        const double stretch = std::max(1.0, static_cast<double>(filter->down) / static_cast<double>(filter->up));
        filter->taps = static_cast<int>(std::ceil(2.0 * kZeroCrossings * stretch));
        const std::int64_t up = filter->up;
        const std::int64_t length = up * filter->taps;
        // Rows are padded at their oldest end to whole blocks of the dot product.
        const int padded = (filter->taps + kDotBlock - 1) / kDotBlock * kDotBlock;
        const double cutoff = kCutoffOfLowerRate * std::min(inRate, outRate) / (static_cast<double>(up) * inRate);
        const double centre = static_cast<double>(length - 1) / 2.0;
        const double windowNorm = besselI0(kKaiserBeta);
        filter->rows.assign(static_cast<std::size_t>(up * padded), 0.0f);
        for (std::int64_t phase = 0; phase < up; ++phase) {
            std::vector<double> row(static_cast<std::size_t>(filter->taps));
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
            // Each phase passes DC at unity, so a steady level stays the level whatever the phase.
            float* target = filter->rows.data() + phase * padded;
            for (int j = 0; j < filter->taps; ++j) {
                target[padded - 1 - j] = static_cast<float>(row[static_cast<std::size_t>(j)] / sum);
            }
        }
        filter->taps = padded;
        return filter;
    }
};

// N output frames of one phase at once: the frames lie windowStep input frames and outStep output frames
// apart and share one row of taps, so each block of the row is loaded once for all of them. Each frame is
// summed exactly as dot() sums it and rounded as encodeSample() rounds it, whatever N.
template <int N>
__attribute__((always_inline)) inline void filterOnePhase(const float* row, const float* window, std::int64_t windowStep,
                                                           int taps, qint16* out, std::int64_t outStep)
{
    Lanes8 sums[N] = {};
    for (int j = 0; j < taps; j += kDotBlock) {
        Lanes8 rowBlock;
        std::memcpy(&rowBlock, row + j, sizeof rowBlock);
        for (int i = 0; i < N; ++i) {
            Lanes8 input;
            std::memcpy(&input, window + i * windowStep + j, sizeof input);
            sums[i] += rowBlock * input;
        }
    }
    if constexpr (N == 8) {
        Lanes8 folded;
        foldEight(sums, folded);
        Shorts8 results;
        encodeSamples8(folded, results);
        if (outStep == 1) {
            std::memcpy(out, &results, sizeof results);
        } else {
            // Straight from the register: a store and reload of the eight would stall.
            for (int i = 0; i < 8; ++i) {
                out[i * outStep] = results[i];
            }
        }
    } else {
        for (int i = 0; i < N; ++i) {
            const Lanes4 q = __builtin_shufflevector(sums[i], sums[i], 0, 1, 2, 3) +
                             __builtin_shufflevector(sums[i], sums[i], 4, 5, 6, 7);
            out[i * outStep] = encodeSample((q[0] + q[2]) + (q[1] + q[3]));
        }
    }
}

// Eight output frames of any phases, each summed and rounded as filterOnePhase does it.
__attribute__((always_inline)) inline void filterMixedPhases(const float* const* rows, const float* const* windows,
                                                              int taps, qint16* const* targets)
{
    Lanes8 sums[8] = {};
    for (int j = 0; j < taps; j += kDotBlock) {
        for (int i = 0; i < 8; ++i) {
            Lanes8 rowBlock;
            Lanes8 input;
            std::memcpy(&rowBlock, rows[i] + j, sizeof rowBlock);
            std::memcpy(&input, windows[i] + j, sizeof input);
            sums[i] += rowBlock * input;
        }
    }
    Lanes8 folded;
    foldEight(sums, folded);
    Shorts8 results;
    encodeSamples8(folded, results);
    for (int i = 0; i < 8; ++i) {
        *targets[i] = results[i];
    }
}

// Output frames first .. first + count - 1 of one lane; x holds the lane's input from frame historyStart.
//
// Frames up apart share a phase and so a row of taps. The frames are taken phase by phase, in groups of
// eight of one phase, so that a row is loaded once per group and the table is read once per call, in
// order, instead of once per frame at random; what is left of each phase is taken eight at a time
// across neighbouring phases. Phases and positions step without a division.
NUVRA_VECTOR_CLONES void PcmStreamConverter::filterLane(const Filter& filter, const float* x, std::int64_t first,
                                                       std::int64_t historyStart, qint16* out, std::int64_t count,
                                                       FilterScratch& scratch)
{
    const int taps = filter.taps;
    const std::int64_t up = filter.up;
    const std::int64_t down = filter.down;
    const std::int64_t step = down / up;
    const std::int64_t stepPhase = down % up;
    std::int64_t newest = first * down / up;
    std::int64_t phase = first * down % up;
    if (taps == 1) {
        for (std::int64_t k = 0; k < count; ++k) {
            out[k] = encodeSample(filter.rows[0] * x[newest - historyStart]);
            phase += stepPhase;
            const std::int64_t wrap = phase >= up ? 1 : 0;
            phase -= wrap * up;
            newest += step + wrap;
        }
        return;
    }
    // Each class of frames k, k + up, k + 2 up, ... has one phase; the first frame of each, in time order.
    const std::int64_t classes = std::min(up, count);
    const std::int64_t perClass = count / up;
    const std::int64_t longerClasses = count % up;
    scratch.classPhase.resize(static_cast<std::size_t>(classes));
    scratch.classNewest.resize(static_cast<std::size_t>(classes));
    const bool everyPhase = classes == up;
    if (everyPhase) {
        scratch.classOfPhase.resize(static_cast<std::size_t>(up));
    }
    for (std::int64_t r = 0; r < classes; ++r) {
        scratch.classPhase[static_cast<std::size_t>(r)] = phase;
        scratch.classNewest[static_cast<std::size_t>(r)] = newest;
        if (everyPhase) {
            // down and up are coprime, so the classes' phases are a permutation of all phases.
            scratch.classOfPhase[static_cast<std::size_t>(phase)] = r;
        }
        phase += stepPhase;
        const std::int64_t wrap = phase >= up ? 1 : 0;
        phase -= wrap * up;
        newest += step + wrap;
    }
    const float* pendingRows[8];
    const float* pendingWindows[8];
    qint16* pendingTargets[8];
    int pending = 0;
    for (std::int64_t c = 0; c < classes; ++c) {
        const std::int64_t r = everyPhase ? scratch.classOfPhase[static_cast<std::size_t>(c)] : c;
        const float* row = filter.row(scratch.classPhase[static_cast<std::size_t>(r)]);
        const float* window = x + (scratch.classNewest[static_cast<std::size_t>(r)] - (taps - 1) - historyStart);
        qint16* target = out + r;
        std::int64_t left = perClass + (r < longerClasses ? 1 : 0);
        for (; left >= 8; left -= 8, window += 8 * down, target += 8 * up) {
            filterOnePhase<8>(row, window, down, taps, target, up);
        }
        // The rest of a class joins the rest of the next ones: eight frames of a few neighbouring rows.
        for (; left > 0; --left, window += down, target += up) {
            pendingRows[pending] = row;
            pendingWindows[pending] = window;
            pendingTargets[pending] = target;
            if (++pending == 8) {
                filterMixedPhases(pendingRows, pendingWindows, taps, pendingTargets);
                pending = 0;
            }
        }
    }
    for (int i = 0; i < pending; ++i) {
        filterOnePhase<1>(pendingRows[i], pendingWindows[i], 0, taps, pendingTargets[i], 0);
    }
}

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
    const int past = converter.filter_->taps - 1;
    converter.history_.assign(static_cast<std::size_t>(converter.lanes_),
                              std::vector<float>(static_cast<std::size_t>(past), 0.0f));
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
    const int frameBytes = input_.bytesPerFrame();
    QByteArray out;
    const char* data = bytes.data();
    qsizetype size = bytes.size();
    if (!pendingBytes_.isEmpty()) {
        const qsizetype needed = std::min<qsizetype>(frameBytes - pendingBytes_.size(), size);
        pendingBytes_.append(data, needed);
        data += needed;
        size -= needed;
        if (pendingBytes_.size() < frameBytes) {
            return out;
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
        produce(out);
    }
    pendingBytes_.append(data + frames * frameBytes, size - static_cast<qsizetype>(frames * frameBytes));
    return out;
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
    float* const* lanes = laneStarts_.data();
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
            filterLane(filter, history_[0].data(), outputFrames_, historyStart_, reinterpret_cast<qint16*>(target),
                       count, scratch_);
        } else if (lanes_ == 1) {
            // One filtered lane, copied to every asked channel.
            std::vector<qint16> mono(static_cast<std::size_t>(count));
            filterLane(filter, history_[0].data(), outputFrames_, historyStart_, mono.data(), count, scratch_);
            for (std::int64_t k = 0; k < count; ++k) {
                for (int c = 0; c < outputChannels_; ++c) {
                    qToLittleEndian<qint16>(mono[static_cast<std::size_t>(k)], target);
                    target += 2;
                }
            }
        } else {
            std::vector<qint16> lane(static_cast<std::size_t>(count));
            for (int c = 0; c < lanes_; ++c) {
                filterLane(filter, history_[static_cast<std::size_t>(c)].data(), outputFrames_, historyStart_,
                           lane.data(), count, scratch_);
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
            std::memmove(lane.data(), lane.data() + drop, static_cast<std::size_t>(kept) * sizeof(float));
        }
        historyLength_ = kept;
        historyStart_ = keepFrom;
    }
}

}  // namespace nuvra
