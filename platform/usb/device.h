// The seam between the bus driver and a USB device: what the host controller puts on the wire
// for a device, and what the device answers. The simulated camera implements it; a backend for
// real hardware can implement it the same way.
#pragma once

#include <cstdint>
#include <span>

#include "platform/usb/usb.h"

namespace usb {

// The eight bytes of a control transfer's setup stage.
struct SetupPacket {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;

    bool IsIn() const { return (bmRequestType & 0x80) != 0; }

    friend bool operator==(const SetupPacket&, const SetupPacket&) = default;
};

// How a device ended a control transfer.
struct ControlResult {
    enum class Kind {
        Ok,           // status stage reached; `bytes` moved in the data stage
        Stall,        // the device refused the request
        NoBandwidth,  // the host could not reserve the bandwidth the request asks for
        NoAnswer,     // the device never answers; the request stays pending until cancelled
    };
    Kind kind;
    std::uint32_t bytes;

    static ControlResult Done(std::uint32_t bytesTransferred) {
        return {Kind::Ok, bytesTransferred};
    }
    static ControlResult Stalled() { return {Kind::Stall, 0}; }
    static ControlResult Refused() { return {Kind::NoBandwidth, 0}; }
    static ControlResult Silent() { return {Kind::NoAnswer, 0}; }
};

// What arrived in one bus frame on an isochronous IN endpoint.
struct IsoPacketResult {
    std::uint32_t length;  // bytes written to the packet buffer
    USBD_STATUS status;
};

class Device {
  public:
    virtual ~Device() = default;

    // One control transfer on the default pipe. `data` is the data stage: wLength bytes to fill
    // for an IN request, the bytes sent for an OUT request. Called from the bus's threads, so
    // implementations must be thread-safe.
    virtual ControlResult Control(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;

    // The packet the device sends on IN endpoint `endpointAddress` in bus frame `busFrame`;
    // `packet` holds at most the endpoint's packet size.
    virtual IsoPacketResult IsochronousIn(std::uint8_t endpointAddress, std::uint64_t busFrame,
                                          std::span<std::uint8_t> packet) = 0;

    // An isochronous IN transfer of `packets` packets is about to be asked for, packet by packet,
    // from bus frame `startFrame` on. Lets a device model faults of whole transfers.
    virtual void IsochronousTransferStarting(std::uint8_t /*endpointAddress*/,
                                             std::uint64_t /*startFrame*/,
                                             std::uint32_t /*packets*/) {}

    // With fast pacing only (IsoPacing::AsFastAsConsumed), before IsochronousTransferStarting:
    // the bus frames of the transfer pass as soon as it is taken, so a device whose data for them
    // is still being made may hold the transfer here until it is ready, as a real device's data
    // would be by the time those frames come. The bus's lock is not held, but requests the bus
    // thread carries wait meanwhile. Implementations bound the wait.
    virtual void AwaitIsochronousData(std::uint8_t /*endpointAddress*/,
                                      std::uint64_t /*startFrame*/, std::uint32_t /*packets*/) {}
};

}  // namespace usb
