// The light the scene is lit by. An illuminant tints every pixel of the scene before the sensor
// sees it: each channel is multiplied by the illuminant's cast. The casts keep the brightness of a
// grey surface ((red + 2 green + blue) / 4) unchanged, so changing the illuminant moves colour,
// not exposure.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sim {

enum class Illuminant {
    Daylight,     // neutral
    Tungsten,     // strong red, weak blue
    Fluorescent,  // greenish
};

// Channel multipliers (red, green, blue) in 256ths: 256 leaves the channel as it is.
std::array<unsigned, 3> IlluminantCast(Illuminant illuminant);

// "daylight", "tungsten", "fluorescent"; nullopt for any other word.
std::optional<Illuminant> IlluminantNamed(std::string_view name);
std::string_view IlluminantName(Illuminant illuminant);

}  // namespace sim
