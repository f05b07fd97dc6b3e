/*
 * Writes pictures that come out of a stream as files. JpegLength walks the JPEG markers to find
 * where the image ends. WriteBitmap builds a whole 24-bit BMP in memory, including headers and row
 * padding. Rgb32ToBitmapRows produces WriteBitmap's packed three-byte rows from RGB32 frames of
 * either row order. Every file is written by WriteBytes through AtomicFile.
 */
#include "tools/orcactl/picture_files.h"

#include <vector>

#include "tools/orcactl/atomic_file.h"

namespace orcactl {
namespace {

// Little-endian, low byte first, as BMP headers need; only the low 16 bits of `value` are kept.
void PutU16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

bool IsStandaloneMarker(std::uint8_t marker) {
    // Markers that carry no length field: start of image (D8), TEM (01) and the restart markers
    // RST0 to RST7 (D0 to D7).
    return marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

std::size_t JpegLength(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    // A marker needs two bytes, so scanning stops when fewer than two remain and the whole of
    // `data` is returned.
    while (at + 1 < data.size()) {
        if (data[at] != 0xFF) {
            ++at;  // entropy-coded data, or bytes before the first marker
            continue;
        }
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xD9) {
            // The result includes the two marker bytes; FF D9 found at offset 100 gives 102.
            return at + 2;
        }
        if (marker == 0x00 || marker == 0xFF || IsStandaloneMarker(marker)) {
            // A stuffed byte, fill, a restart or the start of the image: no length follows.
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        // A marker segment: its length covers everything up to the next marker, so a table
        // value that happens to read FF D9 is never taken for the end.
        if (at + 4 > data.size()) {
            break;
        }
        // The length is big-endian and includes its own two bytes. FF DB 00 43 at offset 2 moves
        // to 2 + 2 + 67 = 71.
        const std::size_t length = (std::size_t{data[at + 2]} << 8) | data[at + 3];
        at += 2 + length;
    }
    return data.size();
}

bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                std::string* error) {
    AtomicFile file;
    // Each step runs only if the one before it succeeded; the first failure leaves its message in
    // `error`.
    return file.Create(path, error) && file.Write(data, error) && file.Commit(error);
}

bool WriteBitmap(const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                 std::span<const std::uint8_t> pixels, std::string* error) {
    if (width <= 0 || height <= 0) {
        *error = "cannot write '" + path.string() + "': the picture has no size";
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // Rows are rounded up to a multiple of four bytes; for width 5, rowBytes is 15 and stride is
    // 16.
    const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
    const std::size_t imageBytes = stride * static_cast<std::size_t>(height);
    // The input is read as packed rows of rowBytes each, with no padding, so this is the size it
    // must have.
    if (pixels.size() < rowBytes * static_cast<std::size_t>(height)) {
        *error = "cannot write '" + path.string() + "': the frame holds " +
                 std::to_string(pixels.size()) + " bytes, not a " + std::to_string(width) + "x" +
                 std::to_string(height) + " picture";
        return false;
    }
    // 14 bytes of file header and 40 of info header, so the pixels start at offset 54.
    constexpr std::uint32_t kHeaders = 14 + 40;
    std::vector<std::uint8_t> file;
    file.reserve(kHeaders + imageBytes);
    file.push_back('B');
    file.push_back('M');
    // Total file size, then a zero reserved field and the offset of the pixel data.
    PutU32(file, static_cast<std::uint32_t>(kHeaders + imageBytes));
    PutU32(file, 0);
    PutU32(file, kHeaders);
    PutU32(file, 40);
    PutU32(file, static_cast<std::uint32_t>(width));
    PutU32(file, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
    // One colour plane, 24 bits a pixel.
    PutU16(file, 1);
    PutU16(file, 24);
    PutU32(file, 0);  // uncompressed
    PutU32(file, static_cast<std::uint32_t>(imageBytes));
    PutU32(file, 2835);  // 72 dots per inch
    PutU32(file, 2835);
    // No palette: the colours-used and important-colours counts are zero.
    PutU32(file, 0);
    PutU32(file, 0);
    // Each packed input row is copied, then zero bytes are added to reach the stride (one byte for
    // width 5).
    for (std::int32_t row = 0; row < height; ++row) {
        const auto* start = pixels.data() + static_cast<std::size_t>(row) * rowBytes;
        file.insert(file.end(), start, start + rowBytes);
        file.resize(file.size() + (stride - rowBytes), 0);
    }
    return WriteBytes(path, file, error);
}

std::vector<std::uint8_t> Rgb32ToBitmapRows(std::span<const std::uint8_t> frame,
                                            std::int32_t width, std::int32_t height) {
    // A zero height or a non-positive width gives no picture.
    if (width <= 0 || height == 0) {
        return {};
    }
    const std::size_t columns = static_cast<std::size_t>(width);
    // Negated in 64 bits, so a height of INT32_MIN does not overflow.
    const std::size_t rows = static_cast<std::size_t>(height < 0 ? -std::int64_t{height} : height);
    // Dividing instead of multiplying keeps the size check free of overflow. A 640x480 frame needs
    // 1,228,800 bytes.
    if (frame.size() / 4 / columns < rows) {
        return {};
    }
    std::vector<std::uint8_t> pixels(columns * rows * 3);
    for (std::size_t row = 0; row < rows; ++row) {
        // A top-down frame's last row is the bitmap's first.
        const std::size_t from = height < 0 ? rows - 1 - row : row;
        const std::uint8_t* in = frame.data() + from * columns * 4;
        std::uint8_t* to = pixels.data() + row * columns * 3;
        for (std::size_t x = 0; x < columns; ++x, in += 4, to += 3) {
            // Keeps blue, green and red and drops the fourth byte of each pixel.
            to[0] = in[0];
            to[1] = in[1];
            to[2] = in[2];
        }
    }
    return pixels;
}

}  // namespace orcactl
