/*
 * Checks how the simulated camera answers configuration and alternate-setting selection made
 * through the USB client. Selecting the configuration sends one SET_CONFIGURATION request and
 * leaves setting 0, whose isochronous pipe has a zero packet size. Each SET_INTERFACE picks that
 * setting's packet size, and a refused setting leaves both the camera and the client's interface
 * record as they were.
 */
#include <gtest/gtest.h>

#include "tests/sim/camera_fixture.h"

namespace simtest {
namespace {

class CameraConfiguration : public CameraFixture {};

TEST_F(CameraConfiguration, SelectingTheConfigurationOpensTheZeroBandwidthSetting) {
    EXPECT_EQ(camera_->Configuration(), 0);
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    EXPECT_EQ(camera_->Configuration(), 1);
    EXPECT_EQ(camera_->AlternateSetting(), 0);

    const USBD_INTERFACE_INFORMATION& info = client_->Interface();
    ASSERT_EQ(info.NumberOfPipes, 2u);
    EXPECT_EQ(info.Pipes[0].EndpointAddress, 0x81);
    EXPECT_EQ(info.Pipes[0].PipeType, UsbdPipeTypeIsochronous);
    EXPECT_EQ(info.Pipes[0].MaximumPacketSize, 0);
    EXPECT_EQ(info.Pipes[1].EndpointAddress, 0x82);
    EXPECT_EQ(info.Pipes[1].PipeType, UsbdPipeTypeInterrupt);
    const std::vector<sim::ControlRecord> trace = camera_->Trace();
    ASSERT_EQ(trace.size(), 1u);
    // A standard request to the device: bRequest 9 is SET_CONFIGURATION, and wValue 1 is the
    // configuration.
    EXPECT_EQ(trace[0].setup, (usb::SetupPacket{0x00, 9, 1, 0, 0}));
}

TEST_F(CameraConfiguration, EachSettingGivesItsPacketSize) {
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    const USHORT packetSizes[] = {0, 768, 1024};
    // Stepping 2, 1, 0 changes the setting each time, so every step must send its own
    // SET_INTERFACE.
    for (UCHAR setting : {2, 1, 0}) {
        camera_->ClearTrace();
        ASSERT_EQ(client_->SelectSetting(setting), STATUS_SUCCESS);
        EXPECT_EQ(camera_->AlternateSetting(), setting);
        EXPECT_EQ(client_->Interface().AlternateSetting, setting);
        EXPECT_EQ(client_->Interface().Pipes[0].MaximumPacketSize, packetSizes[setting]);
        ASSERT_EQ(camera_->Trace().size(), 1u);
        // Request type 0x01 addresses the interface; bRequest 11 is SET_INTERFACE, with the
        // setting in wValue.
        EXPECT_EQ(camera_->Trace()[0].setup, (usb::SetupPacket{0x01, 11, setting, 0, 0}));
    }
}

TEST_F(CameraConfiguration, ARefusedSettingChangesNothing) {
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    ASSERT_EQ(client_->SelectSetting(1), STATUS_SUCCESS);
    // Raw bytes of the interface record up to its Length, to prove that the refusal below leaves
    // it untouched.
    const std::vector<std::uint8_t> before(
        reinterpret_cast<const std::uint8_t*>(&client_->Interface()),
        reinterpret_cast<const std::uint8_t*>(&client_->Interface()) + client_->Interface().Length);

    camera_->RefuseAlternateSetting(2);
    USBD_STATUS usbdStatus = USBD_STATUS_SUCCESS;
    // A refused setting shows up as a bandwidth failure: STATUS_INSUFFICIENT_RESOURCES with
    // USBD_STATUS_NO_BANDWIDTH.
    EXPECT_EQ(client_->SelectSetting(2, &usbdStatus), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(usbdStatus, USBD_STATUS_NO_BANDWIDTH);
    EXPECT_EQ(camera_->AlternateSetting(), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(&client_->Interface()),
                  reinterpret_cast<const std::uint8_t*>(&client_->Interface()) + before.size()),
              before);
    ASSERT_EQ(camera_->Trace().back().outcome, sim::ControlOutcome::Refused);

    // Refusing another setting keeps the first refusal.
    camera_->RefuseAlternateSetting(1);
    // Both 1 and 2 now fail, while setting 0 is still accepted.
    EXPECT_EQ(client_->SelectSetting(1), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(client_->SelectSetting(2), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(client_->SelectSetting(0), STATUS_SUCCESS);
}

TEST_F(CameraConfiguration, SeveralSettingsCanBeRefusedAndAcceptedAgain) {
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    camera_->RefuseAlternateSettings({1, 2});
    EXPECT_EQ(client_->SelectSetting(2), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(client_->SelectSetting(1), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(camera_->AlternateSetting(), 0);
    // Clears every refusal at once, so the setting refused just before now succeeds.
    camera_->AcceptAllAlternateSettings();
    EXPECT_EQ(client_->SelectSetting(2), STATUS_SUCCESS);
    EXPECT_EQ(camera_->AlternateSetting(), 2);
}

TEST_F(CameraConfiguration, ReconfiguringReturnsToSettingZero) {
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    ASSERT_EQ(client_->SelectSetting(2), STATUS_SUCCESS);
    client_->Interface().AlternateSetting = 0;
    camera_->ClearTrace();
    // SET_CONFIGURATION alone puts the interface back into setting 0.
    ASSERT_EQ(client_->Configure(), STATUS_SUCCESS);
    // One request in the trace: the camera returns to setting 0 without any SET_INTERFACE being
    // sent.
    ASSERT_EQ(camera_->Trace().size(), 1u);
    EXPECT_EQ(camera_->AlternateSetting(), 0);
    // The client's pipe information reflects setting 0 again, with its zero packet size.
    EXPECT_EQ(client_->Interface().Pipes[0].MaximumPacketSize, 0);
}

}  // namespace
}  // namespace simtest
