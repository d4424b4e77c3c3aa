#include "recorder/pcm_filter_kernel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#define NUVRA_FILTER_SSE2 1
#endif
// The AVX2 kernel is picked when the program loads, by the same test as the other AVX2 versions of hot loops.
#if defined(NUVRA_FILTER_SSE2) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define NUVRA_FILTER_AVX2 1
#define NUVRA_TARGET_AVX2 __attribute__((target("arch=x86-64-v3")))
#endif

namespace nuvra::pcm_filter {
namespace {

inline std::int16_t finish(std::int32_t sum)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>((sum + (1 << 14)) >> 15, -32768, 32767));
}

inline std::int16_t dotScalar(const std::int16_t* row, const std::int16_t* window, int taps)
{
    std::int32_t sum = 0;
    for (int j = 0; j < taps; ++j) {
        sum += std::int32_t(row[j]) * std::int32_t(window[j]);
    }
    return finish(sum);
}

// The most frames of one row a kernel takes in one pass: their running sums, the row and an input block
// stay in the sixteen vector registers.
constexpr int kMaxChunk = 12;

struct ScalarOps {
    // N frames of one row, windowStep input and outStep output frames apart.
    template <int N>
    static void chunk(const std::int16_t* row, const std::int16_t* window, std::int64_t windowStep, int taps,
                      std::int16_t* out, std::int64_t outStep)
    {
        for (int i = 0; i < N; ++i) {
            out[i * outStep] = dotScalar(row, window + i * windowStep, taps);
        }
    }
};

#if defined(NUVRA_FILTER_SSE2)
// Up to eight results from a register, outStep apart.
inline void storeResults(__m128i results, int count, std::int16_t* out, std::int64_t outStep)
{
    if (count == 8 && outStep == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), results);
    } else {
        // Straight from the register: a store and reload of the eight would stall.
        switch (count) {
        case 8:
            out[7 * outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 7));
            [[fallthrough]];
        case 7:
            out[6 * outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 6));
            [[fallthrough]];
        case 6:
            out[5 * outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 5));
            [[fallthrough]];
        case 5:
            out[4 * outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 4));
            [[fallthrough]];
        case 4:
            out[3 * outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 3));
            [[fallthrough]];
        case 3:
            out[2 * outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 2));
            [[fallthrough]];
        case 2:
            out[outStep] = static_cast<std::int16_t>(_mm_extract_epi16(results, 1));
            [[fallthrough]];
        default:
            out[0] = static_cast<std::int16_t>(_mm_extract_epi16(results, 0));
        }
    }
}

struct Sse2Ops {
    static __m128i load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

    // Four frames' partial sums to their four totals.
    static __m128i total4(const __m128i* s)
    {
        const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(s[0], s[1]), _mm_unpackhi_epi32(s[0], s[1]));
        const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(s[2], s[3]), _mm_unpackhi_epi32(s[2], s[3]));
        return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    }

    // Eight frames' partial sums to their totals, rounded and saturated to 16 bits.
    static __m128i finish8(const __m128i* sums)
    {
        const __m128i half = _mm_set1_epi32(1 << 14);
        const __m128i low = _mm_srai_epi32(_mm_add_epi32(total4(sums), half), 15);
        const __m128i high = _mm_srai_epi32(_mm_add_epi32(total4(sums + 4), half), 15);
        return _mm_packs_epi32(low, high);
    }

    template <int N>
    static void chunk(const std::int16_t* row, const std::int16_t* window, std::int64_t windowStep, int taps,
                      std::int16_t* out, std::int64_t outStep)
    {
        constexpr int kPadded = (N + 7) / 8 * 8;
        __m128i sums[kPadded];
        for (__m128i& s : sums) {
            s = _mm_setzero_si128();
        }
        for (int j = 0; j < taps; j += 8) {
            const __m128i r = load(row + j);
            for (int i = 0; i < N; ++i) {
                sums[i] = _mm_add_epi32(sums[i], _mm_madd_epi16(r, load(window + i * windowStep + j)));
            }
        }
        for (int g = 0; g < N; g += 8) {
            storeResults(finish8(sums + g), std::min(8, N - g), out + g * outStep, outStep);
        }
    }
};
#endif

#if defined(NUVRA_FILTER_AVX2)
struct Avx2Ops {
    NUVRA_TARGET_AVX2 static __m256i load(const std::int16_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    // Partial sums are folded to totals in shuffles and adds (a horizontal add costs several): two frames'
    // sums to one register of pairs, then two of those to four totals, rounded.
    NUVRA_TARGET_AVX2 static __m256i pairOf(__m256i a, __m256i b)
    {
        return _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
    }

    NUVRA_TARGET_AVX2 static __m128i quadOf(__m256i ab, __m256i cd)
    {
        const __m256i abcd = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
        const __m128i totals = _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
        return _mm_srai_epi32(_mm_add_epi32(totals, _mm_set1_epi32(1 << 14)), 15);
    }

    NUVRA_TARGET_AVX2 static __m128i total4(__m256i a, __m256i b, __m256i c, __m256i d)
    {
        return quadOf(pairOf(a, b), pairOf(c, d));
    }

    // Eight frames' partial sums to their eight totals, rounded and saturated to 16 bits.
    NUVRA_TARGET_AVX2 static __m128i finish8(const __m256i* s)
    {
        return _mm_packs_epi32(total4(s[0], s[1], s[2], s[3]), total4(s[4], s[5], s[6], s[7]));
    }

    template <int N>
    NUVRA_TARGET_AVX2 static void chunk(const std::int16_t* row, const std::int16_t* window,
                                        std::int64_t windowStep, int taps, std::int16_t* out, std::int64_t outStep)
    {
        constexpr int kPadded = (N + 7) / 8 * 8;
        __m256i sums[kPadded];
        for (__m256i& s : sums) {
            s = _mm256_setzero_si256();
        }
        for (int j = 0; j < taps; j += 16) {
            const __m256i r = load(row + j);
            for (int i = 0; i < N; ++i) {
                sums[i] = _mm256_add_epi32(sums[i], _mm256_madd_epi16(r, load(window + i * windowStep + j)));
            }
        }
        for (int g = 0; g < N; g += 8) {
            storeResults(finish8(sums + g), std::min(8, N - g), out + g * outStep, outStep);
        }
    }

    // All frames of one row whose taps fill B vector blocks: the row stays in registers and each frame's
    // sum is finished in one register, eight frames at a time.
    template <int B>
    NUVRA_TARGET_AVX2 static void rowInRegisters(const std::int16_t* row, const std::int16_t* window,
                                                 std::int64_t windowStep, std::int16_t* out, std::int64_t outStep,
                                                 std::int64_t frames)
    {
        __m256i r[B];
        for (int b = 0; b < B; ++b) {
            r[b] = load(row + 16 * b);
        }
        for (; frames > 0; frames -= 8, window += 8 * windowStep, out += 8 * outStep) {
            const int count = frames < 8 ? static_cast<int>(frames) : 8;
            __m256i sums[8];
            for (int i = 0; i < 8; ++i) {
                sums[i] = i < count ? dot<B>(r, window + i * windowStep) : _mm256_setzero_si256();
            }
            storeResults(finish8(sums), count, out, outStep);
        }
    }

    // Frames in time order, a run of kRun at a time, each with its own row of the rows in time order. With
    // few frames per phase this costs less than setting up every phase, and the results are stored in runs.
    // A frame and the one a cycle later share their row, so while two whole cycles remain they go together.
    template <int B>
    NUVRA_TARGET_AVX2 static void inTimeOrder(const Rows& f, const std::int64_t* offsets, const std::int16_t* x,
                                              std::int64_t first, std::int64_t historyStart, std::int16_t* out,
                                              std::int64_t count)
    {
        constexpr int taps = 16 * B;
        const std::int64_t up = f.up;
        const std::int64_t down = f.down;
        std::int64_t at = first % up;
        // Windows are found from the first frame of the current cycle.
        const std::int16_t* cycle = x + (first * down / up - (taps - 1) - historyStart) - offsets[at];
        const auto nextRun = [&at, &cycle, up, down] {
            at += kRun;
            if (at >= up) {
                at -= up;
                cycle += down;
            }
        };
        std::int64_t k = 0;
        if (up % kRun == 0) {
            for (; k + 2 * up <= count; k += 2 * up, cycle += down) {
                for (std::int64_t run = 0; run < up; run += kRun, nextRun()) {
                    const std::int16_t* row = f.timeOrder + at * taps;
                    // Folded as they come, so that few sums are held at once.
                    __m128i now[2];
                    __m128i later[2];
                    for (int h = 0; h < 2; ++h) {
                        const std::int64_t j = 4 * h;
                        __m256i a0;
                        __m256i b0;
                        __m256i a1;
                        __m256i b1;
                        pairDot<B>(row + j * taps, cycle + offsets[at + j], down, a0, b0);
                        pairDot<B>(row + (j + 1) * taps, cycle + offsets[at + j + 1], down, a1, b1);
                        const __m256i nowPairs = pairOf(a0, a1);
                        const __m256i laterPairs = pairOf(b0, b1);
                        pairDot<B>(row + (j + 2) * taps, cycle + offsets[at + j + 2], down, a0, b0);
                        pairDot<B>(row + (j + 3) * taps, cycle + offsets[at + j + 3], down, a1, b1);
                        now[h] = quadOf(nowPairs, pairOf(a0, a1));
                        later[h] = quadOf(laterPairs, pairOf(b0, b1));
                    }
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + run), _mm_packs_epi32(now[0], now[1]));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + run + up),
                                     _mm_packs_epi32(later[0], later[1]));
                }
            }
        }
        for (; k + kRun <= count; k += kRun, nextRun()) {
            const std::int16_t* row = f.timeOrder + at * taps;
            __m128i half[2];
            for (int h = 0; h < 2; ++h) {
                const std::int64_t j = 4 * h;
                const __m256i ab = pairOf(rowDot<B>(row + j * taps, cycle + offsets[at + j]),
                                          rowDot<B>(row + (j + 1) * taps, cycle + offsets[at + j + 1]));
                const __m256i cd = pairOf(rowDot<B>(row + (j + 2) * taps, cycle + offsets[at + j + 2]),
                                          rowDot<B>(row + (j + 3) * taps, cycle + offsets[at + j + 3]));
                half[h] = quadOf(ab, cd);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(half[0], half[1]));
        }
        if (k < count) {
            const std::int16_t* row = f.timeOrder + at * taps;
            const int left = static_cast<int>(count - k);
            __m256i sums[kRun];
            for (int i = 0; i < kRun; ++i) {
                sums[i] = i < left ? rowDot<B>(row + i * taps, cycle + offsets[at + i]) : _mm256_setzero_si256();
            }
            storeResults(finish8(sums), left, out + k, 1);
        }
    }

    // One frame's partial sums, with its row read from memory.
    template <int B>
    NUVRA_TARGET_AVX2 static __m256i rowDot(const std::int16_t* row, const std::int16_t* w)
    {
        __m256i sum = _mm256_madd_epi16(load(row), load(w));
        for (int b = 1; b < B; ++b) {
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(load(row + 16 * b), load(w + 16 * b)));
        }
        // Finished here, for the same reason as in pairDot.
        asm("" : "+x"(sum));
        return sum;
    }

    // The partial sums of two frames of one row, apart by a whole cycle, reading the row once.
    template <int B>
    NUVRA_TARGET_AVX2 static void pairDot(const std::int16_t* row, const std::int16_t* w, std::int64_t apart,
                                          __m256i& now, __m256i& later)
    {
        const __m256i r0 = load(row);
        now = _mm256_madd_epi16(r0, load(w));
        later = _mm256_madd_epi16(r0, load(w + apart));
        for (int b = 1; b < B; ++b) {
            const __m256i r = load(row + 16 * b);
            now = _mm256_add_epi32(now, _mm256_madd_epi16(r, load(w + 16 * b)));
            later = _mm256_add_epi32(later, _mm256_madd_epi16(r, load(w + apart + 16 * b)));
        }
        // Both sums are finished here: left to itself, the compiler starts the multiplies of several
        // frames first and runs out of registers.
        asm("" : "+x"(now), "+x"(later));
    }

    template <int B>
    NUVRA_TARGET_AVX2 static __m256i dot(const __m256i* r, const std::int16_t* w)
    {
        __m256i sum = _mm256_madd_epi16(r[0], load(w));
        for (int b = 1; b < B; ++b) {
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(r[b], load(w + 16 * b)));
        }
        return sum;
    }
};
#endif

#if defined(NUVRA_FILTER_AVX2)
// Frame c of a cycle ends at input c * down / up of the cycle, for the frames of a cycle and one run more.
const std::int64_t* windowOffsets(const Rows& f, Scratch& scratch)
{
    if (scratch.offsetsUp != f.up || scratch.offsetsDown != f.down) {
        scratch.windowOffsets.resize(static_cast<std::size_t>(f.up + kRun));
        const std::int64_t step = f.down / f.up;
        const std::int64_t stepPhase = f.down % f.up;
        std::int64_t newest = 0;
        std::int64_t phase = 0;
        for (std::int64_t& offset : scratch.windowOffsets) {
            offset = newest;
            phase += stepPhase;
            const std::int64_t wrap = phase >= f.up ? 1 : 0;
            phase -= wrap * f.up;
            newest += step + wrap;
        }
        scratch.offsetsUp = f.up;
        scratch.offsetsDown = f.down;
    }
    return scratch.windowOffsets.data();
}
#endif

template <class Ops>
void chunkOf(int count, const std::int16_t* row, const std::int16_t* window, std::int64_t windowStep, int taps,
             std::int16_t* out, std::int64_t outStep);

// All frames of one row, in passes of nearly equal size, so that no pass is left with a frame or two.
template <class Ops>
inline void inPasses(const std::int16_t* row, const std::int16_t* window, std::int64_t windowStep, int taps,
                     std::int16_t* out, std::int64_t outStep, std::int64_t frames)
{
    const std::int64_t passes = (frames + kMaxChunk - 1) / kMaxChunk;
    for (std::int64_t p = 0; p < passes; ++p) {
        const int size = static_cast<int>(frames / passes + (p < frames % passes ? 1 : 0));
        chunkOf<Ops>(size, row, window, windowStep, taps, out, outStep);
        window += size * windowStep;
        out += size * outStep;
    }
}

template <class Ops>
inline void oneRow(const std::int16_t* row, const std::int16_t* window, std::int64_t windowStep, int taps,
                   std::int16_t* out, std::int64_t outStep, std::int64_t frames)
{
#if defined(NUVRA_FILTER_AVX2)
    if constexpr (std::is_same_v<Ops, Avx2Ops>) {
        switch (taps) {
        case 16:
            Avx2Ops::rowInRegisters<1>(row, window, windowStep, out, outStep, frames);
            return;
        case 32:
            Avx2Ops::rowInRegisters<2>(row, window, windowStep, out, outStep, frames);
            return;
        case 48:
            Avx2Ops::rowInRegisters<3>(row, window, windowStep, out, outStep, frames);
            return;
        case 64:
            Avx2Ops::rowInRegisters<4>(row, window, windowStep, out, outStep, frames);
            return;
        case 80:
            Avx2Ops::rowInRegisters<5>(row, window, windowStep, out, outStep, frames);
            return;
        case 96:
            Avx2Ops::rowInRegisters<6>(row, window, windowStep, out, outStep, frames);
            return;
        default:
            break;
        }
    }
#endif
    inPasses<Ops>(row, window, windowStep, taps, out, outStep, frames);
}

// count (1 .. kMaxChunk) frames of one row in one pass.
template <class Ops>
void chunkOf(int count, const std::int16_t* row, const std::int16_t* window, std::int64_t windowStep, int taps,
                    std::int16_t* out, std::int64_t outStep)
{
    switch (count) {
    case 1:
        Ops::template chunk<1>(row, window, windowStep, taps, out, outStep);
        return;
    case 2:
        Ops::template chunk<2>(row, window, windowStep, taps, out, outStep);
        return;
    case 3:
        Ops::template chunk<3>(row, window, windowStep, taps, out, outStep);
        return;
    case 4:
        Ops::template chunk<4>(row, window, windowStep, taps, out, outStep);
        return;
    case 5:
        Ops::template chunk<5>(row, window, windowStep, taps, out, outStep);
        return;
    case 6:
        Ops::template chunk<6>(row, window, windowStep, taps, out, outStep);
        return;
    case 7:
        Ops::template chunk<7>(row, window, windowStep, taps, out, outStep);
        return;
    case 8:
        Ops::template chunk<8>(row, window, windowStep, taps, out, outStep);
        return;
    case 9:
        Ops::template chunk<9>(row, window, windowStep, taps, out, outStep);
        return;
    case 10:
        Ops::template chunk<10>(row, window, windowStep, taps, out, outStep);
        return;
    case 11:
        Ops::template chunk<11>(row, window, windowStep, taps, out, outStep);
        return;
    default:
        Ops::template chunk<kMaxChunk>(row, window, windowStep, taps, out, outStep);
        return;
    }
}

// Frames up apart share a phase and so a row of taps. The frames are taken phase by phase, so that each
// block of a row is loaded once for all frames of its phase (or once per pass of up to kMaxChunk) and the table
// is read once per call, in order, instead of once per frame at random. Phases and positions step
// without a division.
template <class Ops>
inline void filterWith(const Rows& f, const std::int16_t* x, std::int64_t first, std::int64_t historyStart,
                       std::int16_t* out, std::int64_t count, Scratch& scratch)
{
    const int taps = f.taps;
    const std::int64_t up = f.up;
    const std::int64_t down = f.down;
    const std::int64_t step = down / up;
    const std::int64_t stepPhase = down % up;
#if defined(NUVRA_FILTER_AVX2)
    if constexpr (std::is_same_v<Ops, Avx2Ops>) {
        if (f.timeOrder != nullptr && up >= kRun && taps >= 16 && taps <= 96 && count > 0) {
            const std::int64_t* offsets = windowOffsets(f, scratch);
            switch (taps / 16) {
            case 1:
                Avx2Ops::inTimeOrder<1>(f, offsets, x, first, historyStart, out, count);
                return;
            case 2:
                Avx2Ops::inTimeOrder<2>(f, offsets, x, first, historyStart, out, count);
                return;
            case 3:
                Avx2Ops::inTimeOrder<3>(f, offsets, x, first, historyStart, out, count);
                return;
            case 4:
                Avx2Ops::inTimeOrder<4>(f, offsets, x, first, historyStart, out, count);
                return;
            case 5:
                Avx2Ops::inTimeOrder<5>(f, offsets, x, first, historyStart, out, count);
                return;
            default:
                Avx2Ops::inTimeOrder<6>(f, offsets, x, first, historyStart, out, count);
                return;
            }
        }
    }
#endif
    std::int64_t newest = first * down / up;
    std::int64_t phase = first * down % up;
    if (taps == 1) {
        // Equal rates: each output frame is its input frame.
        for (std::int64_t k = 0; k < count; ++k, newest += step) {
            out[k] = x[newest - historyStart];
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
    for (std::int64_t c = 0; c < classes; ++c) {
        const std::int64_t r = everyPhase ? scratch.classOfPhase[static_cast<std::size_t>(c)] : c;
        const std::int16_t* row = f.rows + scratch.classPhase[static_cast<std::size_t>(r)] * taps;
        const std::int16_t* window = x + (scratch.classNewest[static_cast<std::size_t>(r)] - (taps - 1) - historyStart);
        std::int16_t* target = out + r;
        oneRow<Ops>(row, window, down, taps, target, up, perClass + (r < longerClasses ? 1 : 0));
    }
}

void filterScalar(const Rows& f, const std::int16_t* x, std::int64_t first, std::int64_t historyStart,
                  std::int16_t* out, std::int64_t count, Scratch& scratch)
{
    filterWith<ScalarOps>(f, x, first, historyStart, out, count, scratch);
}

#if defined(NUVRA_FILTER_SSE2)
__attribute__((flatten)) void filterSse2(const Rows& f, const std::int16_t* x, std::int64_t first,
                                         std::int64_t historyStart, std::int16_t* out, std::int64_t count,
                                         Scratch& scratch)
{
    filterWith<Sse2Ops>(f, x, first, historyStart, out, count, scratch);
}
#endif

#if defined(NUVRA_FILTER_AVX2)
NUVRA_TARGET_AVX2 __attribute__((flatten)) void filterAvx2(const Rows& f, const std::int16_t* x, std::int64_t first,
                                                           std::int64_t historyStart, std::int16_t* out,
                                                           std::int64_t count, Scratch& scratch)
{
    filterWith<Avx2Ops>(f, x, first, historyStart, out, count, scratch);
}
#endif

// The average of a frame's two samples, half to even: half the sum, plus one where the sum is odd and its
// half is odd too.
inline std::int16_t averageOf(std::int32_t sum)
{
    const std::int32_t half = sum >> 1;
    return static_cast<std::int16_t>(half + (sum & half & 1));
}

void mixStereoScalar(const char* frames, std::int64_t count, std::int16_t* out)
{
    for (std::int64_t f = 0; f < count; ++f) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(frames + 4 * f);
        const auto left = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
        const auto right = static_cast<std::int16_t>(bytes[2] | bytes[3] << 8);
        out[f] = averageOf(std::int32_t(left) + std::int32_t(right));
    }
}

#if defined(NUVRA_FILTER_SSE2)
inline __m128i averagesOf(__m128i sums)
{
    const __m128i half = _mm_srai_epi32(sums, 1);
    return _mm_add_epi32(half, _mm_and_si128(_mm_and_si128(sums, half), _mm_set1_epi32(1)));
}

// A multiply-add by ones sums each frame's two samples exactly; the averages fit 16 bits, so the pack
// does not saturate.
void mixStereoSse2(const char* frames, std::int64_t count, std::int16_t* out)
{
    const __m128i ones = _mm_set1_epi16(1);
    std::int64_t f = 0;
    for (; f + 8 <= count; f += 8) {
        const __m128i low = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * f)), ones);
        const __m128i high =
            _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 4 * f + 16)), ones);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), _mm_packs_epi32(averagesOf(low), averagesOf(high)));
    }
    mixStereoScalar(frames + 4 * f, count - f, out + f);
}
#endif

#if defined(NUVRA_FILTER_AVX2)
NUVRA_TARGET_AVX2 inline __m256i averagesOf(__m256i sums)
{
    const __m256i half = _mm256_srai_epi32(sums, 1);
    return _mm256_add_epi32(half, _mm256_and_si256(_mm256_and_si256(sums, half), _mm256_set1_epi32(1)));
}

NUVRA_TARGET_AVX2 void mixStereoAvx2(const char* frames, std::int64_t count, std::int16_t* out)
{
    const __m256i ones = _mm256_set1_epi16(1);
    std::int64_t f = 0;
    for (; f + 16 <= count; f += 16) {
        const __m256i low =
            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 4 * f)), ones);
        const __m256i high =
            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames + 4 * f + 32)), ones);
        // The pack works within each half of the register; the permute puts the frames back in order.
        const __m256i mixed = _mm256_packs_epi32(averagesOf(low), averagesOf(high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + f), _mm256_permute4x64_epi64(mixed, 0xD8));
    }
    mixStereoScalar(frames + 4 * f, count - f, out + f);
}
#endif

inline float clippedSample(const char* p)
{
    float value;
    std::memcpy(&value, p, sizeof value);
    value = value == value ? value : 0.0f;
    return std::min(std::max(value, -1.0f), 1.0f);
}

// Half the sum times 32768 is the sum times 16384, exactly. Adding and taking away 1.5 * 2^23 rounds half to
// even, as the vector conversions do in the default rounding mode.
inline std::int16_t averageOfFloats(float left, float right)
{
    constexpr float kRound = 12582912.0f;
    const float scaled = std::min(std::max((left + right) * 16384.0f, -32768.0f), 32767.0f);
    return static_cast<std::int16_t>((scaled + kRound) - kRound);
}

void mixStereoFloatScalar(const char* frames, std::int64_t count, std::int16_t* out)
{
    for (std::int64_t f = 0; f < count; ++f) {
        out[f] = averageOfFloats(clippedSample(frames + 8 * f), clippedSample(frames + 8 * f + 4));
    }
}

#if defined(NUVRA_FILTER_SSE2)
inline __m128 clippedSamples(__m128 values)
{
    values = _mm_and_ps(values, _mm_cmpord_ps(values, values));
    return _mm_min_ps(_mm_max_ps(values, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}

// Four frames' averages, scaled and rounded, as 32-bit integers; a sum of 2 gives 32768, which the
// saturating pack turns into 32767 as the clip does.
inline __m128i averagesOfFloats(const char* frames)
{
    const __m128 a = clippedSamples(_mm_loadu_ps(reinterpret_cast<const float*>(frames)));
    const __m128 b = clippedSamples(_mm_loadu_ps(reinterpret_cast<const float*>(frames + 16)));
    const __m128 sums = _mm_add_ps(_mm_shuffle_ps(a, b, 0x88), _mm_shuffle_ps(a, b, 0xDD));
    return _mm_cvtps_epi32(_mm_mul_ps(sums, _mm_set1_ps(16384.0f)));
}

void mixStereoFloatSse2(const char* frames, std::int64_t count, std::int16_t* out)
{
    std::int64_t f = 0;
    for (; f + 8 <= count; f += 8) {
        const __m128i mixed = _mm_packs_epi32(averagesOfFloats(frames + 8 * f), averagesOfFloats(frames + 8 * f + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + f), mixed);
    }
    mixStereoFloatScalar(frames + 8 * f, count - f, out + f);
}
#endif

#if defined(NUVRA_FILTER_AVX2)
NUVRA_TARGET_AVX2 inline __m256 clippedSamples(__m256 values)
{
    values = _mm256_and_ps(values, _mm256_cmp_ps(values, values, _CMP_ORD_Q));
    return _mm256_min_ps(_mm256_max_ps(values, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
}

// Eight frames' averages as 32-bit integers, in the order 0, 1, 4, 5, 2, 3, 6, 7 that the shuffles leave.
NUVRA_TARGET_AVX2 inline __m256i averagesOfFloats8(const char* frames)
{
    const __m256 a = clippedSamples(_mm256_loadu_ps(reinterpret_cast<const float*>(frames)));
    const __m256 b = clippedSamples(_mm256_loadu_ps(reinterpret_cast<const float*>(frames + 32)));
    const __m256 sums = _mm256_add_ps(_mm256_shuffle_ps(a, b, 0x88), _mm256_shuffle_ps(a, b, 0xDD));
    return _mm256_cvtps_epi32(_mm256_mul_ps(sums, _mm256_set1_ps(16384.0f)));
}

NUVRA_TARGET_AVX2 void mixStereoFloatAvx2(const char* frames, std::int64_t count, std::int16_t* out)
{
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::int64_t f = 0;
    for (; f + 16 <= count; f += 16) {
        const __m256i mixed =
            _mm256_packs_epi32(averagesOfFloats8(frames + 8 * f), averagesOfFloats8(frames + 8 * f + 64));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + f), _mm256_permutevar8x32_epi32(mixed, order));
    }
    mixStereoFloatScalar(frames + 8 * f, count - f, out + f);
}
#endif

}  // namespace

#if defined(NUVRA_FILTER_AVX2)
NUVRA_TARGET_AVX2 Kernel widestKernel()
{
    return Kernel::Avx2;
}

__attribute__((target("default"))) Kernel widestKernel()
{
    return Kernel::Sse2;
}
#endif

std::vector<std::int16_t> rowsInTimeOrder(const Rows& rows)
{
    std::vector<std::int16_t> ordered(static_cast<std::size_t>((rows.up + kRun) * rows.taps));
    for (std::int64_t c = 0; c < rows.up + kRun; ++c) {
        const std::int64_t phase = (c % rows.up) * rows.down % rows.up;
        std::copy_n(rows.rows + phase * rows.taps, rows.taps, ordered.data() + c * rows.taps);
    }
    return ordered;
}

Kernel bestKernel()
{
#if defined(NUVRA_FILTER_AVX2)
    static const Kernel kernel = widestKernel();
    return kernel;
#elif defined(NUVRA_FILTER_SSE2)
    return Kernel::Sse2;
#else
    return Kernel::Scalar;
#endif
}

bool kernelRuns(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Scalar:
        return true;
    case Kernel::Sse2:
#if defined(NUVRA_FILTER_SSE2)
        return true;
#else
        return false;
#endif
    case Kernel::Avx2:
        return bestKernel() == Kernel::Avx2;
    }
    return false;
}

void filterLane(Kernel kernel, const Rows& rows, const std::int16_t* x, std::int64_t first, std::int64_t historyStart,
                std::int16_t* out, std::int64_t count, Scratch& scratch)
{
    if (!kernelRuns(kernel)) {
        kernel = bestKernel();
    }
    switch (kernel) {
#if defined(NUVRA_FILTER_AVX2)
    case Kernel::Avx2:
        filterAvx2(rows, x, first, historyStart, out, count, scratch);
        return;
#endif
#if defined(NUVRA_FILTER_SSE2)
    case Kernel::Sse2:
        filterSse2(rows, x, first, historyStart, out, count, scratch);
        return;
#endif
    default:
        filterScalar(rows, x, first, historyStart, out, count, scratch);
        return;
    }
}

void mixStereo(Kernel kernel, const char* frames, std::int64_t count, std::int16_t* out)
{
    if (!kernelRuns(kernel)) {
        kernel = bestKernel();
    }
    switch (kernel) {
#if defined(NUVRA_FILTER_AVX2)
    case Kernel::Avx2:
        mixStereoAvx2(frames, count, out);
        return;
#endif
#if defined(NUVRA_FILTER_SSE2)
    case Kernel::Sse2:
        mixStereoSse2(frames, count, out);
        return;
#endif
    default:
        mixStereoScalar(frames, count, out);
        return;
    }
}

void mixStereoFloat(Kernel kernel, const char* frames, std::int64_t count, std::int16_t* out)
{
    if (!kernelRuns(kernel)) {
        kernel = bestKernel();
    }
    switch (kernel) {
#if defined(NUVRA_FILTER_AVX2)
    case Kernel::Avx2:
        mixStereoFloatAvx2(frames, count, out);
        return;
#endif
#if defined(NUVRA_FILTER_SSE2)
    case Kernel::Sse2:
        mixStereoFloatSse2(frames, count, out);
        return;
#endif
    default:
        mixStereoFloatScalar(frames, count, out);
        return;
    }
}

}  // namespace nuvra::pcm_filter
