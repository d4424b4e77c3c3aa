/*
 * Checks that the scalar, SSE2 and AVX2 kernels give the same samples, bit for bit, as a slow
 * 64-bit calculation or a table of worked results. The filter tests run filterLane on rows of taps
 * and input and compare it with reference or with fixed values; the mixing tests hand packed
 * stereo frames to mixStereo and mixStereoFloat. Kernels that kernelRuns rejects are skipped, so a
 * pass covers just those this machine can run. Several tests give the output one extra element
 * holding 77, which shows a write past the end.
 */
#include "recorder/pcm_filter_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace nuvra::pcm_filter {
namespace {

const char* name(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Scalar:
        return "scalar";
    case Kernel::Sse2:
        return "SSE2";
    case Kernel::Avx2:
        return "AVX2";
    }
    return "?";
}

// Frame by frame with 64-bit sums and divisions, the way the filter is defined.
std::vector<std::int16_t> reference(const Rows& rows, const std::vector<std::int16_t>& x, std::int64_t first,
                                    std::int64_t historyStart, std::int64_t count)
{
    std::vector<std::int16_t> out;
    for (std::int64_t k = first; k < first + count; ++k) {
        // Output frame k ends at input sample floor(k * down / up), and the remainder picks its
        // row of taps. With up 160 and down 441, frame 1 has 441 = 2 * 160 + 121, so its newest
        // sample is 2 and its row is 121.
        const std::int64_t newest = k * rows.down / rows.up;
        const std::int16_t* row = rows.rows + (k * rows.down % rows.up) * rows.taps;
        std::int64_t sum = 0;
        for (int j = 0; j < rows.taps; ++j) {
            // Taps run from the oldest sample to the newest, so the last tap meets sample newest.
            // historyStart is the time of x[0] and turns a time into an index; it must not lie
            // after the oldest sample that the first frame needs.
            sum += std::int64_t(row[j]) * x[static_cast<std::size_t>(newest - (rows.taps - 1) + j - historyStart)];
        }
        // Taps are scaled by 2^15. Adding half of that before the shift sends halves upwards: a
        // sum of 16384 gives 1, one of -16384 gives 0.
        const std::int64_t rounded = (sum + (1 << 14)) >> 15;
        out.push_back(static_cast<std::int16_t>(std::clamp<std::int64_t>(rounded, -32768, 32767)));
    }
    return out;
}

// Random rows whose sums of |tap| stay below 2^16, as the designed ones do; some rows put all their
// weight on two full-scale taps, so that loud input has to saturate.
std::vector<std::int16_t> randomRows(std::int64_t up, int taps, std::mt19937& random)
{
    std::vector<std::int16_t> rows(static_cast<std::size_t>(up * taps));
    // For 48 taps the limit is 1365, and 48 * 1365 = 65520. Even at 65534 with samples of -32768
    // the total is 65534 * 32768 + 16384 = 2147434496, below 2^31, so the sum and its rounding
    // term fit in 32 signed bits.
    const int limit = 65534 / taps;
    for (std::int64_t p = 0; p < up; ++p) {
        std::int16_t* row = rows.data() + p * taps;
        if (p % 5 == 1) {
            row[taps - 1] = 32767;
            // Rows 1 and 11 get taps of opposite sign and rows 6 and 16 of equal sign, so steady
            // loud input cancels in some rows and doubles in others.
            row[taps / 2] = p % 2 == 0 ? 32767 : -32767;
            continue;
        }
        for (int j = 0; j < taps; ++j) {
            row[j] = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-limit, limit)(random));
        }
    }
    return rows;
}

TEST(FilterKernelTest, everyKernelMatchesTheExactSumFrameByFrame)
{
    struct Shape {
        std::int64_t up;
        std::int64_t down;
        int taps;
    };
    // The ratios go both ways: 2/1 doubles the rate, 1/6 has a single row, and 160/441 steps
    // through 160 rows before it repeats. Every tap count here is a multiple of 16; other lengths
    // are not exercised.
    const Shape shapes[] = {{160, 441, 48}, {1, 6, 96}, {2, 1, 16}, {320, 441, 32}, {80, 441, 96}, {1, 1, 16}, {3, 7, 112}};
    const std::int64_t firsts[] = {0, 1, 7, 12345};
    const std::int64_t counts[] = {0, 1, 7, 8, 9, 17, 160, 161, 1600, 1603};
    std::mt19937 random(5);
    // One scratch per kernel and mode for all shapes, as a converter keeps its own across calls.
    Scratch scratches[3][2];
    for (const Shape& shape : shapes) {
        const std::vector<std::int16_t> table = randomRows(shape.up, shape.taps, random);
        const Rows byPhase{shape.up, shape.down, shape.taps, table.data()};
        const std::vector<std::int16_t> ordered = rowsInTimeOrder(byPhase);
        for (const std::int64_t first : firsts) {
            for (const std::int64_t count : counts) {
                // x starts three samples before the oldest one needed, at -50 for first 0 and 48
                // taps, so a kernel that took x[0] for the start of the window would give wrong
                // frames.
                const std::int64_t historyStart = first * shape.down / shape.up - (shape.taps - 1) - 3;
                const std::int64_t last = (first + count) * shape.down / shape.up;
                std::vector<std::int16_t> x(static_cast<std::size_t>(last - historyStart + 1));
                for (std::size_t i = 0; i < x.size(); ++i) {
                    // Stretches of full scale either way between random samples.
                    const std::size_t stretch = i / 64 % 4;
                    // Stretches 1 and 3 are 64 samples long, more than the shorter rows, so a
                    // whole window of 16, 32 or 48 taps can sit at full scale.
                    x[i] = stretch == 1   ? std::int16_t(32767)
                           : stretch == 3 ? std::int16_t(-32768)
                                          : static_cast<std::int16_t>(
                                                std::uniform_int_distribution<int>(-32768, 32767)(random));
                }
                const std::vector<std::int16_t> expected = reference(byPhase, x, first, historyStart, count);
                for (const Kernel kernel : {Kernel::Scalar, Kernel::Sse2, Kernel::Avx2}) {
                    if (!kernelRuns(kernel)) {
                        continue;
                    }
                    // With and without the rows in time order, which some kernels take frames by.
                    for (const bool inTimeOrder : {false, true}) {
                        Rows rows = byPhase;
                        rows.timeOrder = inTimeOrder ? ordered.data() : nullptr;
                        // The enumerator's value is the index, so the three kernels must number 0
                        // to 2.
                        Scratch& scratch = scratches[static_cast<int>(kernel)][inTimeOrder ? 1 : 0];
                        // With count 0 the sentinel is the whole buffer, and the checks then show
                        // that nothing at all is written.
                        std::vector<std::int16_t> out(static_cast<std::size_t>(count) + 1, 77);
                        filterLane(kernel, rows, x.data(), first, historyStart, out.data(), count, scratch);
                        EXPECT_EQ(out.back(), 77) << name(kernel) << " wrote past the end";
                        out.pop_back();
                        EXPECT_EQ(out, expected) << name(kernel) << " up " << shape.up << " down " << shape.down
                                                 << " first " << first << " count " << count << " in time order "
                                                 << inTimeOrder;
                    }
                }
            }
        }
    }
}

TEST(FilterKernelTest, loudSumsSaturateInsteadOfWrapping)
{
    std::vector<std::int16_t> row(16, 0);
    // Together the two taps are just short of a gain of 2. 20000 * 65534 scales to about 39999 and
    // has to stop at 32767, while 8192 * 65534 + 16384 is exactly 16384 * 32768 and gives 16384
    // unclipped. Keeping only the low 16 bits would turn the 32767 case into -4.
    row[14] = 32767;
    row[15] = 32767;
    const Rows rows{1, 1, 16, row.data()};
    struct Case {
        std::int16_t sample;
        std::int16_t expected;
    };
    for (const Case c : {Case{32767, 32767}, Case{-32768, -32768}, Case{20000, 32767}, Case{-20000, -32768}, Case{8192, 16384}}) {
        // Fifteen samples of history precede time 0, so even frame 0 has a full window of 16 and
        // all 40 frames share one value.
        const std::vector<std::int16_t> x(15 + 40, c.sample);
        for (const Kernel kernel : {Kernel::Scalar, Kernel::Sse2, Kernel::Avx2}) {
            if (!kernelRuns(kernel)) {
                continue;
            }
            Scratch scratch;
            std::vector<std::int16_t> out(40);
            filterLane(kernel, rows, x.data(), 0, -15, out.data(), 40, scratch);
            EXPECT_EQ(out, std::vector<std::int16_t>(40, c.expected)) << name(kernel) << " " << c.sample;
        }
    }
}

TEST(FilterKernelTest, stereoMixesToTheAverageRoundedHalfToEven)
{
    struct Case {
        std::int16_t left;
        std::int16_t right;
        std::int16_t expected;
    };
    // A sum of 1 is 0.5 and goes to 0, a sum of 3 is 1.5 and goes to 2, and -65535 is -32767.5 and
    // goes to -32768. The full-scale pairs need a sum wider than 16 bits.
    const Case cases[] = {{0, 0, 0},           {1, 0, 0},           {3, 0, 2},           {-1, 0, 0},
                          {-3, 0, -2},         {5, -2, 2},          {-5, 2, -2},         {32767, 32767, 32767},
                          {-32768, -32768, -32768}, {32767, -32768, 0}, {-32768, -32767, -32768}, {1000, -1000, 0}};
    // Every case at every position of a vector block, and lengths that end inside one.
    for (const std::int64_t count : {1, 7, 8, 15, 16, 17, 33, 4410}) {
        std::vector<char> frames(static_cast<std::size_t>(count * 4) + 1);
        std::vector<std::int16_t> expected;
        for (std::int64_t f = 0; f < count; ++f) {
            // 7 and 12 share no factor, so any 12 frames in a row use each case once, in the order
            // 0, 7, 2, 9 and so on.
            const Case& c = cases[static_cast<std::size_t>(f * 7 % std::size(cases))];
            char* at = frames.data() + 1 + 4 * f;  // deliberately unaligned
            for (const std::int16_t sample : {c.left, c.right}) {
                at[0] = static_cast<char>(static_cast<std::uint16_t>(sample) & 0xff);
                at[1] = static_cast<char>(static_cast<std::uint16_t>(sample) >> 8);
                at += 2;
            }
            expected.push_back(c.expected);
        }
        for (const Kernel kernel : {Kernel::Scalar, Kernel::Sse2, Kernel::Avx2}) {
            if (!kernelRuns(kernel)) {
                continue;
            }
            std::vector<std::int16_t> out(static_cast<std::size_t>(count) + 1, 77);
            mixStereo(kernel, frames.data() + 1, count, out.data());
            EXPECT_EQ(out.back(), 77) << name(kernel) << " wrote past the end";
            out.pop_back();
            EXPECT_EQ(out, expected) << name(kernel) << " count " << count;
        }
    }
}

TEST(FilterKernelTest, floatStereoMixesToTheClippedAverageRoundedHalfToEven)
{
    constexpr float kStep = 1.0f / 16384.0f;  // one unit of the result per unit of the sum
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float left;
        float right;
        std::int16_t expected;
    };
    // The result is (left + right) * 16384 after each sample is clipped to -1..1. {-7, 0.5}
    // becomes -1 + 0.5 and gives -8192; clipping the average alone would end at -32768. {1, 1}
    // reaches 32768, one more than 16 bits hold, and comes out as 32767.
    const Case cases[] = {
        {0.0f, 0.0f, 0},
        {0.5f * kStep, 0.0f, 0},    // 0.5 to even
        {1.5f * kStep, 0.0f, 2},    // 1.5 to even
        {2.5f * kStep, 0.0f, 2},    // 2.5 to even
        {-1.5f * kStep, 0.0f, -2},
        {-2.5f * kStep, 0.0f, -2},
        {1.0f, 1.0f, 32767},        // a full-scale sum clips
        {-1.0f, -1.0f, -32768},
        {1.0f, -1.0f, 0},
        {3.0f, -1.0f, 0},           // each sample clips before the average
        {-7.0f, 0.5f, -8192},
        {inf, 0.0f, 16384},
        {-inf, -inf, -32768},
        {nan, 0.5f, 8192},          // NaN is silence
        {-nan, nan, 0},
        {1e-40f, -1e-40f, 0},       // subnormals
        {0.25f, 0.125f, 6144},
    };
    for (const std::int64_t count : {1, 7, 8, 15, 16, 17, 33, 4800}) {
        std::vector<char> frames(static_cast<std::size_t>(count * 8) + 1);
        std::vector<std::int16_t> expected;
        for (std::int64_t f = 0; f < count; ++f) {
            const Case& c = cases[static_cast<std::size_t>(f * 5 % std::size(cases))];
            char* at = frames.data() + 1 + 8 * f;  // deliberately unaligned
            // The address is not aligned for a float, so the bytes are copied instead of stored
            // through a float pointer, which would be undefined.
            std::memcpy(at, &c.left, 4);
            std::memcpy(at + 4, &c.right, 4);
            expected.push_back(c.expected);
        }
        for (const Kernel kernel : {Kernel::Scalar, Kernel::Sse2, Kernel::Avx2}) {
            if (!kernelRuns(kernel)) {
                continue;
            }
            std::vector<std::int16_t> out(static_cast<std::size_t>(count) + 1, 77);
            mixStereoFloat(kernel, frames.data() + 1, count, out.data());
            EXPECT_EQ(out.back(), 77) << name(kernel) << " wrote past the end";
            out.pop_back();
            EXPECT_EQ(out, expected) << name(kernel) << " count " << count;
        }
    }
}

TEST(FilterKernelTest, theWidestKernelThatRunsIsTheOneChosen)
{
    EXPECT_TRUE(kernelRuns(bestKernel()));
    EXPECT_TRUE(kernelRuns(Kernel::Scalar));
#if defined(__SSE2__)
    EXPECT_NE(bestKernel(), Kernel::Scalar);
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
    if (bestKernel() == Kernel::Avx2) {
        // Choosing AVX2 must imply AVX2 and FMA on this CPU; not choosing it must mean that at
        // least one of AVX2, FMA, BMI2 and MOVBE is absent.
        EXPECT_TRUE(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
    } else {
        EXPECT_FALSE(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                     __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("movbe"));
    }
#endif
}

}  // namespace
}  // namespace nuvra::pcm_filter
