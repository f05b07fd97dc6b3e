// The bridge's isochronous stream, packet by packet: each frame's bytes in data packets
// (02, A0 or A1 with the toggle that changes at every new frame, then a slice of the frame), one
// status packet after the last of them, and empty packets while no frame is due. It also plays
// the snapshot button and the faults a test scripts. Not thread safe; its owner guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "platform/usb/device.h"
#include "sim/frame_maker.h"

namespace sim {

// What can go wrong with one frame of the stream.
enum class StreamFault : std::uint32_t {
    PacketError = 1u << 0,     // the frame's first data packet arrives with a bus error
    FailedTransfer = 1u << 1,  // every packet of the first transfer that starts once the frame
                               // is being sent (or is next) has a bus error
    CutShort = 1u << 2,        // only the first half of the frame's bytes is sent
    WrongSize = 1u << 3,       // the status packet announces 100 bytes more than were sent
    ShortStatus = 1u << 4,     // the status packet is 16 bytes long
    PartialStatus = 1u << 5,   // the status packet is 40 bytes long: no statistics
    DamagedFrame = 1u << 6,    // the status packet's frame flag is set
};

// The status a packet with a bus error carries.
constexpr USBD_STATUS kPacketErrorStatus = USBD_STATUS_DEV_NOT_RESPONDING;

struct StreamCounters {
    std::uint32_t framesStarted = 0;  // frames whose first data packet went out
    std::uint32_t framesSent = 0;     // frames whose status packet went out
    std::uint32_t currentFrame = 0;   // number of the frame being sent, or of the next one
    std::uint64_t dataPackets = 0;
    std::uint64_t statusPackets = 0;
    std::uint64_t emptyPackets = 0;
    std::uint64_t errorPackets = 0;
};

class PacketSequencer {
  public:
    // Hands over the next frame to send, or nullptr when none is ready yet.
    using FrameSupply = std::function<std::shared_ptr<const PreparedFrame>()>;

    // The packet for bus frame `busFrame` on a pipe whose packets hold `packetSize` bytes, written
    // to `packet`.
    usb::IsoPacketResult Next(std::uint64_t busFrame, std::size_t packetSize,
                              std::span<std::uint8_t> packet, const FrameSupply& supply);
    // A transfer of `packets` packets begins.
    void TransferStarting(std::uint32_t packets);
    // The stream stopped: the frame being sent is abandoned and the toggle starts again, so the
    // first frame of the next stream goes out with A1.
    void Restart();

    // Frames start at least this many bus frames apart (0: back to back).
    void SetFramePeriod(std::uint32_t busFrames) { framePeriod_ = busFrames; }

    // Frames are numbered from 0 in the order they start, across restarts.
    void ScheduleFault(std::uint32_t frame, StreamFault fault);
    void ClearFaults();

    void PressButton() { buttonDown_ = true; }
    void ReleaseButton() { buttonDown_ = false; }
    // The button is held in the status packets of frames first to first + frames - 1.
    void HoldButtonDuring(std::uint32_t first, std::uint32_t frames);

    // A frame is being sent: its data or its status packet is still to come.
    bool Sending() const { return frame_ != nullptr; }
    // A new frame may start in bus frame `busFrame` or before it (the frame period allows it).
    bool MayStartBy(std::uint64_t busFrame) const {
        return !started_ || framePeriod_ == 0 || busFrame >= lastStart_ + framePeriod_;
    }

    const StreamCounters& counters() const { return counters_; }
    // The number the next frame that starts will be sent with.
    std::uint32_t NextNumber() const { return nextNumber_; }

  private:
    bool Has(StreamFault fault) const;
    usb::IsoPacketResult StartFrame(std::uint64_t busFrame, const FrameSupply& supply);
    usb::IsoPacketResult DataPacket(std::size_t packetSize, std::span<std::uint8_t> packet);
    usb::IsoPacketResult StatusPacket(std::span<std::uint8_t> packet);
    usb::IsoPacketResult Send(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> packet,
                              USBD_STATUS status);

    std::shared_ptr<const PreparedFrame> frame_;  // being sent
    std::size_t offset_ = 0;                      // bytes of it sent
    std::size_t limit_ = 0;                       // bytes of it that will be sent
    bool statusDue_ = false;
    std::uint8_t toggle_ = 0;
    bool started_ = false;  // a frame started since the stream began
    std::uint64_t lastStart_ = 0;
    std::uint32_t framePeriod_ = 0;
    std::uint32_t dataPacketOfFrame_ = 0;
    std::uint32_t failingPackets_ = 0;
    std::map<std::uint32_t, std::uint32_t> faults_;  // frame -> StreamFault bits
    bool buttonDown_ = false;
    std::uint32_t buttonFirst_ = 0;
    std::uint32_t buttonFrames_ = 0;
    std::uint32_t nextNumber_ = 0;
    StreamCounters counters_;
};

}  // namespace sim
