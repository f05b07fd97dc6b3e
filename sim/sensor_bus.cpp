/*
 * Simulates the bus master and its sensor over the bridge's register file and a 256-entry sensor
 * register array. Command stores the written byte. The exposure-load bit takes precedence;
 * otherwise the go bit runs a single Transfer. Each sensor access is appended to the trace. A
 * transfer clears go, sets the no-acknowledge bit when needed, and arms a busy count that
 * CommandState spends on later reads.
 */
#include "sim/sensor_bus.h"

#include <algorithm>

#include "sim/exposure_model.h"

namespace sim {
namespace {

constexpr std::uint8_t kGo = 0x01;
constexpr std::uint8_t kRead = 0x02;
constexpr std::uint8_t kWide = 0x08;
constexpr std::uint8_t kLoadExposure = 0x10;
constexpr std::uint8_t kNoAcknowledge = 0x80;

constexpr std::uint8_t kAddress = 0x61;
constexpr std::uint8_t kRegister = 0x62;
constexpr std::uint8_t kDataLow = 0x63;
constexpr std::uint8_t kDataHigh = 0x64;
constexpr std::uint8_t kLoadCount = 0x67;
constexpr std::uint8_t kLoadRegisters = 0x68;
constexpr std::uint8_t kLoadValues = 0x72;

}  // namespace

// The identity registers are written after the power-up exposure, so identity wins where both name
// a register.
SensorBus::SensorBus(const CameraOptions& options)
    : model_(SensorModelFor(options.sensorType, options.variant)),
      answers_(options.sensorAnswers),
      busyReads_(options.sensorBusyReads) {
    // At power-up the sensor's exposure films the scene as it is (a factor of 1), so that a camera
    // nobody set up yet shows the scene unchanged.
    if (const ExposureLayout* layout = ExposureLayoutOf(model_.name); layout != nullptr) {
        for (const auto& [reg, value] : EncodeExposure(*layout, PowerUpExposure(*layout))) {
            registers_[reg] = value;
        }
    }
    for (const auto& [reg, value] : model_.identity) {
        registers_[reg] = value;
    }
}

bool SensorBus::Answers(std::uint8_t address) const {
    return answers_ && std::find(model_.addresses.begin(), model_.addresses.end(), address) !=
                           model_.addresses.end();
}

void SensorBus::Command(std::array<std::uint8_t, 256>& bridge, std::uint8_t command) {
    bridge[kBusCommandRegister] = command;
    if ((command & kLoadExposure) != 0) {
        LoadExposure(bridge);
        return;
    }
    if ((command & kGo) != 0) {
        Transfer(bridge, command);
    }
}

void SensorBus::Transfer(std::array<std::uint8_t, 256>& bridge, std::uint8_t command) {
    const bool wide = (command & kWide) != 0;
    const bool read = (command & kRead) != 0;
    const std::uint8_t address = bridge[kAddress];
    const std::uint8_t reg = bridge[kRegister];
    const bool acknowledged = Answers(address);
    std::uint16_t value = 0;
    if (read) {
        // An unacknowledged read returns all ones. Narrow models then keep only the low byte, so a
        // 16-bit read of one gives low 0xFF and high 0.
        value = acknowledged ? registers_[reg] : (wide ? 0xFFFF : 0xFF);
        if (!model_.wide) {
            value &= 0xFF;
        }
        bridge[kDataLow] = static_cast<std::uint8_t>(value & 0xFF);
        if (wide) {
            bridge[kDataHigh] = static_cast<std::uint8_t>(value >> 8);
        }
    } else {
        // An 8-bit write carries its value in the high data register.
        value = wide ? static_cast<std::uint16_t>(bridge[kDataLow] | (bridge[kDataHigh] << 8))
                     : bridge[kDataHigh];
        if (acknowledged) {
            registers_[reg] = model_.wide ? value : static_cast<std::uint16_t>(value & 0xFF);
        }
    }
    trace_.push_back(SensorAccess{address, reg, value, read, wide, acknowledged, false});
    bridge[kBusCommandRegister] =
        static_cast<std::uint8_t>((command & ~kGo) | (acknowledged ? 0 : kNoAcknowledge));
    // Reloads the busy count so the next reads of register 0x60 still show the go bit.
    busyLeft_ = busyReads_;
}

void SensorBus::LoadExposure(const std::array<std::uint8_t, 256>& bridge) {
    const unsigned bytes = bridge[kLoadCount];
    const unsigned width = model_.wide ? 2 : 1;
    // The count is capped at 10, the gap between the register list and the values. For example, a
    // wide model with a byte count of 7 loads 3 values.
    const unsigned count = std::min<unsigned>(bytes / width, kLoadValues - kLoadRegisters);
    const std::uint8_t address = bridge[kAddress];
    const bool acknowledged = Answers(address);
    for (unsigned i = 0; i < count; ++i) {
        const std::uint8_t reg = bridge[kLoadRegisters + i];
        const unsigned at = kLoadValues + i * width;
        std::uint16_t value = bridge[at];
        if (model_.wide && at + 1 < bridge.size()) {
            value = static_cast<std::uint16_t>(value | (bridge[at + 1] << 8));
        }
        if (acknowledged) {
            registers_[reg] = value;
        }
        trace_.push_back(SensorAccess{address, reg, value, false, model_.wide, acknowledged, true});
    }
}

std::uint8_t SensorBus::CommandState(std::uint8_t stored) const {
    if (busyLeft_ > 0) {
        // Each read while the count is positive uses one up. With busyReads_ of 2, two reads show
        // go set and the third shows the stored value.
        --busyLeft_;
        return static_cast<std::uint8_t>(stored | kGo);
    }
    return stored;
}

}  // namespace sim
