/*
 * Checks the descriptors the simulated camera reports and how it answers GET_DESCRIPTOR on the
 * bus. The configuration must hold one interface with three alternate settings, each with an
 * isochronous and an interrupt endpoint. It must be longer than 64 bytes, so a driver needs a
 * second, full-length read.
 */
#include <gtest/gtest.h>

#include "platform/usb/usbd.h"
#include "sim/descriptors.h"
#include "tests/sim/camera_fixture.h"

namespace simtest {
namespace {

TEST(CameraDescriptors, DeviceDescriptorNamesTheCamera) {
    const std::vector<std::uint8_t> bytes = sim::DeviceDescriptor();
    ASSERT_EQ(bytes.size(), sizeof(USB_DEVICE_DESCRIPTOR));
    USB_DEVICE_DESCRIPTOR device;
    // Copied into a local descriptor so its fields can be read out of the byte vector.
    std::memcpy(&device, bytes.data(), sizeof(device));
    EXPECT_EQ(device.bLength, 18);
    EXPECT_EQ(device.bDescriptorType, USB_DEVICE_DESCRIPTOR_TYPE);
    // Packed fields are copied out before the checks bind references to them.
    EXPECT_EQ(std::uint16_t{device.idVendor}, 0x3C5E);
    EXPECT_EQ(std::uint16_t{device.idProduct}, 0x0752);
    EXPECT_EQ(device.bDeviceClass, 0xFF);
    EXPECT_EQ(device.bMaxPacketSize0, 64);
    EXPECT_EQ(device.bNumConfigurations, 1);
}

TEST(CameraDescriptors, ConfigurationHasThreeSettingsOfTheStreamingInterface) {
    std::vector<std::uint8_t> bytes = sim::ConfigurationDescriptor();
    auto* configuration = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    const std::uint16_t totalLength = configuration->wTotalLength;
    // wTotalLength must count every byte the function returns, not just the configuration
    // descriptor itself.
    EXPECT_EQ(totalLength, bytes.size());
    // Longer than the 64 bytes a driver reads first.
    EXPECT_GT(totalLength, 64);
    EXPECT_EQ(configuration->bNumInterfaces, 1);

    const std::uint16_t packetSizes[] = {0, 768, 1024};
    for (LONG setting = 0; setting < 3; ++setting) {
        // Looks up interface 0 in the given alternate setting; -1 matches any class, subclass and
        // protocol.
        USB_INTERFACE_DESCRIPTOR* interface = USBD_ParseConfigurationDescriptorEx(
            configuration, configuration, 0, setting, -1, -1, -1);
        ASSERT_NE(interface, nullptr) << "setting " << setting;
        EXPECT_EQ(interface->bNumEndpoints, 2);
        EXPECT_EQ(interface->bInterfaceClass, 0xFF);
        // The endpoints are taken to follow the interface descriptor directly, one after another.
        const auto* video = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(
            reinterpret_cast<const std::uint8_t*>(interface) + interface->bLength);
        const auto* other = video + 1;
        EXPECT_EQ(video->bDescriptorType, USB_ENDPOINT_DESCRIPTOR_TYPE);
        EXPECT_EQ(video->bEndpointAddress, 0x81);
        EXPECT_EQ(video->bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_ISOCHRONOUS);
        EXPECT_EQ(std::uint16_t{video->wMaxPacketSize}, packetSizes[setting]);
        EXPECT_EQ(other->bEndpointAddress, 0x82);
        EXPECT_EQ(other->bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_INTERRUPT);
    }
    // There is no setting 3, so the search returns null.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, 3, -1, -1, -1),
              nullptr);
}

class CameraEnumeration : public CameraFixture {};

TEST_F(CameraEnumeration, TheBusNamesTheCameraAfterItsIds) {
    // The hardware ID is built from the vendor and product IDs in the device descriptor.
    EXPECT_EQ(pdo_->DeviceNode->hardwareId, "USB\\VID_3C5E&PID_0752");
    EXPECT_EQ(pdo_->DeviceNode->driverKeyName, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
}

TEST_F(CameraEnumeration, ConfigurationIsReadInTwoSteps) {
    NTSTATUS status = STATUS_PENDING;
    // Type 2 is the configuration descriptor; the first read asks for 64 bytes only.
    const std::vector<std::uint8_t> head = usbtest::ReadDescriptor(pdo_, 2, 64, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(head.size(), 64u);
    // wTotalLength, little-endian in bytes 2 and 3.
    const std::uint16_t total = static_cast<std::uint16_t>(head[2] | (head[3] << 8));
    ASSERT_GT(total, 64);

    const std::vector<std::uint8_t> whole = usbtest::ReadDescriptor(pdo_, 2, total, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(whole, sim::ConfigurationDescriptor());
    // The first 64 bytes must match the start of the full descriptor.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), whole.begin()));

    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 2u);
    // GET_DESCRIPTOR (request 6), with the descriptor type in the high byte of wValue, index 0 and
    // the requested length.
    EXPECT_EQ(trace[0].setup, (usb::SetupPacket{0x80, 6, 0x0200, 0, 64}));
    EXPECT_EQ(trace[1].setup, (usb::SetupPacket{0x80, 6, 0x0200, 0, total}));
    EXPECT_EQ(trace[1].data, whole);
    EXPECT_EQ(trace[1].outcome, sim::ControlOutcome::Accepted);
}

TEST_F(CameraEnumeration, UnknownDescriptorsAreStalled) {
    NTSTATUS status = STATUS_PENDING;
    // Type 3 is a string descriptor, which this camera does not supply: the read comes back empty
    // and is stalled.
    EXPECT_TRUE(usbtest::ReadDescriptor(pdo_, 3, 32, &status).empty());
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    ASSERT_EQ(camera_->Trace().size(), 1u);
    EXPECT_EQ(camera_->Trace()[0].outcome, sim::ControlOutcome::Stalled);
}

}  // namespace
}  // namespace simtest
