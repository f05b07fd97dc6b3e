// The bridge's serial-bus master and the sensor behind it. The host drives it through bridge
// registers: 0x61 bus address, 0x62 sensor register, 0x63/0x64 data (low, high), and 0x60 the
// command: bit 0 starts a transfer (and reads back as busy), bit 1 reads, bit 3 selects 16-bit
// data, bit 4 loads the exposure set of registers 0x67 (value bytes), 0x68... (sensor registers)
// and 0x72... (values, low byte first) into the sensor. A finished transfer reads back as the
// command without bit 0; one that no sensor acknowledged also has bit 7 set.
//
// Every transfer is kept in a trace that tests read. Not thread safe; the camera guards it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/camera_options.h"
#include "sim/sensor_models.h"

namespace sim {

constexpr std::uint8_t kBusCommandRegister = 0x60;

struct SensorAccess {
    std::uint8_t address;
    std::uint8_t reg;
    std::uint16_t value;
    bool read;
    bool wide;
    bool acknowledged;
    bool exposureLoad;  // part of an exposure-set load rather than a single transfer
};

class SensorBus {
  public:
    explicit SensorBus(const CameraOptions& options);

    // The host wrote `command` to register 0x60; `bridge` is the bridge's register file.
    void Command(std::array<std::uint8_t, 256>& bridge, std::uint8_t command);
    // What a read of register 0x60 returns, given the stored value.
    std::uint8_t CommandState(std::uint8_t stored) const;

    const SensorModel& Model() const { return model_; }
    std::uint16_t SensorRegister(std::uint8_t reg) const { return registers_[reg]; }
    const std::vector<SensorAccess>& Trace() const { return trace_; }
    void ClearTrace() { trace_.clear(); }

  private:
    bool Answers(std::uint8_t address) const;
    void Transfer(std::array<std::uint8_t, 256>& bridge, std::uint8_t command);
    void LoadExposure(const std::array<std::uint8_t, 256>& bridge);

    SensorModel model_;
    bool answers_;
    unsigned busyReads_;
    mutable unsigned busyLeft_ = 0;
    std::array<std::uint16_t, 256> registers_{};
    std::vector<SensorAccess> trace_;
};

}  // namespace sim
