#include "audiotap_macos/pcm_stream_converter.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nuvra {
namespace {

// Zero crossings of the sinc on each side, counted at the lower of the two rates, and the Kaiser window's
// shape: together about 50 dB of stop band with the pass band flat to about 0.38 of the lower rate.
constexpr int kZeroCrossings = 12;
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

float decodeSample(const char* p, PcmSampleFormat format)
{
    switch (format) {
    case PcmSampleFormat::UInt8:
        return (static_cast<float>(static_cast<unsigned char>(*p)) - 128.0f) / 128.0f;
    case PcmSampleFormat::Int16:
        return static_cast<float>(qFromLittleEndian<qint16>(p)) / 32768.0f;
    case PcmSampleFormat::Int32:
        return static_cast<float>(static_cast<double>(qFromLittleEndian<qint32>(p)) / 2147483648.0);
    case PcmSampleFormat::Float: {
        const float value = qFromLittleEndian<float>(p);
        if (std::isnan(value)) {
            return 0.0f;
        }
        return std::clamp(value, -1.0f, 1.0f);
    }
    }
    return 0.0f;
}

qint16 encodeSample(float value)
{
    const float scaled = std::nearbyint(value * 32768.0f);
    return static_cast<qint16>(std::clamp(scaled, -32768.0f, 32767.0f));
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
        const double cutoff = kCutoffOfLowerRate * std::min(inRate, outRate) / (static_cast<double>(up) * inRate);
        const double centre = static_cast<double>(length - 1) / 2.0;
        const double windowNorm = besselI0(kKaiserBeta);
        filter->rows.assign(static_cast<std::size_t>(length), 0.0f);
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
            float* target = filter->rows.data() + phase * filter->taps;
            for (int j = 0; j < filter->taps; ++j) {
                target[filter->taps - 1 - j] = static_cast<float>(row[static_cast<std::size_t>(j)] / sum);
            }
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
    const int past = converter.filter_->taps - 1;
    converter.history_.assign(static_cast<std::size_t>(converter.lanes_),
                              std::vector<float>(static_cast<std::size_t>(past), 0.0f));
    converter.historyStart_ = -past;
    return converter;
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
    const int sampleBytes = input_.bytesPerSample();
    const int channels = input_.channels;
    for (auto& lane : history_) {
        lane.reserve(lane.size() + static_cast<std::size_t>(frames));
    }
    for (std::int64_t f = 0; f < frames; ++f) {
        const char* frame = data + f * sampleBytes * channels;
        if (lanes_ == 1 && channels > 1) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += decodeSample(frame + c * sampleBytes, input_.sampleFormat);
            }
            history_[0].push_back(sum / static_cast<float>(channels));
        } else {
            for (int c = 0; c < lanes_; ++c) {
                history_[static_cast<std::size_t>(c)].push_back(decodeSample(frame + c * sampleBytes, input_.sampleFormat));
            }
        }
    }
    inputFrames_ += frames;
}

void PcmStreamConverter::produce(QByteArray& out)
{
    const Filter& filter = *filter_;
    const int taps = filter.taps;
    std::vector<qint16> samples;
    for (;;) {
        const std::int64_t position = outputFrames_ * filter.down;
        const std::int64_t newest = position / filter.up;
        if (newest >= inputFrames_) {
            break;
        }
        const float* row = filter.row(position % filter.up);
        const std::size_t first = static_cast<std::size_t>(newest - (taps - 1) - historyStart_);
        float mono = 0.0f;
        for (int c = 0; c < outputChannels_; ++c) {
            const int lane = lanes_ == 1 ? 0 : c;
            if (c == 0 || lanes_ > 1) {
                const float* x = history_[static_cast<std::size_t>(lane)].data() + first;
                float acc = 0.0f;
                for (int j = 0; j < taps; ++j) {
                    acc += row[j] * x[j];
                }
                mono = acc;
            }
            samples.push_back(encodeSample(mono));
        }
        ++outputFrames_;
    }
    const qsizetype offset = out.size();
    out.resize(offset + static_cast<qsizetype>(samples.size() * 2));
    char* target = out.data() + offset;
    for (qint16 sample : samples) {
        qToLittleEndian<qint16>(sample, target);
        target += 2;
    }
    // Keep only what the next output frame reaches back to.
    const std::int64_t nextNewest = (outputFrames_ * filter.down) / filter.up;
    const std::int64_t keepFrom = std::min(nextNewest - (taps - 1), inputFrames_);
    const std::int64_t drop = keepFrom - historyStart_;
    if (drop > 0) {
        for (auto& lane : history_) {
            lane.erase(lane.begin(), lane.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        historyStart_ = keepFrom;
    }
}

}  // namespace nuvra
