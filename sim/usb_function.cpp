/*
 * Answers the standard control requests the camera's function takes part in. StandardRequest
 * matches bmRequestType and bRequest, and for the two setters also a zero wLength, then hands off
 * to GetDescriptor, SetConfiguration or SetInterface; anything else stalls. GetDescriptor serves
 * the two descriptor byte vectors built once in the constructor. SetConfiguration and SetInterface
 * share the configuration and alternate-setting state: SetInterface stalls until a nonzero
 * configuration is set, and each SetConfiguration puts the alternate setting back to 0.
 */
#include "sim/usb_function.h"

#include <algorithm>

#include "sim/descriptors.h"

namespace sim {
namespace {

// These are compared whole against bmRequestType, so only exactly this direction, type and
// recipient match; a GET_DESCRIPTOR sent with 0x81 (interface recipient) falls through to the
// stall.
constexpr std::uint8_t kDeviceToHost = 0x80;
constexpr std::uint8_t kHostToDevice = 0x00;
constexpr std::uint8_t kHostToInterface = 0x01;

}  // namespace

UsbFunction::UsbFunction()
    : deviceDescriptor_(DeviceDescriptor()), configurationDescriptor_(ConfigurationDescriptor()) {}

usb::ControlResult UsbFunction::StandardRequest(const usb::SetupPacket& setup,
                                                std::span<std::uint8_t> data) {
    if (setup.bmRequestType == kDeviceToHost && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR) {
        return GetDescriptor(setup, data);
    }
    if (setup.bmRequestType == kHostToDevice && setup.bRequest == USB_REQUEST_SET_CONFIGURATION &&
        setup.wLength == 0) {
        return SetConfiguration(setup);
    }
    if (setup.bmRequestType == kHostToInterface && setup.bRequest == USB_REQUEST_SET_INTERFACE &&
        setup.wLength == 0) {
        return SetInterface(setup);
    }
    return usb::ControlResult::Stalled();
}

usb::ControlResult UsbFunction::GetDescriptor(const usb::SetupPacket& setup,
                                              std::span<std::uint8_t> data) {
    // wValue carries the descriptor type in its high byte and the index in its low byte: 0x0100
    // gives type 0x01 and index 0. Only index 0 of the two known types is served; every other type
    // or index stalls.
    const std::uint8_t type = setup.wValue >> 8;
    const std::uint8_t index = setup.wValue & 0xFF;
    const std::vector<std::uint8_t>* descriptor = nullptr;
    if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
        descriptor = &deviceDescriptor_;
    } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
        descriptor = &configurationDescriptor_;
    } else {
        return usb::ControlResult::Stalled();
    }
    // A shorter wLength gets the first wLength bytes: that is how a host learns wTotalLength.
    const size_t count = std::min({descriptor->size(), size_t{setup.wLength}, data.size()});
    std::copy_n(descriptor->begin(), count, data.begin());
    // Done reports the bytes actually copied, which can be fewer than wLength.
    return usb::ControlResult::Done(static_cast<std::uint32_t>(count));
}

usb::ControlResult UsbFunction::SetConfiguration(const usb::SetupPacket& setup) {
    // Only 0 and kConfigurationValue are accepted; 0 returns the function to unconfigured, after
    // which SetInterface stalls again.
    if (setup.wValue != 0 && setup.wValue != kConfigurationValue) {
        return usb::ControlResult::Stalled();
    }
    configuration_ = static_cast<std::uint8_t>(setup.wValue);
    // Every accepted SetConfiguration, even of the configuration already set, drops the streaming
    // interface back to setting 0.
    alternateSetting_ = 0;
    return usb::ControlResult::Done(0);
}

usb::ControlResult UsbFunction::SetInterface(const usb::SetupPacket& setup) {
    // Stalls when unconfigured, when aimed at any interface but the streaming one, or when the
    // setting lies outside 0..kAlternateSettings-1.
    if (configuration_ == 0 || setup.wIndex != kStreamingInterface ||
        setup.wValue >= kAlternateSettings) {
        return usb::ControlResult::Stalled();
    }
    // A refused setting answers Refused rather than a stall, and alternateSetting_ keeps its
    // previous value.
    if (refused_.test(setup.wValue)) {
        return usb::ControlResult::Refused();
    }
    alternateSetting_ = static_cast<std::uint8_t>(setup.wValue);
    return usb::ControlResult::Done(0);
}

}  // namespace sim
