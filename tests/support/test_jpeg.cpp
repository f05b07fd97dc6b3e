/*
 * Builds test JPEGs with libjpeg and decodes them as a reference. libjpeg errors become C++
 * exceptions through Throw. EncodeJpeg sets either given quantization tables or a quality, then
 * writes the rows of an RgbPicture into a memory buffer. ScanDataOffset walks the marker segments
 * to find where entropy-coded data starts.
 */
#include "tests/support/test_jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace testing_support {

namespace {

// Zig-zag position i holds natural-order coefficient kZigzagToNatural[i].
constexpr int kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg takes tables in natural order, so zig-zag entries are scattered into place. A scale of
// 100 keeps the values as given, and force_baseline limits them to 1 to 255.
void AddTable(jpeg_compress_struct* info, int slot, const std::uint8_t* zigzag) {
    unsigned int natural[64];
    for (int i = 0; i < 64; ++i) {
        natural[kZigzagToNatural[i]] = zigzag[i];
    }
    jpeg_add_quant_table(info, slot, natural, 100, TRUE);
}

// Replaces libjpeg's default error exit, which ends the process. The test sees a runtime_error
// carrying libjpeg's message instead.
[[noreturn]] void Throw(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    throw std::runtime_error(text);
}

}  // namespace

RgbPicture GradientPicture(int width, int height) {
    RgbPicture picture{width, height, std::vector<std::uint8_t>(size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.At(x, y);
            // The channels stay well inside 0 to 255. Red spans 40 to 199, since x * 160 / width
            // stays below 160; for example, width 640 and x 639 give 40 + 159. Green spans 60 to
            // 199, and blue falls from 200 to above 50.
            p[0] = static_cast<std::uint8_t>(40 + (x * 160) / width);
            p[1] = static_cast<std::uint8_t>(60 + (y * 140) / height);
            p[2] = static_cast<std::uint8_t>(200 - ((x + y) * 150) / (width + height));
        }
    }
    return picture;
}

std::vector<std::uint8_t> EncodeJpeg(const RgbPicture& picture, const JpegOptions& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = Throw;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (options.grayscale) {
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    } else {
        // Luma sampled 2 x 1 against chroma 1 x 1 halves the colour resolution horizontally only.
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 1;
        info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
        info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    }
    if (options.luminanceTable != nullptr) {
        AddTable(&info, 0, options.luminanceTable);
        // The chrominance table is read whenever a luminance table is given, so both must be set
        // together.
        AddTable(&info, 1, options.chrominanceTable);
    } else {
        jpeg_set_quality(&info, options.quality, TRUE);
    }
    if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    const size_t stride = size_t(picture.width) * 3;
    // Rows go in top-down, one per call, taken at next_scanline times the 3-byte-per-pixel stride.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The result is copied out before the compressor is destroyed, then the buffer jpeg_mem_dest
    // allocated is freed.
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return jpeg;
}

// Each segment is FF, a marker byte, and a big-endian length that counts its own two bytes. For FF
// DB 00 43, i advances by 2 + 67. Reaching the scan header (DA) returns the offset just past it.
size_t ScanDataOffset(const std::vector<std::uint8_t>& jpeg) {
    size_t i = 2;  // after the start-of-image marker
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) {
            throw std::runtime_error("no marker where one belongs");
        }
        const std::uint8_t marker = jpeg[i + 1];
        const size_t length = (size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        i += 2 + length;
        if (marker == 0xDA) {
            return i;
        }
    }
    throw std::runtime_error("no scan header");
}

RgbPicture DecodeReference(const std::vector<std::uint8_t>& jpeg, bool fancyUpsampling) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = Throw;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_IFAST;
    // Without fancy upsampling, each chroma sample is repeated for both pixels it covers rather
    // than interpolated.
    info.do_fancy_upsampling = fancyUpsampling ? TRUE : FALSE;
    jpeg_start_decompress(&info);
    RgbPicture picture{
        static_cast<int>(info.output_width), static_cast<int>(info.output_height),
        std::vector<std::uint8_t>(size_t(info.output_width) * info.output_height * 3)};
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture.At(0, static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return picture;
}

}  // namespace testing_support
