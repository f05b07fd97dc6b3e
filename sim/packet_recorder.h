// The packets the camera would put on the bus, recorded without a bus or threads: for benchmarks
// that feed a packet walk, and for tests that check the stream byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/usb/device.h"
#include "sim/frame_maker.h"
#include "sim/packet_sequencer.h"
#include "sim/picture.h"
#include "sim/video_stream.h"

namespace sim {

struct RecordedPacket {
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    std::vector<std::uint8_t> bytes;  // as many as the packet's received length
};

struct RecordOptions {
    std::uint32_t frames = 1;            // record until this many status packets went out
    std::uint8_t sensorRegister = 0x05;  // register 0x07: size code 0, 640 x 480
    bool withHeader = true;              // register 0x12 bit 0 clear
    std::uint8_t alternateSetting = 2;   // 1: 768-byte packets, 2: 1024-byte packets
    unsigned quality = kDefaultQuality;
    std::uint32_t framePeriod = 0;  // bus frames between frame starts (0: back to back)
    std::uint32_t packetsPerTransfer = 32;
    std::optional<Picture> scene;  // nullopt: the built-in test scene
    PictureStage stage;
    std::vector<std::pair<std::uint32_t, StreamFault>> faults;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> buttonHeld;  // first frame, frames
};

// The packets of `options.frames` frames, from the first data packet of frame 0 through the
// status packet of the last frame, with empty packets where the frame period leaves gaps.
std::vector<RecordedPacket> RecordPackets(const RecordOptions& options);

}  // namespace sim
