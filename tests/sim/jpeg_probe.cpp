/*
 * Gives the camera JPEG tests a separate reference: the documented quantisation bases and the
 * quality scaling rule, a libjpeg decode that reports layout and pixels, a scan for a stored
 * quantisation table, and a host-side header. The header is built from the same bases and scaling
 * plus libjpeg's default Huffman tables, so appending a header-less camera scan to it yields a
 * file that decodes.
 */
#include "tests/sim/jpeg_probe.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace simtest {

const std::array<std::uint8_t, 64> kDocumentedLumaBase = {
    6,  4,  4,  5,  4,  4,  6,  5,  4,  5,  6,  6,  6,  7,  9,  15, 9,  9,  8,  8,  9,  18,
    13, 13, 10, 15, 21, 19, 22, 22, 21, 19, 21, 20, 24, 27, 34, 29, 24, 25, 32, 25, 20, 21,
    30, 40, 30, 32, 35, 36, 38, 39, 38, 23, 28, 42, 45, 42, 37, 45, 34, 37, 38, 37};

// The first 15 entries come from head, and every entry after them is 55.
const std::array<std::uint8_t, 64> kDocumentedChromaBase = [] {
    std::array<std::uint8_t, 64> table{};
    const std::array<std::uint8_t, 15> head = {9,  10, 10, 13, 11, 13, 26, 14,
                                               14, 26, 55, 37, 31, 37, 55};
    table.fill(55);
    std::copy(head.begin(), head.end(), table.begin());
    return table;
}();

std::uint8_t ScaleByQuality(std::uint8_t base, unsigned quality) {
    // t x Q / 4 rounded half up, capped at 255.
    const unsigned q = (base * quality * 2 + 4) / 8;
    return static_cast<std::uint8_t>(q > 255 ? 255 : q);
}

namespace {

struct Errors {
    // This must stay the first member, because Leave casts cinfo->err back to Errors to find the
    // jump buffer.
    jpeg_error_mgr base;
    std::jmp_buf exit;
};

// Replaces libjpeg's default error exit, which would end the process, with a jump back into
// Decode.
[[noreturn]] void Leave(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->exit, 1);
}

bool Decode(std::span<const std::uint8_t> jpeg, DecodedJpeg& out) {
    jpeg_decompress_struct cinfo{};
    Errors errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = Leave;
    // Any libjpeg error lands here; the decompressor is destroyed and the result is reported as
    // failed.
    if (setjmp(errors.exit) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    out.width = static_cast<int>(cinfo.image_width);
    out.height = static_cast<int>(cinfo.image_height);
    out.components = cinfo.num_components;
    out.progressive = cinfo.progressive_mode != 0;
    // Capped at three so that extra components cannot run past the fixed arrays.
    for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
        out.hSampling[static_cast<std::size_t>(c)] = cinfo.comp_info[c].h_samp_factor;
        out.vSampling[static_cast<std::size_t>(c)] = cinfo.comp_info[c].v_samp_factor;
        out.quantTableOf[static_cast<std::size_t>(c)] = cinfo.comp_info[c].quant_tbl_no;
    }
    // RGB output, three bytes per pixel, so rgb lines up with the picture's layout.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
    out.rgb.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
    out.insert(out.end(), bytes);
}

void AppendText(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

void AppendHuffman(std::vector<std::uint8_t>& out, std::uint8_t classAndId,
                   const JHUFF_TBL& table) {
    out.push_back(classAndId);
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        out.push_back(table.bits[length]);
        count += table.bits[length];
    }
    out.insert(out.end(), table.huffval, table.huffval + count);
}

}  // namespace

DecodedJpeg DecodeJpeg(std::span<const std::uint8_t> jpeg) {
    DecodedJpeg out;
    out.ok = Decode(jpeg, out);
    return out;
}

std::vector<std::uint8_t> StoredQuantTable(std::span<const std::uint8_t> jpeg, int id) {
    // Starts after the two-byte start marker and walks the segments while each begins with 0xFF;
    // each length counts itself but not the marker.
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        // Stops at the start of scan, because entropy-coded data follows it.
        if (jpeg[at + 1] == 0xDA) {
            break;
        }
        if (jpeg[at + 1] == 0xDB) {
            // Tables of 8-bit values follow each other inside the segment.
            for (std::size_t t = at + 4; t + 65 <= at + 2 + length; t += 65) {
                // Only 8-bit tables (high nibble 0) with the requested id match; the values are
                // returned in the order they are stored.
                if ((jpeg[t] & 0x0F) == id && (jpeg[t] >> 4) == 0) {
                    return {jpeg.begin() + static_cast<std::ptrdiff_t>(t + 1),
                            jpeg.begin() + static_cast<std::ptrdiff_t>(t + 65)};
                }
            }
        }
        at += 2 + length;
    }
    return {};
}

std::vector<std::uint8_t> HostHeaderTemplate(unsigned quality, int width, int height) {
    std::vector<std::uint8_t> out;
    Append(out, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10});
    AppendText(out, std::string("JFIF") + '\0');
    Append(out, {0x01, 0x01, 0x01, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00});
    Append(out, {0xFF, 0xE1, 0x00, 0x1D});
    AppendText(out, "        JPEG 2005.January  ");
    // The length 0x84 is 132: two bytes for the length plus two 65-byte tables, id 0 and then id
    // 1.
    Append(out, {0xFF, 0xDB, 0x00, 0x84, 0x00});
    for (std::uint8_t t : kDocumentedLumaBase) {
        out.push_back(ScaleByQuality(t, quality));
    }
    out.push_back(0x01);
    for (std::uint8_t t : kDocumentedChromaBase) {
        out.push_back(ScaleByQuality(t, quality));
    }
    // The standard tables of the JPEG standard's annex, as the library ships them.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // The length 0x01A2 must equal the bytes AppendHuffman writes for the four tables: for each
    // one a class/id byte, 16 counts and its values.
    Append(out, {0xFF, 0xC4, 0x01, 0xA2});
    AppendHuffman(out, 0x00, *cinfo.dc_huff_tbl_ptrs[0]);
    AppendHuffman(out, 0x01, *cinfo.dc_huff_tbl_ptrs[1]);
    AppendHuffman(out, 0x10, *cinfo.ac_huff_tbl_ptrs[0]);
    AppendHuffman(out, 0x11, *cinfo.ac_huff_tbl_ptrs[1]);
    jpeg_destroy_compress(&cinfo);
    // A frame header of 17 bytes: precision 8, height and width in big-endian order, then three
    // components.
    Append(out, {0xFF, 0xC0, 0x00, 0x11, 0x08});
    Append(out, {static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                 static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width)});
    // Component 1 is sampled 2 x 1 with table 0, and components 2 and 3 are 1 x 1 with table 1,
    // which matches what the tests expect of camera frames.
    Append(out, {0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    // The start-of-scan segment for three components, 14 bytes long; the scan data that the caller
    // appends follows it.
    Append(out,
           {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    return out;
}

}  // namespace simtest
