/*
 * Runs a PacketSequencer over bus frames counted in a loop, one packet per bus frame, and keeps
 * each packet's status and received bytes.
 */
#include "sim/packet_recorder.h"

#include <array>
#include <memory>

#include "sim/descriptors.h"

namespace sim {

std::vector<RecordedPacket> RecordPackets(const RecordOptions& options) {
    std::vector<RecordedPacket> packets;
    // No frames, alternate setting 0 (zero-byte packets) or a setting past the table give no
    // packets.
    if (options.frames == 0 || options.alternateSetting == 0 ||
        options.alternateSetting >= kVideoPacketSizes.size()) {
        return packets;
    }
    const std::size_t packetSize = kVideoPacketSizes[options.alternateSetting];
    PacketSequencer sequencer;
    sequencer.SetFramePeriod(options.framePeriod);
    for (const auto& [frame, fault] : options.faults) {
        sequencer.ScheduleFault(frame, fault);
    }
    if (options.buttonHeld) {
        sequencer.HoldButtonDuring(options.buttonHeld->first, options.buttonHeld->second);
    }
    const FrameSettings settings{options.sensorRegister, options.withHeader, options.quality};
    std::shared_ptr<const Picture> scene;
    if (options.scene) {
        // One shared copy, so every frame passes the same pointer and FrameMaker keeps its still.
        scene = std::make_shared<const Picture>(*options.scene);
    }
    FrameMaker maker;
    std::uint32_t sceneTime = 0;
    // Each call renders a new frame one scene time step later, with a default StageFrame.
    auto supply = [&]() -> std::shared_ptr<const PreparedFrame> {
        return std::make_shared<const PreparedFrame>(
            maker.Make(settings, scene, options.stage, sceneTime++));
    };

    std::array<std::uint8_t, 1024> buffer{};
    const std::uint32_t perTransfer =
        options.packetsPerTransfer == 0 ? 1 : options.packetsPerTransfer;
    for (std::uint64_t busFrame = 0; sequencer.counters().framesSent < options.frames; ++busFrame) {
        // With 32 per transfer, transfers start at bus frames 0, 32, 64 and so on, which is where
        // a scheduled FailedTransfer can take hold.
        if (busFrame % perTransfer == 0) {
            sequencer.TransferStarting(perTransfer);
        }
        const usb::IsoPacketResult result =
            sequencer.Next(busFrame, packetSize, std::span(buffer).first(packetSize), supply);
        packets.push_back({result.status, std::vector<std::uint8_t>(
                                              buffer.begin(), buffer.begin() + result.length)});
    }
    return packets;
}

}  // namespace sim
