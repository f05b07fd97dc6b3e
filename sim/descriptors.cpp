/*
 * Builds the device and configuration descriptors byte by byte in USB's little-endian layout. The
 * device descriptor describes a vendor-specific full-speed device with a single configuration. The
 * configuration holds one streaming interface, repeated once per alternate setting. Each setting
 * carries an isochronous video endpoint, whose packet size comes from kVideoPacketSizes, and an
 * interrupt endpoint. wTotalLength is patched once every interface has been appended.
 */
#include "sim/descriptors.h"

#include "platform/usb/usb.h"

namespace sim {
namespace {

constexpr std::uint8_t kVendorSpecificClass = 0xFF;
constexpr std::uint8_t kInterruptPacketSize = 8;
constexpr std::uint8_t kInterruptInterval = 10;

// Low byte first; 0x0110 becomes 0x10, 0x01.
void Append16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void AppendEndpoint(std::vector<std::uint8_t>& bytes, std::uint8_t address, std::uint8_t attributes,
                    std::uint16_t packetSize, std::uint8_t interval) {
    // bLength comes from the platform's endpoint descriptor struct and has to equal the seven
    // bytes pushed here.
    bytes.push_back(sizeof(USB_ENDPOINT_DESCRIPTOR));
    bytes.push_back(USB_ENDPOINT_DESCRIPTOR_TYPE);
    bytes.push_back(address);
    bytes.push_back(attributes);
    Append16(bytes, packetSize);
    bytes.push_back(interval);
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor() {
    std::vector<std::uint8_t> bytes;
    bytes.push_back(sizeof(USB_DEVICE_DESCRIPTOR));
    bytes.push_back(USB_DEVICE_DESCRIPTOR_TYPE);
    Append16(bytes, 0x0110);  // bcdUSB: a full-speed device, 1 ms frames
    bytes.push_back(kVendorSpecificClass);
    bytes.push_back(kVendorSpecificClass);
    bytes.push_back(kVendorSpecificClass);
    bytes.push_back(64);  // bMaxPacketSize0
    Append16(bytes, kVendorId);
    Append16(bytes, kProductId);
    Append16(bytes, 0x0100);  // bcdDevice
    bytes.push_back(0);       // no manufacturer, product or serial-number strings
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.push_back(1);  // bNumConfigurations
    return bytes;
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
    std::vector<std::uint8_t> bytes;
    bytes.push_back(sizeof(USB_CONFIGURATION_DESCRIPTOR));
    bytes.push_back(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    Append16(bytes, 0);  // wTotalLength, filled in below
    bytes.push_back(1);  // bNumInterfaces
    bytes.push_back(kConfigurationValue);
    bytes.push_back(0);     // iConfiguration
    bytes.push_back(0x80);  // bus powered
    bytes.push_back(250);   // 500 mA

    // Every setting repeats the same interface number with its own bAlternateSetting.
    // kVideoPacketSizes needs an entry for each of the kAlternateSettings settings.
    for (std::uint8_t setting = 0; setting < kAlternateSettings; ++setting) {
        bytes.push_back(sizeof(USB_INTERFACE_DESCRIPTOR));
        bytes.push_back(USB_INTERFACE_DESCRIPTOR_TYPE);
        bytes.push_back(kStreamingInterface);
        bytes.push_back(setting);
        bytes.push_back(2);  // bNumEndpoints
        bytes.push_back(kVendorSpecificClass);
        bytes.push_back(kVendorSpecificClass);
        bytes.push_back(kVendorSpecificClass);
        bytes.push_back(0);  // iInterface
        AppendEndpoint(bytes, kVideoEndpoint, USB_ENDPOINT_TYPE_ISOCHRONOUS,
                       kVideoPacketSizes[setting], 1);
        // Polled every 10 frames, which is 10 ms at full speed.
        AppendEndpoint(bytes, kUnusedEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kInterruptPacketSize,
                       kInterruptInterval);
    }
    // The whole buffer counts, including the 9-byte configuration header. Each setting adds 9 + 7
    // + 7 = 23 bytes, so 8 settings would give 193 bytes, written as 0xC1, 0x00.
    bytes[2] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
}

}  // namespace sim
