/*
 * Plays a USB device for the bus tests: the bus calls Control for each control transfer and
 * IsochronousIn for each isochronous packet, and both log what they saw for tests to read through
 * Controls and Packets. Control answers come first from a queue of scripted results, one per
 * transfer, and otherwise from Serve, which knows the device and configuration descriptors and a
 * settable vendor reply. Every setter and reader takes mutex_, so tests can change the device's
 * behaviour while the bus runs.
 */
#include "tests/platform/usb/fake_device.h"

#include <algorithm>
#include <utility>

namespace usbtest {

std::vector<std::uint8_t> FakeDevice::Configuration() {
    // The total length in byte 2 is filled in at the end.
    std::vector<std::uint8_t> bytes = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    for (std::uint8_t setting = 0; setting < 2; ++setting) {
        // Setting 0 declares an isochronous packet size of 0 and setting 1 declares
        // kIsoPacketSize, stored little-endian below.
        const std::uint16_t isoSize = setting == 0 ? 0 : kIsoPacketSize;
        const std::vector<std::uint8_t> block = {
            9,
            4,
            0,
            setting,
            2,
            0xFF,
            0x01,
            0x02,
            0,  //
            7,
            5,
            kIsoEndpoint,
            0x05,
            static_cast<std::uint8_t>(isoSize & 0xFF),  //
            static_cast<std::uint8_t>(isoSize >> 8),
            1,  //
        };
        bytes.insert(bytes.end(), block.begin(), block.end());
        // Only setting 1 puts a class-specific descriptor between its two endpoints, so a parser
        // must skip it by its length.
        if (setting == 1) {
            const std::vector<std::uint8_t> classSpecific = {4, 0x25, 1, 0};
            bytes.insert(bytes.end(), classSpecific.begin(), classSpecific.end());
        }
        const std::vector<std::uint8_t> bulk = {7, 5, kBulkEndpoint, 0x02, 64, 0, 0};
        bytes.insert(bytes.end(), bulk.begin(), bulk.end());
    }
    // 9 + (9 + 7 + 7) + (9 + 7 + 4 + 7) = 59 bytes, so the high byte of the total length stays 0.
    bytes[2] = static_cast<std::uint8_t>(bytes.size());
    return bytes;
}

usb::ControlResult FakeDevice::Control(const usb::SetupPacket& setup,
                                       std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    // The hook runs with mutex_ held, before the transfer is logged.
    if (onControl_) {
        onControl_();
    }
    // The data of an OUT transfer is logged; for IN only the setup packet is kept.
    controls_.push_back({setup, setup.IsIn()
                                    ? std::vector<std::uint8_t>{}
                                    : std::vector<std::uint8_t>(data.begin(), data.end())});
    if (!script_.empty()) {
        const usb::ControlResult result = script_.front();
        script_.pop_front();
        // A scripted result of kind Ok uses up its queue entry but lets Serve give the answer.
        if (result.kind != usb::ControlResult::Kind::Ok) {
            return result;
        }
    }
    return Serve(setup, data);
}

usb::ControlResult FakeDevice::Serve(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    std::vector<std::uint8_t> reply;
    if (setup.bmRequestType == 0x80 && setup.bRequest == USB_REQUEST_GET_DESCRIPTOR) {
        if ((setup.wValue >> 8) == USB_DEVICE_DESCRIPTOR_TYPE) {
            reply = {18,
                     1,
                     0x00,
                     0x02,
                     0,
                     0,
                     0,
                     64,
                     kFakeVendor & 0xFF,
                     kFakeVendor >> 8,
                     kFakeProduct & 0xFF,
                     kFakeProduct >> 8,
                     0,
                     1,
                     0,
                     0,
                     0,
                     1};
        } else if ((setup.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
            reply = Configuration();
        } else {
            return usb::ControlResult::Stalled();
        }
    } else if (setup.IsIn()) {
        reply = vendorReply_;
    } else {
        return usb::ControlResult::Done(setup.wLength);
    }
    // The copy is bounded by the reply, the buffer and wLength: 255 bytes asked for the
    // configuration descriptor gives all 59.
    const std::size_t count = std::min({reply.size(), data.size(), std::size_t{setup.wLength}});
    std::copy_n(reply.begin(), count, data.begin());
    return usb::ControlResult::Done(static_cast<std::uint32_t>(count));
}

std::uint32_t FakeDevice::PacketLength(std::uint64_t frame, std::size_t capacity) {
    // Length cycles from 1 to 200 with the frame, capped by capacity: frame 450 gives 51 bytes.
    return static_cast<std::uint32_t>(std::min<std::size_t>(capacity, 1 + frame % 200));
}

usb::IsoPacketResult FakeDevice::IsochronousIn(std::uint8_t endpointAddress, std::uint64_t busFrame,
                                               std::span<std::uint8_t> packet) {
    std::lock_guard lock(mutex_);
    // Every packet is logged, failed ones included.
    packets_.push_back({endpointAddress, busFrame, packet.size()});
    if (!USBD_SUCCESS(packetStatus_)) {
        return {0, packetStatus_};
    }
    const std::uint32_t length = PacketLength(busFrame, packet.size());
    // Each byte carries the frame's low byte, so a test can match data to its frame.
    std::fill_n(packet.begin(), length, static_cast<std::uint8_t>(busFrame));
    return {length, USBD_STATUS_SUCCESS};
}

void FakeDevice::Script(usb::ControlResult result) {
    std::lock_guard lock(mutex_);
    script_.push_back(result);
}

void FakeDevice::OnControl(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onControl_ = std::move(hook);
}

void FakeDevice::SetVendorReply(std::vector<std::uint8_t> reply) {
    std::lock_guard lock(mutex_);
    vendorReply_ = std::move(reply);
}

void FakeDevice::SetPacketStatus(USBD_STATUS status) {
    std::lock_guard lock(mutex_);
    packetStatus_ = status;
}

std::vector<SeenControl> FakeDevice::Controls() {
    std::lock_guard lock(mutex_);
    return controls_;
}

std::vector<SeenPacket> FakeDevice::Packets() {
    std::lock_guard lock(mutex_);
    return packets_;
}

// Only the logs are cleared; the script, hook, vendor reply and packet status stay.
void FakeDevice::Forget() {
    std::lock_guard lock(mutex_);
    controls_.clear();
    packets_.clear();
}

}  // namespace usbtest
