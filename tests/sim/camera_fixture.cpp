/*
 * Test fixture that plugs a simulated camera into a fresh bus and talks to it through vendor
 * control requests. Plug builds the bus, the camera and then the client, and Unplug releases the
 * client first and then the bus and camera. The register helpers all go through Vendor, which
 * builds one URB, submits it to the camera's PDO and returns the status, the URB status and the
 * transfer length.
 */
#include "tests/sim/camera_fixture.h"

#include "sim/descriptors.h"

namespace simtest {

void CameraFixture::TearDown() {
    Unplug();
    AccountedTest::TearDown();
}

void CameraFixture::Plug(sim::CameraOptions options) {
    Unplug();
    bus_ = std::make_unique<usb::Bus>();
    camera_ = std::make_shared<sim::Camera>(options);
    pdo_ = bus_->Attach(camera_);
    ASSERT_NE(pdo_, nullptr);
    // Clearing after Attach keeps enumeration traffic out of the trace, so tests see only their
    // own requests.
    camera_->ClearTrace();
    client_ = std::make_unique<usbtest::UsbClient>(pdo_, sim::ConfigurationDescriptor());
    ASSERT_NE(client_->SelectUrb(), nullptr);
}

void CameraFixture::Unplug() {
    client_.reset();
    bus_.reset();
    camera_.reset();
    pdo_ = nullptr;
}

VendorResult CameraFixture::Vendor(ULONG flags, UCHAR request, USHORT value, USHORT index,
                                   std::vector<std::uint8_t>& data, USHORT function) {
    URB urb{};
    UsbBuildVendorRequest(&urb, function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0,
                          request, value, index, data.empty() ? nullptr : data.data(), nullptr,
                          static_cast<ULONG>(data.size()), nullptr);
    const NTSTATUS status = usbtest::SubmitUrb(pdo_, &urb);
    return {status, urb.UrbHeader.Status, urb.UrbControlVendorClassRequest.TransferBufferLength};
}

NTSTATUS CameraFixture::ReadRegister(std::uint8_t index, std::uint8_t* value) {
    // Prefilled with 0xEE, so a byte the device never writes stays visible.
    std::vector<std::uint8_t> data(1, 0xEE);
    const VendorResult result = Vendor(USBD_TRANSFER_DIRECTION_IN, 0, 0, index, data);
    *value = data[0];
    return result.status;
}

NTSTATUS CameraFixture::WriteRegister(std::uint8_t index, std::uint8_t value) {
    std::vector<std::uint8_t> none;
    // The register value goes in the high byte of wIndex: writing 0x0C to register 0x13 sends
    // 0x0C13.
    return Vendor(0, 0, 0, static_cast<USHORT>((value << 8) | index), none).status;
}

NTSTATUS CameraFixture::WriteBlock(std::vector<std::uint8_t> pairs) {
    return Vendor(0, 0, 1, 0, pairs).status;
}

}  // namespace simtest
