/*
 * Rebuilds host-side frames from recorded packets: tagged data packets collect into the current
 * frame, a toggle change or an earlier status packet opens the next frame, and a status packet
 * attaches to the latest frame.
 */
#include "tests/sim/packet_walk.h"

namespace simtest {

std::vector<SeenFrame> WalkPackets(std::span<const sim::RecordedPacket> packets) {
    std::vector<SeenFrame> frames;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::vector<std::uint8_t>& bytes = packets[i].bytes;
        if (bytes.size() >= 2 && bytes[0] == 0x02 && (bytes[1] & 0xF0) == 0xA0) {
            const std::uint8_t toggle = bytes[1] & 1;
            // After a status packet, even an unchanged toggle opens a new frame.
            if (frames.empty() || frames.back().toggle != toggle || !frames.back().status.empty()) {
                frames.push_back({toggle, i, {}, {}, {}, {}});
            }
            SeenFrame& frame = frames.back();
            frame.dataLengths.push_back(bytes.size());
            frame.dataStatus.push_back(packets[i].status);
            frame.payload.insert(frame.payload.end(), bytes.begin() + 2, bytes.end());
        } else if (bytes.size() >= 2 && bytes[0] == 0x5A && bytes[1] == 0xA5 && !frames.empty()) {
            // A status packet that arrives before any data packet is dropped, and a second status
            // packet replaces the first.
            frames.back().status = bytes;
        }
    }
    return frames;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Bytes are read little-endian, so 10 20 30 40 gives 0x40302010; the caller must keep at + 3
    // inside the vector.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace simtest
