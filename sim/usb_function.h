// The camera's side of the standard USB requests: its descriptors, the selected configuration and
// the alternate setting of the streaming interface. Not thread safe; the camera guards it.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/usb/device.h"

namespace sim {

class UsbFunction {
  public:
    UsbFunction();

    usb::ControlResult StandardRequest(const usb::SetupPacket& setup, std::span<std::uint8_t> data);

    std::uint8_t configuration() const { return configuration_; }
    std::uint8_t alternateSetting() const { return alternateSetting_; }

    // The host cannot reserve bandwidth for a refused setting: selecting it fails and the current
    // setting stays.
    void Refuse(std::uint8_t setting) { refused_.set(setting); }
    void AcceptAll() { refused_.reset(); }

  private:
    usb::ControlResult GetDescriptor(const usb::SetupPacket& setup, std::span<std::uint8_t> data);
    usb::ControlResult SetConfiguration(const usb::SetupPacket& setup);
    usb::ControlResult SetInterface(const usb::SetupPacket& setup);

    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configurationDescriptor_;
    std::uint8_t configuration_ = 0;
    std::uint8_t alternateSetting_ = 0;
    std::bitset<256> refused_;
};

}  // namespace sim
