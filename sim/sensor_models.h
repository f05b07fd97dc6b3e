// The image sensors a simulated camera can carry: for each sensor type (low nibble of bridge
// register 0x07) the chip that sits on the bridge's serial bus, its bus addresses, its register
// width and the identity its registers hold at power-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// The read-mode register that turns the sensor's read-out around, and the bits in it. A bit
// "set when on" reverses the picture while it is set; otherwise while it is clear.
struct ReadDirection {
    std::uint8_t reg = 0;
    std::uint16_t mirrorBit = 0;  // left to right
    bool mirrorSetWhenOn = true;
    std::uint16_t flipBit = 0;  // top to bottom
    bool flipSetWhenOn = true;

    bool Mirrored(std::uint16_t value) const {
        return ((value & mirrorBit) != 0) == mirrorSetWhenOn;
    }
    bool Flipped(std::uint16_t value) const { return ((value & flipBit) != 0) == flipSetWhenOn; }
};

struct SensorModel {
    std::string name;   // the configuration name the chip is known by ("" when none)
    bool wide = false;  // 16-bit registers
    std::vector<std::uint8_t> addresses;  // bus addresses it answers (empty: no chip)
    std::vector<std::pair<std::uint8_t, std::uint16_t>> identity;  // registers at power-up
    std::optional<ReadDirection> direction;  // none: the picture always comes out the same way
};

// The variants a sensor type can be built as; the first is the default.
std::vector<std::string> SensorVariants(std::uint8_t sensorType);

// The model of a sensor type answering as `variant` (empty: the type's default). A variant the
// type does not have gives the default.
SensorModel SensorModelFor(std::uint8_t sensorType, std::string_view variant);

}  // namespace sim
