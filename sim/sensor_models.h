// The image sensors a simulated camera can carry: for each sensor type (low nibble of bridge
// register 0x07) the chip that sits on the bridge's serial bus, its bus addresses, its register
// width and the identity its registers hold at power-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct SensorModel {
    std::string name;   // the configuration name the chip is known by ("" when none)
    bool wide = false;  // 16-bit registers
    std::vector<std::uint8_t> addresses;  // bus addresses it answers (empty: no chip)
    std::vector<std::pair<std::uint8_t, std::uint16_t>> identity;  // registers at power-up
};

// The variants a sensor type can be built as; the first is the default.
std::vector<std::string> SensorVariants(std::uint8_t sensorType);

// The model of a sensor type answering as `variant` (empty: the type's default). A variant the
// type does not have gives the default.
SensorModel SensorModelFor(std::uint8_t sensorType, std::string_view variant);

}  // namespace sim
