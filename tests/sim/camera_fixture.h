// A simulated camera plugged into a bus, with the vendor requests a driver sends to it.
#pragma once

#include <memory>
#include <vector>

#include "platform/usb/bus.h"
#include "sim/camera.h"
#include "tests/platform/usb/bus_request.h"
#include "tests/platform/usb/usb_client.h"

namespace simtest {

struct VendorResult {
    NTSTATUS status;
    USBD_STATUS usbdStatus;
    ULONG length;  // TransferBufferLength after the request
};

class CameraFixture : public usbtest::AccountedTest {
  protected:
    void SetUp() override { Plug({}); }
    void TearDown() override;

    // Replaces the camera (and the bus) with a fresh one built with `options`.
    void Plug(sim::CameraOptions options);
    void Unplug();

    // A vendor request to the device; `data` is the data stage (sent, or filled on a read).
    VendorResult Vendor(ULONG flags, UCHAR request, USHORT value, USHORT index,
                        std::vector<std::uint8_t>& data,
                        USHORT function = URB_FUNCTION_VENDOR_DEVICE);
    // The three register operations in their wire form.
    NTSTATUS ReadRegister(std::uint8_t index, std::uint8_t* value);
    NTSTATUS WriteRegister(std::uint8_t index, std::uint8_t value);
    NTSTATUS WriteBlock(std::vector<std::uint8_t> pairs);

    std::unique_ptr<usb::Bus> bus_;
    std::shared_ptr<sim::Camera> camera_;
    DEVICE_OBJECT* pdo_ = nullptr;
    std::unique_ptr<usbtest::UsbClient> client_;
};

}  // namespace simtest
