// The record the camera keeps of every control request it saw, so that tests can check what the
// host put on the wire.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb/device.h"

namespace sim {

enum class ControlOutcome {
    Accepted,    // carried out
    Stalled,     // malformed or unknown, or a stall was injected
    Refused,     // alternate setting without bandwidth
    Unanswered,  // an injected time-out: never answered
};

struct ControlRecord {
    usb::SetupPacket setup;
    // OUT: the data stage the host sent. IN: the bytes returned (none unless accepted).
    std::vector<std::uint8_t> data;
    ControlOutcome outcome;
};

}  // namespace sim
