// The resamplers run on every delivered frame of their sizes, so pixels are moved with fixed-size
// copies that the compiler turns into single loads and stores. A copy may write a few bytes past
// the pixels it means to place; the next copy overwrites them, and the last pixels of each row are
// placed exactly so that nothing is written past a row's end on the last row or read past the
// source picture.
#include "driver/pipeline/resample.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(ORCA_RESAMPLE_PORTABLE)
#include <immintrin.h>
#define ORCA_RESAMPLE_SHUFFLE 1
#endif

namespace {

constexpr size_t kPixel = 3;
constexpr size_t kVgaStride = kVgaWidth * kPixel;  // 1920
constexpr size_t kCropLeft = 27;                   // pixels skipped at the start of a row

template <size_t N>
inline void Copy(UCHAR* destination, const UCHAR* source) {
    std::memcpy(destination, source, N);
}

// CIF: of each five columns from the crop on, columns 0, 2 and 4 are kept; 117 groups give 351
// pixels, and the pixel after the last group is the 352nd.
UCHAR* CifRow(const UCHAR* row, UCHAR* out) {
    const UCHAR* in = row + kCropLeft * kPixel;
    constexpr size_t kGroups = 117;
    for (size_t g = 0; g + 1 < kGroups; ++g, in += 5 * kPixel, out += 3 * kPixel) {
        Copy<8>(out, in);
        Copy<8>(out + 3, in + 6);
        Copy<8>(out + 6, in + 12);
    }
    Copy<3>(out, in);
    Copy<3>(out + 3, in + 6);
    Copy<3>(out + 6, in + 12);
    Copy<3>(out + 9, in + 15);  // source pixel 612
    return out + 4 * kPixel;
}

// QCIF: of each ten columns from the crop on, columns 0, 4 and 8 are kept: 58 groups, then
// columns 580 and 584 of the crop (source pixels 607 and 611).
UCHAR* QcifRow(const UCHAR* row, UCHAR* out) {
    const UCHAR* in = row + kCropLeft * kPixel;
    constexpr size_t kGroups = 58;
    for (size_t g = 0; g + 1 < kGroups; ++g, in += 10 * kPixel, out += 3 * kPixel) {
        Copy<8>(out, in);
        Copy<8>(out + 3, in + 12);
        Copy<8>(out + 6, in + 24);
    }
    Copy<3>(out, in);
    Copy<3>(out + 3, in + 12);
    Copy<3>(out + 6, in + 24);
    Copy<3>(out + 9, in + 30);
    Copy<3>(out + 12, in + 42);
    return out + 5 * kPixel;
}

#ifdef ORCA_RESAMPLE_SHUFFLE
// With byte shuffles a row is built in 16-byte chunks, each stored in one piece: every chunk is
// gathered from a few 16-byte source windows, one shuffle each, and OR'ed together. A plan holds,
// for each chunk, where its windows start (from the crop) and which window byte each output byte
// takes (-1: another window's). Whole stores at 16-byte steps are what makes this fast: with one
// overlapping store per group the store port was the limit.
template <size_t kOutBytes, size_t kWindows>
struct RowPlan {
    static constexpr size_t kChunks = kOutBytes / 16;
    static constexpr size_t kWindowCount = kWindows;
    alignas(16) signed char pick[kWindows][kChunks][16];
    int offset[kWindows][kChunks];

    // Whether every chunk of the whole periods is the one a period earlier, moved by
    // `periodSource` source bytes.
    constexpr bool Repeats(size_t period, size_t periodSource) const {
        for (size_t k = period; k < kChunks / period * period; ++k) {
            for (size_t w = 0; w < kWindows; ++w) {
                if (offset[w][k] != offset[w][k - period] + static_cast<int>(periodSource)) {
                    return false;
                }
                for (size_t b = 0; b < 16; ++b) {
                    if (pick[w][k][b] != pick[w][k - period][b]) {
                        return false;
                    }
                }
            }
        }
        return true;
    }
};

// `sourceOf(o)`: the source byte, from the crop, of output byte `o` of a row; it grows with `o`.
// Windows never start before the chunk's first byte nor end after its last, so no load reads
// outside the span of the row's kept pixels. A chunk that needs more windows than the plan has,
// or spans fewer than 16 source bytes, makes the constant evaluation, and so the build, fail.
template <size_t kOutBytes, size_t kWindows, typename SourceOf>
constexpr RowPlan<kOutBytes, kWindows> MakeRowPlan(SourceOf sourceOf) {
    static_assert(kOutBytes % 16 == 0);
    RowPlan<kOutBytes, kWindows> plan{};
    for (int k = 0; k < static_cast<int>(plan.kChunks); ++k) {
        const int first = sourceOf(16 * k);
        const int last = sourceOf(16 * k + 15);
        int covered = -1;
        size_t windows = 0;
        for (int b = 0; b < 16; ++b) {
            const int source = sourceOf(16 * k + b);
            if (source > covered) {
                if (windows == kWindows) {
                    throw "a chunk needs more windows than the plan has";
                }
                const int start = std::min(source, last - 15);
                if (start < first) {
                    throw "a chunk spans fewer than 16 source bytes";
                }
                plan.offset[windows][k] = start;
                covered = start + 15;
                ++windows;
            }
        }
        for (size_t w = windows; w < kWindows; ++w) {
            plan.offset[w][k] = plan.offset[0][k];
        }
        for (size_t w = 0; w < kWindows; ++w) {
            for (int b = 0; b < 16; ++b) {
                plan.pick[w][k][b] = -1;
            }
        }
        for (int b = 0; b < 16; ++b) {
            const int source = sourceOf(16 * k + b);
            for (size_t w = 0; w < windows; ++w) {
                if (source >= plan.offset[w][k] && source < plan.offset[w][k] + 16) {
                    plan.pick[w][k][b] = static_cast<signed char>(source - plan.offset[w][k]);
                    break;
                }
            }
        }
    }
    return plan;
}

// CIF keeps columns 0, 2 and 4 of each five, QCIF columns 0, 4 and 8 of each ten; the pixels
// after the last whole group (CIF's 352nd, QCIF's 175th and 176th) follow the same rule.
constexpr auto kCifPlan = MakeRowPlan<352 * kPixel, 2>([](int o) {
    const int pixel = o / 3;
    return static_cast<int>(((pixel / 3) * 5 + (pixel % 3) * 2) * kPixel) + o % 3;
});
constexpr auto kQcifPlan = MakeRowPlan<176 * kPixel, 3>([](int o) {
    const int pixel = o / 3;
    return static_cast<int>(((pixel / 3) * 10 + (pixel % 3) * 4) * kPixel) + o % 3;
});

template <const auto& kPlan, size_t K, size_t W>
__attribute__((target("ssse3"), always_inline)) inline __m128i ShuffleWindow(const UCHAR* in) {
    return _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kPlan.offset[W][K])),
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPlan.pick[W][K])));
}

template <const auto& kPlan, size_t K, size_t... W>
__attribute__((target("ssse3"), always_inline)) inline void ShuffleChunk(
    const UCHAR* in, UCHAR* out, std::index_sequence<W...> /*windows*/) {
    __m128i chunk = _mm_setzero_si128();
    ((chunk = _mm_or_si128(chunk, ShuffleWindow<kPlan, K, W>(in))), ...);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * K), chunk);
}

template <const auto& kPlan, size_t kFirst, size_t... K>
__attribute__((target("ssse3"), always_inline)) inline void ShuffleChunksFrom(
    const UCHAR* in, UCHAR* out, std::index_sequence<K...> /*chunks*/) {
    (ShuffleChunk<kPlan, kFirst + K>(in, out, std::make_index_sequence<kPlan.kWindowCount>()), ...);
}

// A row's pattern repeats every kPeriod chunks (kPeriodSource source bytes): the first period's
// chunks are run in a loop, which keeps the unrolled code small, and the chunks after the last
// whole period from the plan as it stands.
template <const auto& kPlan, size_t kPeriod, size_t kPeriodSource>
__attribute__((target("ssse3"))) UCHAR* ShuffledRow(const UCHAR* row, UCHAR* out) {
    constexpr size_t kPeriods = kPlan.kChunks / kPeriod;
    static_assert(kPlan.Repeats(kPeriod, kPeriodSource));
    const UCHAR* in = row + kCropLeft * kPixel;
    UCHAR* periodOut = out;
    for (size_t p = 0; p < kPeriods; ++p, periodOut += 16 * kPeriod) {
        ShuffleChunksFrom<kPlan, 0>(in + p * kPeriodSource, periodOut,
                                    std::make_index_sequence<kPeriod>());
    }
    ShuffleChunksFrom<kPlan, kPeriods * kPeriod>(
        in, out, std::make_index_sequence<kPlan.kChunks - kPeriods * kPeriod>());
    return out + 16 * kPlan.kChunks;
}

bool HasShuffle() {
    static const bool kHasShuffle = __builtin_cpu_supports("ssse3") != 0;
    return kHasShuffle;
}
#endif

// 5/4: each group of four pixels is written with its last pixel twice.
UCHAR* SvgaRow(const UCHAR* in, UCHAR* out) {
    constexpr size_t kGroups = kVgaWidth / 4;
    for (size_t g = 0; g + 1 < kGroups; ++g, in += 4 * kPixel, out += 5 * kPixel) {
        Copy<16>(out, in);
        Copy<8>(out + 12, in + 9);
    }
    Copy<12>(out, in);
    Copy<3>(out + 12, in + 9);
    return out + 5 * kPixel;
}

// An 8-byte read of one of the last two pixels would run past the row: they are placed exactly.
UCHAR* DoubleRow(const UCHAR* in, UCHAR* out) {
    for (size_t c = 0; c + 2 < kVgaWidth; ++c, in += kPixel, out += 2 * kPixel) {
        Copy<8>(out, in);
        Copy<8>(out + 3, in);
    }
    for (size_t c = 0; c < 2; ++c, in += kPixel, out += 2 * kPixel) {
        Copy<3>(out, in);
        Copy<3>(out + 3, in);
    }
    return out;
}

}  // namespace

bool DownscaleVgaToCif(const UCHAR* vga, UCHAR* destination, ULONG destinationLength) {
    if (destinationLength < kCifPictureBytes) {
        return false;
    }
#ifdef ORCA_RESAMPLE_SHUFFLE
    const bool shuffle = HasShuffle();
#endif
    UCHAR* out = destination;
    for (size_t r = 0; r < kVgaHeight; ++r) {
        const size_t phase = r % 5;
        if (phase == 1 || phase == 3) {
            continue;
        }
#ifdef ORCA_RESAMPLE_SHUFFLE
        if (shuffle) {
            out = ShuffledRow<kCifPlan, 9, 16 * 5 * kPixel>(vga + r * kVgaStride, out);
            continue;
        }
#endif
        out = CifRow(vga + r * kVgaStride, out);
    }
    return true;
}

bool DownscaleVgaToQcif(const UCHAR* vga, UCHAR* destination, ULONG destinationLength) {
    if (destinationLength < kQcifPictureBytes) {
        return false;
    }
#ifdef ORCA_RESAMPLE_SHUFFLE
    const bool shuffle = HasShuffle();
#endif
    UCHAR* out = destination;
    for (size_t r = 0; r < kVgaHeight; ++r) {
        const size_t phase = r % 10;
        if (phase != 0 && phase != 4 && phase != 8) {
            continue;
        }
#ifdef ORCA_RESAMPLE_SHUFFLE
        if (shuffle) {
            out = ShuffledRow<kQcifPlan, 9, 16 * 10 * kPixel>(vga + r * kVgaStride, out);
            continue;
        }
#endif
        out = QcifRow(vga + r * kVgaStride, out);
    }
    return true;
}

// The picture is first moved to the end of the buffer; output rows are then built from the start.
// Output never catches up with the source row being read (row r ends at 3000 (r + 1) bytes, while
// source row r + 1 starts at 518400 + 1920 (r + 1)), so every copy reads bytes not yet
// overwritten. The two halves are moved back half first because the first half's new place
// overlaps the second half's old one.
bool UpscaleVgaToSvga(UCHAR* destination, ULONG destinationLength) {
    if (destinationLength < kSvgaPictureBytes) {
        return false;
    }
    constexpr size_t kHalf = kVgaPictureBytes / 2;
    UCHAR* moved = destination + destinationLength - kVgaPictureBytes;
    std::memcpy(moved + kHalf, destination + kHalf, kHalf);
    std::memcpy(moved, destination, kHalf);

    constexpr size_t kOutStride = 800 * kPixel;
    UCHAR* out = destination;
    for (size_t r = 0; r < kVgaHeight; ++r) {
        UCHAR* rowStart = out;
        out = SvgaRow(moved + r * kVgaStride, out);
        if (r % 4 == 3) {
            std::memcpy(out, rowStart, kOutStride);
            out += kOutStride;
        }
    }
    return true;
}

// As for the upscale: output row r ends at 7680 (r + 1) bytes, source row r + 1 starts at
// 2764800 + 1920 (r + 1).
bool DoubleVga(UCHAR* destination, ULONG destinationLength) {
    if (destinationLength < kDoubleVgaPictureBytes) {
        return false;
    }
    UCHAR* moved = destination + destinationLength - kVgaPictureBytes;
    std::memcpy(moved, destination, kVgaPictureBytes);

    constexpr size_t kOutStride = 1280 * kPixel;
    UCHAR* out = destination;
    for (size_t r = 0; r < kVgaHeight; ++r) {
        UCHAR* rowStart = out;
        out = DoubleRow(moved + r * kVgaStride, out);
        std::memcpy(out, rowStart, kOutStride);
        out += kOutStride;
    }
    return true;
}
