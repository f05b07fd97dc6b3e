// The bridge's 256 eight-bit registers as the host reaches them through vendor requests, with
// the behaviour of the registers the host relies on. Not thread safe; the camera guards it.
#pragma once

#include <array>
#include <cstdint>

#include "sim/camera_options.h"
#include "sim/sensor_bus.h"

namespace sim {

constexpr std::uint8_t kChipIdRegister = 0x06;
constexpr std::uint8_t kSensorRegister = 0x07;  // high nibble: size code; low nibble: sensor type
constexpr std::uint8_t kJpegHeaderRegister = 0x12;  // bit 0: frames go without their JPEG header
constexpr std::uint8_t kOutputFormatRegister = 0x13;
constexpr std::uint8_t kWindowTableFirst = 0xB3;  // window table: 0xB3 to 0xBA
constexpr std::uint8_t kWindowTableLast = 0xBA;
// Write 2 (red) or 3 (blue) to register 0xA4 and read it back: the colour gain in use, which is
// the bridge's own while it balances by itself (register 0x80 bit 2).
constexpr std::uint8_t kGainReadbackRegister = 0xA4;
constexpr std::uint8_t kGainReadbackRed = 2;
constexpr std::uint8_t kGainReadbackBlue = 3;

class BridgeRegisters {
  public:
    explicit BridgeRegisters(const CameraOptions& options);

    // A read and a write as the host makes them over USB.
    std::uint8_t Read(std::uint8_t index) const;
    void Write(std::uint8_t index, std::uint8_t value);

    // Direct access for tests and tools, past every register behaviour.
    std::uint8_t Peek(std::uint8_t index) const { return values_[index]; }
    void Poke(std::uint8_t index, std::uint8_t value) { values_[index] = value; }

    // The red, green and blue gains the last frame was made with (see kGainReadbackRegister).
    void SetGainsInUse(const std::array<std::uint8_t, 3>& gains) { gainsInUse_ = gains; }
    const std::array<std::uint8_t, 3>& GainsInUse() const { return gainsInUse_; }

    // The serial-bus master (0x60 to 0x64) and the sensor behind it.
    SensorBus& Sensor() { return sensor_; }
    const SensorBus& Sensor() const { return sensor_; }

  private:
    std::array<std::uint8_t, 256> values_{};
    std::array<std::uint8_t, 3> gainsInUse_{32, 32, 32};
    SensorBus sensor_;
};

}  // namespace sim
