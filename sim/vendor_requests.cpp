/*
 * Decodes the bridge's vendor register requests on the default pipe and applies them to
 * BridgeRegisters. VendorRequest checks bRequest first, then dispatches by direction: an IN
 * request goes to ReadOne, an OUT request goes by its wValue to WriteOne or WriteBlock. Each
 * helper checks its own wIndex, wLength and buffer and stalls on any mismatch, before touching a
 * register.
 */
#include "sim/vendor_requests.h"

namespace sim {
namespace {

constexpr std::uint8_t kVendorIn = 0xC0;   // device to host, vendor, device
constexpr std::uint8_t kVendorOut = 0x40;  // host to device, vendor, device
constexpr std::uint8_t kRegisterRequest = 0;
constexpr std::uint16_t kSingleRegister = 0;  // wValue selector of single reads and writes
constexpr std::uint16_t kRegisterBlock = 1;   // wValue of a block write

usb::ControlResult ReadOne(BridgeRegisters& registers, const usb::SetupPacket& setup,
                           std::span<std::uint8_t> data) {
    // The register number must fit a byte, exactly one byte must be asked for, and the buffer must
    // hold it, since data[0] is written; an IN request with any other wValue also stalls here.
    if (setup.wValue != kSingleRegister || setup.wIndex > 0xFF || setup.wLength != 1 ||
        data.empty()) {
        return usb::ControlResult::Stalled();
    }
    data[0] = registers.Read(static_cast<std::uint8_t>(setup.wIndex));
    return usb::ControlResult::Done(1);
}

usb::ControlResult WriteOne(BridgeRegisters& registers, const usb::SetupPacket& setup) {
    // The value rides in the high byte of wIndex; there is no data stage.
    if (setup.wLength != 0) {
        return usb::ControlResult::Stalled();
    }
    // Example: wIndex 0x3A12 writes the value 0x3A to register 0x12.
    registers.Write(static_cast<std::uint8_t>(setup.wIndex & 0xFF),
                    static_cast<std::uint8_t>(setup.wIndex >> 8));
    return usb::ControlResult::Done(0);
}

usb::ControlResult WriteBlock(BridgeRegisters& registers, const usb::SetupPacket& setup,
                              std::span<const std::uint8_t> data) {
    // Bytes come as (register, value) pairs, so wLength must be even and nonzero, and data must
    // hold at least wLength bytes for data[pair + 1] to stay in range.
    if (setup.wIndex != 0 || setup.wLength == 0 || setup.wLength % 2 != 0 ||
        data.size() < setup.wLength) {
        return usb::ControlResult::Stalled();
    }
    // Pairs are applied in order: wLength 4 with data {0x10, 0x01, 0x10, 0x02} leaves register
    // 0x10 at 0x02.
    for (size_t pair = 0; pair < setup.wLength; pair += 2) {
        registers.Write(data[pair], data[pair + 1]);
    }
    return usb::ControlResult::Done(setup.wLength);
}

}  // namespace

usb::ControlResult VendorRequest(BridgeRegisters& registers, const usb::SetupPacket& setup,
                                 std::span<std::uint8_t> data) {
    if (setup.bRequest != kRegisterRequest) {
        return usb::ControlResult::Stalled();
    }
    if (setup.bmRequestType == kVendorIn) {
        return ReadOne(registers, setup, data);
    }
    // An OUT request whose wValue is neither selector falls through to the stall below.
    if (setup.bmRequestType == kVendorOut) {
        if (setup.wValue == kSingleRegister) {
            return WriteOne(registers, setup);
        }
        if (setup.wValue == kRegisterBlock) {
            return WriteBlock(registers, setup, data);
        }
    }
    return usb::ControlResult::Stalled();
}

}  // namespace sim
