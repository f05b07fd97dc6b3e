// The simulated camera behind a gate that stalls chosen control transfers: a test arms a rule, and
// the requests it matches never reach the camera. Everything else, the picture stream included,
// is the camera's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "sim/camera.h"
#include "tests/driver/sensor_fixture.h"

namespace driver_testing {

class RefusingCamera : public usb::Device {
  public:
    using Rule = std::function<bool(const usb::SetupPacket&, std::span<const std::uint8_t>)>;

    explicit RefusingCamera(sim::Camera& camera) : camera_(camera) {}

    // Stalls the requests `rule` matches, at most `count` of them (0: every one).
    void Refuse(Rule rule, unsigned count = 0) {
        std::lock_guard lock(mutex_);
        rule_ = std::move(rule);
        left_ = count;
        limited_ = count != 0;
        refused_ = 0;
    }
    void Allow() {
        std::lock_guard lock(mutex_);
        rule_ = nullptr;
    }
    unsigned Refused() {
        std::lock_guard lock(mutex_);
        return refused_;
    }

    usb::ControlResult Control(const usb::SetupPacket& setup,
                               std::span<std::uint8_t> data) override {
        {
            std::lock_guard lock(mutex_);
            if (rule_ && (!limited_ || left_ > 0) && rule_(setup, data)) {
                ++refused_;
                if (limited_ && --left_ == 0) {
                    rule_ = nullptr;
                }
                return usb::ControlResult::Stalled();
            }
        }
        return camera_.Control(setup, data);
    }
    usb::IsoPacketResult IsochronousIn(std::uint8_t endpointAddress, std::uint64_t busFrame,
                                       std::span<std::uint8_t> packet) override {
        return camera_.IsochronousIn(endpointAddress, busFrame, packet);
    }
    void IsochronousTransferStarting(std::uint8_t endpointAddress, std::uint64_t startFrame,
                                     std::uint32_t packets) override {
        camera_.IsochronousTransferStarting(endpointAddress, startFrame, packets);
    }
    void AwaitIsochronousData(std::uint8_t endpointAddress, std::uint64_t startFrame,
                              std::uint32_t packets) override {
        camera_.AwaitIsochronousData(endpointAddress, startFrame, packets);
    }

  private:
    sim::Camera& camera_;
    std::mutex mutex_;
    Rule rule_;
    unsigned left_ = 0;
    bool limited_ = false;
    unsigned refused_ = 0;
};

// A read of one bridge register.
inline RefusingCamera::Rule ReadOf(std::uint8_t reg) {
    return [reg](const usb::SetupPacket& setup, std::span<const std::uint8_t>) {
        return setup.bmRequestType == 0xC0 && setup.wValue == 0 && setup.wIndex == reg;
    };
}

// A block write whose first pair is for bridge register `reg`.
inline RefusingCamera::Rule BlockStartingAt(std::uint8_t reg) {
    return [reg](const usb::SetupPacket& setup, std::span<const std::uint8_t> data) {
        return setup.bmRequestType == 0x40 && setup.wValue == 1 && data.size() >= 2 &&
               data[0] == reg;
    };
}

// A block write with a pair for bridge register `reg` (with `value`, when one is given).
inline RefusingCamera::Rule BlockWriting(std::uint8_t reg, int value = -1) {
    return [reg, value](const usb::SetupPacket& setup, std::span<const std::uint8_t> data) {
        if (setup.bmRequestType != 0x40 || setup.wValue != 1) {
            return false;
        }
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            if (data[i] == reg && (value < 0 || data[i + 1] == value)) {
                return true;
            }
        }
        return false;
    };
}

// Driver tests whose camera sits behind a RefusingCamera from the first request on.
class GatedSensorTest : public SensorTest {
  protected:
    // Plugs the camera in behind the gate, writes the built-in set of `name` (as `tune` changes
    // it) and starts the device.
    host::CameraHost& StartGated(sim::CameraOptions options, const std::string& name,
                                 const std::function<void(DefaultConfig&)>& tune = {}) {
        host::CameraHost& host = Create(std::move(options));
        gate_ = std::make_shared<RefusingCamera>(host.Camera());
        host.AttachInstead(gate_);
        EXPECT_EQ(host.Plug(), STATUS_SUCCESS);
        DeleteDriverSubkey(host.PhysicalDevice(), "DefaultConfig");
        DeleteDriverSubkey(host.PhysicalDevice(), "CustomConfig");
        DefaultConfig defaults = BuiltInDefaults(name);
        if (tune) {
            tune(defaults);
        }
        WriteDefaultConfig(host.PhysicalDevice(), defaults);
        if (seed_) {
            seed_(host.PhysicalDevice());
        }
        EXPECT_EQ(host.Start(), STATUS_SUCCESS);
        return host;
    }

    RefusingCamera& Gate() { return *gate_; }

    // Runs after the defaults are written, right before the device starts: it may write saved
    // settings or arm the gate.
    std::function<void(DEVICE_OBJECT*)> seed_;

  private:
    std::shared_ptr<RefusingCamera> gate_;
};

}  // namespace driver_testing
