/*
 * Holds the exposure layouts of the sensors with an exposure loop and converts between a layout's
 * register fields and its integration and gain values. ExposureLayoutOf finds a layout by name.
 * ReadExposure assembles each value from its fields through the caller's register read, and
 * EncodeExposure splits values back into (register, value) pairs, integration fields first.
 * PowerUpExposure and ExposureFactor both scale against the nominal integration and gain.
 */
#include "sim/exposure_model.h"

#include <array>

namespace sim {
namespace {

// Every module starts its loop at an entry of 512 rows.
constexpr std::uint32_t kStartIntegration = 512;

// One field holding all 16 bits of the value in a single register.
std::vector<RegisterField> Wide(std::uint8_t reg) {
    return {{reg, 0, 16}};
}

// Low byte in `low`, high byte in `high`: 0x0123 encodes as low 0x23, high 0x01.
std::vector<RegisterField> LowHigh(std::uint8_t low, std::uint8_t high) {
    return {{low, 0, 8}, {high, 8, 8}};
}

// One entry per sensor with an exposure loop, with the registers its module loads.
const std::array<ExposureLayout, 9>& Layouts() {
    // Built on the first call and kept for the program's life, so ExposureLayoutOf can return
    // pointers into it.
    static const std::array<ExposureLayout, 9> layouts = {{
        {"MICRON", Wide(0x09), Wide(0x35), kStartIntegration, 170, 132},
        {"R74", Wide(0x09), Wide(0x2F), kStartIntegration, 170, 100},
        {"P41K", Wide(0x09), Wide(0x35), kStartIntegration, 204, 100},
        {"R31", Wide(0x09), Wide(0x35), kStartIntegration, 170, 132},
        {"R57B", LowHigh(0x0E, 0x0D), {{0x1C, 0, 8}}, kStartIntegration, 16, 100},
        // The gain option that moves the gain to 0x68/0x69 is not modelled: 0x6C counts.
        {"SN4417", LowHigh(0x71, 0x72), {{0x6C, 0, 8}}, kStartIntegration, 128, 100},
        // Integration bits 0-1 in 0x04, 2-9 in 0x10, 10-15 in 0x07.
        {"OV7670",
         {{0x04, 0, 2}, {0x10, 2, 8}, {0x07, 10, 6}},
         {{0x00, 0, 8}},
         kStartIntegration,
         17,
         100,
         16},
        {"OV7635",
         {{0x04, 0, 2}, {0x10, 2, 8}, {0x07, 10, 6}},
         {{0x00, 0, 8}},
         kStartIntegration,
         17,
         100,
         16},
        // The gain goes to four register pairs; the first pair is the one the sensor uses.
        {"GC0305", LowHigh(0x04, 0x03), LowHigh(0x0B, 0x0A), kStartIntegration, 17, 85},
    }};
    return layouts;
}

std::uint32_t ReadFields(const std::vector<RegisterField>& fields, const SensorRegisterRead& read) {
    std::uint32_t value = 0;
    for (const RegisterField& field : fields) {
        // Only the register's low `bits` bits count, moved up to bit `first`; higher register bits
        // are dropped.
        const std::uint32_t mask = (1u << field.bits) - 1;
        value |= (read(field.reg) & mask) << field.first;
    }
    return value;
}

void EncodeFields(const std::vector<RegisterField>& fields, std::uint32_t value,
                  std::vector<std::pair<std::uint8_t, std::uint16_t>>& out) {
    for (const RegisterField& field : fields) {
        // For OV7670 integration 512: 0x04 gets 0, 0x10 gets 512 >> 2 = 128, 0x07 gets 512 >> 10 =
        // 0.
        const std::uint32_t mask = (1u << field.bits) - 1;
        out.emplace_back(field.reg, static_cast<std::uint16_t>((value >> field.first) & mask));
    }
}

}  // namespace

const ExposureLayout* ExposureLayoutOf(std::string_view sensor) {
    // Exact name match by linear search; an empty or unknown name gives nullptr.
    if (sensor.empty()) {
        return nullptr;
    }
    for (const ExposureLayout& layout : Layouts()) {
        if (layout.sensor == sensor) {
            return &layout;
        }
    }
    return nullptr;
}

ExposureSettings ReadExposure(const ExposureLayout& layout, const SensorRegisterRead& read) {
    return {ReadFields(layout.integration, read), ReadFields(layout.gain, read)};
}

std::vector<std::pair<std::uint8_t, std::uint16_t>> EncodeExposure(
    const ExposureLayout& layout, const ExposureSettings& settings) {
    std::vector<std::pair<std::uint8_t, std::uint16_t>> values;
    EncodeFields(layout.integration, settings.integration, values);
    EncodeFields(layout.gain, settings.gain, values);
    return values;
}

ExposureSettings PowerUpExposure(const ExposureLayout& layout) {
    // The division rounds to nearest so the gain cancels the response: GC0305 gives (1700 + 42) /
    // 85 = 20, and 20 / 17 x 0.85 = 1.0; MICRON gives 13266 / 132 = 100.
    const std::uint32_t unit = layout.gainOffset + layout.nominalGain;
    const std::uint32_t gain =
        (unit * 100 + layout.responsePercent / 2) / layout.responsePercent - layout.gainOffset;
    return {layout.nominalIntegration, gain};
}

double ExposureFactor(const ExposureLayout* layout, const ExposureSettings& settings,
                      unsigned lightPercent) {
    const double light = lightPercent / 100.0;
    // Zero nominal values would divide by zero, so such a layout counts as none.
    if (layout == nullptr || layout->nominalIntegration == 0 || layout->nominalGain == 0) {
        return light;
    }
    // MICRON at 1024 rows and gain 132, light 100: 2 x 1 x 1.32 = 2.64.
    const double exposure =
        (static_cast<double>(settings.integration) / layout->nominalIntegration) *
        (static_cast<double>(layout->gainOffset + settings.gain) /
         (layout->gainOffset + layout->nominalGain));
    return light * exposure * layout->responsePercent / 100.0;
}

}  // namespace sim
