// The simulated camera as a USB device: its descriptors and alternate settings, the bridge's
// registers behind the vendor requests, a trace of every control request, and the faults a test
// can script. All members are safe to call from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/device.h"
#include "sim/bridge_registers.h"
#include "sim/camera_options.h"
#include "sim/control_trace.h"
#include "sim/light_stage.h"
#include "sim/usb_function.h"
#include "sim/video_stream.h"

namespace sim {

class Camera : public usb::Device {
  public:
    explicit Camera(CameraOptions options = {});

    usb::ControlResult Control(const usb::SetupPacket& setup,
                               std::span<std::uint8_t> data) override;
    usb::IsoPacketResult IsochronousIn(std::uint8_t endpointAddress, std::uint64_t busFrame,
                                       std::span<std::uint8_t> packet) override;
    void IsochronousTransferStarting(std::uint8_t endpointAddress, std::uint64_t startFrame,
                                     std::uint32_t packets) override;
    void AwaitIsochronousData(std::uint8_t endpointAddress, std::uint64_t startFrame,
                              std::uint32_t packets) override;

    // The picture stream: scene, quality, pacing, button, faults and counters.
    VideoStream& Stream() { return stream_; }

    // USB state.
    std::uint8_t Configuration() const;
    std::uint8_t AlternateSetting() const;  // of the streaming interface
    void RefuseAlternateSetting(std::uint8_t setting);
    void RefuseAlternateSettings(std::initializer_list<std::uint8_t> settings);
    void AcceptAllAlternateSettings();

    // The bridge's registers, read and written directly (no USB, no register behaviour).
    std::uint8_t PeekRegister(std::uint8_t index) const;
    void PokeRegister(std::uint8_t index, std::uint8_t value);

    // The sensor behind the serial bus: its transfers since the last clear, and its registers.
    std::vector<SensorAccess> SensorTrace() const;
    void ClearSensorTrace();
    std::uint16_t PeekSensorRegister(std::uint8_t reg) const;
    std::string SensorName() const;

    // Every control request since the last clear, in order.
    std::vector<ControlRecord> Trace() const;
    void ClearTrace();

    // Faults of the default pipe, checked before a request is carried out: the next `count`
    // requests (or all of them) get no answer, or are stalled. Time-outs win over stalls.
    void TimeOutControls(unsigned count);
    void TimeOutAllControls();
    void StallControls(unsigned count);
    void ClearControlFaults();

  private:
    // The camera's picture stage: the sensor's exposure and read direction, the bridge's colour.
    void ShapeFrame(Picture& picture, const StageFrame& frame);
    usb::ControlResult Carry(const usb::SetupPacket& setup, std::span<std::uint8_t> data);

    mutable std::mutex mutex_;
    UsbFunction function_;
    BridgeRegisters registers_;
    std::vector<ControlRecord> trace_;
    unsigned timeOuts_ = 0;
    bool timeOutAll_ = false;
    unsigned stalls_ = 0;
    bool balancedLastFrame_ = false;  // the bridge's own balance made the last frame
    VideoStream stream_;              // last: its producer reads the registers above until it stops
};

}  // namespace sim
