/*
 * Produces the camera's isochronous packets one bus frame at a time. Next sends a due status
 * packet first, else the next data packet of the frame in hand, else starts a new frame and sends
 * its first data packet in the same bus frame. A frame goes from StartFrame through repeated
 * DataPacket calls to StatusPacket, which drops it; Restart abandons it midway. Faults are bits
 * per frame number that Has tests against counters_.currentFrame, and FailedTransfer takes hold
 * only through TransferStarting.
 */
#include "sim/packet_sequencer.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint8_t kDataPacketTag = 0x02;
constexpr std::uint8_t kDataPacketMark = 0xA0;  // high nibble; bit 0 carries the toggle
constexpr std::size_t kDataPacketHeader = 2;
constexpr std::uint32_t kWrongSizeExcess = 100;
constexpr std::size_t kShortStatusLength = 16;
constexpr std::size_t kPartialStatusLength = 40;

}  // namespace

void PacketSequencer::ScheduleFault(std::uint32_t frame, StreamFault fault) {
    // Bits accumulate, so several faults may be scheduled for one frame.
    faults_[frame] |= static_cast<std::uint32_t>(fault);
}

void PacketSequencer::ClearFaults() {
    faults_.clear();
    failingPackets_ = 0;
}

void PacketSequencer::HoldButtonDuring(std::uint32_t first, std::uint32_t frames) {
    buttonFirst_ = first;
    buttonFrames_ = frames;
}

bool PacketSequencer::Has(StreamFault fault) const {
    // Between frames currentFrame holds the next frame's number, so its faults already count.
    auto entry = faults_.find(counters_.currentFrame);
    return entry != faults_.end() && (entry->second & static_cast<std::uint32_t>(fault)) != 0;
}

void PacketSequencer::TransferStarting(std::uint32_t packets) {
    // The fault belongs to the first transfer that starts once its frame is being sent or next.
    for (auto entry = faults_.begin(); entry != faults_.end(); ++entry) {
        const auto bit = static_cast<std::uint32_t>(StreamFault::FailedTransfer);
        if (entry->first <= counters_.currentFrame && (entry->second & bit) != 0) {
            entry->second &= ~bit;
            failingPackets_ = packets;
            return;
        }
    }
}

void PacketSequencer::Restart() {
    // The abandoned frame's number was taken at its start, so currentFrame moves on rather than
    // reusing it.
    if (frame_ != nullptr) {
        frame_.reset();
        counters_.currentFrame = nextNumber_;
    }
    statusDue_ = false;
    // With toggle 0 the next StartFrame flips it to 1; clearing started_ lets that frame start
    // without waiting out the period.
    toggle_ = 0;
    started_ = false;
    failingPackets_ = 0;
}

usb::IsoPacketResult PacketSequencer::Next(std::uint64_t busFrame, std::size_t packetSize,
                                           std::span<std::uint8_t> packet,
                                           const FrameSupply& supply) {
    usb::IsoPacketResult result{0, USBD_STATUS_SUCCESS};
    // Packets of 2 bytes or less carry nothing, but a failed transfer and the counters still apply
    // below.
    if (packetSize <= kDataPacketHeader) {
        // A pipe without room for data carries nothing.
    } else if (statusDue_) {
        result = StatusPacket(packet);
    } else if (frame_ != nullptr) {
        result = DataPacket(packetSize, packet);
    } else {
        result = StartFrame(busFrame, supply);
        if (frame_ != nullptr) {
            result = DataPacket(packetSize, packet);
        }
    }
    // Overrides whatever the packet carried, empty packets included.
    if (failingPackets_ > 0) {
        failingPackets_ -= 1;
        result.status = kPacketErrorStatus;
    }
    if (result.length == 0) {
        counters_.emptyPackets += 1;
    }
    if (!USBD_SUCCESS(result.status)) {
        counters_.errorPackets += 1;
    }
    return result;
}

usb::IsoPacketResult PacketSequencer::StartFrame(std::uint64_t busFrame,
                                                 const FrameSupply& supply) {
    // With period 10 and the last start at bus frame 5, the next frame may start at bus frame 15.
    if (started_ && framePeriod_ != 0 && busFrame < lastStart_ + framePeriod_) {
        return {0, USBD_STATUS_SUCCESS};
    }
    frame_ = supply();
    // No frame ready: an empty packet, and the supply is asked again next bus frame.
    if (frame_ == nullptr) {
        return {0, USBD_STATUS_SUCCESS};
    }
    started_ = true;
    lastStart_ = busFrame;
    toggle_ ^= 1;
    offset_ = 0;
    dataPacketOfFrame_ = 0;
    counters_.currentFrame = nextNumber_++;
    counters_.framesStarted += 1;
    // A 5001-byte frame cut short sends 2500 bytes; the status packet still announces 5001.
    limit_ = Has(StreamFault::CutShort) ? frame_->jpeg.size() / 2 : frame_->jpeg.size();
    return {0, USBD_STATUS_SUCCESS};
}

usb::IsoPacketResult PacketSequencer::DataPacket(std::size_t packetSize,
                                                 std::span<std::uint8_t> packet) {
    std::array<std::uint8_t, 1024> bytes{};
    const std::size_t room = std::min(packetSize, bytes.size());
    // 1024-byte packets carry 1022 frame bytes and 768-byte packets 766; the last packet carries
    // the rest.
    const std::size_t n = std::min(room - kDataPacketHeader, limit_ - offset_);
    bytes[0] = kDataPacketTag;
    bytes[1] = static_cast<std::uint8_t>(kDataPacketMark | toggle_);
    std::copy_n(frame_->jpeg.begin() + static_cast<std::ptrdiff_t>(offset_), n,
                bytes.begin() + kDataPacketHeader);
    offset_ += n;
    dataPacketOfFrame_ += 1;
    counters_.dataPackets += 1;
    // The status packet follows in the next bus frame, not in this one.
    if (offset_ >= limit_) {
        statusDue_ = true;
    }
    const bool broken = dataPacketOfFrame_ == 1 && Has(StreamFault::PacketError);
    return Send(std::span(bytes).first(kDataPacketHeader + n), packet,
                broken ? kPacketErrorStatus : USBD_STATUS_SUCCESS);
}

usb::IsoPacketResult PacketSequencer::StatusPacket(std::span<std::uint8_t> packet) {
    StatusFields fields;
    fields.frameNumber = counters_.currentFrame;
    fields.jpegBytes = static_cast<std::uint32_t>(frame_->jpeg.size());
    if (Has(StreamFault::WrongSize)) {
        fields.jpegBytes += kWrongSizeExcess;
    }
    fields.quality = frame_->quality;
    // Frames first to first + frames - 1 are held: first 4, frames 2 marks frames 4 and 5.
    fields.buttonHeld = buttonDown_ || (counters_.currentFrame >= buttonFirst_ &&
                                        counters_.currentFrame - buttonFirst_ < buttonFrames_);
    fields.frameDamaged = Has(StreamFault::DamagedFrame);
    fields.measures = frame_->measures;
    std::vector<std::uint8_t> status = BuildStatusPacket(fields);
    // ShortStatus wins when both lengths are scheduled.
    if (Has(StreamFault::ShortStatus)) {
        status.resize(kShortStatusLength);
    } else if (Has(StreamFault::PartialStatus)) {
        status.resize(kPartialStatusLength);
    }
    // A failed transfer the frame did not reach yet still comes.
    if (auto entry = faults_.find(counters_.currentFrame); entry != faults_.end()) {
        // Every other fault ends with this frame; a frame with no bit left is dropped from the
        // map.
        entry->second &= static_cast<std::uint32_t>(StreamFault::FailedTransfer);
        if (entry->second == 0) {
            faults_.erase(entry);
        }
    }
    frame_.reset();
    statusDue_ = false;
    counters_.statusPackets += 1;
    counters_.framesSent += 1;
    // From here currentFrame names the next frame, so its faults count before it starts.
    counters_.currentFrame = nextNumber_;
    return Send(status, packet, USBD_STATUS_SUCCESS);
}

usb::IsoPacketResult PacketSequencer::Send(std::span<const std::uint8_t> bytes,
                                           std::span<std::uint8_t> packet, USBD_STATUS status) {
    // A packet larger than the host's buffer overruns it: what fits arrives, marked bad.
    const std::size_t n = std::min(bytes.size(), packet.size());
    std::copy_n(bytes.begin(), n, packet.begin());
    if (n < bytes.size()) {
        status = kPacketErrorStatus;
    }
    return {static_cast<std::uint32_t>(n), status};
}

}  // namespace sim
