// How the bridge compresses a picture: baseline JPEG, luma sampled 2 x 1 and chroma 1 x 1, the
// standard Huffman tables, and quantization tables scaled from two fixed base tables by the
// quality value Q of the frame. The host can have the bridge leave out everything from the
// start-of-image marker through the start-of-scan segment; it then puts its own copy of that
// header in front.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/picture.h"

namespace sim {

using QuantTable = std::array<std::uint8_t, 64>;  // in zig-zag order, as a DQT segment holds it

// The tables Q = 4 gives.
extern const QuantTable kLumaBaseTable;
extern const QuantTable kChromaBaseTable;

constexpr unsigned kLowestQuality = 1;
constexpr unsigned kHighestQuality = 31;

// Each base value t becomes t * Q / 4 rounded half up, at most 255.
QuantTable ScaledQuantTable(const QuantTable& base, unsigned quality);

// The frame the bridge sends for `picture` at quality Q (1 to 31; others throw): a
// complete JPEG stream, or with `withHeader` false only the entropy-coded data and the
// end-of-image marker.
std::vector<std::uint8_t> EncodeCameraJpeg(const Picture& picture, unsigned quality,
                                           bool withHeader);

// Bytes from the start-of-image marker through the end of the start-of-scan segment of a JPEG
// stream; 0 when the stream does not have that shape.
std::size_t JpegHeaderLength(std::span<const std::uint8_t> jpeg);

}  // namespace sim
