// How bright the sensor's picture is. Each sensor keeps its integration time (in rows) and its
// analogue gain in registers of its own, loaded by the bridge from the exposure-load registers;
// the picture's brightness is linear in scene light x integration x analogue gain and clips at
// 255.
//
// A sensor's *nominal exposure* is 512 rows, where the driver starts its exposure loop, and a gain
// inside the range the installed configuration lets the loop use there: the module's start gain
// for most sensors, but the OV7670/OV7635 and GC0305 configurations bound the gain far below their
// modules' start gains (11 to 23 and 0 to 28 at that entry), so theirs is 17, inside that range. At
// that exposure and scene light 100 every channel of the scene is multiplied by the sensor's
// `responsePercent` / 100, chosen so that the built-in test scene (brightness 103 by the driver's
// weighted window measure) lands near the middle of the target window the installed configuration
// gives that sensor (HopeAverage): x 1.32 for the sensors whose window is 128..144, x 0.85
// for 80..96, and the scene as it is for 96..112. Some of the test scene clips at x 1.32, so it
// measures about 134 there.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// Bits `bits` of a value, starting at bit `first`, held in the low bits of sensor register `reg`.
struct RegisterField {
    std::uint8_t reg;
    std::uint8_t first;
    std::uint8_t bits;
};

struct ExposureLayout {
    std::string_view sensor;  // the sensor's name (SensorModel::name)
    std::vector<RegisterField> integration;
    std::vector<RegisterField> gain;
    std::uint32_t nominalIntegration;
    std::uint32_t nominalGain;
    unsigned responsePercent;
    // The analogue gain is (gainOffset + register value) / (gainOffset + nominalGain): 0 for the
    // sensors whose gain register is linear from zero, 16 for those whose register adds sixteenths
    // to a unit gain, where one step of the loop's gain moves the picture by a few per cent only.
    std::uint32_t gainOffset = 0;
};

struct ExposureSettings {
    std::uint32_t integration = 0;  // rows
    std::uint32_t gain = 0;         // in the sensor's own steps
    bool operator==(const ExposureSettings&) const = default;
};

// The layout of the sensor named `sensor`, or nullptr for a sensor without an exposure the host
// controls (it runs at its nominal exposure, whatever the registers hold).
const ExposureLayout* ExposureLayoutOf(std::string_view sensor);

// What the sensor integrates with, read from its registers.
using SensorRegisterRead = std::function<std::uint16_t(std::uint8_t reg)>;
ExposureSettings ReadExposure(const ExposureLayout& layout, const SensorRegisterRead& read);
// The register values that hold `settings` (the bits of other fields in a shared register are 0).
std::vector<std::pair<std::uint8_t, std::uint16_t>> EncodeExposure(
    const ExposureLayout& layout, const ExposureSettings& settings);

// The nominal integration, with the gain that makes the exposure factor 1 at scene light 100.
ExposureSettings PowerUpExposure(const ExposureLayout& layout);

// The factor every channel of the scene is multiplied by at `settings` under scene light
// `lightPercent` (100 = nominal). Without a layout only the light and nothing else counts.
double ExposureFactor(const ExposureLayout* layout, const ExposureSettings& settings,
                      unsigned lightPercent);

}  // namespace sim
