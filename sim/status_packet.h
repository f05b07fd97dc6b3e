// The packet the bridge sends after the last data packet of each frame: the frame's byte count,
// its quality value, the snapshot button, and what the bridge measured on the picture.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/picture.h"

namespace sim {

// The bridge pads its status packet; the host reads the first 53 bytes.
constexpr std::size_t kStatusPacketLength = 64;
constexpr std::size_t kStatusUsedLength = 53;

// Offsets within the status packet.
constexpr std::size_t kStatusMeanAll = 2;      // mean brightness of the whole picture
constexpr std::size_t kStatusMeanCentre = 3;   // mean brightness weighted to the centre
constexpr std::size_t kStatusFrameNumber = 4;  // u32 little-endian, the frame's number
constexpr std::size_t kStatusFrameFlag = 14;   // bit 0: the bridge damaged the frame
constexpr std::size_t kStatusJpegBytes = 16;   // u32 little-endian
constexpr std::size_t kStatusButton = 20;      // bit 7: button held down
constexpr std::size_t kStatusQuality = 22;     // bits 0 to 4
constexpr std::size_t kStatusStatistics = 24;  // 29 bytes, below
// The statistics: three arrays of nine window values, red, green and blue, one gap byte after
// the first two. Window k is row k / 3, column k % 3 of a 3 x 3 grid over the picture.
constexpr std::size_t kStatusRedWindows = 24;
constexpr std::size_t kStatusGreenWindows = 34;
constexpr std::size_t kStatusBlueWindows = 44;

// What the bridge measures on one picture.
struct PictureMeasures {
    std::uint8_t meanAll = 0;
    std::uint8_t meanCentre = 0;
    std::array<std::uint8_t, 29> statistics{};
};

// A window value is the mean of its channel over the window scaled by 231 / 250, which keeps
// the full scale inside the window counter's range.
PictureMeasures MeasurePicture(const Picture& picture);

// What the bridge writes for one frame; the status packet is kStatusPacketLength bytes.
struct StatusFields {
    std::uint32_t frameNumber = 0;
    std::uint32_t jpegBytes = 0;
    unsigned quality = 0;
    bool buttonHeld = false;
    bool frameDamaged = false;
    PictureMeasures measures;
};

std::vector<std::uint8_t> BuildStatusPacket(const StatusFields& fields);

}  // namespace sim
