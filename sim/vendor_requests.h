// The bridge's vendor requests on the default pipe: read one register, write one register, and
// write a block of (register, value) pairs. Anything that does not have exactly one of these
// three forms is stalled.
#pragma once

#include <cstdint>
#include <span>

#include "platform/usb/device.h"
#include "sim/bridge_registers.h"

namespace sim {

usb::ControlResult VendorRequest(BridgeRegisters& registers, const usb::SetupPacket& setup,
                                 std::span<std::uint8_t> data);

}  // namespace sim
