#include "sim/light_stage.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

using Table = std::array<std::uint8_t, 256>;
using Tables = std::array<Table, 3>;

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

std::array<std::uint64_t, 3> ChannelSums(const Picture& picture, const Tables& tables) {
    std::array<std::array<std::uint64_t, 256>, 3> histograms{};
    for (std::size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        for (std::size_t c = 0; c < 3; ++c) {
            histograms[c][picture.rgb[i + c]] += 1;
        }
    }
    std::array<std::uint64_t, 3> sums{};
    for (std::size_t c = 0; c < 3; ++c) {
        for (unsigned v = 0; v < 256; ++v) {
            sums[c] += histograms[c][v] * tables[c][v];
        }
    }
    return sums;
}

std::array<std::uint8_t, 3> GreyWorld(const std::array<std::uint64_t, 3>& sums) {
    auto toGreen = [&sums](std::uint64_t channel) -> std::uint8_t {
        if (channel == 0 || sums[1] == 0) {
            return kUnityGain;  // nothing to balance against
        }
        const std::uint64_t gain = (sums[1] * kUnityGain + channel / 2) / channel;
        return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(gain, 1, 255));
    };
    return {toGreen(sums[0]), static_cast<std::uint8_t>(kUnityGain), toGreen(sums[2])};
}

Tables IdentityTables() {
    Tables tables{};
    for (Table& table : tables) {
        for (unsigned v = 0; v < 256; ++v) {
            table[v] = static_cast<std::uint8_t>(v);
        }
    }
    return tables;
}

}  // namespace

std::array<std::uint8_t, 3> GreyWorldGains(const Picture& picture) {
    return GreyWorld(ChannelSums(picture, IdentityTables()));
}

std::array<std::uint8_t, 3> ShapePicture(Picture& picture, const LightInputs& inputs) {
    // The sensor: scene light through the illuminant, times the exposure, clipped at full scale.
    const double exposure = ExposureFactor(inputs.layout, inputs.exposure, inputs.light.percent);
    const std::array<unsigned, 3> cast = IlluminantCast(inputs.light.illuminant);
    Tables sensor{};
    for (std::size_t c = 0; c < 3; ++c) {
        sensor[c] = ScaleTable(exposure * cast[c] / 256.0);
    }
    // The bridge: its gains, or, when it balances by itself, the gains it finds on what the
    // sensor delivers.
    std::array<std::uint8_t, 3> applied{};
    if (inputs.bridge.balancesItself) {
        applied = GreyWorld(ChannelSums(picture, sensor));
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
