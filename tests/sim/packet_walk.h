// Reads the camera's packet stream back into frames, as a host would, for the tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/packet_recorder.h"

namespace simtest {

struct SeenFrame {
    std::uint8_t toggle = 0;
    std::size_t firstPacket = 0;  // index of its first data packet
    std::vector<std::size_t> dataLengths;
    std::vector<USBD_STATUS> dataStatus;
    std::vector<std::uint8_t> payload;  // data packet bytes after the two-byte tag
    std::vector<std::uint8_t> status;   // the status packet, empty when none came
};

// Data packets start a new frame when their toggle changes; the status packet closes the frame.
std::vector<SeenFrame> WalkPackets(std::span<const sim::RecordedPacket> packets);

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace simtest
