#pragma once

#include <cstdint>
#include <vector>

// The converter's polyphase filter on 16-bit samples with 16-bit taps (Q15: 32768 is unity gain).
// Each output frame is an exact 32-bit integer sum, rounded as saturate((sum + 2^14) >> 15), so every
// kernel gives the same result and the result does not depend on how the work is grouped.
namespace nuvra::pcm_filter {

// Rows are padded with zeros to a whole number of these, the widest vector of taps a kernel reads.
constexpr int kRowBlock = 16;

enum class Kernel { Scalar, Sse2, Avx2 };

// Frames taken in time order go in runs of this many.
constexpr int kRun = 8;

struct Rows {
    std::int64_t up = 1;
    std::int64_t down = 1;
    int taps = 1;                        // per row; a multiple of kRowBlock unless it is 1
    const std::int16_t* rows = nullptr;  // up rows of taps, oldest input first
    // Optional: the same rows in the order output frames take them, from rowsInTimeOrder.
    const std::int16_t* timeOrder = nullptr;
};

// Row c is the one of output frames c, c + up, c + 2 up, ...; the first kRun rows follow once more at the
// end, so that a run of frames never wraps around.
std::vector<std::int16_t> rowsInTimeOrder(const Rows& rows);

// Reused from call to call, so that filtering allocates nothing.
struct Scratch {
    std::vector<std::int64_t> classPhase;
    std::vector<std::int64_t> classNewest;
    std::vector<std::int64_t> classOfPhase;
    // Where the window of frame c of a cycle starts, from the cycle's first; for the ratio below.
    std::vector<std::int64_t> windowOffsets;
    std::int64_t offsetsUp = 0;
    std::int64_t offsetsDown = 0;
};

// The fastest kernel this processor runs, picked once per process.
Kernel bestKernel();
bool kernelRuns(Kernel kernel);

// Output frames first .. first + count - 1; x holds the input from frame historyStart on, enough of it
// that every frame's row of taps lies within it. Output frame k ends at input frame k * down / up and
// takes the row of phase k * down % up.
void filterLane(Kernel kernel, const Rows& rows, const std::int16_t* x, std::int64_t first, std::int64_t historyStart,
                std::int16_t* out, std::int64_t count, Scratch& scratch);

// Interleaved 16-bit little-endian stereo to its mono average, rounded half to even (which is what rounding
// the average of the two scaled samples gives, since that average is exact).
void mixStereo(Kernel kernel, const char* frames, std::int64_t count, std::int16_t* out);

// Interleaved 32-bit little-endian float stereo to its 16-bit mono average: NaN reads as silence, each
// sample is clipped to [-1, 1], and the average is scaled by 32768, rounded half to even and clipped.
void mixStereoFloat(Kernel kernel, const char* frames, std::int64_t count, std::int16_t* out);

}  // namespace nuvra::pcm_filter
