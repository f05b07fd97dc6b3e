// The resamplers run on every delivered frame of their sizes, so pixels are moved with fixed-size
// copies that the compiler turns into single loads and stores. A copy may write a few bytes past
// the pixels it means to place; the next copy overwrites them, and the last pixels of each row are
// placed exactly so that nothing is written past a row's end on the last row or read past the
// source picture.
#include "driver/pipeline/resample.h"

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
// CIF in blocks of 16 groups (240 source bytes, 144 output bytes): each 16 output bytes are
// gathered from two source loads, two shuffles and an OR, and stored in one piece. Nine stores per
// block instead of sixteen overlapping ones: the store port is what limits this loop.
constexpr size_t kCifBlockGroups = 16;
constexpr size_t kCifBlockOut = kCifBlockGroups * 3 * kPixel;  // 144
constexpr size_t kCifBlockIn = kCifBlockGroups * 5 * kPixel;   // 240
constexpr size_t kCifBlockChunks = kCifBlockOut / 16;          // 9

// The source byte (from the block's start) of output byte `o` of a block.
constexpr int CifSource(int o) {
    const int group = o / 9;
    const int within = o % 9;
    return group * 15 + (within / 3) * 6 + within % 3;
}

struct CifBlockPlan {
    alignas(16) signed char low[kCifBlockChunks][16];   // shuffle of the first load, -1: none
    alignas(16) signed char high[kCifBlockChunks][16];  // of the second
    int lowOffset[kCifBlockChunks];
    int highOffset[kCifBlockChunks];
};

constexpr CifBlockPlan MakeCifBlockPlan() {
    CifBlockPlan plan{};
    for (int k = 0; k < static_cast<int>(kCifBlockChunks); ++k) {
        // The chunk's bytes span at most 27 source bytes: a load at its first and one ending at
        // its last cover them all.
        const int first = CifSource(16 * k);
        const int last = CifSource(16 * k + 15);
        plan.lowOffset[k] = first;
        plan.highOffset[k] = last - 15;
        for (int b = 0; b < 16; ++b) {
            const int source = CifSource(16 * k + b);
            const bool low = source - first < 16;
            plan.low[k][b] = low ? static_cast<signed char>(source - first) : -1;
            plan.high[k][b] = low ? -1 : static_cast<signed char>(source - plan.highOffset[k]);
        }
    }
    return plan;
}

constexpr CifBlockPlan kCifBlockPlan = MakeCifBlockPlan();

template <size_t K>
__attribute__((target("ssse3"), always_inline)) inline void CifChunk(const UCHAR* in, UCHAR* out) {
    const __m128i low =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kCifBlockPlan.lowOffset[K]));
    const __m128i high =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kCifBlockPlan.highOffset[K]));
    const __m128i pickLow = _mm_load_si128(reinterpret_cast<const __m128i*>(kCifBlockPlan.low[K]));
    const __m128i pickHigh =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kCifBlockPlan.high[K]));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + 16 * K),
        _mm_or_si128(_mm_shuffle_epi8(low, pickLow), _mm_shuffle_epi8(high, pickHigh)));
}

template <size_t... K>
__attribute__((target("ssse3"), always_inline)) inline void CifBlock(
    const UCHAR* in, UCHAR* out, std::index_sequence<K...> /*chunks*/) {
    (CifChunk<K>(in, out), ...);
}

// With byte shuffles a group of source pixels becomes its output in one load, shuffle and store
// (two loads for QCIF, whose groups span 30 bytes). Stores are 16 bytes wide and overlap the next
// group; the last group of a row is left to the exact copies as above.
__attribute__((target("ssse3"))) UCHAR* CifRowShuffled(const UCHAR* row, UCHAR* out) {
    const UCHAR* in = row + kCropLeft * kPixel;
    constexpr size_t kGroups = 117;
    constexpr size_t kBlocks = (kGroups - 1) / kCifBlockGroups;  // 7, then 4 groups one by one
    for (size_t b = 0; b < kBlocks; ++b, in += kCifBlockIn, out += kCifBlockOut) {
        CifBlock(in, out, std::make_index_sequence<kCifBlockChunks>());
    }
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
    for (size_t g = kBlocks * kCifBlockGroups; g + 1 < kGroups;
         ++g, in += 5 * kPixel, out += 3 * kPixel) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(pixels, pick));
    }
    Copy<3>(out, in);
    Copy<3>(out + 3, in + 6);
    Copy<3>(out + 6, in + 12);
    Copy<3>(out + 9, in + 15);
    return out + 4 * kPixel;
}

__attribute__((target("ssse3"))) UCHAR* QcifRowShuffled(const UCHAR* row, UCHAR* out) {
    const UCHAR* in = row + kCropLeft * kPixel;
    const __m128i pickLow =
        _mm_setr_epi8(0, 1, 2, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickHigh =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1);
    constexpr size_t kGroups = 58;
#pragma GCC unroll 4
    for (size_t g = 0; g + 1 < kGroups; ++g, in += 10 * kPixel, out += 3 * kPixel) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_or_si128(_mm_shuffle_epi8(low, pickLow), _mm_shuffle_epi8(high, pickHigh)));
    }
    Copy<3>(out, in);
    Copy<3>(out + 3, in + 12);
    Copy<3>(out + 6, in + 24);
    Copy<3>(out + 9, in + 30);
    Copy<3>(out + 12, in + 42);
    return out + 5 * kPixel;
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
            out = CifRowShuffled(vga + r * kVgaStride, out);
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
            out = QcifRowShuffled(vga + r * kVgaStride, out);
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
