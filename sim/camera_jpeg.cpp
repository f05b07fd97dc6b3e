#include "sim/camera_jpeg.h"

// jpeglib.h expects size_t and FILE to be declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

namespace sim {

const QuantTable kLumaBaseTable = {6,  4,  4,  5,  4,  4,  6,  5,  4,  5,  6,  6,  6,  7,  9,  15,
                                   9,  9,  8,  8,  9,  18, 13, 13, 10, 15, 21, 19, 22, 22, 21, 19,
                                   21, 20, 24, 27, 34, 29, 24, 25, 32, 25, 20, 21, 30, 40, 30, 32,
                                   35, 36, 38, 39, 38, 23, 28, 42, 45, 42, 37, 45, 34, 37, 38, 37};

const QuantTable kChromaBaseTable = {
    9,  10, 10, 13, 11, 13, 26, 14, 14, 26, 55, 37, 31, 37, 55, 55, 55, 55, 55, 55, 55, 55,
    55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55,
    55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55};

namespace {

// Position in the 8 x 8 block (row-major) of the k-th coefficient in zig-zag order.
constexpr std::array<int, 64> kZigZagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kStartOfScan = 0xDA;

// libjpeg reports errors through a hook that must not return; it jumps back to the encode call.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf exit;
};

[[noreturn]] void LeaveOnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->exit, 1);
}

// Compressed bytes go into a vector that grows as the library fills it.
struct VectorDestination {
    jpeg_destination_mgr base;
    std::vector<std::uint8_t>* out;
};

constexpr std::size_t kDestinationChunk = 16384;

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(kDestinationChunk);
    dest->base.next_output_byte = dest->out->data();
    dest->base.free_in_buffer = dest->out->size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    // The library calls this only when the whole buffer is full.
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const std::size_t used = dest->out->size();
    dest->out->resize(used * 2);
    dest->base.next_output_byte = dest->out->data() + used;
    dest->base.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->base.free_in_buffer);
}

void InstallTables(jpeg_compress_struct& cinfo, unsigned quality) {
    const QuantTable luma = ScaledQuantTable(kLumaBaseTable, quality);
    const QuantTable chroma = ScaledQuantTable(kChromaBaseTable, quality);
    std::array<unsigned int, 64> lumaNatural{};
    std::array<unsigned int, 64> chromaNatural{};
    for (std::size_t k = 0; k < 64; ++k) {
        lumaNatural[static_cast<std::size_t>(kZigZagToNatural[k])] = luma[k];
        chromaNatural[static_cast<std::size_t>(kZigZagToNatural[k])] = chroma[k];
    }
    // A scale of 100 keeps the values as given.
    jpeg_add_quant_table(&cinfo, 0, lumaNatural.data(), 100, TRUE);
    jpeg_add_quant_table(&cinfo, 1, chromaNatural.data(), 100, TRUE);
}

// Runs the library; false when it reported an error. Nothing here needs a destructor, so the
// jump out of the library leaves no object half destroyed.
bool Compress(const Picture& picture, unsigned quality, std::vector<std::uint8_t>& out) {
    jpeg_compress_struct cinfo{};
    ErrorManager errors{};
    VectorDestination destination{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = LeaveOnError;
    if (setjmp(errors.exit) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    destination.base.init_destination = InitDestination;
    destination.base.empty_output_buffer = EmptyOutputBuffer;
    destination.base.term_destination = TermDestination;
    destination.out = &out;
    cinfo.dest = &destination.base;

    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // YCbCr, baseline, the standard Huffman tables
    cinfo.optimize_coding = FALSE;
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    InstallTables(cinfo, quality);

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library reads the rows and never writes them.
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

QuantTable ScaledQuantTable(const QuantTable& base, unsigned quality) {
    QuantTable scaled{};
    for (std::size_t k = 0; k < base.size(); ++k) {
        const unsigned v = (base[k] * quality) >> 1;
        const unsigned q = (v >> 1) + (v & 1);
        scaled[k] = static_cast<std::uint8_t>(q > 255 ? 255 : q);
    }
    return scaled;
}

std::vector<std::uint8_t> EncodeCameraJpeg(const Picture& picture, unsigned quality,
                                           bool withHeader) {
    if (quality < kLowestQuality || quality > kHighestQuality) {
        throw std::invalid_argument("the quality value Q runs from 1 to 31");
    }
    std::vector<std::uint8_t> out;
    if (!Compress(picture, quality, out)) {
        throw std::runtime_error("the picture could not be compressed");
    }
    if (!withHeader) {
        const std::size_t header = JpegHeaderLength(out);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header));
    }
    return out;
}

std::size_t JpegHeaderLength(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 2 || jpeg[0] != kMarker || jpeg[1] != kStartOfImage) {
        return 0;
    }
    std::size_t at = 2;
    // Every segment up to and including the start of scan carries its own length.
    while (at + 4 <= jpeg.size() && jpeg[at] == kMarker) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) {
            return 0;
        }
        at += 2 + length;
        if (marker == kStartOfScan) {
            return at;
        }
    }
    return 0;
}

}  // namespace sim
