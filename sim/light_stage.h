// The picture as the sensor and the bridge deliver it: the scene lit by the scene's light, exposed
// with the sensor's integration and gain, then multiplied per channel by the bridge's colour gains.
// This is what the bridge measures for the status packet and compresses.
#pragma once

#include <array>
#include <cstdint>

#include "sim/bridge_balance.h"
#include "sim/exposure_model.h"
#include "sim/picture.h"
#include "sim/scene.h"

namespace sim {

// The bridge's colour gain registers: 0x87 red, 0x88 green, 0x89 blue.
constexpr std::uint8_t kRedGainRegister = 0x87;
constexpr std::uint8_t kGreenGainRegister = 0x88;
constexpr std::uint8_t kBlueGainRegister = 0x89;
// Register 0x80 bit 2: the bridge balances colour by itself and ignores 0x87 to 0x89.
constexpr std::uint8_t kColourControlRegister = 0x80;
constexpr std::uint8_t kBridgeBalancesBit = 0x04;
// Gains are in 32nds.
constexpr unsigned kUnityGain = 32;

struct BridgeColour {
    // As the registers hold them; 0 counts as 32 (the registers are 0 at power-up).
    std::array<std::uint8_t, 3> gains{0, 0, 0};
    bool balancesItself = false;
    // While it balances by itself: the gains the last frame was made with, which its balance
    // moves on from (0: none yet; the first frame takes the gains it finds).
    std::array<std::uint8_t, 3> ownGains{0, 0, 0};
};

struct LightInputs {
    const ExposureLayout* layout = nullptr;  // nullptr: the sensor's exposure is not modelled
    ExposureSettings exposure;
    SceneLight light;
    BridgeColour bridge;
};

// Shapes `picture` in place; returns the colour gains the bridge applied (its registers', or its
// own while it balances by itself).
std::array<std::uint8_t, 3> ShapePicture(Picture& picture, const LightInputs& inputs);

}  // namespace sim
