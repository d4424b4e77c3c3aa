#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "recorder/pcm_filter_kernel.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace nuvra {

enum class PcmSampleFormat { UInt8, Int16, Int32, Float };

// Interleaved PCM as an input device delivers it.
struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    PcmSampleFormat sampleFormat = PcmSampleFormat::Int16;

    int bytesPerSample() const;
    int bytesPerFrame() const { return bytesPerSample() * channels; }
    bool operator==(const PcmFormat&) const = default;
};

// Turns a device's blocks into interleaved 16-bit little-endian PCM at the asked rate and channel count.
//
// The stream is stateful: partial frames, filter history and the resampling phase carry over from one
// block to the next, so the output does not depend on how the input was cut into blocks, and after N
// input frames exactly ceil(N * outRate / inRate) frames have come out. Channels are mixed down by
// averaging; a mono result is copied to every asked channel when there are more.
class PcmStreamConverter {
public:
    static std::expected<PcmStreamConverter, QString> create(const PcmFormat& input, int outputRate,
                                                             int outputChannels);

    QByteArray convert(QByteArrayView bytes);
    QByteArray convert(const QByteArray& bytes);
    // convert in two steps, for a caller that gathers blocks: take reads a block in and appends at once
    // only what passes through unchanged; the frames that need the filter wait for produceInto, which
    // appends every output frame the input so far allows. The bytes are the same either way.
    void take(QByteArrayView bytes, QByteArray& out);
    void produceInto(QByteArray& out);

    const PcmFormat& inputFormat() const { return input_; }
    int outputRate() const { return outputRate_; }
    int outputChannels() const { return outputChannels_; }
    std::int64_t inputFrames() const { return inputFrames_; }
    std::int64_t outputFrames() const { return outputFrames_; }
    // True when the input already is what was asked for; its bytes then pass through untouched.
    bool passesThrough() const { return passThrough_; }

private:
    struct Filter;

    PcmStreamConverter() = default;
    void appendFrames(const char* data, std::int64_t frames);
    void produce(QByteArray& out);
    void filterLane(const std::int16_t* x, std::int16_t* out, std::int64_t count);

    PcmFormat input_;
    int outputRate_ = 0;
    int outputChannels_ = 0;
    bool passThrough_ = false;
    int lanes_ = 1;  // channels that are filtered: 1 after a down-mix, else the input's
    std::shared_ptr<const Filter> filter_;
    QByteArray pendingBytes_;
    // Per lane, the input samples still needed, as 16-bit samples; index 0 is absolute frame
    // historyStart_. Only the first historyLength_ of each lane are in use.
    std::vector<std::vector<std::int16_t>> history_;
    std::int64_t historyLength_ = 0;
    std::int64_t historyStart_ = 0;
    std::vector<std::int16_t*> laneStarts_;
    pcm_filter::Scratch scratch_;
    std::int64_t inputFrames_ = 0;
    std::int64_t outputFrames_ = 0;
};

}  // namespace nuvra
