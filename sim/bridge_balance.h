// The bridge's own white balance, while register 0x80 bit 2 asks for it: each frame it measures
// what the sensor delivers and moves its red and blue gains a step toward the gains that make the
// scene's grey surfaces grey (green stays at 32). The gains it arrives at depend on the scene and
// the light only, not on the exposure or on which frames the host happened to take.
#pragma once

#include <array>
#include <cstdint>

#include "sim/picture.h"

namespace sim {

// A lookup table per channel (red, green, blue) from a scene value to what the sensor delivers.
using ChannelTables = std::array<std::array<std::uint8_t, 256>, 3>;

// Gains (red, green, blue in 32nds) that make grey what the sensor delivers of `picture` through
// `sensor`. They are measured on the pixels whose colour a grey surface can take under the lights
// the bridge is tuned for (the line from fluorescent through daylight to tungsten), with no
// channel dark or clipped; when too few pixels are such, on the whole picture (grey world).
std::array<std::uint8_t, 3> OwnBalanceTarget(const Picture& picture, const ChannelTables& sensor);

// One frame's step from the gains in use toward `target`: a quarter of the way, at least 1, and
// no step for a difference of 1, so that the gains stay put once there. Gains of 0 (none in use
// yet) take the target at once.
std::array<std::uint8_t, 3> OwnBalanceStep(const std::array<std::uint8_t, 3>& inUse,
                                           const std::array<std::uint8_t, 3>& target);

// Grey world: gains that bring the picture's mean red and mean blue to its mean green (green
// stays at 32), each within 1..255; unity for a picture without green, red or blue.
std::array<std::uint8_t, 3> GreyWorldGains(const Picture& picture);

}  // namespace sim
