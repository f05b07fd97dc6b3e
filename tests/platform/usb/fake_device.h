// A scriptable USB device for the bus tests: it serves a small configuration, records every
// control request and every isochronous packet it is asked for, and answers as the test says.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/usb/device.h"

namespace usbtest {

constexpr std::uint16_t kFakeVendor = 0x1234;
constexpr std::uint16_t kFakeProduct = 0x5678;
constexpr std::uint8_t kIsoEndpoint = 0x81;
constexpr std::uint8_t kBulkEndpoint = 0x02;
constexpr std::uint16_t kIsoPacketSize = 256;  // in alternate setting 1; 0 in setting 0

struct SeenControl {
    usb::SetupPacket setup;
    std::vector<std::uint8_t> data;  // OUT data stage
};

struct SeenPacket {
    std::uint8_t endpoint;
    std::uint64_t frame;
    std::size_t capacity;
};

class FakeDevice : public usb::Device {
  public:
    // One interface with settings 0 (isochronous IN 0x81 of packet size 0, bulk OUT 0x02) and 1
    // (the same endpoints, packet size kIsoPacketSize), with a class-specific descriptor between
    // the endpoints of setting 1.
    static std::vector<std::uint8_t> Configuration();

    usb::ControlResult Control(const usb::SetupPacket& setup,
                               std::span<std::uint8_t> data) override;
    usb::IsoPacketResult IsochronousIn(std::uint8_t endpointAddress, std::uint64_t busFrame,
                                       std::span<std::uint8_t> packet) override;

    // How the next requests end (after enumeration); requests beyond the script are served.
    void Script(usb::ControlResult result);
    // Runs `hook` each time the device is asked a control request, before it answers (on the
    // bus thread, while the bus has claimed the request from cancellation).
    void OnControl(std::function<void()> hook);
    // Bytes an accepted IN vendor request returns (at most wLength of them).
    void SetVendorReply(std::vector<std::uint8_t> reply);
    // Makes every isochronous packet fail with `status` (success restores normal packets).
    void SetPacketStatus(USBD_STATUS status);

    std::vector<SeenControl> Controls();
    std::vector<SeenPacket> Packets();
    void Forget();

    // The length and first byte of the packet sent in `frame`: the frame number shows up in
    // the data so that a test can tell which frame a packet came from.
    static std::uint32_t PacketLength(std::uint64_t frame, std::size_t capacity);

  private:
    usb::ControlResult Serve(const usb::SetupPacket& setup, std::span<std::uint8_t> data);

    std::mutex mutex_;
    std::deque<usb::ControlResult> script_;
    std::function<void()> onControl_;
    std::vector<std::uint8_t> vendorReply_;
    USBD_STATUS packetStatus_ = USBD_STATUS_SUCCESS;
    std::vector<SeenControl> controls_;
    std::vector<SeenPacket> packets_;
};

}  // namespace usbtest
