#include "sim/light_stage.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

using Table = std::array<std::uint8_t, 256>;
using Tables = ChannelTables;

// v x factor, rounded, clipped at 255: a linear response that saturates.
Table ScaleTable(double factor) {
    Table table{};
    for (unsigned v = 0; v < 256; ++v) {
        table[v] = static_cast<std::uint8_t>(std::min(255.0, std::floor(v * factor + 0.5)));
    }
    return table;
}

bool IsIdentity(const Tables& tables) {
    for (const Table& table : tables) {
        for (unsigned v = 0; v < 256; ++v) {
            if (table[v] != v) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::array<std::uint8_t, 3> ShapePicture(Picture& picture, const LightInputs& inputs) {
    // The sensor: scene light through the illuminant, times the exposure, clipped at full scale.
    const double exposure = ExposureFactor(inputs.layout, inputs.exposure, inputs.light.percent);
    const std::array<unsigned, 3> cast = IlluminantCast(inputs.light.illuminant);
    Tables sensor{};
    for (std::size_t c = 0; c < 3; ++c) {
        sensor[c] = ScaleTable(exposure * cast[c] / 256.0);
    }
    // The bridge: its gains, or, when it balances by itself, its own gains a step closer to
    // those it finds on what the sensor delivers.
    std::array<std::uint8_t, 3> applied{};
    if (inputs.bridge.balancesItself) {
        applied = OwnBalanceStep(inputs.bridge.ownGains, OwnBalanceTarget(picture, sensor));
    } else {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint8_t gain = inputs.bridge.gains[c];
            applied[c] = gain == 0 ? static_cast<std::uint8_t>(kUnityGain) : gain;
        }
    }
    Tables combined{};
    for (std::size_t c = 0; c < 3; ++c) {
        const Table bridge = ScaleTable(static_cast<double>(applied[c]) / kUnityGain);
        for (unsigned v = 0; v < 256; ++v) {
            combined[c][v] = bridge[sensor[c][v]];
        }
    }
    if (!IsIdentity(combined)) {
        for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
            for (std::size_t c = 0; c < 3; ++c) {
                picture.rgb[i + c] = combined[c][picture.rgb[i + c]];
            }
        }
    }
    return applied;
}

}  // namespace sim
