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

struct Rows {
    std::int64_t up = 1;
    std::int64_t down = 1;
    int taps = 1;                        // per row; a multiple of kRowBlock unless it is 1
    const std::int16_t* rows = nullptr;  // up rows of taps, oldest input first
};

// Reused from call to call, so that filtering allocates nothing.
struct Scratch {
    std::vector<std::int64_t> classPhase;
    std::vector<std::int64_t> classNewest;
    std::vector<std::int64_t> classOfPhase;
};

// The fastest kernel this processor runs, picked once per process.
Kernel bestKernel();
bool kernelRuns(Kernel kernel);

// Output frames first .. first + count - 1; x holds the input from frame historyStart on, enough of it
// that every frame's row of taps lies within it. Output frame k ends at input frame k * down / up and
// takes the row of phase k * down % up.
void filterLane(Kernel kernel, const Rows& rows, const std::int16_t* x, std::int64_t first, std::int64_t historyStart,
                std::int16_t* out, std::int64_t count, Scratch& scratch);

}  // namespace nuvra::pcm_filter
