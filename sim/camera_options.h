// How a simulated camera is built: which bridge chip and which sensor it carries.
#pragma once

#include <cstdint>

namespace sim {

struct CameraOptions {
    std::uint8_t sensorType = 5;  // low nibble of register 0x07
    std::uint8_t chipId = 0x08;   // register 0x06
};

}  // namespace sim
