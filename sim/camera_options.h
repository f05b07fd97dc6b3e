// How a simulated camera is built: which bridge chip and which sensor it carries.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct CameraOptions {
    std::uint8_t sensorType = 5;   // low nibble of register 0x07
    std::uint8_t chipId = 0x08;    // register 0x06
    std::string variant = {};      // sensor variant to answer as ("": the type's default)
    bool sensorAnswers = true;     // false: the sensor acknowledges nothing on its bus
    unsigned sensorBusyReads = 0;  // reads of 0x60 that still show busy after a transfer
};

}  // namespace sim
