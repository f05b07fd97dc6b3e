// JPEG frames for tests, encoded with libjpeg as the camera encodes them (luma sampled 2 x 1,
// chroma 1 x 1), and a plain reference decode to compare the driver's decoder with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// Pixels top-down, 3 bytes each in red, green, blue order.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A picture with smooth colour gradients in every direction (no flat areas, no clipping).
RgbPicture GradientPicture(int width, int height);

struct JpegOptions {
    int quality = 90;
    // When set: quantization tables (64 values in zig-zag order) instead of `quality`.
    const std::uint8_t* luminanceTable = nullptr;
    const std::uint8_t* chrominanceTable = nullptr;
    bool grayscale = false;
    bool progressive = false;
};

std::vector<std::uint8_t> EncodeJpeg(const RgbPicture& picture, const JpegOptions& options = {});

// Offset of the first byte after the scan header: where a frame without its header begins.
size_t ScanDataOffset(const std::vector<std::uint8_t>& jpeg);

// Decodes with the library's defaults except the fast integer DCT; rows top-down, red first.
RgbPicture DecodeReference(const std::vector<std::uint8_t>& jpeg, bool fancyUpsampling = true);

}  // namespace testing_support
